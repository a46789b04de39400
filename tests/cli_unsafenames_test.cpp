// Links whose decoded names no copy can hold (a NUL from %00, an encoded ../ that climbs out of
// the copy) are reported as failed items with their cause, in the report and in the manifest;
// one whose encoded ../ stays inside the copy is fetched, and so is one holding a character
// that the path rules refuse in a name, under its escape. And the terminal words the reasons of
// the library's errors in English.
#include "site/Manifest.h"
#include "support/FolderTest.h"
#include "support/Process.h"
#include "support/SiteServer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <unistd.h>

#include "support/TestText.h"

using sm::test::FileBytes;
using sm::test::FilesBelow;
using sm::test::Finished;
using sm::test::HtmlPage;
using sm::test::Manifests;
using sm::test::RunCli;
using sm::test::SiteServer;

namespace {

const QString kNul = QStringLiteral("its decoded name holds a NUL character (%00), which no file "
                                    "name may hold");
const QString kOut = QStringLiteral("its decoded path leads out of the copy");

// The report's failed: lines, in the order printed.
QStringList FailedLines(const QString& err)
{
    QStringList lines;
    for (const QString& line : err.split(u'\n'))
        if (line.startsWith(QLatin1String("failed: ")))
            lines.append(line);
    return lines;
}

} // namespace

TEST(CliUnsafeNames, AreReportedWithTheirCauseOrFetchedWhereSafe)
{
    SiteServer server;
    server.addPage(
        "/site/index.html",
        HtmlPage("<img src=\"a%00b.png\">"
                 "<img src=\"%2e%2e%2f%2e%2e%2fup.png\">"
                 "<img src=\"..%2F..%2Fup2.png\">"
                 "<img src=\"sub/%2e%2e%2fsafe.png\">"
                 "<picture><source srcset=\"%2E%2E%2F%2E%2E%2Fbig.png 2x\">"
                 "<img src=\"ok.png\"></picture>"
                 "<p style=\"background: url(c%00d.png)\">styled</p>"
                 "<a href=\"p%00.html\">p</a>"));
    for (const char* path : {"/site/ok.png", "/up.png", "/up2.png", "/big.png"})
        server.addPage(path, std::string("picture ") + path, "image/png");
    // The test server decodes the whole path, "%2f" too.
    server.addPage("/site/sub/../safe.png", "picture safe", "image/png");
    // Served whatever the server makes of their names: the copy must still not take them.
    server.addPage(std::string("/site/a\0b.png", 13), "nul picture", "image/png");
    server.addPage(std::string("/site/c\0d.png", 13), "nul picture", "image/png");
    server.addPage(std::string("/site/p\0.html", 13), HtmlPage("<p>nul page</p>"));

    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString start = server.url("/site/index.html");
    const Finished run = RunCli({"-l", "1", "-e", ".png", "-o", out.path(), start});
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();

    const QString site = QString::fromStdString(server.base()) + "/site/";
    QStringList expected = {
        "failed: " + site + "a%00b.png (" + kNul + ")",
        "failed: " + site + "../../up.png (" + kOut + ")",
        "failed: " + site + "../../up2.png (" + kOut + ")",
        "failed: " + site + "../../big.png (" + kOut + ")",
        "failed: " + site + "c%00d.png (" + kNul + ")",
        "failed: " + site + "p%00.html (no local file for this URL: " + kNul + ")",
    };
    QStringList failed = FailedLines(run.err);
    failed.sort();
    expected.sort();
    EXPECT_EQ(failed, expected) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QChar(0))) << "a NUL reached the terminal";

    // The manifest holds the same items with the same causes.
    const QString root = server.copyRoot(out.path());
    {
        const sm::Manifest manifest(root, sm::ManifestOpen::ExistingOnly);
        const auto last = manifest.lastRun();
        ASSERT_TRUE(last.has_value());
        QStringList recorded;
        for (const sm::ManifestFailure& item : manifest.failures(last->id))
            recorded.append(QStringLiteral("failed: %1 (%2)")
                                .arg(QString(item.url).replace("%2e%2e%2f", "../")
                                         .replace("..%2F", "../")
                                         .replace("%2E%2E%2F", "../"),
                                     item.cause));
        recorded.sort();
        EXPECT_EQ(recorded, expected);
    }

    // What is safe came in; nothing landed outside the copy, and no name holds a NUL.
    EXPECT_EQ(FileBytes(root + "site/ok.png"), QByteArray("picture /site/ok.png"));
    EXPECT_EQ(FileBytes(root + "site/safe.png"), QByteArray("picture safe"));
    const QStringList everything = FilesBelow(out.path(), Manifests::Listed);
    for (const QString& file : everything) {
        EXPECT_TRUE(file.startsWith("000/" + server.copyFolderName() + "/")) << file.toStdString();
        EXPECT_FALSE(file.contains(QChar(0))) << file.toStdString();
    }
    EXPECT_EQ(FilesBelow(root, Manifests::Skipped),
              QStringList({"jump_downloadpage.html", "jump_originalwebpage.html",
                           "site/index.html", "site/ok.png", "site/safe.png"}));
}

