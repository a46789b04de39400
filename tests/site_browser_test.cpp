// The copy opened in a real browser: a fixture site is mirrored with sitemirror-cli, then
// tests/browser/check_copy.mjs opens every saved page from disk in headless Chromium with the
// web blocked (images, style sheets with their imports and url()s, fonts, posters, icons and
// frames must all come from disk; nothing the copy holds may be asked of the web; data: URLs
// stay as they were), compares each page's screenshot with the live page (at most 0.5 % of the
// pixels may differ by more than 32 in a channel), and follows both redirect pages. The
// loopback servers keep serving while the browser runs.
#include "support/FixtureSite.h"
#include "support/Process.h"
#include "support/SiteServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <iostream>
#include <map>

using namespace sm;
using sm::test::Finished;
using sm::test::RunToEnd;

namespace {

QString Chromium()
{
    const QString given = qEnvironmentVariable("CHROMIUM_PATH");
    if (!given.isEmpty())
        return QFileInfo(given).isExecutable() ? given : QString();
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// The tools the browser check needs; a missing one is a failure with what to do about it.
::testing::AssertionResult BrowserToolsPresent(QString* node)
{
    *node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node->isEmpty())
        return ::testing::AssertionFailure() << "node is not on PATH: run scripts/setup.sh";
    if (Chromium().isEmpty())
        return ::testing::AssertionFailure()
               << (qEnvironmentVariableIsEmpty("CHROMIUM_PATH")
                       ? "chromium is not on PATH: run scripts/setup.sh"
                       : "CHROMIUM_PATH names no executable");
    if (!QFileInfo::exists(QStringLiteral(SM_SOURCE_DIR "/node_modules/playwright-core/package.json"))
        || !QFileInfo::exists(QStringLiteral(SM_SOURCE_DIR "/node_modules/pngjs/package.json")))
        return ::testing::AssertionFailure()
               << "playwright-core and pngjs are not installed: run scripts/setup.sh (npm ci)";
    return ::testing::AssertionSuccess();
}

// Where the screenshots of a page that differs are left: beside the test's output, kept after
// the run so that a failure can be looked at.
QString OutputFolder(const char* testName)
{
    const QString folder = QDir::current().absoluteFilePath(
        QStringLiteral("site_browser_test-output/") + QString::fromLatin1(testName));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

// Mirrors startUrl, a page of server, with the command line form and returns the save root
// (ending in "/"), taken from the redirect page path that the command prints; empty after a
// failure of the test. A site with items that fail on purpose (failing: their URLs) makes a copy
// that reports them (exit 3).
QString Mirror(const test::SiteServer& server, const QString& startUrl, int depth,
               const QString& parent, const QString& cdnBase, const QStringList& failing = {},
               const QStringList& options = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!cdnBase.isEmpty())
        env.insert(QStringLiteral("SITEMIRROR_JQUERY_CDN_BASE"), cdnBase);
    const Finished cli = RunToEnd(QStringLiteral(SM_CLI_PATH),
                                  options + QStringList{"-q", "-l", QString::number(depth), "-o",
                                                        parent, startUrl},
                                  120000, {env});
    EXPECT_TRUE(cli.ran && cli.exitCode == (failing.isEmpty() ? 0 : 3))
        << "sitemirror-cli ended with " << cli.exitCode << "\nstdout:\n" << cli.out.toStdString()
        << "\nstderr:\n" << cli.err.toStdString();
    for (const QString& url : failing)
        EXPECT_TRUE(cli.err.contains(QStringLiteral("failed: ") + url))
            << "not reported as failed: " << url.toStdString() << "\n" << cli.err.toStdString();
    const QStringList lines = cli.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString printed = lines.isEmpty() ? QString() : lines.last().trimmed();
    const QString root = server.copyRoot(QDir(parent).absolutePath());
    EXPECT_EQ(QFileInfo(printed).absoluteFilePath(), root + "jump_downloadpage.html")
        << "the command prints the path of jump_downloadpage.html; it printed:\n"
        << cli.out.toStdString();
    if (!QFileInfo::exists(root + "jump_downloadpage.html"))
        return {};
    return root;
}

// Every saved page of a copy (path below the save root), the redirect pages aside.
QStringList SavedPages(const QString& root)
{
    QStringList pages;
    QDirIterator it(root, {"*.html", "*.htm"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(root).relativeFilePath(it.next());
        if (!rel.startsWith(QLatin1String("jump_")))
            pages.append(rel);
    }
    pages.sort();
    return pages;
}

QString Encoded(const QString& url)
{
    return QString::fromLatin1(QUrl(url).toEncoded());
}

// What the fixture site makes fail on purpose: an image answered as HTML, and load.php, listed as
// a page by the anchor to it but answered as a style sheet.
QStringList FixtureFailures(const test::FixtureSite& site)
{
    return {site.site.url("/site/img/fake.png"), site.site.url("/site/load.php")};
}

// Runs the browser check with the arguments after --out.
Finished RunBrowserCheck(const QString& node, const QString& outFolder, const QStringList& copyArgs)
{
    const QString script = QStringLiteral(SM_SOURCE_DIR "/tests/browser/check_copy.mjs");
    return RunToEnd(node, QStringList{script, "--out", outFolder} + copyArgs, 400000);
}

// Runs the browser check, which must pass, and shows what it said when it did not.
void CheckInBrowser(const QString& node, const QString& outFolder, const QStringList& copyArgs)
{
    const Finished check = RunBrowserCheck(node, outFolder, copyArgs);
    std::cout << check.out.toStdString() << std::flush; // what was checked, and what stays on the web
    EXPECT_TRUE(check.ran) << check.err.toStdString();
    EXPECT_EQ(check.exitCode, 0) << "the browser check failed (screenshots of differing pages in "
                                 << outFolder.toStdString() << "):\n"
                                 << check.out.toStdString() << check.err.toStdString();
}

// Replaces the first occurrence of from in a file of the copy.
::testing::AssertionResult ReplaceInFile(const QString& file, const QByteArray& from, const QByteArray& to)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return ::testing::AssertionFailure() << "cannot read " << file.toStdString();
    QByteArray bytes = f.readAll();
    f.close();
    const auto at = bytes.indexOf(from);
    if (at < 0)
        return ::testing::AssertionFailure() << from.toStdString() << " is not in " << file.toStdString();
    bytes.replace(at, from.size(), to);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return ::testing::AssertionFailure() << "cannot write " << file.toStdString();
    return ::testing::AssertionSuccess();
}

TEST(BrowserCopy, TheFixtureSiteWorksFromDisk)
{
    QString node;
    ASSERT_TRUE(BrowserToolsPresent(&node));
    test::FixtureSite site;
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString root
        = Mirror(site.site, site.startUrl(), 2, out.path(), site.cdnBase(), FixtureFailures(site));
    ASSERT_FALSE(root.isEmpty());

    // The live URL of each page the copy is meant to hold.
    const std::map<QString, std::string> live = {
        {"site/index.html", "/site/index.html"},   {"site/p=12.html", "/site/?p=12"},
        {"site/sjis.html", "/site/sjis.html"},     {"site/eucjp.html", "/site/eucjp.html"},
        {"site/frames.html", "/site/frames.html"}, {"site/frame_a.html", "/site/frame_a.html"},
        {"site/frame_b.html", "/site/frame_b.html"}, {"site/inner.html", "/site/inner.html"},
        {"site/page1.html", "/site/page1.html"},
        {QStringLiteral("site/ページ.html"), "/site/ページ.html"},
    };
    QStringList args = {"--root", root, "--live", site.site.url("/"), "--cdn", site.cdnBase(),
                        "--start", "site/index.html", "--original", site.startUrl()};
    const QStringList saved = SavedPages(root);
    for (const QString& page : saved) {
        const auto at = live.find(page);
        ASSERT_NE(at, live.end()) << "a saved page that the fixture site does not serve: "
                                  << page.toStdString();
        args << "--page" << page << Encoded(site.site.url(at->second));
    }
    for (const auto& [page, path] : live)
        EXPECT_TRUE(saved.contains(page)) << "not saved: " << page.toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + "OtherFilesFolder/jquery-1.11.0.min.js"))
        << "the script from the CDN stand-in (SITEMIRROR_JQUERY_CDN_BASE) is not in the copy";

    CheckInBrowser(node, OutputFolder("TheFixtureSiteWorksFromDisk"), args);
}

