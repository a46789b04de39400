// The terminal form as a Wget user drives it, run as a separate process against a loopback
// site: Wget's options in a real run, -R keeping types out, -t trying again, -v showing every
// fetch, the one line a quota gives, the way a cancelled quiet run is finished, and run.sh
// keeping standard output for the program.
#include "support/FolderTest.h"
#include "support/Process.h"
#include "support/SiteServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

#include "support/TestText.h"

using sm::test::FilesBelow;
using sm::test::Finished;
using sm::test::HtmlPage;
using sm::test::Manifests;
using sm::test::Route;
using sm::test::RunCli;
using sm::test::RunOptions;
using sm::test::RunToEnd;
using sm::test::SiteServer;
using sm::test::StalledRoute;
using sm::test::StartCli;
using sm::test::WaitUntil;

namespace {

class CliWgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        server.addPage("/site/index.html",
                       HtmlPage("<a href=\"a.html\">a</a> <img src=\"pic.png\"> "
                                "<img src=\"logo.svg\"> <a href=\"doc.pdf\">doc</a> "
                                "<video src=\"clip.mp4\"></video>"));
        server.addPage("/site/a.html", HtmlPage("<p>a</p> <img src=\"gone.png\">"));
        server.addPage("/site/pic.png", "\x89PNG", "image/png");
        server.addPage("/site/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
                       "image/svg+xml");
        server.addPage("/site/doc.pdf", "%PDF-1.4", "application/pdf");
        server.addPage("/site/clip.mp4", "mp4 bytes", "video/mp4");
        Route gone;
        gone.path = "/site/gone.png";
        gone.status = 404;
        server.add(gone);
    }
    QString start() const { return server.url("/site/index.html"); }
    QString root() const { return server.copyRoot(out.path()); }

    SiteServer server;
    QTemporaryDir out;
};

} // namespace

// -R keeps the listed types out whatever else says: what -e asks for, an SVG that the page
// needs and that no check-list item stands for, and a video, which comes by default.
TEST_F(CliWgetTest, RejectKeepsTypesOutWhateverElseSays)
{
    const struct {
        const char* name;
        QStringList options;
        QStringList files; // of the copy, pages and jump pages aside
    } cases[] = {
        {"nothing rejected", {"-e", "+.pdf,.mp4"},
         {"site/clip.mp4", "site/doc.pdf", "site/logo.svg", "site/pic.png"}},
        {"what -e asks for", {"-e", "+.pdf,.mp4", "-R", "pdf,.MP4"},
         {"site/logo.svg", "site/pic.png"}},
        {"a requisite without an item", {"-R", "svg,png"}, {"site/clip.mp4"}},
        {"a medium that comes by default", {"-R", "mp4"}, {"site/logo.svg", "site/pic.png"}},
    };
    for (const auto& c : cases) {
        QTemporaryDir into;
        ASSERT_TRUE(into.isValid());
        server.clearLog();
        const Finished run =
            RunCli(c.options + QStringList{"-q", "-o", into.path(), start()});
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err.toStdString();
        QStringList files = FilesBelow(server.copyRoot(into.path()), Manifests::Skipped);
        files.removeIf([](const QString& f) { return f.endsWith(".html"); });
        EXPECT_EQ(files, c.files) << c.name;
        // What is kept out is not asked for at all.
        for (const char* file : {"site/clip.mp4", "site/doc.pdf", "site/logo.svg", "site/pic.png"})
            EXPECT_EQ(server.hits(std::string("/") + file), c.files.contains(file) ? 1 : 0)
                << c.name << ": " << file;
    }
}

// Wget's options in a real run: the ones that change nothing give one note each and the copy
// is made; -t asks a failing server again, and -v shows each fetch with its outcome.
TEST_F(CliWgetTest, WgetHabitsTriesAndVerboseInARealRun)
{
    Route busy;
    busy.path = "/site/pic.png";
    busy.status = 503;
    busy.contentType = "image/png";
    server.add(busy);

    const Finished run = RunCli({"-r", "-np", "-k", "-p", "-nH", "-v", "-t", "2", "-l", "1", "-o",
                                 out.path(), start()});
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString(); // pic.png and gone.png failed
    for (const char* option : {"-r", "-np", "-k", "-p", "-nH"}) {
        const QString note = QStringLiteral("sitemirror-cli: %1 changes nothing here: ").arg(option);
        EXPECT_EQ(run.err.count(note), 1) << option << ": " << run.err.toStdString();
    }
    // The notes come first, before the run's own lines.
    EXPECT_TRUE(run.err.startsWith("sitemirror-cli: -r changes nothing here")) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(root() + "site/index.html"));
    EXPECT_TRUE(QFile::exists(root() + "site/logo.svg"));
    // A 503 is asked twice, a 404 once.
    EXPECT_EQ(server.hits("/site/pic.png"), 2);
    EXPECT_EQ(server.hits("/site/gone.png"), 1);
    // -v: a line for each fetch, with its outcome.
    const struct {
        std::string path;
        QString outcome;
    } lines[] = {
        {"/site/index.html", "200, "},
        {"/site/logo.svg", "200, 41 bytes"},
        {"/site/pic.png", "failed: HTTP 503"},
        {"/site/gone.png", "failed: HTTP 404"},
    };
    for (const auto& line : lines)
        EXPECT_TRUE(run.err.contains(server.url(line.path) + " -- " + line.outcome))
            << line.path << ": " << run.err.toStdString();

    // Without -v no such line, and without -t the 503 is asked once.
    QTemporaryDir plain;
    server.clearLog();
    const Finished quiet = RunCli({"-l", "1", "-o", plain.path(), start()});
    EXPECT_FALSE(quiet.err.contains(" -- ")) << quiet.err.toStdString();
    EXPECT_EQ(server.hits("/site/pic.png"), 1);
}

