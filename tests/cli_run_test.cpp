// The command-line program, run as a separate process against a loopback site: what goes to
// standard output and standard error, the closing report, the log, the exit statuses, Ctrl+C,
// a download with -o and without.
#include "support/SiteServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

#include "support/Process.h"
#include "support/TestText.h"

using sm::test::Finished;
using sm::test::HtmlPage;
using sm::test::RunCli;
using sm::test::StartCli;
using sm::test::SiteServer;
using sm::test::StalledRoute;
using sm::test::WaitUntil;

namespace {

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        server.addPage("/site/index.html",
                       HtmlPage("<a href=\"a.html\">a</a> <a href=\"%E3%83%9A.html\">p</a>"
                            " <img src=\"pic.gif\"> <img src=\"pic.png\">"));
        server.addPage("/site/a.html", HtmlPage("<p>a</p>"));
        server.addPage("/site/ペ.html", HtmlPage("<p>p</p>"));
        server.addPage("/site/pic.gif", "GIF89a", "image/gif");
        server.addPage("/site/pic.png", "\x89PNG", "image/png");
    }

    QString start() const { return server.url("/site/index.html"); }

    SiteServer server;
    QTemporaryDir out;
};

} // namespace

TEST_F(CliTest, ListOnlyPrintsOneDecodedUrlALine)
{
    const Finished run = RunCli({"--list-only", "-l", "1", start()});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, start() + "\n" + server.url("/site/a.html") + "\n"
                  + server.url("/site/ペ.html") + "\n");
    // Status on standard error, as plain lines: no carriage returns, no terminal controls.
    EXPECT_TRUE(run.err.contains(QStringLiteral("Listing: ") + start() + "\n"));
    EXPECT_TRUE(run.err.contains(QStringLiteral("Pages listed: 3\n")));
    EXPECT_FALSE(run.err.contains('\r'));
    EXPECT_FALSE(run.err.contains(QChar(0x1b)));
    // Nothing was saved.
    EXPECT_TRUE(QDir(out.path()).isEmpty());

    const Finished depth0 = RunCli({"--list-only", start()});
    EXPECT_EQ(depth0.exitCode, 0);
    EXPECT_EQ(depth0.out, start() + "\n");
}

TEST_F(CliTest, QuietShowsNothingButTheResult)
{
    const Finished run = RunCli({"-q", "--list-only", "--depth", "1", start()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.count('\n'), 3);
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();

    // A failure is still told.
    const Finished failed = RunCli({"-q", "--list-only", server.url("/site/missing.html")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, QStringLiteral("Cannot make the page list: the start page did not load.\n"
                                         "cause: HTTP 404 Not Found\n"));
}

TEST_F(CliTest, ExitStatuses)
{
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        QString inErr;
    } cases[] = {
        {"start page missing", {"--list-only", server.url("/site/missing.html")}, 1,
         QStringLiteral("Cannot make the page list: the start page did not load.")},
        {"start page not HTML", {server.url("/site/pic.gif")}, 1,
         QStringLiteral("Cannot make the page list: the start page did not load.")},
        {"no scheme", {"--list-only", "www.example.com/"}, 2, "Protocol field is empty"},
        {"no host", {"--list-only", "http:///index.html"}, 2, "Host field is empty"},
        {"depth too deep", {"-l", "4", start()}, 2, "depth"},
        {"depth negative", {"-l", "-1", start()}, 2, "depth"},
        {"depth not a number", {"--depth", "two", start()}, 2, "depth"},
        {"unknown option", {"--bogus", start()}, 2, "bogus"},
        {"no URL", {"--list-only"}, 2, "URL"},
        {"two URLs", {start(), start()}, 2, "URL"},
        {"extension without a dot", {"-e", "gif", start()}, 2, "gif"},
        {"ftp URL", {"ftp://127.0.0.1:" + QString::number(server.port()) + "/site/"}, 2,
         "only http and https"},
        {"file URL", {"file:///etc/hosts"}, 2, "Host field is empty"},
        {"file URL with a host", {"file://localhost/etc/hosts"}, 2, "only http and https"},
        {"wait below zero", {"-w", "-1", start()}, 2, "--wait"},
        {"log that cannot be opened", {"-j", out.path() + "/no/such/folder/run.log", start()},
         2, "cannot open the log file"},
        {"help-all", {"--help-all"}, 2, "help-all"},
    };
    for (const Case& c : cases) {
        const Finished run = RunCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.inErr)) << c.name << ": " << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << c.name << ": " << run.out.toStdString();
    }
    // Nothing fetched for the usage errors.
    EXPECT_EQ(server.hits("/site/index.html"), 0);
}

