// The download command end to end: the fixture site is listed and mirrored, and the copy on disk
// is checked file by file: names, encodings, rewritten links, removed blocks, redirect pages.
#include "net/Session.h"
#include "runtime/CodePages.h"
#include "runtime/Error.h"
#include "site/LinkParts.h"
#include "site/SiteMirror.h"
#include "site/View.h"
#include "support/FixtureSite.h"
#include "support/SavedPage.h"
#include "support/TestText.h"
#include "urls/UrlOps.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace sm;
using sm::test::Attributes;
using sm::test::ReadBytes;

namespace {

const QStringList kDefaultExtensions = {".gif", ".jpg", ".png", ".bmp", ".ico", ".css", ".js", ".txt"};

class TestView : public NullView {
public:
    std::function<void()> onMessages;
    // What the page line showed: "page URL" and "sheet URL", decoded.
    QStringList pageStatuses;
    void listPageStarted(const QString& url) override { pageStatuses << "page " + DecodeUrl(url); }
    void pageStarted(const QString& url) override { pageStatuses << "page " + DecodeUrl(url); }
    void sheetStarted(const QString& url) override { pageStatuses << "sheet " + DecodeUrl(url); }
    void processMessages() override
    {
        NullView::processMessages();
        if (onMessages)
            onMessages();
    }
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mirror.options.fetchSettings.connectTimeoutMs = 3000;
        mirror.options.fetchSettings.inactivityTimeoutMs = 3000;
        SetJQueryCdnBaseUrl(site.cdnBase());
        mirror.options.saveParent = out.path() + "/";
    }
    void TearDown() override { SetJQueryCdnBaseUrl(QStringLiteral("http://code.jquery.com/")); }

    QString root() const { return site.site.copyRoot(out.path()); }

    test::FixtureSite site;
    QTemporaryDir out;
    TestView view;
    SiteMirror mirror{view};
};