// A quota reached gives one line for all it left out (how much arrived, how many items were
// left, the exit status), not a line an item; other failures keep their own lines.
TEST_F(CliWgetTest, AQuotaReachedGivesOneLine)
{
    // The missing image comes first, before the quota is reached.
    std::string images = "<img src=\"gone.png\">";
    for (int i = 0; i < 30; ++i) {
        const std::string name = "big" + std::to_string(i) + ".png";
        server.addPage("/q/" + name, std::string(1024, char('a' + i % 26)), "image/png");
        images += "<img src=\"" + name + "\">";
    }
    Route gone;
    gone.path = "/q/gone.png";
    gone.status = 404;
    server.add(gone);
    server.addPage("/q/index.html", HtmlPage(images));

    for (const bool quiet : {false, true}) {
        QTemporaryDir into;
        ASSERT_TRUE(into.isValid());
        QStringList args = {"--connections", "1", "-Q", "4k", "-o", into.path(),
                            server.url("/q/index.html")};
        if (quiet)
            args.prepend("-q");
        const Finished run = RunCli(args);
        EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("(quota exceeded)")) << run.err.toStdString();
        const QRegularExpression line(
            "(^|\n)The quota of 4\\.0 KiB was reached: ([0-9.]+ (KiB|bytes)) arrived, ([0-9]+) "
            "items left out; the copy is incomplete \\(exit status 3\\)\\.\n");
        const QRegularExpressionMatch match = line.match(run.err);
        ASSERT_TRUE(match.hasMatch()) << run.err.toStdString();
        EXPECT_EQ(run.err.count("The quota of"), 1);
        // What arrived and what was left add up to what the page asked for.
        int fetched = 0;
        for (int i = 0; i < 30; ++i)
            if (QFile::exists(server.copyRoot(into.path()) + "q/big" + QString::number(i) + ".png"))
                ++fetched;
        EXPECT_GT(fetched, 0);
        EXPECT_EQ(match.captured(4).toInt(), 30 - fetched) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("failed: " + server.url("/q/gone.png") + " (HTTP 404"))
            << run.err.toStdString();
        server.clearLog();
    }
}

// After Ctrl+C a quiet run still says how to finish the copy, and that command finishes it.
TEST_F(CliWgetTest, ACancelledQuietRunSaysHowToFinishTheCopy)
{
    const Route slow = StalledRoute("/slow/pic.gif", "image/gif", "GIF89a", 1500);
    server.add(slow);
    server.addPage("/slow/index.html", HtmlPage("<img src=\"pic.gif\"> <a href=\"b.html\">b</a>"));
    server.addPage("/slow/b.html", HtmlPage("<p>b</p>"));

    QProcess process;
    ASSERT_TRUE(StartCli(process, {"-q", "-l", "1", "-o", out.path() + "/a b",
                                   server.url("/slow/index.html")}))
        << process.errorString().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return server.hits("/slow/pic.gif") > 0; }));
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 130);
    const QString copy = server.copyRoot(out.path() + "/a b");
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Only that line: -q shows nothing else of the report. The folder is quoted for the shell.
    EXPECT_EQ(err, "To finish the copy: sitemirror-cli --continue '" + copy + "'\n");

    // The command, as a shell reads it.
    Route fine = slow;
    fine.fault = Route::Fault::None;
    server.add(fine);
    const QString command = err.mid(err.indexOf("sitemirror-cli ") + 15).trimmed();
    const Finished finished = RunToEnd(
        "/bin/sh", {"-c", "exec \"$0\" " + command, QStringLiteral(SM_CLI_PATH)}, 60000);
    EXPECT_EQ(finished.exitCode, 0) << finished.err.toStdString();
    EXPECT_TRUE(QFile::exists(copy + "slow/pic.gif"));
    EXPECT_TRUE(QFile::exists(copy + "jump_downloadpage.html"));
}

// scripts/run.sh writes its own lines to standard error: the page list of --list-only is all
// that reaches standard output. It also builds the man page that the README's man -l shows.
TEST_F(CliWgetTest, RunScriptKeepsStandardOutputForTheProgram)
{
    RunOptions options;
    options.env.insert("SM_BUILD_DIR", QFileInfo(QStringLiteral(SM_CLI_PATH)).absolutePath());
    options.workingDirectory = out.path();
    const Finished run = RunToEnd("/bin/bash",
                                  {QStringLiteral(SM_SOURCE_DIR "/scripts/run.sh"), "--list-only",
                                   "-l", "1", start()},
                                  240000, options);
    ASSERT_TRUE(run.ran) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, start() + "\n" + server.url("/site/a.html") + "\n");
    EXPECT_TRUE(run.err.contains("Building sitemirror and sitemirror-cli")) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(QFileInfo(QStringLiteral(SM_CLI_PATH)).absolutePath()
                              + "/sitemirror-cli.1"));
}
