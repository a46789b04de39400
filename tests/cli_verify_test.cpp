// sitemirror-cli with the browser, run as a separate process with the real chromium: --verify
// on a good copy and on one with a file removed, the message and exit status without a
// browser, and Ctrl+C during --browser leaving no browser process behind.
#include "runtime/Processes.h"
#include "support/Process.h"
#include "support/SiteServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <set>

using sm::test::Finished;
using sm::test::HtmlPage;
using sm::test::RunCli;
using sm::test::RunOptions;
using sm::test::SiteServer;
using sm::test::StartCli;
using sm::test::WaitUntil;

namespace {

// Root runs chromium only without its sandbox; the tests say so, as a user must.
QStringList SandboxArgs()
{
    return geteuid() == 0 ? QStringList{"--browser-no-sandbox"} : QStringList();
}

bool HaveChromium()
{
    return !QStandardPaths::findExecutable("chromium").isEmpty();
}

// The processes that run (not waiting to be reaped) in the groups led by children of parent.
std::set<int> BrowserProcessesOf(int parent)
{
    const std::vector<sm::ProcessEntry> all = sm::ListProcesses();
    std::set<int> groups;
    for (const sm::ProcessEntry& p : all)
        if (p.parent == parent)
            groups.insert(p.id);
    std::set<int> found;
    for (const sm::ProcessEntry& p : all)
        if (groups.count(p.group) && p.state != 'Z')
            found.insert(p.id);
    return found;
}

bool Runs(int id)
{
    for (const sm::ProcessEntry& p : sm::ListProcesses())
        if (p.id == id)
            return p.state != 'Z';
    return false;
}

class CliVerifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        server.addPage("/v/index.html",
                       HtmlPage("<a href=\"b.html\">b</a><img src=\"img/a.png\">"
                                "<script>const i = document.createElement('img');"
                                " i.src = 'img/s.png'; document.body.append(i);</script>"));
        server.addPage("/v/b.html", HtmlPage("<p>b</p><img src=\"img/a.png\">"));
        server.addPage("/v/img/a.png", "png a", "image/png");
        server.addPage("/v/img/s.png", "png s", "image/png");
    }

    QString copy() const { return server.copyRoot(out.path()); }

    SiteServer server;
    QTemporaryDir out;
};

} // namespace

TEST_F(CliVerifyTest, GoodCopyExitsZeroAndARemovedFileIsNamed)
{
    if (!HaveChromium())
        GTEST_SKIP() << "no chromium on this machine";
    const Finished made = RunCli(QStringList{"--browser", "-l", "1", "-o", out.path(), "--verify",
                                             server.url("/v/index.html")}
                                 + SandboxArgs());
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString() << made.out.toStdString();
    EXPECT_TRUE(made.out.contains("All 2 pages load whole from disk.")) << made.out.toStdString();
    EXPECT_TRUE(QFile::exists(copy() + "v/img/s.png"));

    const Finished good = RunCli(QStringList{"--verify", copy()} + SandboxArgs());
    EXPECT_EQ(good.exitCode, 0) << good.err.toStdString();
    EXPECT_EQ(good.out, "All 2 pages load whole from disk.\n");

    ASSERT_TRUE(QFile::remove(copy() + "v/img/a.png"));
    const Finished bad = RunCli(QStringList{"--verify", copy()} + SandboxArgs());
    EXPECT_EQ(bad.exitCode, 3) << bad.err.toStdString();
    EXPECT_EQ(bad.out, "v/b.html: missing local file v/img/a.png\n"
                       "v/index.html: missing local file v/img/a.png\n"
                       "2 problems in 2 of 2 pages.\n");
}

TEST_F(CliVerifyTest, FolderWithoutPagesIsAUsageError)
{
    const Finished run = RunCli({"--verify", out.path()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("no saved pages in")) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
}

TEST_F(CliVerifyTest, NoBrowserNamesThePackageAndExitsTwo)
{
    // A folder with a page, so that only the missing browser stands in the way.
    QFile page(out.filePath("page.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<p>page</p>");
    page.close();
    RunOptions options;
    options.env.insert("SITEMIRROR_CHROMIUM", out.filePath("no-such-browser"));
    const QStringList runs[] = {
        {"--verify", out.path()},
        {"--browser", "-o", out.path(), server.url("/v/index.html")},
        {"--verify", "-o", out.path(), server.url("/v/index.html")},
    };
    for (const QStringList& args : runs) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Finished run = RunCli(args, options);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains("install the package chromium")) << run.err.toStdString();
        // Nothing was fetched: the browser is looked for first.
        EXPECT_EQ(server.hits("/v/index.html"), 0);
    }
}

TEST_F(CliVerifyTest, InterruptEndsTheBrowser)
{
    if (!HaveChromium())
        GTEST_SKIP() << "no chromium on this machine";
    // A page that is never quiet keeps its tab busy until the interrupt.
    server.addPage("/v/poll.json", "{}", "application/json");
    server.addPage("/v/busy.html",
                   HtmlPage("<script>setInterval(() => fetch('poll.json'), 40)</script>"));
    QProcess cli;
    ASSERT_TRUE(StartCli(cli, QStringList{"--browser", "-o", out.path(),
                                          server.url("/v/busy.html")}
                                  + SandboxArgs()));
    ASSERT_TRUE(WaitUntil([&] { return server.hits("/v/poll.json") > 3; }));
    const std::set<int> browser = BrowserProcessesOf(int(cli.processId()));
    ASSERT_GT(browser.size(), 1u);
    ASSERT_EQ(::kill(pid_t(cli.processId()), SIGINT), 0);
    ASSERT_TRUE(WaitUntil([&] { return cli.state() == QProcess::NotRunning; }));
    EXPECT_EQ(cli.exitCode(), 130);
    for (const int id : browser)
        EXPECT_FALSE(Runs(id)) << id;
}
