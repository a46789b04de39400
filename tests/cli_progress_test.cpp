// What a run has done survives whatever ends it. sitemirror-cli killed with SIGKILL at several
// points of a copy has recorded every file that was whole on disk, and --continue then makes
// the copy an uninterrupted run makes without asking again for anything recorded; a full disk
// gives a report that counts what is on disk; Ctrl+C keeps what had arrived; and a second run
// into a copy in use is turned away, naming the process that holds it.
#include "site/CopyLock.h"
#include "site/Manifest.h"
#include "site/SiteMirror.h"
#include "support/FolderTest.h"
#include "support/RecordingView.h"
#include "support/SiteServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include "support/Process.h"
#include "support/TestText.h"

using sm::test::FilesBelow;
using sm::test::Finished;
using sm::test::HtmlPage;
using sm::test::Manifests;
using sm::test::Route;
using sm::test::RunCli;
using sm::test::SiteServer;
using sm::test::StalledRoute;
using sm::test::StartCli;
using sm::test::WaitUntil;

namespace {

// Every file of a copy (the manifest and its companions aside) by name, with a digest of its
// bytes.
std::map<QString, QByteArray> Digests(const QString& root)
{
    std::map<QString, QByteArray> files;
    for (const QString& name : FilesBelow(root, Manifests::Skipped)) {
        QFile file(QDir(root).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        files[name] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
    }
    return files;
}

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(out.isValid()); }

    void add(const std::string& path, const std::string& type, const std::string& body,
             int delayMs = 0)
    {
        Route route;
        route.path = path;
        route.contentType = type;
        route.body = body;
        route.delayMs = delayMs;
        server.add(route);
    }
    QString root() const { return server.copyRoot(out.path()); }
    QStringList run(const std::string& start, const QStringList& extra = {},
                    const QString& parent = QString()) const
    {
        return QStringList{"-q", "-l", "1", "-o", parent.isEmpty() ? out.path() : parent} + extra
            + QStringList{server.url(start)};
    }

    SiteServer server;
    QTemporaryDir out;
};

// A site whose run can be held at several points: pages whose images answer late, and a style
// sheet whose images arrive while the pages are walked and whose import answers late in the
// sheet pass.
class KilledRunTest : public ProgressTest {
protected:
    void SetUp() override
    {
        ProgressTest::SetUp();
        add("/k/index.html", "text/html",
            HtmlPage("<link rel=\"stylesheet\" href=\"css/site.css\"> <img src=\"img/i0.png\"> "
                     "<a href=\"p1.html\">1</a> <a href=\"p2.html\">2</a> "
                     "<a href=\"p3.html\">3</a>"));
        add("/k/css/site.css", "text/css",
            "@import url(more.css);\nbody { background: url(../img/bg1.png) }\n"
            ".a { background: url(../img/bg2.png) }\n");
        add("/k/css/more.css", "text/css", ".b { background: url(../img/bg3.png) }\n", 1500);
        add("/k/p1.html", "text/html",
            HtmlPage("<img src=\"img/p1a.png\"> <img src=\"img/p1slow.png\">"));
        add("/k/p2.html", "text/html",
            HtmlPage("<img src=\"img/p2a.png\"> <img src=\"img/p2slow.png\">"));
        add("/k/p3.html", "text/html", HtmlPage("<p>3</p> <img src=\"img/p3a.png\">"));
        for (const char* name : {"i0", "p1a", "p2a", "p3a", "bg3"})
            image(name, 0);
        // The sheet's images come a little after the page's own, whose walk makes their folder.
        image("bg1", 300);
        image("bg2", 300);
        image("p1slow", 1500);
        image("p2slow", 3000);
    }

    void image(const std::string& name, int delayMs)
    {
        const std::string path = "/k/img/" + name + ".png";
        images.push_back(path);
        add(path, "image/png", "\x89PNG-" + name + std::string(100, 'x'), delayMs);
    }

    std::vector<std::string> images;
};