TEST_F(CliTest, HelpAndVersion)
{
    const Finished help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--depth", "--extensions", "--list-only", "--output-dir", "--quiet",
                               "--log", "--user-agent", "--wait", "--ca-certificate",
                               "--no-check-certificate", "--robots", "--timeout", "--quota",
                               "--connections", "--span-hosts", "--update", "--continue"})
        EXPECT_TRUE(help.out.contains(option)) << option;
    // Only what works is listed.
    EXPECT_FALSE(help.out.contains("--help-all"));
    EXPECT_FALSE(help.out.contains("--man-page"));

    const Finished man = RunCli({"--man-page"});
    EXPECT_EQ(man.exitCode, 0);
    EXPECT_TRUE(man.out.startsWith(".TH SITEMIRROR\\-CLI 1 ")) << man.out.left(80).toStdString();
    EXPECT_TRUE(man.err.isEmpty());

    const Finished version = RunCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("sitemirror-cli ")) << version.out.toStdString();
}

TEST_F(CliTest, DownloadIntoTheOutputFolder)
{
    const Finished run = RunCli({"-l", "2", "-o", out.path(), start()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // One fetch a page and file in the whole run: the passes of the list read each page once,
    // and the download takes the pages the list just fetched.
    for (const char* path : {"/site/index.html", "/site/a.html", "/site/ペ.html", "/site/pic.gif",
                             "/site/pic.png"})
        EXPECT_EQ(server.hits(path), 1) << path;
    const QString root = server.copyRoot(out.path());
    EXPECT_EQ(run.out, root + "jump_downloadpage.html\n");
    qint64 written = 0; // what the pages and files on disk hold, as the report counts it
    for (const char* file : {"site/index.html", "site/a.html", "site/ペ.html", "site/pic.gif",
                             "site/pic.png", "jump_downloadpage.html", "jump_originalwebpage.html"}) {
        EXPECT_TRUE(QFile::exists(root + QString::fromUtf8(file))) << file;
        if (!QString::fromUtf8(file).startsWith("jump_"))
            written += QFileInfo(root + QString::fromUtf8(file)).size();
    }
    // The report closes standard error: the outcome, the counts, where the copy is.
    const QRegularExpression report(
        "\nFinished in [0-9.]+ s\\.\nPages: 3 listed, 3 saved, 0 failed\\.\n"
        "Files: 2 fetched, 0 reused from this run, 0 failed, 0 skipped\\.\n"
        "Written: " + QString::number(written) + " bytes\\.\nCopy: "
        + QRegularExpression::escape(root) + "\n$");
    EXPECT_TRUE(run.err.contains(report)) << run.err.toStdString();

    QFile jump(root + "jump_downloadpage.html");
    ASSERT_TRUE(jump.open(QIODevice::ReadOnly));
    EXPECT_TRUE(jump.readAll().contains("URL=site/index.html"));

    // Only the extensions given with -e; a relative output folder is taken from the working one.
    QTemporaryDir second;
    const Finished inSecond
        = RunCli({"-q", "-e", ".png", "-o", "copy", start()}, {{}, second.path()});
    EXPECT_EQ(inSecond.exitCode, 0);
    const QString secondRoot = server.copyRoot(second.path() + "/copy");
    EXPECT_EQ(inSecond.out, secondRoot + "jump_downloadpage.html\n");
    EXPECT_TRUE(QFile::exists(secondRoot + "site/pic.png"));
    EXPECT_FALSE(QFile::exists(secondRoot + "site/pic.gif"));
    EXPECT_TRUE(inSecond.err.isEmpty()) << inSecond.err.toStdString();
}

TEST_F(CliTest, DownloadThatCannotWriteItsCopyFails)
{
    QFile blocker(out.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Finished run = RunCli({"-o", out.path() + "/blocker", start()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(server.copyRoot(out.path() + "/blocker"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("\nFailed after ")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("copy:", Qt::CaseInsensitive)) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
}

TEST_F(CliTest, WithoutAnOutputFolderTheCopyGoesBelowTheCurrentOne)
{
    const Finished run = RunCli({"-q", start()}, {{}, out.path()});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString root = server.copyRoot(QDir(out.path()).canonicalPath());
    EXPECT_EQ(run.out, root + "jump_downloadpage.html\n");
    EXPECT_TRUE(QFile::exists(root + "site/index.html"));
    EXPECT_TRUE(QFile::exists(root + "site/pic.gif"));
}

TEST_F(CliTest, LogGetsEveryStatusLineAndTheWholeReportEvenWhenQuiet)
{
    const QString logFile = out.path() + "/run.log";
    const Finished run = RunCli({"-q", "-l", "1", "-j", logFile, "-o", out.path(), start()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const QString root = server.copyRoot(out.path());
    for (const QString& line :
         {QStringLiteral("Listing: ") + start(), QStringLiteral("Pages listed: 3"),
          QStringLiteral("Saving: ") + server.url("/site/ペ.html"),
          QStringLiteral("Pages: 3 listed, 3 saved, 0 failed."), QStringLiteral("Copy: ") + root})
        EXPECT_TRUE(text.contains(line + "\n")) << line.toStdString();
    EXPECT_TRUE(text.contains("\nFinished in "));
    EXPECT_FALSE(text.contains('\r'));
    EXPECT_FALSE(text.contains(QChar(0x1b)));

    // A failed start page: its message in the log too, and a new log replaces the old one.
    const Finished failed = RunCli({"-j", logFile, "--list-only", server.url("/site/none.html")});
    EXPECT_EQ(failed.exitCode, 1);
    ASSERT_TRUE(log.seek(0));
    const QString failedText = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(
        failedText.startsWith(QStringLiteral("Listing: ") + server.url("/site/none.html")))
        << failedText.toStdString();
    EXPECT_TRUE(failedText.contains(QStringLiteral("\nCannot make the page list: the start page did not load.\n"
                                                   "cause: HTTP 404 Not Found\nFailed after ")))
        << failedText.toStdString();
    EXPECT_FALSE(failedText.contains("Pages: 3 listed."));
}

TEST_F(CliTest, PipedRunWritesEachPageOncePerPassAndNoLineTwiceInARow)
{
    // Twelve pages that all link to each other and share one style sheet with an image.
    const int pageCount = 12;
    std::string links;
    for (int i = 0; i < pageCount; ++i)
        links += "<a href=\"p" + std::to_string(i) + ".html\">" + std::to_string(i) + "</a> ";
    for (int i = 0; i < pageCount; ++i)
        server.addPage("/many/p" + std::to_string(i) + ".html",
                       "<!DOCTYPE html>\n<html><head><link rel=\"stylesheet\" href=\"s.css\">"
                       "</head><body>" + links + "<img src=\"pic.gif\"></body></html>\n");
    server.addPage("/many/s.css", "body { background: url(bg.gif) }\n", "text/css");
    server.addPage("/many/bg.gif", "GIF89a", "image/gif");
    server.addPage("/many/pic.gif", "GIF89a", "image/gif");

    const Finished run = RunCli({"-l", "2", "-o", out.path(), server.url("/many/p0.html")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines.at(i), lines.at(i - 1)) << "line " << i;
    // Passes 0 and 1 walk the start page, pass 2 and the download every page; the style sheet
    // that every page names is reported once.
    EXPECT_EQ(lines.filter(QRegularExpression("^Listing: ")).size(), 1 + 1 + pageCount);
    EXPECT_EQ(lines.filter(QRegularExpression("^Saving: ")).size(), pageCount);
    EXPECT_EQ(lines.filter(QRegularExpression("^Style sheet: ")),
              QStringList({QStringLiteral("Style sheet: ") + server.url("/many/s.css")}));
    EXPECT_EQ(lines.filter(QRegularExpression("^Pages listed: ")),
              QStringList({"Pages listed: 1", "Pages listed: 12", "Pages listed: 12"}));
    EXPECT_TRUE(lines.filter("progress").isEmpty());
    // The files of the pages pass through the bar on a terminal, not through the lines.
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("Fetching: "))) << line.toStdString();
}

TEST_F(CliTest, InterruptEndsTheRunAsCancelled)
{
    // The level-2 pass reaches pages that answer slowly (level 1 finds the anchors); Ctrl+C
    // arrives while they are on their way. What is in flight is aborted at once, nothing more
    // is asked for, and nothing is downloaded.
    std::string anchors;
    for (int i = 1; i <= 9; ++i) {
        server.add(StalledRoute("/slow/s" + std::to_string(i) + ".html", "text/html",
                                HtmlPage("<p>slow</p>"), 5000));
        anchors += "<a href=\"s" + std::to_string(i) + ".html\">" + std::to_string(i) + "</a> ";
    }
    server.addPage("/slow/index.html", HtmlPage(anchors));

    for (const bool listOnly : {true, false}) {
        server.clearLog();
        QTemporaryDir copy;
        QStringList arguments = {"-l", "2", "-o", copy.path(), server.url("/slow/index.html")};
        if (listOnly)
            arguments.prepend("--list-only");
        QProcess process;
        ASSERT_TRUE(StartCli(process, arguments)) << process.errorString().toStdString();
        ASSERT_TRUE(WaitUntil([&] { return server.hits("/slow/s1.html") > 0; }));
        ASSERT_EQ(server.hits("/slow/s1.html"), 1);
        QThread::msleep(200); // the pages fetched ahead are on their way too
        const std::size_t asked = server.requests().size();
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
        QElapsedTimer ending;
        ending.start();
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_LT(ending.elapsed(), 3500); // not when the slow pages answer, 5 s after asked

        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130);
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(err.contains("\nCancelled after ")) << err.toStdString();
        EXPECT_TRUE(err.endsWith("\nNo copy was made.\n")) << err.toStdString();
        EXPECT_EQ(server.requests().size(), asked); // nothing new after the interrupt
        EXPECT_LT(asked, 11u); // the index page and at most the pages fetched ahead
        EXPECT_FALSE(QFile::exists(copy.path() + "/000")); // no download after a cancelled list
    }
}

TEST_F(CliTest, InterruptDuringTheDownloadNamesThePartialCopy)
{
    // The crawl reads no images; the download meets one that answers slowly.
    server.add(StalledRoute("/slowpic/pic.gif", "image/gif", "GIF89a", 1500));
    server.addPage("/slowpic/index.html", HtmlPage("<img src=\"pic.gif\"> <a href=\"b.html\">b</a>"));
    server.addPage("/slowpic/b.html", HtmlPage("<p>b</p>"));

    QProcess process;
    ASSERT_TRUE(StartCli(process, {"-l", "1", "-o", out.path(), server.url("/slowpic/index.html")}))
        << process.errorString().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return server.hits("/slowpic/pic.gif") > 0; }));
    ASSERT_EQ(server.hits("/slowpic/pic.gif"), 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(30000));

    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    const QString root = server.copyRoot(out.path());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The image on its way when Ctrl+C came is counted as skipped; the page it was on is saved.
    const QRegularExpression report(
        "\nCancelled after [0-9.]+ s\\.\nPages: 2 listed, 1 saved, 0 failed\\.\n"
        "Files: 0 fetched, 0 reused from this run, 0 failed, 1 skipped\\.\n"
        "Written: [0-9]+ bytes\\.\nPartial copy: " + QRegularExpression::escape(root)
        + "\nTo finish the copy: sitemirror-cli --continue " + QRegularExpression::escape(root)
        + "\n$");
    EXPECT_TRUE(err.contains(report)) << err.toStdString();
    EXPECT_TRUE(QFile::exists(root + "slowpic/index.html"));
    EXPECT_FALSE(QFile::exists(root + "jump_downloadpage.html"));
}
