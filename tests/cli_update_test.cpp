// Refreshing a copy with sitemirror-cli against a loopback site that knows ETag, Last-Modified
// and 304: --update asks conditionally and writes only what changed, --continue finishes a run
// that was killed, the copy folder alone is enough, and a damaged manifest harms nothing.
#include "cli/Options.h"
#include "site/Manifest.h"
#include "support/FolderTest.h"
#include "support/SiteServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "support/Process.h"
#include "support/TestText.h"

using sm::test::FilesBelow;
using sm::test::Finished;
using sm::test::HtmlPage;
using sm::test::Manifests;
using sm::test::Route;
using sm::test::RunCli;
using sm::test::StartCli;
using sm::test::SiteServer;
using sm::test::WaitUntil;

namespace {

// A file of a copy: a digest of its bytes and the time it was last written.
struct FileState {
    QByteArray digest;
    qint64 modifiedNs = 0;

    bool operator==(const FileState& other) const
    {
        return digest == other.digest && modifiedNs == other.modifiedNs;
    }
};

void PrintTo(const FileState& state, std::ostream* os)
{
    *os << "{sha1 " << state.digest.toHex().toStdString() << ", written at " << state.modifiedNs
        << " ns}";
}

// Every file of a copy, the manifest and its companions aside.
std::map<QString, FileState> Files(const QString& root)
{
    std::map<QString, FileState> files;
    for (const QString& name : FilesBelow(root, Manifests::Skipped)) {
        const QString path = QDir(root).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        files[name] = {QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1),
                       QFileInfo(path).lastModified().toMSecsSinceEpoch() * 1000000LL};
    }
    return files;
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        page("/site/index.html",
             "<a href=\"a.html\">a</a> <a href=\"b.html\">b</a> <img src=\"img/one.png\">", "1");
        page("/site/a.html", "<p>a</p> <img src=\"img/two.png\">", "1");
        page("/site/b.html", "<p>b</p> <a href=\"index.html\">back</a>", "1");
        image("/site/img/one.png", "one", "1");
        image("/site/img/two.png", "two", "1");
    }

    void page(const std::string& path, const std::string& body, const std::string& version)
    {
        Route route;
        route.path = path;
        route.body = HtmlPage(body);
        route.etag = "\"" + path + "-" + version + "\"";
        route.lastModified = "Mon, 21 Dec 2026 0" + version + ":00:00 GMT";
        server.add(route);
    }
    void image(const std::string& path, const std::string& body, const std::string& version)
    {
        Route route;
        route.path = path;
        route.contentType = "image/png";
        route.body = "\x89PNG" + body;
        route.etag = "\"" + path + "-" + version + "\"";
        server.add(route);
    }

    QString root() const { return server.copyRoot(out.path()); }
    QStringList mirror(const QStringList& extra = {}) const
    {
        return QStringList{"-q", "-l", "1", "-o", out.path()} + extra
            + QStringList{server.url("/site/index.html")};
    }

    SiteServer server;
    QTemporaryDir out;
};

// Nothing changed: every request is conditional, every answer 304, and no file is written.
TEST_F(UpdateTest, AnUnchangedSiteGivesOnlyConditionalRequestsAndNoWrites)
{
    ASSERT_EQ(RunCli(mirror()).exitCode, 0);
    const auto before = Files(root());
    ASSERT_EQ(before.size(), 7u); // 3 pages, 2 images, 2 redirect pages
    QThread::msleep(20); // a write would show in the times
    server.clearLog();

    const Finished update = RunCli(mirror({"--update"}));
    EXPECT_EQ(update.exitCode, 0) << update.err.toStdString();
    const std::vector<std::string> asked = server.requests();
    EXPECT_EQ(asked.size(), 5u); // each page and image once
    EXPECT_EQ(server.conditionalRequests(), asked);
    EXPECT_EQ(Files(root()), before); // not one file written again

    // The report tells the files the server found unchanged apart from those fetched.
    QStringList told = mirror({"--update"});
    told.removeOne(QStringLiteral("-q"));
    const Finished again = RunCli(told);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(
        "Files: 2 fetched (2 not modified), 0 reused from this run, 0 failed, 0 skipped."))
        << again.err.toStdString();
}