// The run is killed at three points: held on the first page's late image, on the second's, and
// on the import the sheet pass waits for. Each time, every file of the site that was whole on
// disk most of a second before the kill is recorded in the manifest, and --continue completes
// the copy byte for byte without asking again for anything recorded.
TEST_F(KilledRunTest, EveryWholeFileIsRecordedAndContinueAsksForNoneOfThemAgain)
{
    QTemporaryDir whole;
    ASSERT_TRUE(whole.isValid());
    const Finished reference = RunCli(run("/k/index.html", {}, whole.path()));
    ASSERT_EQ(reference.exitCode, 0) << reference.err.toStdString();
    const auto wanted = Digests(server.copyRoot(whole.path()));

    // The site's local files: the pages and what they need.
    std::map<QString, std::string> paths; // local file name -> request path
    for (const char* page : {"index", "p1", "p2", "p3"})
        paths["k/" + QString::fromLatin1(page) + ".html"] = "/k/" + std::string(page) + ".html";
    paths["k/css/site.css"] = "/k/css/site.css";
    paths["k/css/more.css"] = "/k/css/more.css";
    for (const std::string& image : images)
        paths[QString::fromStdString(image.substr(1))] = image;

    struct KillPoint {
        const char* held;   // what the run waits for at the kill
        std::string after;  // the request that has come in
        int laterMs;        // and how long after it the files on disk are looked at
    };
    const KillPoint points[] = {
        {"the first page's late image", "/k/img/p1slow.png", 0},
        {"the second page's late image", "/k/img/p2slow.png", 1500},
        {"the sheet pass's import", "/k/css/more.css", 0},
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.held);
        QTemporaryDir copyParent;
        ASSERT_TRUE(copyParent.isValid());
        const QString copy = server.copyRoot(copyParent.path());
        server.clearLog();
        QProcess killed;
        ASSERT_TRUE(StartCli(killed, run("/k/index.html", {}, copyParent.path())))
            << killed.errorString().toStdString();
        ASSERT_TRUE(WaitUntil([&] { return server.hits(point.after) > 0; }));
        QThread::msleep(300 + point.laterMs); // what is not held back has arrived
        // What is whole on disk now has had most of a second to be recorded at the kill.
        // A page or a file has its name only once it is whole.
        std::set<QString> onDisk;
        for (const QString& name : FilesBelow(copy, Manifests::Skipped))
            if (paths.count(name))
                onDisk.insert(name);
        ASSERT_FALSE(onDisk.empty());
        QThread::msleep(700);
        ASSERT_EQ(::kill(static_cast<pid_t>(killed.processId()), SIGKILL), 0);
        ASSERT_TRUE(killed.waitForFinished(10000));
        ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit);

        std::set<std::string> recorded;
        {
            const sm::Manifest manifest(copy, sm::ManifestOpen::ExistingOnly);
            for (const QString& name : onDisk) {
                const auto item = manifest.item(server.url(paths[name]));
                EXPECT_TRUE(item.has_value()) << "whole on disk, not recorded: "
                                              << name.toStdString();
                if (!item)
                    continue;
                EXPECT_EQ(item->outcome, sm::ItemOutcome::Fetched) << name.toStdString();
                EXPECT_EQ(item->localFile, copy + name);
                EXPECT_EQ(item->size, QFileInfo(copy + name).size()) << name.toStdString();
                recorded.insert(paths[name]);
            }
        }

        server.clearLog();
        const Finished continued =
            RunCli(run("/k/index.html", {"--continue"}, copyParent.path()));
        EXPECT_EQ(continued.exitCode, 0) << continued.err.toStdString();
        EXPECT_EQ(Digests(copy), wanted);
        for (const std::string& path : recorded)
            EXPECT_EQ(server.hits(path), 0) << "asked for again: " << path;
        EXPECT_FALSE(QFile::exists(copy + sm::CopyLockFileName()));
    }
}