TEST_F(DownloadTest, MirrorsTheFixtureSite)
{
    mirror.MakeList(site.startUrl(), 2);
    ASSERT_GT(mirror.FListLinkPages.count(), 5);
    ASSERT_TRUE(mirror.Download(kDefaultExtensions));
    const QString r = root();

    // Pages, each in the code page it came in.
    const QByteArray index = ReadBytes(r + "site/index.html");
    ASSERT_TRUE(index.startsWith("\xEF\xBB\xBF")) << "UTF-8 pages keep a byte-order mark";
    EXPECT_TRUE(index.endsWith("\r\n"));
    const QString indexText = codepage::Decode(index, 65001);
    EXPECT_TRUE(indexText.startsWith("<!DOCTYPE html>\r\n"));
    EXPECT_TRUE(indexText.contains(QStringLiteral("漢字・ひらがな・カタカナ ～ ① 髙")));

    const QByteArray sjis = ReadBytes(r + "site/sjis.html");
    ASSERT_FALSE(sjis.isEmpty());
    EXPECT_FALSE(sjis.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(sjis.contains(codepage::Encode(QStringLiteral("これはシフトJISで書かれたページです。①～③、髙橋、﨑。"),
                                               932, false, codepage::Unmappable::Substitute)));
    EXPECT_TRUE(sjis.startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n"));

    const QByteArray euc = ReadBytes(r + "site/eucjp.html");
    EXPECT_TRUE(euc.contains(codepage::Encode(QStringLiteral("日本語EUCのページです。全角スペース「　」と記号※。"),
                                              20932, false, codepage::Unmappable::Substitute)));
    for (const char* page : {"site/frames.html", "site/frame_a.html", "site/frame_b.html",
                             "site/inner.html", "site/page1.html", "site/p=12.html"})
        EXPECT_TRUE(QFile::exists(r + page)) << page;
    EXPECT_TRUE(QFile::exists(r + QStringLiteral("site/ページ.html")));

    // Files: decoded names, the second style sheet beside the first, load.php as load.css, the
    // CDN script in its own folder, nothing for the answer that was HTML.
    for (const QString& file : {QStringLiteral("site/img/photo.png"), QStringLiteral("site/img/a b.png"),
                                QStringLiteral("site/img/ページ.png"), QStringLiteral("site/img/dot.png"),
                                QStringLiteral("site/img/bg.png"), QStringLiteral("site/img/A.PNG"),
                                QStringLiteral("site/img/v2.png"), QStringLiteral("site/img/load-bg.png"),
                                QStringLiteral("site/css/style.css"), QStringLiteral("site/css/style-01.css"),
                                QStringLiteral("site/load.css"),
                                QStringLiteral("OtherFilesFolder/jquery-1.11.0.min.js")})
        EXPECT_TRUE(QFile::exists(r + file)) << file.toStdString();
    EXPECT_FALSE(QFile::exists(r + "site/img/fake.png"));
    EXPECT_FALSE(QFile::exists(r + "site/img/photo-2x.png"));
    EXPECT_FALSE(QFile::exists(r + "site/load.php"));

    const QString indexFile = r + "site/index.html";
    const QString base = site.site.url("/site/");
    EXPECT_EQ(Attributes(indexFile, 65001, "LINK", "href"),
              QStringList({"css/style.css", "css/style-01.css", "load.css"}));
    EXPECT_EQ(Attributes(indexFile, 65001, "SCRIPT", "src"),
              QStringList({"../OtherFilesFolder/jquery-1.11.0.min.js"}));
    EXPECT_EQ(Attributes(indexFile, 65001, "IMG", "src"),
              QStringList({"img/photo.png", "img/a b.png", QStringLiteral("img/ページ.png"),
                           QStringLiteral("img/ページ.png"), base + "img/fake.png",
                           site.elsewhere() + "pics/away.png"}));
    EXPECT_EQ(Attributes(indexFile, 65001, "IMG", "srcset"), QStringList({"", "", "", "", "", ""}));
    EXPECT_EQ(Attributes(indexFile, 65001, "A", "href"),
              QStringList({"sjis.html#part", "eucjp.html", "frames.html", "page1.html", "page1.html",
                           QStringLiteral("ページ.html"), "p=12.html", base + "?p=12&replytocom=3",
                           base + "load.php?download=1", "javascript:void(0)",
                           "JavaScript:void(0)", "#top"}));
    EXPECT_EQ(Attributes(indexFile, 65001, "IFRAME", "src"), QStringList({"inner.html"}));
    EXPECT_EQ(Attributes(indexFile, 65001, "UL", "style"),
              QStringList({"list-style-image: url(img/dot.png)", ""}));
    EXPECT_EQ(Attributes(r + "site/frames.html", 65001, "FRAME", "src"),
              QStringList({"frame_a.html", "frame_b.html"}));
    EXPECT_EQ(Attributes(r + "site/sjis.html", 932, "A", "href"),
              QStringList({"", "index.html#top", "p=12.html"}));
    EXPECT_EQ(Attributes(r + "site/eucjp.html", 20932, "A", "href"),
              QStringList({"index.html", "page1.html#sec"}));
    EXPECT_EQ(Attributes(r + "site/p=12.html", 65001, "A", "href"),
              QStringList({"index.html", base + "?p=12&replytocom=3"}));

    // The removable blocks are gone, their near-misses and the text between the ads stay.
    EXPECT_FALSE(indexText.contains("share this"));
    EXPECT_FALSE(indexText.contains("share buttons"));
    EXPECT_FALSE(indexText.contains("adsbygoogle"));
    EXPECT_TRUE(indexText.contains("kept block"));
    EXPECT_FALSE(indexText.contains("geo ad"));
    EXPECT_TRUE(indexText.contains("between the ads"));

    // Style sheets: their images were fetched (see above) to where the links in them already
    // lead, so each sheet is saved exactly as it was served.
    const QString fixture = QStringLiteral(SM_FIXTURES_DIR "/site/");
    EXPECT_EQ(ReadBytes(r + "site/css/style.css"), ReadBytes(fixture + "css/style-v1.css"));
    EXPECT_EQ(ReadBytes(r + "site/css/style-01.css"), ReadBytes(fixture + "css/style-v2.css"));
    EXPECT_EQ(ReadBytes(r + "site/load.css"), ReadBytes(fixture + "load.css"));
    EXPECT_FALSE(ReadBytes(r + "site/load.css").isEmpty());

    // Redirect pages.
    EXPECT_EQ(ReadBytes(r + "jump_downloadpage.html"),
              QByteArray("<html>\r\n<head>\r\n<meta http-equiv=\"refresh\" content=\"0;URL=site/index.html\">\r\n"
                         "</head>\r\n</html>\r\n"));
    EXPECT_EQ(ReadBytes(r + "jump_originalwebpage.html"),
              ("<!-- Original WebPage URL -->\r\n<!-- " + site.startUrl() + " -->\r\n<html>\r\n<head>\r\n"
               "<meta http-equiv=\"refresh\" content=\"0;URL=" + site.startUrl() + "\">\r\n</head>\r\n</html>\r\n")
                  .toUtf8());
    EXPECT_EQ(mirror.jumpDownloadPagePath(), r + "jump_downloadpage.html");
}

// With nothing ticked only a load.php style sheet comes (it is no check-list type); what it and
// the pages name stays on the web, linked by its absolute URL.
TEST_F(DownloadTest, WithoutExtensionsOnlyLoadPhpStyleSheetsAreFetched)
{
    mirror.MakeList(site.startUrl(), 1);
    ASSERT_TRUE(mirror.Download({}));
    const QString r = root();
    EXPECT_TRUE(QFile::exists(r + "site/index.html"));
    EXPECT_TRUE(QFile::exists(r + "site/load.css"));
    EXPECT_FALSE(QFile::exists(r + "site/img/dot.png"));
    EXPECT_FALSE(QFile::exists(r + "site/img/load-bg.png"));
    EXPECT_FALSE(QFile::exists(r + "site/img/photo.png"));
    EXPECT_FALSE(QFile::exists(r + "site/css/style.css"));
    const QString base = site.site.url("/site/");
    EXPECT_TRUE(ReadBytes(r + "site/load.css").contains((base + "img/load-bg.png").toUtf8()))
        << "the style sheet pass links the image on the web";
    EXPECT_EQ(Attributes(r + "site/index.html", 65001, "LINK", "href"),
              QStringList({base + "css/style.css?ver=1", base + "css/style.css?ver=2", "load.css"}));
    EXPECT_EQ(Attributes(r + "site/index.html", 65001, "A", "href").mid(0, 3),
              QStringList({"sjis.html#part", "eucjp.html", "frames.html"}));
}

TEST_F(DownloadTest, AnEmptyListChangesNothing)
{
    EXPECT_FALSE(mirror.Download(kDefaultExtensions));
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(DownloadTest, CancelDuringThePageLoopWritesNoRedirectPages)
{
    mirror.MakeList(site.startUrl(), 1);
    ASSERT_GT(mirror.FListLinkPages.count(), 2);
    view.pageStatuses.clear();
    view.onMessages = [&] {
        if (view.pageStatuses.size() >= 2)
            mirror.FIsCancel.cancel();
    };
    ASSERT_TRUE(mirror.Download(kDefaultExtensions));
    EXPECT_TRUE(mirror.FIsCancel);
    EXPECT_TRUE(QFile::exists(root() + "site/index.html"));
    EXPECT_FALSE(QFile::exists(root() + "jump_downloadpage.html"));
    EXPECT_FALSE(QFile::exists(root() + "jump_originalwebpage.html"));
    EXPECT_EQ(view.pageStatuses.size(), 2) << "the page loop stops after the page that saw the cancel: "
                                           << view.pageStatuses.join(" | ").toStdString();
}

TEST_F(DownloadTest, ASecondRunReplacesTheFirst)
{
    mirror.MakeList(site.startUrl(), 0);
    ASSERT_TRUE(mirror.Download(kDefaultExtensions));
    const QString page = root() + "site/index.html";
    const QString jump = root() + "jump_downloadpage.html";
    for (const QString& file : {page, jump}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("stale");
    }
    ASSERT_TRUE(mirror.Download(kDefaultExtensions));
    EXPECT_TRUE(ReadBytes(page).contains("<html"));
    EXPECT_TRUE(ReadBytes(jump).contains("URL=site/index.html"));
}

TEST_F(DownloadTest, ASaveRootThatCannotBeWrittenEndsWithAnError)
{
    QFile blocker(out.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    mirror.MakeList(site.startUrl(), 0);
    mirror.options.saveParent = out.path() + "/blocker/";
    mirror.settings.FBaseSaveDir = site.site.copyRoot(mirror.options.saveParent);
    try {
        mirror.Download(kDefaultExtensions);
        FAIL() << "the download must not end as if it had worked";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains("blocker")) << e.message().toStdString();
    }
}

// A download, with nothing ticked, of a small site of the test's own on loopback.
class SmallSiteDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        mirror.options.fetchSettings.connectTimeoutMs = 3000;
        mirror.options.saveParent = out.path() + "/";
    }

    // Lists the page at path (alone, at depth 0), downloads it and gives the copy's save root.
    QString download(const std::string& path, const QStringList& extensions = {}, int depth = 0)
    {
        mirror.MakeList(server.url(path), depth);
        EXPECT_TRUE(mirror.Download(extensions));
        return server.copyRoot(out.path());
    }

    test::SiteServer server;
    QTemporaryDir out;
    TestView view;
    SiteMirror mirror{view};
};

// The style attribute of any element has its images fetched by the extension list and pointed
// at their local files; only the URLs change. A data: URL stays exactly as it is, an image of an
// unticked type and one of another host stay on the web.
TEST_F(SmallSiteDownload, StyleAttributesHaveTheirImagesFetchedAndOnlyTheirUrlsChange)
{
    for (const char* image :
         {"/site/img/dot.png", "/site/img/sq.png", "/site/img/bg.png", "/site/img/no.gif"}) {
        test::Route route;
        route.path = image;
        route.contentType = "image/png";
        route.body = std::string("png:") + image;
        server.add(route);
    }
    server.addPage("/site/index.html",
                   "<html><body>"
                   "<ul style=\"color:red; list-style: square url(&quot;/site/img/dot.png&quot;) "
                   "inside /* url(x.png) */\"><li>a</li></ul>"
                   "<ul style=\"LIST-STYLE-IMAGE:url( 'img/sq.png' )!important\"><li>b</li></ul>"
                   "<ul style=\"list-style-image:url(data:image/png;base64,AA;BB)\"><li>c</li></ul>"
                   "<ul style=\"background:url(img/no.gif)\"><li>d</li></ul>"
                   "<ul style=\"list-style-image:url(http://other.invalid/x.png)\"><li>e</li></ul>"
                   "<div style=\"background:url(img/bg.png), url(img/dot.png)\"></div>"
                   "</body></html>");
    const QString r = download("/site/index.html", {".png"});
    EXPECT_EQ(Attributes(r + "site/index.html", 65001, "UL", "style"),
              QStringList({"color:red; list-style: square url(\"img/dot.png\") inside /* url(x.png) */",
                           "LIST-STYLE-IMAGE:url( 'img/sq.png' )!important",
                           "list-style-image:url(data:image/png;base64,AA;BB)",
                           "background:url(" + server.url("/site/img/no.gif") + ")",
                           "list-style-image:url(http://other.invalid/x.png)"}));
    EXPECT_EQ(Attributes(r + "site/index.html", 65001, "DIV", "style"),
              QStringList({"background:url(img/bg.png), url(img/dot.png)"}));
    EXPECT_EQ(ReadBytes(r + "site/img/dot.png"), QByteArray("png:/site/img/dot.png"));
    EXPECT_EQ(ReadBytes(r + "site/img/sq.png"), QByteArray("png:/site/img/sq.png"));
    EXPECT_EQ(ReadBytes(r + "site/img/bg.png"), QByteArray("png:/site/img/bg.png"));
    EXPECT_FALSE(QFile::exists(r + "site/img/no.gif"));
    EXPECT_EQ(server.hits("/site/img/no.gif"), 0);
    EXPECT_EQ(server.hits("/site/img/dot.png"), 1);
}

// The links of a page are read once, when its files are asked for ahead, and the walk writes
// what that reading found: each link is resolved once, and the copy is the one the walk alone
// would make (local files, listed pages, links left on the web, srcset lists).
TEST_F(SmallSiteDownload, EachLinkOfAPageIsResolvedOnce)
{
    for (const char* image : {"/p/a.png", "/p/b.png", "/p/c.png", "/p/d.png"}) {
        test::Route route;
        route.path = image;
        route.contentType = "image/png";
        route.body = std::string("png:") + image;
        server.add(route);
    }
    server.addPage("/p/two.html", "<html><body>two</body></html>");
    server.addPage("/p/index.html",
                   "<html><body>"
                   "<a href=\"two.html#top\">two</a>"            // a listed page
                   "<a href=\"/elsewhere/x.html\">x</a>"         // left on the web
                   "<a href=\"javascript:void(0)\">js</a>"       // another scheme: never read
                   "<img src=\"a.png\" data-src=\"b.png\">"      // two slots of one element
                   "<picture><source srcset=\"c.png 1x, d.png 2x\"><img src=\"a.png\"></picture>"
                   "<img src=\"missing.png\">"                   // a 404: linked on the web
                   "<script src=\"s.cgi?x=1\"></script>"          // a cgi link stays on the web
                   "</body></html>");
    const long before = LinksResolved();
    const QString r = download("/p/index.html", {".png"}, 1);
    // index: two.html, x.html, a.png, b.png, c.png, d.png, a.png, missing.png, s.cgi; two: none.
    EXPECT_EQ(LinksResolved() - before, 9);
    EXPECT_EQ(Attributes(r + "p/index.html", 65001, "A", "href"),
              QStringList({"two.html#top", server.url("/elsewhere/x.html"),
                           "javascript:void(0)"}));
    EXPECT_EQ(Attributes(r + "p/index.html", 65001, "IMG", "src"),
              QStringList({"a.png", "a.png", server.url("/p/missing.png")}));
    EXPECT_EQ(Attributes(r + "p/index.html", 65001, "IMG", "data-src"),
              QStringList({"b.png", "", ""})); // read as empty where absent
    EXPECT_EQ(Attributes(r + "p/index.html", 65001, "SOURCE", "srcset"),
              QStringList({"c.png 1x, d.png 2x"}));
    EXPECT_EQ(Attributes(r + "p/index.html", 65001, "SCRIPT", "src"),
              QStringList({server.url("/p/s.cgi?x=1")}));
    for (const char* image : {"a", "b", "c", "d"})
        EXPECT_EQ(ReadBytes(r + "p/" + image + ".png"),
                  QByteArray("png:/p/") + image + ".png") << image;
    EXPECT_EQ(server.hits("/p/a.png"), 1);
}

// Pages of the list that arrive ahead are read on pool threads when they are large and where
// they are walked when they are small; either way a page keeps its code page and its text, and
// its links and images point at the copy.
TEST_F(SmallSiteDownload, LargeAndSmallPagesOfTheListAreCopiedAlike)
{
    const QString text = QStringLiteral("これはシフトJISで書かれたページです。①～③、髙橋、﨑。");
    const QByteArray sjisText =
        codepage::Encode(text, 932, false, codepage::Unmappable::Substitute);
    const QByteArray filler = ("<p>" + sjisText + "</p>\n").repeated(600); // about 40 KiB
    std::string links;
    for (const std::string name : {"large", "small"}) {
        test::Route image;
        image.path = "/site/img/" + name + ".png";
        image.contentType = "image/png";
        image.body = "png:" + name;
        server.add(image);
        const QByteArray body = "<html><head><meta charset=\"Shift_JIS\"></head><body><p>"
            + sjisText + "</p><img src=\"img/" + QByteArray::fromStdString(name)
            + ".png\"><a href=\"index.html\">top</a>"
            + (name == "large" ? filler : QByteArray()) + "</body></html>";
        server.addPage("/site/" + name + ".html", body.toStdString(),
                       "text/html; charset=Shift_JIS");
        links += "<a href=\"" + name + ".html\">" + name + "</a>";
    }
    server.addPage("/site/index.html", "<html><body>" + links + "</body></html>");

    const QString r = download("/site/index.html", {".png"}, 1);
    for (const char* name : {"large", "small"}) {
        SCOPED_TRACE(name);
        const QString page = r + QStringLiteral("site/%1.html").arg(QLatin1String(name));
        const QByteArray saved = ReadBytes(page);
        EXPECT_TRUE(saved.contains("<p>" + sjisText + "</p>"));
        EXPECT_EQ(Attributes(page, 932, "IMG", "src"),
                  QStringList({QStringLiteral("img/%1.png").arg(QLatin1String(name))}));
        EXPECT_EQ(Attributes(page, 932, "A", "href"), QStringList({QStringLiteral("index.html")}));
        EXPECT_EQ(ReadBytes(r + QStringLiteral("site/img/%1.png").arg(QLatin1String(name))),
                  QByteArray("png:") + name);
    }
    EXPECT_EQ(ReadBytes(r + "site/large.html").count(sjisText), 601);
}

// Style sheets that several pages name, and that import each other in a cycle, are each passed
// once, in the order they came (the pages' sheets, then what they import), and their images are
// fetched and linked.
TEST_F(SmallSiteDownload, EverySheetIsPassedOnceHoweverManyPagesNameIt)
{
    const std::string pages[] = {"/site/index.html", "/site/p1.html", "/site/p2.html"};
    for (const std::string& page : pages)
        server.addPage(page, "<html><head><link rel=stylesheet href=\"css/a.css\">"
                             "<link rel=stylesheet href=\"css/b.css\"></head><body>"
                             "<a href=\"p1.html\">1</a><a href=\"p2.html\">2</a></body></html>");
    server.addPage("/site/css/a.css", "@import url(b.css);\na{background:url(/site/img/a.png)}",
                   "text/css");
    server.addPage("/site/css/b.css", "@import \"a.css\";\n@import \"sub/c.css\";\nb{}",
                   "text/css");
    server.addPage("/site/css/sub/c.css", "@import \"../a.css\";\nc{background:url(../../img/c.png)}",
                   "text/css");
    for (const char* image : {"/site/img/a.png", "/site/img/c.png"}) {
        test::Route route;
        route.path = image;
        route.contentType = "image/png";
        route.body = std::string("png:") + image;
        server.add(route);
    }
    const QString r = download("/site/index.html", {".css", ".png"}, 1);
    ASSERT_EQ(mirror.FListLinkPages.count(), 3);

    EXPECT_EQ(view.pageStatuses.filter(QRegularExpression("^sheet ")),
              QStringList({"sheet " + server.url("/site/css/a.css"),
                           "sheet " + server.url("/site/css/b.css"),
                           "sheet " + server.url("/site/css/sub/c.css")}));
    EXPECT_EQ(ReadBytes(r + "site/css/a.css"),
              QByteArray("@import url(b.css);\na{background:url(../img/a.png)}"));
    EXPECT_EQ(ReadBytes(r + "site/css/sub/c.css"),
              QByteArray("@import \"../a.css\";\nc{background:url(../../img/c.png)}"));
    EXPECT_EQ(ReadBytes(r + "site/img/a.png"), QByteArray("png:/site/img/a.png"));
    EXPECT_EQ(ReadBytes(r + "site/img/c.png"), QByteArray("png:/site/img/c.png"));
    EXPECT_EQ(server.hits("/site/css/sub/c.css"), 1);
    EXPECT_EQ(server.hits("/site/img/a.png"), 1);
    EXPECT_EQ(server.hits("/site/img/c.png"), 1);
}

// Every link to a listed page, from any page and in any form, is written as the one file that
// page is saved as; a page without extension that the server moves to its folder is that
// folder's index file.
TEST_F(SmallSiteDownload, LinksToAListedPageAllNameItsOneFile)
{
    server.addPage("/site/index.html", "<html><body><a href=\"docs\">1</a>"
                                       "<a href=\"docs#part\">2</a><a href=\"./docs\">3</a>"
                                       "<a href=\"p1.html\">4</a></body></html>");
    server.addPage("/site/p1.html", "<html><body><a href=\"/site/docs#x\">1</a>"
                                    "<a href=\"docs\">2</a></body></html>");
    test::Route moved;
    moved.path = "/site/docs";
    moved.status = 301;
    moved.headers = {{"Location", server.url("/site/docs/").toStdString()}};
    server.add(moved);
    server.addPage("/site/docs/", "<html><body><a href=\"../p1.html\">back</a></body></html>");

    const QString r = download("/site/index.html", {}, 1);
    EXPECT_EQ(Attributes(r + "site/index.html", 65001, "A", "href"),
              QStringList({"docs/index.html", "docs/index.html#part", "docs/index.html",
                           "p1.html"}));
    EXPECT_EQ(Attributes(r + "site/p1.html", 65001, "A", "href"),
              QStringList({"docs/index.html#x", "docs/index.html"}));
    EXPECT_TRUE(QFileInfo(r + "site/docs/index.html").isFile());
}

// A link that maps onto the copy's manifest, or a file SQLite keeps beside it, is never fetched:
// it is written as its absolute URL, so that no relative link of the copy lands on the manifest,
// and the manifest stays what it is. A like-named file in another folder is an ordinary file.
TEST_F(SmallSiteDownload, NoLinkIsSavedOverTheManifest)
{
    for (const char* path : {"/.sitemirror.sqlite", "/.sitemirror.sqlite-wal",
                             "/site/.sitemirror.sqlite"}) {
        test::Route route;
        route.path = path;
        route.contentType = "image/png";
        route.body = "not a manifest";
        server.add(route);
    }
    server.addPage("/site/index.html", "<html><body><img src=\"/.sitemirror.sqlite\">"
                                       "<img src=\"../.sitemirror.sqlite-wal\">"
                                       "<img src=\".sitemirror.sqlite\"></body></html>");
    const QString r = download("/site/index.html", {".sqlite", ".sqlite-wal"});
    EXPECT_EQ(Attributes(r + "site/index.html", 65001, "IMG", "src"),
              QStringList({server.url("/.sitemirror.sqlite"),
                           server.url("/.sitemirror.sqlite-wal"), ".sitemirror.sqlite"}));
    EXPECT_EQ(server.hits("/.sitemirror.sqlite"), 0);
    EXPECT_EQ(server.hits("/.sitemirror.sqlite-wal"), 0);
    EXPECT_TRUE(ReadBytes(r + ManifestFileName()).startsWith("SQLite format 3"));
    EXPECT_EQ(ReadBytes(r + "site/.sitemirror.sqlite"), QByteArray("not a manifest"));
}

TEST_F(SmallSiteDownload, NonAsciiStartPathIsWrittenSoABrowserFindsIt)
{
    server.addPage("/日本/トップ.html", "<html><body><p>top</p></body></html>");
    const QString r = download("/日本/トップ.html");
    EXPECT_TRUE(QFile::exists(r + QStringLiteral("日本/トップ.html")));
    const QByteArray jump = ReadBytes(r + "jump_downloadpage.html");
    EXPECT_TRUE(jump.contains("content=\"0;URL=%E6%97%A5%E6%9C%AC/%E3%83%88%E3%83%83%E3%83%97.html\">"))
        << jump.toStdString();
    EXPECT_EQ(jump.count("\r\n"), 5);
}

// A second run over a good copy never makes it worse: a file that fails now (404, time-out) and
// a listed page that fails now keep the links to their local files from the first run. A listed
// page that fails and that no run ever saved is linked on the web, from the pages saved before
// it (fixed up after the page loop) and after it.
TEST_F(SmallSiteDownload, ASecondRunWithFailuresKeepsTheLinksToTheFirstRunsFiles)
{
    mirror.options.fetchSettings.inactivityTimeoutMs = 500;
    for (const char* name : {"a", "b", "c"})
        server.addPage("/" + std::string(name) + ".png", "picture " + std::string(name),
                       "image/png");
    server.addPage("/index.html", "<html><body><img src=\"a.png\"><img src=\"b.png\">"
                                  "<a href=\"page2.html\">2</a><a href=\"page3.html\">3</a>"
                                  "</body></html>");
    server.addPage("/page2.html", "<html><body><img src=\"c.png\"></body></html>");
    server.addPage("/page3.html", "<html><body><p>page three</p></body></html>");
    const QString r = download("/index.html", {".png"}, 1);
    ASSERT_EQ(mirror.record().failures.size(), 0u);
    const QByteArray page3 = ReadBytes(r + "page3.html");
    ASSERT_TRUE(page3.contains("page three"));

    // The second run: b.png is gone, c.png stalls, page3.html is gone, and the new page
    // new.html, linked from a page before it and one after it, fails and was never saved.
    test::Route gone;
    gone.status = 404;
    gone.contentType = "image/png";
    gone.path = "/b.png";
    server.add(gone);
    server.add(test::StalledRoute("/c.png", "image/png", "late picture", 60000));
    gone.path = "/page3.html";
    gone.contentType = "text/html";
    server.add(gone);
    test::Route broken;
    broken.path = "/new.html";
    broken.status = 500;
    server.add(broken);
    server.addPage("/index.html", "<html><body><img src=\"a.png\"><img src=\"b.png\">"
                                  "<a href=\"page2.html\">2</a><a href=\"new.html\">new</a>"
                                  "<a href=\"page3.html\">3</a><a href=\"after.html\">after</a>"
                                  "</body></html>");
    server.addPage("/page2.html",
                   "<html><body><img src=\"c.png\"><a href=\"new.html\">new</a></body></html>");
    server.addPage("/after.html",
                   "<html><body><a href=\"new.html\">new</a><img src=\"b.png\"></body></html>");
    ASSERT_EQ(download("/index.html", {".png"}, 1), r);

    const QString newPage = server.url("/new.html");
    EXPECT_EQ(Attributes(r + "index.html", 65001, "IMG", "src"), QStringList({"a.png", "b.png"}));
    EXPECT_EQ(Attributes(r + "index.html", 65001, "A", "href"),
              QStringList({"page2.html", newPage, "page3.html", "after.html"}));
    EXPECT_EQ(Attributes(r + "page2.html", 65001, "IMG", "src"), QStringList{"c.png"});
    EXPECT_EQ(Attributes(r + "page2.html", 65001, "A", "href"), QStringList{newPage});
    EXPECT_EQ(Attributes(r + "after.html", 65001, "A", "href"), QStringList{newPage});
    EXPECT_EQ(Attributes(r + "after.html", 65001, "IMG", "src"), QStringList{"b.png"});
    EXPECT_EQ(ReadBytes(r + "b.png"), QByteArray("picture b"));
    EXPECT_EQ(ReadBytes(r + "c.png"), QByteArray("picture c"));
    EXPECT_EQ(ReadBytes(r + "page3.html"), page3);
    EXPECT_FALSE(QFile::exists(r + "new.html"));

    QStringList failed;
    for (const RunRecord::Failure& failure : mirror.record().failures)
        failed.append(DecodeUrl(failure.url).mid(server.base().size()) + " " + failure.cause);
    failed.sort();
    EXPECT_EQ(failed, QStringList({"/b.png HTTP 404 Not Found",
                                   "/c.png timed out: nothing received for 0.5 s",
                                   "/new.html HTTP 500 Internal Server Error",
                                   "/page3.html HTTP 404 Not Found"}));
}

// Two sites on one host, told apart by their ports, are copied into two folders that keep to
// themselves: each with its own pages, files and redirect pages.
TEST(TwoSitesOnOneHost, AreCopiedIntoAFolderEach)
{
    test::SiteServer first;
    test::SiteServer second;
    ASSERT_NE(first.port(), second.port());
    QTemporaryDir out;
    NullView view;
    SiteMirror mirror{view};
    mirror.options.saveParent = out.path() + "/";
    for (test::SiteServer* site : {&first, &second}) {
        const std::string name = site == &first ? "first" : "second";
        site->addPage("/index.html",
                      "<html><body><p>" + name + " site</p><img src=\"logo.png\"></body></html>");
        site->addPage("/logo.png", name + " logo", "image/png");
        mirror.MakeList(site->url("/index.html"), 0);
        ASSERT_TRUE(mirror.Download({".png"}));
    }
    QStringList folders{first.copyFolderName(), second.copyFolderName()};
    folders.sort();
    EXPECT_EQ(QDir(out.path() + "/000").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
              folders);
    for (test::SiteServer* site : {&first, &second}) {
        const std::string name = site == &first ? "first" : "second";
        SCOPED_TRACE(name);
        const QString r = site->copyRoot(out.path());
        EXPECT_TRUE(
            ReadBytes(r + "index.html").contains(QByteArray::fromStdString(name + " site")));
        EXPECT_EQ(Attributes(r + "index.html", 65001, "IMG", "src"), QStringList{"logo.png"});
        EXPECT_EQ(ReadBytes(r + "logo.png"), QByteArray::fromStdString(name + " logo"));
        EXPECT_TRUE(ReadBytes(r + "jump_downloadpage.html").contains("URL=index.html"));
        EXPECT_TRUE(ReadBytes(r + "jump_originalwebpage.html")
                        .contains(("URL=" + site->url("/index.html")).toUtf8()));
    }
}

} // namespace