// The check itself: a copy damaged in the ways a faulty mirror would damage it fails, and each
// fault is named with its page.
TEST(BrowserCopy, ADamagedCopyFailsWithEachFaultNamed)
{
    QString node;
    ASSERT_TRUE(BrowserToolsPresent(&node));
    test::FixtureSite site;
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString root
        = Mirror(site.site, site.startUrl(), 2, out.path(), site.cdnBase(), FixtureFailures(site));
    ASSERT_FALSE(root.isEmpty());

    const QString s = root + "site/";
    for (const char* gone : {"img/photo.png", "img/v2.png", "frame_b.html", "load.css"})
        ASSERT_TRUE(QFile::remove(s + gone)) << gone;
    ASSERT_TRUE(ReplaceInFile(s + "page1.html", "img/a b.png", site.site.url("/site/img/a%20b.png").toUtf8()));
    ASSERT_TRUE(ReplaceInFile(s + "css/style.css", "url(../img/bg.png)", "url(../img/a b.png)"));
    ASSERT_TRUE(ReplaceInFile(s + "p=12.html", "<body>",
                              "<body><div style=\"height:300px;background:#c00\"></div>"));
    ASSERT_TRUE(ReplaceInFile(root + "jump_downloadpage.html", "URL=site/index.html", "URL=site/gone.html"));
    ASSERT_TRUE(ReplaceInFile(root + "jump_originalwebpage.html", "content=\"0;URL=" + site.startUrl().toUtf8(),
                              "content=\"0;URL=" + site.site.url("/site/elsewhere.html").toUtf8()));

    const QString folder = OutputFolder("ADamagedCopyFailsWithEachFaultNamed");
    const Finished check = RunBrowserCheck(
        node, folder,
        {"--root", root, "--live", site.site.url("/"), "--cdn", site.cdnBase(), "--start",
         "site/index.html", "--original", site.startUrl(), "--page", "site/index.html",
         site.startUrl(), "--page", "site/page1.html", site.site.url("/site/page1.html"), "--page",
         "site/frames.html", site.site.url("/site/frames.html"), "--page", "site/p=12.html",
         site.site.url("/site/?p=12")});
    ASSERT_TRUE(check.ran) << check.err.toStdString();
    EXPECT_EQ(check.exitCode, 1) << check.out.toStdString() << check.err.toStdString();
    const QString live = site.site.url("/site/");
    const QStringList faults = {
        "FAIL site/index.html: <img src=\"img/photo.png\"> did not load",
        "FAIL site/index.html: url(../img/v2.png) of site/css/style-01.css did not load",
        "FAIL site/index.html: style sheet <link href=\"load.css\"> did not load",
        "FAIL site/index.html: url(../img/a b.png) of site/css/style.css holds a blank",
        "FAIL site/page1.html: <img src=\"" + live + "img/a%20b.png\"> points at the web although the copy holds",
        "FAIL site/page1.html: asked the web for " + live + "img/a%20b.png although the copy holds",
        "FAIL site/frames.html: <frame src=\"frame_b.html\"> shows chrome-error:",
        "FAIL site/frames.html: a local file that the page needs is missing: file://",
        "FAIL site/p=12.html: differs from the live page",
        "FAIL " + site.site.copyFolderName() + "/jump_downloadpage.html: did not land on",
        "FAIL " + site.site.copyFolderName() + "/jump_originalwebpage.html: did not head for "
            + site.startUrl(),
    };
    for (const QString& fault : faults)
        EXPECT_TRUE(check.out.contains(fault)) << "not reported: " << fault.toStdString() << "\n"
                                               << check.out.toStdString();
    for (const char* shot : {"copy", "live", "diff"})
        EXPECT_TRUE(QFileInfo::exists(folder + "/site_p=12.html." + shot + ".png")) << shot;
}