TEST(CliUnsafeNames, TheTerminalGivesTheReasonsOfErrorsInEnglish)
{
    SiteServer server;
    server.addPage("/site/index.html", HtmlPage("<p>home</p>"));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QFile blocker(out.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QString badQuery = server.url("/site/list.cgi?q=%25zz");
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        QString line; // a line the terminal must print, whole
    };
    const Case cases[] = {
        {"a bad escape in the query of the start URL",
         {"-o", out.path(), badQuery},
         2,
         "sitemirror-cli: bad start URL '" + badQuery
             + "': a \"%\" without two hexadecimal digits after it (%XX), at position 4"},
        {"a save folder that cannot be made",
         {"-l", "0", "-o", out.filePath("blocker"), server.url("/site/index.html")},
         1,
         "sitemirror-cli: cannot write into the save folder "
             + server.copyRoot(out.filePath("blocker"))},
    };
    for (const Case& c : cases) {
        const Finished run = RunCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.split(u'\n').contains(c.line))
            << c.name << ": " << run.err.toStdString();
    }
}

// A start URL whose path climbs above the host's root has no file in the copy: the page fails
// with that cause, and the copy's jump page leads to it on the web instead of to nothing (a
// page that would refresh itself for ever).
TEST(CliUnsafeNames, AStartPageWithoutAFileIsReachedOnTheWeb)
{
    SiteServer server;
    server.addPage("/site/r.html", HtmlPage("<p>r</p>"));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString start = server.url("/x/../../site/r.html");
    const Finished run = RunCli({"-l", "0", "-o", out.path(), start});
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    EXPECT_EQ(FailedLines(run.err),
              QStringList{"failed: " + start + " (no local file for this URL: " + kOut + ")"})
        << run.err.toStdString();
    const auto jump = FileBytes(server.copyRoot(out.path()) + "jump_downloadpage.html");
    ASSERT_TRUE(jump.has_value());
    EXPECT_TRUE(jump->contains("content=\"0;URL=" + start.toUtf8() + "\""))
        << jump->toStdString();
}

// A raw '"', "<", ">" or "|" in a link's path is asked for percent-escaped, as a browser asks
// for it, and the file is named with the escape; the link written to it escapes the "%" so that
// a browser opening the copy decodes it back to that name. The same for one escaped already.
// Nothing fails, nothing is left out in silence.
TEST(CliUnsafeNames, RefusedCharactersInALinkAreFetchedUnderTheirEscapes)
{
    struct Case {
        const char* markup;   // as it stands in the page
        const char* served;   // the decoded path that the server must be asked for, once
        const char* file;     // the file of the copy, below the site's folder
        const char* written;  // what the saved page links to it with
    };
    const Case cases[] = {
        {"<img src=\"a|b.png\">", "/site/a|b.png", "a%7Cb.png", "src=\"a%257Cb.png\""},
        {"<img src='q\"x.png'>", "/site/q\"x.png", "q%22x.png", "src=\"q%2522x.png\""},
        {"<img src=\"l<g>.png\">", "/site/l<g>.png", "l%3Cg%3E.png", "src=\"l%253Cg%253E.png\""},
        {"<img src=\"dir|1/in.png\">", "/site/dir|1/in.png", "dir%7C1/in.png",
         "src=\"dir%257C1/in.png\""},
        {"<img src=\"/site/abs|olute.png\">", "/site/abs|olute.png", "abs%7Colute.png",
         "src=\"abs%257Colute.png\""},
        {"<img src=\"e%7cc.png\">", "/site/e|c.png", "e%7Cc.png", "src=\"e%257Cc.png\""},
        {"<p style=\"background: url(s|t.png)\">s</p>", "/site/s|t.png", "s%7Ct.png",
         "url(s%257Ct.png)"},
        {"<picture><source srcset=\"set|1.png 2x\"><img src=\"ok.png\"></picture>",
         "/site/set|1.png", "set%7C1.png", "srcset=\"set%257C1.png 2x\""},
        {"<a href=\"p|q.html\">page</a>", "/site/p|q.html", "p%7Cq.html",
         "href=\"p%257Cq.html\""},
    };
    std::string body;
    SiteServer server;
    for (const Case& c : cases) {
        body += c.markup;
        const std::string served(c.served);
        if (QString::fromStdString(served).endsWith(".html"))
            server.addPage(served, HtmlPage("<p>page " + served + "</p>"));
        else
            server.addPage(served, "picture " + served, "image/png");
    }
    server.addPage("/site/ok.png", "picture ok", "image/png");
    server.addPage("/site/index.html", HtmlPage(body));

    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    // The check of the copy opens its pages from disk in the real browser: every file a page
    // names must load from the name the page links it by.
    QStringList arguments = {"-l", "1", "-e", ".png", "--verify", "-o", out.path(),
                             server.url("/site/index.html")};
    if (geteuid() == 0)
        arguments.prepend("--browser-no-sandbox");
    const Finished run = RunCli(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(FailedLines(run.err), QStringList()) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("All 2 pages load whole from disk.")) << run.out.toStdString();

    const QString root = server.copyRoot(out.path());
    const auto saved = FileBytes(root + "site/index.html");
    ASSERT_TRUE(saved.has_value());
    for (const Case& c : cases) {
        const std::string served(c.served);
        EXPECT_EQ(server.hits(served), 1) << c.markup;
        const auto file = FileBytes(root + "site/" + QString::fromUtf8(c.file));
        ASSERT_TRUE(file.has_value()) << c.markup << " gave no file " << c.file;
        EXPECT_TRUE(file->contains(QByteArray::fromStdString(served))) << c.markup;
        EXPECT_TRUE(saved->contains(c.written))
            << c.markup << " is not linked as " << c.written << " in\n" << saved->toStdString();
    }
    // No name in the copy holds a raw refused character.
    for (const QString& name : FilesBelow(out.path(), Manifests::Listed))
        EXPECT_FALSE(name.contains(QRegularExpression(QStringLiteral("[|\"<>]"))))
            << name.toStdString();
}