// A changed page and a changed image are fetched and written; a new page is listed and linked;
// the rest is answered 304 and stays as it was.
TEST_F(UpdateTest, WhatChangedIsFetchedAndWrittenAndNothingElse)
{
    ASSERT_EQ(RunCli(mirror()).exitCode, 0);
    const auto before = Files(root());
    QThread::msleep(20);
    page("/site/a.html", "<p>a, new</p> <img src=\"img/two.png\"> <a href=\"c.html\">c</a>", "2");
    page("/site/c.html", "<p>c</p>", "1");
    image("/site/img/two.png", "two, new", "2");
    server.clearLog();

    // -l 2: c.html is found by a.html's new link.
    const Finished update = RunCli({"-q", "-l", "2", "-o", out.path(), "--update",
                                     server.url("/site/index.html")});
    EXPECT_EQ(update.exitCode, 0) << update.err.toStdString();
    const auto after = Files(root());
    for (const auto& [name, state] : before) {
        const bool changed = name == "site/a.html" || name == "site/img/two.png";
        EXPECT_EQ(after.at(name).digest != state.digest, changed) << name.toStdString();
        if (!changed && !name.startsWith("jump_"))
            EXPECT_EQ(after.at(name).modifiedNs, state.modifiedNs) << name.toStdString();
    }
    ASSERT_TRUE(after.count("site/c.html"));
    QFile a(root() + "site/a.html");
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    const QByteArray aText = a.readAll();
    EXPECT_TRUE(aText.contains("a, new"));
    EXPECT_TRUE(aText.contains("href=\"c.html\""));
    EXPECT_EQ(server.hits("/site/c.html"), 1);
    EXPECT_EQ(server.hits("/site/img/one.png"), 1); // asked conditionally, answered 304
}

// A page deleted on the server is reported; the copy keeps its file, and links to it stay local.
TEST_F(UpdateTest, ADeletedPageIsReportedAndTheCopyKeepsItsFile)
{
    ASSERT_EQ(RunCli(mirror()).exitCode, 0);
    Route gone;
    gone.path = "/site/b.html";
    gone.status = 404;
    gone.body = "gone";
    server.add(gone);

    const Finished update = RunCli(mirror({"--update"}));
    EXPECT_EQ(update.exitCode, 3) << update.err.toStdString();
    EXPECT_TRUE(update.err.contains("failed: " + server.url("/site/b.html") + " (HTTP 404"))
        << update.err.toStdString();
    EXPECT_TRUE(QFile::exists(root() + "site/b.html"));
    QFile index(root() + "site/index.html");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_TRUE(index.readAll().contains("href=\"b.html\""));
}

// The copy folder alone is enough: its manifest gives the start URL, depth and extensions.
TEST_F(UpdateTest, TheCopyFolderAloneTakesItsSettingsFromTheManifest)
{
    ASSERT_EQ(RunCli({"-q", "-l", "1", "-e", ".png", "-o", out.path(),
                      server.url("/site/index.html")})
                  .exitCode,
              0);
    server.clearLog();
    const Finished update = RunCli({"-q", "--update", root()});
    EXPECT_EQ(update.exitCode, 0) << update.err.toStdString();
    EXPECT_EQ(server.requests().size(), 5u); // the depth of the first run: a.html and b.html too
    EXPECT_EQ(server.conditionalRequests().size(), 5u);

    const Finished notACopy = RunCli({"-q", "--update", out.path()});
    EXPECT_EQ(notACopy.exitCode, 2);
    EXPECT_TRUE(notACopy.err.contains(sm::ManifestFileName())) << notACopy.err.toStdString();
}

// A run killed in the middle leaves a manifest that opens and is consistent; --continue then
// ends with the same files as a run that was never interrupted, without fetching again what
// the killed run had finished.
TEST_F(UpdateTest, AKilledRunIsContinuedToTheSameCopy)
{
    for (int i = 0; i < 12; ++i) {
        const std::string name = "/site/img/slow" + std::to_string(i) + ".png";
        Route slow;
        slow.path = name;
        slow.contentType = "image/png";
        slow.body = "\x89PNG-" + std::to_string(i);
        slow.delayMs = 600;
        server.add(slow);
    }
    std::string images;
    for (int i = 0; i < 12; ++i)
        images += "<img src=\"img/slow" + std::to_string(i) + ".png\">";
    page("/site/b.html", "<p>b</p> " + images, "1");

    // The run that is never interrupted, into a folder of its own.
    QTemporaryDir whole;
    ASSERT_EQ(RunCli({"-q", "-l", "1", "-o", whole.path(), server.url("/site/index.html")})
                  .exitCode,
              0);
    const auto reference = Files(server.copyRoot(whole.path()));

    server.clearLog();
    QProcess killed;
    ASSERT_TRUE(StartCli(killed, mirror())) << killed.errorString().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return server.hits("/site/img/slow6.png") > 0; }));
    QThread::msleep(400); // the first images are in, and their batch of records committed
    ASSERT_EQ(::kill(static_cast<pid_t>(killed.processId()), SIGKILL), 0);
    ASSERT_TRUE(killed.waitForFinished(10000));
    EXPECT_FALSE(QFile::exists(root() + "jump_downloadpage.html"));
    {
        const sm::Manifest manifest(root(), sm::ManifestOpen::ExistingOnly);
        const auto last = manifest.lastRun();
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->state, sm::RunState::Running); // killed: it never ended
        // The batches committed before the kill: the first pages and files at least.
        EXPECT_FALSE(manifest.items(sm::ItemKind::Page).isEmpty());
        EXPECT_FALSE(manifest.items(sm::ItemKind::File).isEmpty());
    }

    server.clearLog();
    const Finished continued = RunCli(mirror({"--continue"}));
    EXPECT_EQ(continued.exitCode, 0) << continued.err.toStdString();
    const auto finished = Files(root());
    ASSERT_EQ(finished.size(), reference.size());
    for (const auto& [name, state] : reference) {
        ASSERT_TRUE(finished.count(name)) << "missing: " << name.toStdString();
        EXPECT_EQ(finished.at(name).digest, state.digest) << name.toStdString();
    }
    // What the killed run finished is not asked for again.
    EXPECT_EQ(server.hits("/site/img/one.png"), 0);
    EXPECT_EQ(server.hits("/site/index.html"), 0);
    EXPECT_LT(server.requests().size(), 12u);
}