// Pages of the present-day site whose features Chromium refuses from file: for any copy; the
// check reports a refused read of a file that the copy holds, and after one a differing
// screenshot, as notes.
const std::map<QString, QString> kRefusedFromDisk = {
    {"modern/svg-use.html", "an SVG <use> of another file: every file: URL is an origin of its own"},
    {"modern/mask.html", "mask images are fetched in CORS mode, which no file: URL passes"},
    {"modern/preload.html", "a crossorigin preload is fetched in CORS mode, which no file: URL passes"},
    {"modern/media.html", "a <track> file is fetched in CORS mode, which no file: URL passes"},
};

// The pages of a fixture site: the paths of its HTML routes without the leading "/".
QStringList ServedPages(const test::FixtureSite& site)
{
    QStringList pages;
    for (const test::Route& route : site.siteRoutes())
        if (route.contentType.rfind("text/html", 0) == 0)
            pages.append(QString::fromStdString(route.path).mid(1));
    pages.sort();
    return pages;
}

// Pages of the present-day site that refresh at once, and where each must land: a page of the
// copy, or (starting with "http") a URL of the web ("@" stands for the host the copy does not
// map).
const std::map<QString, QString> kRefreshes = {
    {"modern/refresh.html", "modern/refresh-target.html"},
    {"modern/refresh-away.html", "@moved.html"},
};