// Ctrl+C while a page waits for a late image: the image of the next page, which had arrived
// whole, is kept, recorded and counted as fetched; the late one is skipped.
TEST_F(ProgressTest, ACancelledRunKeepsAndCountsWhatHadArrived)
{
    server.add(StalledRoute("/x/slow.gif", "image/gif", "GIF89a", 3000));
    add("/x/index.html", "text/html", HtmlPage("<img src=\"slow.gif\"> <a href=\"b.html\">b</a>"));
    add("/x/b.html", "text/html", HtmlPage("<img src=\"b.png\">"));
    const std::string png = "\x89PNG-arrived";
    add("/x/b.png", "image/png", png);

    QProcess process;
    ASSERT_TRUE(StartCli(process, {"-l", "1", "-o", out.path(), server.url("/x/index.html")}))
        << process.errorString().toStdString();
    const QString file = root() + "x/b.png";
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(file).size() == qint64(png.size()); }));
    QThread::msleep(300); // it has been whole on disk for a while
    ASSERT_EQ(server.hits("/x/slow.gif"), 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 130);

    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains("\nFiles: 1 fetched, 0 reused from this run, 0 failed, 1 skipped.\n"))
        << err.toStdString();
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), png);
    const sm::Manifest manifest(root(), sm::ManifestOpen::ExistingOnly);
    const auto item = manifest.item(server.url("/x/b.png"));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->outcome, sm::ItemOutcome::Fetched);
    EXPECT_EQ(item->size, qint64(png.size()));
    const auto last = manifest.lastRun();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state, sm::RunState::Cancelled);
}

// Two runs into one copy: while one holds it (a terminal run, or the window's commands in this
// process), another is turned away at once with exit status 1, naming the copy and the holder,
// without asking the site for anything; once the holder is done, a run goes ahead.
TEST_F(ProgressTest, ASecondRunIntoACopyInUseIsTurnedAwayNamingTheHolder)
{
    add("/c/index.html", "text/html", HtmlPage("<img src=\"slow.png\"> <a href=\"b.html\">b</a>"));
    add("/c/b.html", "text/html", HtmlPage("<p>b</p>"));
    add("/c/slow.png", "image/png", "\x89PNG-slow", 4000);
    const QString copy = QDir::toNativeSeparators(QDir::cleanPath(root()));

    // A terminal run holds the copy while it waits for the late image.
    QProcess first;
    ASSERT_TRUE(StartCli(first, run("/c/index.html"))) << first.errorString().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return server.hits("/c/slow.png") > 0; }));
    const std::string holder = "(process " + std::to_string(first.processId()) + ")";
    for (const QStringList& mode : {QStringList{}, QStringList{"--continue"}}) {
        SCOPED_TRACE(mode.join(' ').toStdString());
        const std::size_t asked = server.requests().size();
        const Finished second = RunCli(run("/c/index.html", mode));
        EXPECT_EQ(second.exitCode, 1) << second.err.toStdString();
        EXPECT_TRUE(second.err.contains(copy)) << second.err.toStdString();
        EXPECT_TRUE(second.err.toStdString().find(holder) != std::string::npos)
            << second.err.toStdString();
        EXPECT_EQ(first.state(), QProcess::Running); // turned away, not made to wait
        EXPECT_EQ(server.requests().size(), asked);
    }
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_FALSE(QFile::exists(root() + sm::CopyLockFileName()));

    // The window's commands hold the copy from the page list that opens it to the download.
    sm::test::RecordingView view;
    sm::SiteMirror window(view);
    window.options.saveParent = out.path() + "/";
    window.MakeList(server.url("/c/index.html"), 1);
    const Finished turnedAway = RunCli(run("/c/index.html", {"--continue"}));
    EXPECT_EQ(turnedAway.exitCode, 1) << turnedAway.err.toStdString();
    EXPECT_TRUE(turnedAway.err.contains(QStringLiteral("(process %1)").arg(::getpid())))
        << turnedAway.err.toStdString();
    ASSERT_TRUE(window.Download({".png"}));
    const Finished after = RunCli(run("/c/index.html", {"--continue"}));
    EXPECT_EQ(after.exitCode, 0) << after.err.toStdString();
}

// A page that cannot be written (a folder holds its name) fails with the system's reason, and
// the report counts it as failed, not saved.
TEST_F(ProgressTest, APageThatCannotBeWrittenSaysWhy)
{
    add("/w/index.html", "text/html", HtmlPage("<a href=\"b.html\">b</a> <img src=\"i.png\">"));
    add("/w/b.html", "text/html", HtmlPage("<p>b</p>"));
    add("/w/i.png", "image/png", "\x89PNG-i");
    ASSERT_TRUE(QDir().mkpath(root() + "w/b.html/taken"));

    const Finished run = RunCli({"-l", "1", "-o", out.path(), server.url("/w/index.html")});
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    const QString page = QDir::toNativeSeparators(root() + "w/b.html");
    EXPECT_TRUE(run.err.contains("\nfailed: " + server.url("/w/b.html") + " (cannot write " + page
                                 + ": Is a directory)\n"))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("\nPages: 2 listed, 1 saved, 1 failed.\n")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("\nFiles: 1 fetched, ")) << run.err.toStdString();
}