// An error late in the download (the jump page cannot be written: a folder holds its name)
// ends the command as a failure, and the run's record says it failed, not that it was
// cancelled.
TEST_F(UpdateTest, ARunThatAnErrorEndsIsRecordedAsFailed)
{
    ASSERT_EQ(RunCli(mirror()).exitCode, 0);
    const QString jump = root() + "jump_downloadpage.html";
    ASSERT_TRUE(QFile::remove(jump));
    ASSERT_TRUE(QDir().mkpath(jump + "/taken"));

    const Finished update = RunCli(mirror({"--update"}));
    EXPECT_EQ(update.exitCode, 1) << update.err.toStdString();
    EXPECT_TRUE(update.err.contains("jump_downloadpage.html")) << update.err.toStdString();
    const sm::Manifest manifest(root(), sm::ManifestOpen::ExistingOnly);
    const auto last = manifest.lastRun();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state, sm::RunState::Failed);
    EXPECT_TRUE(last->ended.isValid());
    // The settings in words: the defaults of agent, wait and quota are left out.
    EXPECT_TRUE(last->options.startsWith("-l 1 -e ")) << last->options.toStdString();
    EXPECT_TRUE(last->options.endsWith(" -T 3600 --connections 6 --update"))
        << last->options.toStdString();
    EXPECT_FALSE(last->options.contains("-U")) << last->options.toStdString();
}

// A manifest that cannot be read is a clear error, and the copy is left exactly as it was.
TEST_F(UpdateTest, ADamagedManifestIsAClearErrorAndHarmsNothing)
{
    ASSERT_EQ(RunCli(mirror()).exitCode, 0);
    const QString manifest = root() + sm::ManifestFileName();
    {
        QFile file(manifest);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(4096, '\x5a'));
    }
    const auto before = Files(root());
    // The copy folder alone ends the same way as the URL: the folder is a copy, its manifest
    // is what failed.
    for (const QStringList& arguments :
         {mirror({"--update"}), mirror(), QStringList{"-q", "--update", root()}}) {
        const Finished run = RunCli(arguments);
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(manifest)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("not a sitemirror manifest")) << run.err.toStdString();
    }
    EXPECT_EQ(Files(root()), before);
    QFile file(manifest);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(4096, '\x5a'));
}

} // namespace