// Pages of the present-day site whose copy a hand-made layout of its files cannot make: the
// names of files that differ by query alone, and another host's files, are the mirror's doing.
const QStringList kMirroredOnly = {"modern/other-host.html", "modern/query.html"};

// Arguments of the browser check for the given pages of a copy of the present-day site.
QStringList ModernCheckArgs(const test::FixtureSite& site, const QString& root, const QStringList& pages)
{
    QStringList args = {"--root", root, "--live", site.site.url("/")};
    for (const QString& page : pages) {
        const auto refresh = kRefreshes.find(page);
        if (refresh != kRefreshes.end()) {
            QString target = refresh->second;
            target.replace("@", site.elsewhere());
            args << "--lands" << page << target;
            continue;
        }
        args << "--page" << page << Encoded(site.site.url("/" + page.toStdString()));
        const auto refused = kRefusedFromDisk.find(page);
        if (refused != kRefusedFromDisk.end())
            args << "--refused" << page << refused->second;
    }
    return args;
}

// Lays the present-day site out under root as a faultless mirror would: every file at its path,
// the pages' root-relative links made relative. Its pages all lie in the site's top folder.
::testing::AssertionResult LayOutCopy(const test::FixtureSite& site, const QString& root)
{
    for (const test::Route& route : site.siteRoutes()) {
        const QString file = root + QString::fromStdString(route.path).mid(1);
        QByteArray body = QByteArray::fromStdString(route.body);
        if (route.contentType.rfind("text/html", 0) == 0) {
            const QByteArray top = "/" + QFileInfo(file).dir().dirName().toUtf8() + "/";
            if (QFileInfo(file).dir().absolutePath() + "/" != root + top.mid(1))
                return ::testing::AssertionFailure() << route.path << " is not in the top folder";
            body.replace("=\"" + top, "=\"").replace("url(" + top, "url(")
                .replace("=&quot;" + top, "=&quot;").replace("url=" + top, "url=");
        }
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size())
            return ::testing::AssertionFailure() << "cannot write " << file.toStdString();
    }
    return ::testing::AssertionSuccess();
}

// A site built the way sites are built today, one feature a page: web fonts, images named by
// style attributes, <style> blocks, @import chains and many properties, present-day image types,
// <picture>, media that must play from disk, <object>/<embed> SVG drawings, image buttons, SVG
// images, <base>, data: URLs, lazy loading, icons, a script, sheet and image of another host
// (copied with -H), an <iframe srcdoc>, refreshes to a page of the copy and to the web, a
// preloaded image set, and two images that differ only by query.
TEST(BrowserCopy, TheModernFixtureSiteWorksFromDisk)
{
    QString node;
    ASSERT_TRUE(BrowserToolsPresent(&node));
    test::FixtureSite site(QStringLiteral("modern"));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString root = Mirror(site.site, site.startUrl(), 1, out.path(), QString(), {}, {"-H"});
    ASSERT_FALSE(root.isEmpty());

    const QStringList served = ServedPages(site);
    const QStringList saved = SavedPages(root);
    for (const QString& page : served)
        EXPECT_TRUE(saved.contains(page)) << "not saved: " << page.toStdString();
    for (const QString& page : saved)
        EXPECT_TRUE(served.contains(page)) << "a saved page that the site does not serve: " << page.toStdString();

    CheckInBrowser(node, OutputFolder("TheModernFixtureSiteWorksFromDisk"),
                   ModernCheckArgs(site, root, saved)
                       + QStringList{"--span", "--start", "modern/index.html", "--original",
                                     site.startUrl()});
}