// A file system of its own, small enough to fill during a copy; only root can make one, and a
// test without it is skipped.
class SmallDisk {
public:
    explicit SmallDisk(const QString& folder, const char* size) : m_folder(folder)
    {
        const QByteArray options = QByteArray("size=") + size;
        m_mounted = ::geteuid() == 0
            && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                       options.constData())
                == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

int Number(const QString& text, const QString& pattern)
{
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    EXPECT_TRUE(match.hasMatch()) << pattern.toStdString() << " in\n" << text.toStdString();
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The copy fills its disk half-way: the report's counts are those of the pages and files whole
// on disk, every item that failed has its line, and a page that could not be written says why.
TEST_F(ProgressTest, AFullDiskGivesAReportThatCountsWhatIsOnDisk)
{
    const QString disk = out.path() + "/disk";
    ASSERT_TRUE(QDir().mkpath(disk));
    const SmallDisk small(disk, "400k");
    if (!small.mounted())
        GTEST_SKIP() << "no small file system can be made here (it needs root)";

    constexpr int kPages = 6;
    constexpr int kImages = 3;
    constexpr int kImageBytes = 40 * 1024;
    std::string links;
    for (int p = 1; p <= kPages; ++p) {
        const std::string page = "p" + std::to_string(p);
        links += "<a href=\"" + page + ".html\">" + page + "</a> ";
        std::string body = "<p>" + std::string(3000, 'a') + "</p>";
        for (int i = 1; i <= kImages; ++i) {
            const std::string image = page + "-" + std::to_string(i) + ".png";
            body += "<img src=\"" + image + "\">";
            add("/d/" + image, "image/png", std::string(kImageBytes, char('0' + i)));
        }
        add("/d/" + page + ".html", "text/html", HtmlPage(body));
    }
    add("/d/index.html", "text/html", HtmlPage(links));

    const Finished full = RunCli({"-l", "1", "-o", disk, server.url("/d/index.html")});
    ASSERT_TRUE(full.ran);
    EXPECT_NE(full.exitCode, 0);
    const QString& err = full.err;
    ASSERT_TRUE(err.contains("No space left on device")) << err.toStdString();

    const QString copy = server.copyRoot(disk);
    int pagesOnDisk = 0;
    int imagesOnDisk = 0;
    for (const QString& name : FilesBelow(copy, Manifests::Skipped)) {
        if (name.startsWith("d/") && name.endsWith(".html"))
            ++pagesOnDisk;
        if (name.startsWith("d/") && name.endsWith(".png")) {
            EXPECT_EQ(QFileInfo(copy + name).size(), kImageBytes) << name.toStdString();
            ++imagesOnDisk;
        }
    }
    ASSERT_GT(pagesOnDisk + imagesOnDisk, 0);
    EXPECT_EQ(Number(err, "\nPages: [0-9]+ listed, ([0-9]+) saved"), pagesOnDisk) << err.toStdString();
    EXPECT_EQ(Number(err, "\nFiles: ([0-9]+) fetched"), imagesOnDisk) << err.toStdString();

    // Each failure counted has its line; a page not written says why.
    const int pagesFailed = Number(err, "\nPages: [0-9]+ listed, [0-9]+ saved, ([0-9]+) failed");
    const int filesFailed = Number(err, "\nFiles: [^\n]* ([0-9]+) failed");
    const QStringList failedLines =
        err.split('\n').filter(QRegularExpression("^ *failed: "));
    EXPECT_EQ(failedLines.size(), pagesFailed + filesFailed) << err.toStdString();
    EXPECT_GT(failedLines.size(), 0) << err.toStdString();
    for (const QString& line : failedLines) {
        if (line.contains("cannot write"))
            EXPECT_TRUE(line.contains("No space left on device")) << line.toStdString();
    }
}

} // namespace