// A refresh takes a -l or -e typed with it, uses it and stores it; without them it uses the
// stored ones and says so first. The URL form finds the copy's settings as the folder form does,
// so that a refresh of a copy made at depth 1 does not narrow it to its start page.
TEST_F(UpdateTest, ARefreshHonoursTypedSettingsAndOtherwiseSaysItUsesTheStoredOnes)
{
    ASSERT_EQ(RunCli(mirror({"-e", ".png,.css"})).exitCode, 0);
    const auto lastRun = [this] {
        const sm::Manifest manifest(root(), sm::ManifestOpen::ExistingOnly);
        return manifest.lastRun();
    };
    const QString stored = QStringLiteral(
        "Using the copy's stored -l 1 and -e .png,.css (give -l or -e to change them).\n");
    const struct {
        const char* name;
        QStringList arguments;
        std::optional<size_t> requests; // pages and images asked for, where it is known
        QString firstLine; // empty: the run's own first line
        int storedDepth;
        QStringList storedExtensions;
    } cases[] = {
        {"URL form, nothing typed", {"--update", server.url("/site/index.html")}, 5, stored, 1,
         {".png", ".css"}},
        {"folder form, nothing typed", {"--update", root()}, 5, stored, 1, {".png", ".css"}},
        {"folder form, -e typed", {"--update", "-e", ".gif", root()}, 3,
         "Using the copy's stored -l 1 (give -l or -e to change them).\n", 1, {".gif"}},
        {"URL form, -l typed", {"--update", "-l", "0", server.url("/site/index.html")}, 1,
         "Using the copy's stored -e .gif (give -l or -e to change them).\n", 0, {".gif"}},
        // What the runs at depth 0 and with .gif skipped is fetched: no count to expect.
        {"continue, both typed", {"--continue", "-l", "1", "-e", "+.pdf", root()}, std::nullopt,
         QString(), 1,
         sm::cli::DefaultExtensions() + QStringList{".pdf"}},
    };
    for (const auto& c : cases) {
        server.clearLog();
        const Finished run = RunCli(QStringList{"-o", out.path()} + c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err.toStdString();
        if (c.firstLine.isEmpty())
            EXPECT_FALSE(run.err.contains("stored")) << c.name << ": " << run.err.toStdString();
        else
            EXPECT_TRUE(run.err.startsWith(c.firstLine)) << c.name << ": " << run.err.toStdString();
        if (c.requests)
            EXPECT_EQ(server.requests().size(), *c.requests) << c.name;
        const auto last = lastRun();
        ASSERT_TRUE(last.has_value()) << c.name;
        EXPECT_EQ(last->depth, c.storedDepth) << c.name;
        EXPECT_EQ(last->extensions, c.storedExtensions) << c.name;
    }
}

// --continue on a complete copy asks for nothing and says that nothing was missing; on a copy
// cut short by Ctrl+C it counts what it fetched and what it kept, as the server saw it.
TEST_F(UpdateTest, ContinueCountsWhatItFetchedAndWhatItKept)
{
    ASSERT_EQ(RunCli(mirror()).exitCode, 0);
    server.clearLog();
    QStringList told = mirror({"--continue"});
    told.removeOne(QStringLiteral("-q"));
    const Finished complete = RunCli(told);
    EXPECT_EQ(complete.exitCode, 0) << complete.err.toStdString();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(complete.err.contains(
        "Pages: 3 listed, 3 saved (3 kept from the earlier run), 0 failed.\n"
        "Files: 0 fetched, 2 kept from the earlier run, 0 reused from this run, 0 failed, "
        "0 skipped.\n"))
        << complete.err.toStdString();
    EXPECT_TRUE(complete.err.contains("Nothing was missing: the copy was complete already.\n"))
        << complete.err.toStdString();
    EXPECT_FALSE(complete.err.contains("not modified")) << complete.err.toStdString();

    // Cut short: b.html's images answer slowly, and Ctrl+C comes while they are on their way.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    std::string images;
    for (int i = 0; i < 8; ++i) {
        Route slow;
        slow.path = "/site/img/slow" + std::to_string(i) + ".png";
        slow.contentType = "image/png";
        slow.body = "\x89PNG-" + std::to_string(i);
        slow.delayMs = 400 * (i + 1);
        server.add(slow);
        images += "<img src=\"img/slow" + std::to_string(i) + ".png\">";
    }
    page("/site/b.html", "<p>b</p> " + images, "2");
    const QStringList args = {"-l", "1", "-o", other.path(), server.url("/site/index.html")};
    QProcess cut;
    ASSERT_TRUE(StartCli(cut, args)) << cut.errorString().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return server.hits("/site/img/slow1.png") > 0; }));
    QThread::msleep(1000); // the first slow images are in
    ASSERT_EQ(::kill(static_cast<pid_t>(cut.processId()), SIGINT), 0);
    ASSERT_TRUE(cut.waitForFinished(30000));
    ASSERT_EQ(cut.exitCode(), 130);
    const QString cutErr = QString::fromUtf8(cut.readAllStandardError());
    const QString copy = server.copyRoot(other.path());
    EXPECT_TRUE(cutErr.endsWith("To finish the copy: sitemirror-cli --continue " + copy + "\n"))
        << cutErr.toStdString();

    server.clearLog();
    const Finished continued = RunCli({"--continue", copy});
    EXPECT_EQ(continued.exitCode, 0) << continued.err.toStdString();
    EXPECT_TRUE(server.conditionalRequests().empty());
    int imagesAsked = 0;
    for (const std::string& request : server.requests())
        if (request.find("/img/") != std::string::npos)
            ++imagesAsked;
    EXPECT_GT(imagesAsked, 0);
    EXPECT_LT(imagesAsked, 10);
    // Of the 10 images, those asked for were fetched, the others kept.
    EXPECT_TRUE(continued.err.contains(QStringLiteral("Files: %1 fetched, %2 kept from the "
                                                      "earlier run, ")
                                           .arg(imagesAsked)
                                           .arg(10 - imagesAsked)))
        << continued.err.toStdString();
    EXPECT_FALSE(continued.err.contains("Nothing was missing")) << continued.err.toStdString();
}