// The new checks themselves: a copy of the present-day site laid out by hand passes, and the same
// copy damaged as a faulty mirror would damage it fails with each fault named, a media file left
// on the web or missing included.
TEST(BrowserCopy, ADamagedModernCopyFailsWithEachFaultNamed)
{
    QString node;
    ASSERT_TRUE(BrowserToolsPresent(&node));
    test::FixtureSite site(QStringLiteral("modern"));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString root = site.site.copyRoot(out.path());
    ASSERT_TRUE(LayOutCopy(site, root));

    const QString folder = OutputFolder("ADamagedModernCopyFailsWithEachFaultNamed");
    QStringList laidOut = ServedPages(site);
    for (const QString& page : kMirroredOnly)
        laidOut.removeAll(page);
    const Finished intact = RunBrowserCheck(node, folder, ModernCheckArgs(site, root, laidOut));
    ASSERT_TRUE(intact.ran && intact.exitCode == 0)
        << "the copy laid out by hand must pass before it is damaged:\n"
        << intact.out.toStdString() << intact.err.toStdString();

    const QString m = root + "modern/";
    const QByteArray live = site.site.url("/modern/").toUtf8();
    for (const char* gone : {"fonts/serif.woff2", "img/pic.webp", "css/b.css", "img/poster.jpeg", "media/clip.webm",
                             "media/first-frame.webm", "img/srcdoc.png", "refresh-target.html"})
        ASSERT_TRUE(QFile::remove(m + gone)) << gone;
    const struct {
        const char* page;
        QByteArray from;
        QByteArray to;
    } edits[] = {
        {"style-attribute.html", "url(img/attr.png)", "url(" + live + "img/attr.png)"},
        {"data-url.html", "src=\"data:image/gif", "src=\"" + live + "data:image/gif"},
        {"media.html", "poster=\"img/poster.jpeg\"", "poster=\"" + live + "img/poster.jpeg\""},
        {"media.html", "src=\"media/clip.webm\"", "src=\"" + live + "media/clip.webm\""},
    };
    for (const auto& edit : edits)
        ASSERT_TRUE(ReplaceInFile(m + edit.page, edit.from, edit.to)) << edit.page;

    const Finished check = RunBrowserCheck(
        node, folder,
        ModernCheckArgs(site, root, {"modern/fonts.html", "modern/picture.html", "modern/style-block.html",
                                     "modern/style-attribute.html", "modern/data-url.html", "modern/media.html",
                                     "modern/objects.html", "modern/srcdoc.html", "modern/refresh.html"}));
    ASSERT_TRUE(check.ran) << check.err.toStdString();
    EXPECT_EQ(check.exitCode, 1) << check.out.toStdString() << check.err.toStdString();
    const QString web = QString::fromUtf8(live);
    const QStringList faults = {
        "FAIL modern/fonts.html: font \"Fixture Woff2\" did not load",
        "FAIL modern/fonts.html: url(../fonts/serif.woff2) of modern/css/fonts.css did not load as a font",
        "FAIL modern/picture.html: <picture> chose modern/img/pic.webp for <img src=\"img/pic.png\">, which did not load",
        "FAIL modern/picture.html: srcset candidate img/pic.webp of a <picture> <source> did not load",
        "FAIL modern/style-block.html: @import url(b.css) of modern/css/a.css: modern/css/b.css is not in the copy",
        "FAIL modern/style-attribute.html: url(" + web
            + "img/attr.png) of the style attribute of <div> points at the web although the copy holds",
        "FAIL modern/data-url.html: <img src> holds a rewritten data: URL: " + web + "data:image/gif",
        "FAIL modern/data-url.html: the data: URL of <img src> on the live page is not in the copy as it was: "
        "data:image/gif;base64,",
        "FAIL modern/media.html: <video poster=\"" + web
            + "img/poster.jpeg\"> is left on the web although the live site serves it (image/jpeg)",
        "FAIL modern/media.html: <video src=\"" + web
            + "media/clip.webm\"> is left on the web although the live site serves it (video/webm)",
        "FAIL modern/objects.html: <video src=\"media/first-frame.webm\"> names modern/media/first-frame.webm, "
        "which is not in the copy",
        "FAIL modern/objects.html: <video src=\"file://",
        "first-frame.webm\"> did not load from",
        "FAIL modern/srcdoc.html: <img src=\"img/srcdoc.png\"> did not load from",
        "FAIL modern/refresh.html: did not refresh to " + root + "modern/refresh-target.html",
    };
    for (const QString& fault : faults)
        EXPECT_TRUE(check.out.contains(fault)) << "not reported: " << fault.toStdString() << "\n"
                                               << check.out.toStdString();
}

TEST(BrowserCopy, TheRedirectPageFindsAStartPageWithAJapanesePath)
{
    QString node;
    ASSERT_TRUE(BrowserToolsPresent(&node));
    test::SiteServer server;
    server.addPage("/日本/トップ.html",
                   "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>トップ</title></head>"
                   "<body><h1>トップ</h1><p>日本語の名前のページ</p></body></html>\n",
                   "text/html; charset=UTF-8");
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString start = server.url("/日本/トップ.html");
    const QString root = Mirror(server, start, 0, out.path(), QString());
    ASSERT_FALSE(root.isEmpty());
    const QString page = QStringLiteral("日本/トップ.html");
    ASSERT_EQ(SavedPages(root), QStringList{page});

    CheckInBrowser(node, OutputFolder("TheRedirectPageFindsAStartPageWithAJapanesePath"),
                   {"--root", root, "--live", server.url("/"), "--start", page, "--original",
                    Encoded(start), "--page", page, Encoded(start)});
}

} // namespace
