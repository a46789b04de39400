// The copy's manifest: runs and records kept across reopening, the latest state of a URL across
// runs, the counts and failures of a run, batches that survive a killed writer whole, files
// that are not a readable manifest refused and left alone, the guard for its name, and the
// validators it keeps answered with 304 by the loopback server.
#include "net/Session.h"
#include "site/Manifest.h"
#include "support/FolderTest.h"
#include "support/SiteServer.h"
#include "support/TestUrl.h"
#include "support/TestText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

using namespace sm;
using sm::test::ErrorOf;
using sm::test::FileBytes;
using sm::test::UrlOf;

namespace {

// The slash before the number matters to the refusal test, whose trigger matches '%/3.png': Url(3)
// ends that way, Url(13) would not.
QString Url(int n)
{
    return QStringLiteral("http://example.com/img/%1.png").arg(n);
}

// The status is 404 for a failure and 200 for every other outcome, NotModified included, so a test
// that needs 304 sets it itself. Cause, validators and local file stay empty until the caller
// fills them.
ManifestItem Item(const QString& url, ItemKind kind, ItemOutcome outcome, qint64 size = 0)
{
    ManifestItem item;
    item.url = url;
    item.kind = kind;
    item.outcome = outcome;
    item.size = size;
    item.httpStatus = outcome == ItemOutcome::Failed ? 404 : 200;
    return item;
}

// The id and the times are left unset: beginRun returns the id, and a test that compares the start
// time sets it first.
ManifestRun SampleRun()
{
    ManifestRun run;
    run.startUrl = QStringLiteral("http://example.com/");
    run.depth = 2;
    run.extensions = {QStringLiteral(".gif"), QStringLiteral(".css")};
    return run;
}

// Runs statements on an SQLite file through a connection of its own, apart from the manifest
// code; gives the first column of the last statement's first row.
QVariant Sql(const QString& file, const QStringList& statements)
{
    // Each call gets a connection name of its own, since addDatabase with a name already in use
    // would replace that connection.
    static int connections = 0;
    const QString name = QStringLiteral("test-sql-%1").arg(++connections);
    QVariant value;
    {
        // The inner block destroys the database handle and its queries before removeDatabase runs.
        // Qt warns and leaves queries broken when a connection is removed while something still
        // holds it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
            // Overwritten for each statement, so a last statement that gives no row yields an
            // invalid QVariant even if an earlier one gave a value.
            value = query.next() ? query.value(0) : QVariant();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// Gives each test a temporary folder of its own, removed with everything in it when the fixture is
// destroyed. Tests that need several copies ask copyFolder for different host names.
class ManifestTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes below an invalid
    // path.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Only builds the path and creates nothing. The trailing slash is part of the contract,
    // because callers append file names to it directly.
    QString copyFolder(const QString& host = QStringLiteral("example.com")) const
    {
        return dir.path() + QStringLiteral("/000/") + host + QLatin1Char('/');
    }

    QTemporaryDir dir;
};

// Writes one run with a page and a style sheet, closes the manifest, moves the whole folder, and
// compares every field read at the new place with what went in.
TEST_F(ManifestTest, RunsAndItemsComeBackAfterReopening)
{
    const QString folder = copyFolder();
    ManifestRun run = SampleRun();
    run.options = QStringLiteral("--wait 1 --limit-rate 50k");
    run.pagesListed = 31;
    // The 250 ms are there so that a start time cut to whole seconds would not compare equal after
    // reopening.
    run.started = QDateTime(QDate(2024, 5, 1), QTime(9, 30, 15, 250), Qt::UTC);
    ManifestItem page = Item(QStringLiteral("http://example.com/"), ItemKind::Page,
                             ItemOutcome::Fetched, 1234);
    page.localFile = folder + QStringLiteral("index.html");
    page.etag = "\"abc-1\"";
    page.lastModified = "Wed, 01 May 2024 09:00:00 GMT";
    page.contentType = QStringLiteral("text/html; charset=Shift_JIS");
    // Given in Tokyo's time, kept as UTC.
    page.fetchedAt =
        QDateTime(QDate(2024, 5, 1), QTime(18, 30, 16, 5), Qt::OffsetFromUTC, 9 * 3600);
    // Text beyond ASCII comes back as it went in.
    ManifestItem sheet = Item(QStringLiteral("http://example.com/css/見出し.css"),
                              ItemKind::StyleSheet, ItemOutcome::Fetched, 99);
    sheet.localFile = folder + QStringLiteral("css/見出し.css");
    qint64 id = 0;
    {
        // The block closes this manifest before the folder is renamed, so that what is read below
        // comes from the file and not from this object.
        Manifest manifest(folder);
        EXPECT_EQ(manifest.fileName(), folder + QStringLiteral(".sitemirror.sqlite"));
        id = manifest.beginRun(run);
        manifest.record(page);
        manifest.record(sheet);
        manifest.endRun(id, RunState::Cancelled);
    }
    EXPECT_TRUE(QFile::exists(folder + ManifestFileName()));

    // The copy is moved: its local files are kept relative to it.
    const QString moved = copyFolder(QStringLiteral("moved"));
    // After the move a path stored in full would still name the old folder. The checks on
    // localFile below expect the new one.
    ASSERT_TRUE(QDir().rename(folder, moved));
    // ExistingOnly makes the test fail if the manifest did not move with the folder, where the
    // creating mode could hide that behind a fresh, empty one.
    Manifest manifest(moved, ManifestOpen::ExistingOnly);
    const std::optional<ManifestRun> last = manifest.lastRun();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, id);
    EXPECT_EQ(last->startUrl, run.startUrl);
    EXPECT_EQ(last->depth, 2);
    EXPECT_EQ(last->extensions, run.extensions);
    EXPECT_EQ(last->options, run.options);
    EXPECT_EQ(last->started, run.started);
    // The test never gives an end time, so a valid one here was stamped when the run was ended.
    EXPECT_TRUE(last->ended.isValid());
    EXPECT_EQ(last->state, RunState::Cancelled);
    EXPECT_EQ(last->pagesListed, 31);

    const std::optional<ManifestItem> item = manifest.item(page.url);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, ItemKind::Page);
    EXPECT_EQ(item->localFile, moved + QStringLiteral("index.html"));
    EXPECT_EQ(item->httpStatus, 200);
    EXPECT_EQ(item->etag, page.etag);
    EXPECT_EQ(item->lastModified, page.lastModified);
    EXPECT_EQ(item->size, 1234);
    EXPECT_EQ(item->contentType, page.contentType);
    EXPECT_EQ(item->fetchedAt, page.fetchedAt);
    // Comparing QDateTime values compares instants, so it would pass with any offset. The raw
    // column shows the stored form: 18:30:16.005 at nine hours ahead of UTC becomes 09:30:16.005Z.
    const QString stored = QStringLiteral("SELECT fetched_at FROM items WHERE url = '%1'");
    EXPECT_EQ(Sql(moved + ManifestFileName(), {stored.arg(page.url)}),
              QStringLiteral("2024-05-01T09:30:16.005Z"));
    EXPECT_EQ(item->outcome, ItemOutcome::Fetched);
    EXPECT_EQ(item->runId, id);
    EXPECT_FALSE(manifest.item(QStringLiteral("http://example.com/missing.html")));

    // The page was recorded in the same run, so a size of 1 also shows that the list is limited to
    // the kind asked for.
    const QList<ManifestItem> sheets = manifest.items(ItemKind::StyleSheet);
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets[0].url, sheet.url);
    EXPECT_EQ(sheets[0].localFile, moved + QStringLiteral("css/見出し.css"));
}

// Covers the two empty states: a manifest just created, which has no run and refuses records until
// beginRun, and a folder without a manifest, which ExistingOnly refuses without creating one.
TEST_F(ManifestTest, ANewManifestHasNoRunAndAMissingOneIsNotMade)
{
    {
        Manifest manifest(copyFolder());
        EXPECT_FALSE(manifest.lastRun());
        const QString message = ErrorOf(
            [&] { manifest.record(Item(Url(1), ItemKind::File, ItemOutcome::Fetched)); });
        EXPECT_TRUE(message.contains(QStringLiteral("a record without a run")))
            << message.toStdString();
    }

    const QString empty = copyFolder(QStringLiteral("empty.example"));
    ASSERT_TRUE(QDir().mkpath(empty));
    const QString message = ErrorOf([&] { Manifest(empty, ManifestOpen::ExistingOnly); });
    EXPECT_TRUE(message.contains(QStringLiteral("holds no sitemirror manifest")))
        << message.toStdString();
    // QDir::Hidden is needed because the manifest's name starts with a dot; without it a file made
    // by mistake would go unseen.
    EXPECT_TRUE(QDir(empty).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// What a URL's item is after a second run: the file facts stay those of the copy on disk, the
// outcome is the latest one.
TEST_F(ManifestTest, AnItemIsTheLatestStateOfItsUrl)
{
    const QString url = QStringLiteral("http://example.com/a.png");
    // Builds an item without writing it. It corrects the status to 304 for NotModified, as Item
    // gives 200 there, and adds a cause only for a failure.
    const auto record = [&url](ItemOutcome outcome, qint64 size, const QByteArray& etag,
                               const QString& localFile) {
        ManifestItem item = Item(url, ItemKind::File, outcome, size);
        item.etag = etag;
        item.localFile = localFile;
        if (outcome == ItemOutcome::NotModified)
            item.httpStatus = 304;
        if (outcome == ItemOutcome::Failed)
            item.cause = QStringLiteral("HTTP 404 Not Found");
        return item;
    };
    // The first fields are what the second run records, the last three what the item must then
    // hold. Each case starts from a first run that stored 500 bytes, tag "v1" and a.png. The
    // failure passes b.png and must still leave a.png, because nothing was saved under the new
    // name.
    const struct {
        const char* what;
        ItemOutcome outcome;
        qint64 size;
        QByteArray etag;
        const char* localFile;
        // The item afterwards.
        qint64 itemSize;
        QByteArray itemEtag;
        const char* itemFile;
    } cases[] = {
        {"a 304 keeps what it does not give", ItemOutcome::NotModified, 0, "", "", 500, "\"v1\"",
         "a.png"},
        {"a 304 with a new tag takes it", ItemOutcome::NotModified, 0, "\"v2\"", "a.png", 500,
         "\"v2\"", "a.png"},
        {"a failure keeps the copy's facts", ItemOutcome::Failed, 0, "", "b.png", 500, "\"v1\"",
         "a.png"},
        {"a skip keeps the copy's facts", ItemOutcome::Skipped, 0, "", "", 500, "\"v1\"",
         "a.png"},
        {"a reuse in a later run keeps the copy's facts", ItemOutcome::FromMemory, 0, "", "",
         500, "\"v1\"", "a.png"},
        {"a new body replaces them all", ItemOutcome::Fetched, 700, "\"v3\"", "c.png", 700,
         "\"v3\"", "c.png"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder per case keeps the state left by one case out of the next.
        const QString folder = copyFolder(QStringLiteral("host%1").arg(++n));
        // An empty name must become an empty path; joined to the folder it would name the folder
        // itself as the local file.
        const auto local = [&folder](const char* name) {
            return *name ? folder + QLatin1String(name) : QString();
        };
        Manifest manifest(folder);
        manifest.beginRun(SampleRun());
        // Only this first record has a content type. That lets the check below tell a merge from a
        // replacement: a new body without a type must clear it, while the other outcomes must keep
        // image/png.
        ManifestItem first = record(ItemOutcome::Fetched, 500, "\"v1\"", local("a.png"));
        first.contentType = QStringLiteral("image/png");
        manifest.record(first);

        const qint64 second = manifest.beginRun(SampleRun());
        const ManifestItem latest = record(c.outcome, c.size, c.etag, local(c.localFile));
        manifest.record(latest);
        // The run's memory giving the file again changes nothing about it.
        manifest.record(Item(url, ItemKind::File, ItemOutcome::FromMemory));

        const std::optional<ManifestItem> item = manifest.item(url);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->size, c.itemSize);
        EXPECT_EQ(item->etag, c.itemEtag);
        EXPECT_EQ(item->localFile, local(c.itemFile));
        EXPECT_EQ(item->contentType, c.outcome == ItemOutcome::Fetched ? QString()
                                                                        : first.contentType);
        // These four checks also cover the extra FromMemory record. It has status 200 and no
        // cause, so if it took over, the failure case would lose its 404 and its cause.
        EXPECT_EQ(item->outcome, c.outcome);
        EXPECT_EQ(item->cause, latest.cause);
        EXPECT_EQ(item->httpStatus, latest.httpStatus);
        EXPECT_EQ(item->runId, second);
    }
}

// Records pages, files and a style sheet with mixed outcomes in one run, after an earlier run that
// shares a URL with it, and checks that each run keeps its own totals.
TEST_F(ManifestTest, CountsAndFailuresOfARun)
{
    Manifest manifest(copyFolder());
    const qint64 earlier = manifest.beginRun(SampleRun());
    // The second run records this same URL as not modified. The last checks expect this run to
    // keep its one file and 10000 bytes, so counts cannot be taken from the latest item of each
    // URL alone.
    manifest.record(Item(Url(1), ItemKind::File, ItemOutcome::Fetched, 10000));
    manifest.endRun(earlier, RunState::Done);

    const qint64 run = manifest.beginRun(SampleRun());
    manifest.record(Item(QStringLiteral("http://example.com/"), ItemKind::Page,
                         ItemOutcome::Fetched, 300));
    manifest.record(Item(QStringLiteral("http://example.com/b.html"), ItemKind::Page,
                         ItemOutcome::NotModified));
    ManifestItem badPage = Item(QStringLiteral("http://example.com/gone.html"), ItemKind::Page,
                                ItemOutcome::Failed);
    badPage.cause = QStringLiteral("HTTP 404 Not Found");
    manifest.record(badPage);
    manifest.record(Item(Url(1), ItemKind::File, ItemOutcome::NotModified));
    manifest.record(Item(Url(2), ItemKind::File, ItemOutcome::Fetched, 20));
    // Reuse is counted per record: these two make filesFromMemory 2, while the one fetch of Url(2)
    // still counts once under filesFetched.
    manifest.record(Item(Url(2), ItemKind::File, ItemOutcome::FromMemory));
    manifest.record(Item(Url(2), ItemKind::File, ItemOutcome::FromMemory));
    manifest.record(Item(QStringLiteral("http://example.com/s.css"), ItemKind::StyleSheet,
                         ItemOutcome::Fetched, 5));
    ManifestItem badFile = Item(Url(3), ItemKind::File, ItemOutcome::Failed);
    badFile.cause = QStringLiteral("timed out");
    manifest.record(badFile);
    // Asked again and failed again: one failure, with the latest cause.
    badFile.cause = QStringLiteral("host not found");
    manifest.record(badFile);
    manifest.record(Item(Url(4), ItemKind::File, ItemOutcome::Skipped));

    const ManifestCounts counts = manifest.counts(run);
    // Two pages are saved because a page answered as not modified counts along with the fetched
    // one. Files are split more finely: fetched and not modified have counters of their own.
    EXPECT_EQ(counts.pagesSaved, 2);
    EXPECT_EQ(counts.pagesFailed, 1);
    // The style sheet counts as a file here: Url(2) and s.css make 2.
    EXPECT_EQ(counts.filesFetched, 2);
    EXPECT_EQ(counts.filesNotModified, 1);
    EXPECT_EQ(counts.filesFromMemory, 2);
    EXPECT_EQ(counts.filesFailed, 1);
    EXPECT_EQ(counts.filesSkipped, 1);
    // 300 for the page, 20 for Url(2) and 5 for the style sheet. Reuse, 304s, failures and the
    // earlier run's 10000 bytes add nothing.
    EXPECT_EQ(counts.bytesWritten, 325);

    // Url(3) failed twice but is listed once, after the page that failed before it.
    const QList<ManifestFailure> failures = manifest.failures(run);
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0].url, badPage.url);
    EXPECT_EQ(failures[0].kind, ItemKind::Page);
    EXPECT_EQ(failures[0].cause, QStringLiteral("HTTP 404 Not Found"));
    EXPECT_EQ(failures[1].url, Url(3));
    EXPECT_EQ(failures[1].cause, QStringLiteral("host not found"));

    EXPECT_EQ(manifest.counts(earlier).filesFetched, 1);
    EXPECT_EQ(manifest.counts(earlier).bytesWritten, 10000);
    EXPECT_TRUE(manifest.failures(earlier).isEmpty());
}

// A run's counts and failures outlast the runs after it, whether they are read in the same
// opening or after reopening, from a manifest of this version or of the one before (which
// kept every run's rows).
TEST_F(ManifestTest, AnEarlierRunKeepsItsCountsAndFailuresAfterLaterRuns)
{
    const struct {
        const char* name;
        bool previousVersion; // made, then left as the version before this one left it
    } cases[] = {{"this version", false}, {"the version before", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = copyFolder(QString::fromLatin1(c.name).replace(u' ', u'-'));
        qint64 first = 0;
        ManifestCounts counted;
        QList<ManifestFailure> failed;
        {
            Manifest manifest(folder);
            first = manifest.beginRun(SampleRun());
            manifest.record(Item(Url(1), ItemKind::File, ItemOutcome::Fetched, 700));
            manifest.record(Item(Url(2), ItemKind::File, ItemOutcome::Fetched, 20));
            manifest.record(Item(Url(2), ItemKind::File, ItemOutcome::FromMemory));
            manifest.record(Item(QStringLiteral("http://example.com/"), ItemKind::Page,
                                 ItemOutcome::NotModified));
            for (int n : {3, 4}) {
                ManifestItem bad = Item(Url(n), ItemKind::File, ItemOutcome::Failed);
                bad.cause = QStringLiteral("failure %1").arg(n);
                manifest.record(bad);
            }
            manifest.endRun(first, RunState::Done);
            counted = manifest.counts(first);
            failed = manifest.failures(first);
        }
        ASSERT_EQ(failed.size(), 2);
        if (c.previousVersion)
            Sql(folder + ManifestFileName(),
                {QStringLiteral("DROP TABLE run_counts"), QStringLiteral("PRAGMA user_version = 2")});
        const auto same = [&](const Manifest& manifest) {
            const ManifestCounts now = manifest.counts(first);
            EXPECT_EQ(now.filesFetched, counted.filesFetched);
            EXPECT_EQ(now.filesFromMemory, counted.filesFromMemory);
            EXPECT_EQ(now.filesFailed, counted.filesFailed);
            EXPECT_EQ(now.pagesSaved, counted.pagesSaved);
            EXPECT_EQ(now.pagesNotModified, counted.pagesNotModified);
            EXPECT_EQ(now.bytesWritten, counted.bytesWritten);
            const QList<ManifestFailure> failures = manifest.failures(first);
            ASSERT_EQ(failures.size(), failed.size());
            for (int i = 0; i < failures.size(); ++i) {
                EXPECT_EQ(failures[i].url, failed[i].url);
                EXPECT_EQ(failures[i].cause, failed[i].cause);
            }
        };
        {
            // Two more runs: the first run is counted once, its failures not twice.
            Manifest manifest(folder, ManifestOpen::ExistingOnly);
            for (int run = 0; run < 2; ++run) {
                const qint64 later = manifest.beginRun(SampleRun());
                manifest.record(Item(Url(1), ItemKind::File, ItemOutcome::NotModified));
                ManifestItem bad = Item(Url(3), ItemKind::File, ItemOutcome::Failed);
                bad.cause = QStringLiteral("again");
                manifest.record(bad);
                manifest.endRun(later, RunState::Done);
                same(manifest);
                EXPECT_EQ(manifest.counts(later).filesNotModified, 1);
                EXPECT_EQ(manifest.failures(later).size(), 1);
            }
        }
        same(Manifest(folder, ManifestOpen::ExistingOnly));
    }
}

// Refreshing the same URLs again and again leaves the file as large as the first refresh
// left it: no run adds a row for every URL it asked about.
TEST_F(ManifestTest, RepeatedRefreshesDoNotGrowTheFile)
{
    constexpr int kUrls = 500;
    const QString folder = copyFolder();
    const QString file = folder + ManifestFileName();
    const auto refresh = [&](ItemOutcome outcome) {
        Manifest manifest(folder);
        const qint64 run = manifest.beginRun(SampleRun());
        for (int n = 0; n < kUrls; ++n)
            manifest.record(Item(Url(n), ItemKind::File, outcome, 4096));
        manifest.endRun(run, RunState::Done);
    };
    refresh(ItemOutcome::Fetched);
    refresh(ItemOutcome::NotModified);
    const qint64 afterOne = QFileInfo(file).size();
    for (int i = 0; i < 10; ++i)
        refresh(ItemOutcome::NotModified);
    // The runs' own rows and their counts take a few bytes each, in pages already there or
    // one more; a row per URL and run would take some hundred kilobytes.
    EXPECT_LE(QFileInfo(file).size(), afterOne + 2 * 4096);
    const Manifest manifest(folder, ManifestOpen::ExistingOnly);
    const std::optional<ManifestRun> last = manifest.lastRun();
    ASSERT_TRUE(last);
    EXPECT_EQ(manifest.counts(last->id).filesNotModified, kUrls);
    EXPECT_EQ(manifest.counts(last->id - 11).filesFetched, kUrls);
}

// What a refresh asks with is each item's kind, local file, validators and outcome, as items()
// gives them, for every kind and outcome, text beyond ASCII among them; a value the file
// should not hold is damage.
TEST_F(ManifestTest, HeldItemsAreTheItemsAsARefreshAsksWithThem)
{
    const QString folder = copyFolder();
    {
        Manifest manifest(folder);
        manifest.beginRun(SampleRun());
        int n = 0;
        for (ItemKind kind : {ItemKind::Page, ItemKind::File, ItemKind::StyleSheet}) {
            for (ItemOutcome outcome : {ItemOutcome::Fetched, ItemOutcome::NotModified,
                                        ItemOutcome::FromMemory, ItemOutcome::Failed,
                                        ItemOutcome::Skipped}) {
                ManifestItem item = Item(QStringLiteral("http://example.com/見出し/%1").arg(++n),
                                         kind, outcome, n);
                item.localFile = n % 2 ? folder + QStringLiteral("見出し/%1.html").arg(n)
                                       : QString();
                item.etag = n % 3 ? QByteArray("\"e-") + QByteArray::number(n) + '"'
                                  : QByteArray();
                item.lastModified = "Wed, 01 May 2024 09:00:00 GMT";
                manifest.record(item);
            }
        }
    }
    {
        const Manifest manifest(folder, ManifestOpen::ExistingOnly);
        const QList<ManifestItem> items = manifest.items();
        QList<ManifestHeldItem> held = manifest.heldItems();
        std::sort(held.begin(), held.end(),
                  [](const auto& a, const auto& b) { return a.url < b.url; });
        ASSERT_EQ(held.size(), items.size());
        ASSERT_EQ(items.size(), 15);
        for (int i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(items[i].url.toStdString());
            EXPECT_EQ(held[i].url, items[i].url);
            EXPECT_EQ(held[i].kind, items[i].kind);
            EXPECT_EQ(held[i].localFile, items[i].localFile);
            EXPECT_EQ(held[i].etag, items[i].etag);
            EXPECT_EQ(held[i].lastModified, items[i].lastModified);
            EXPECT_EQ(held[i].outcome, items[i].outcome);
        }
    }
    Sql(folder + ManifestFileName(),
        {QStringLiteral("UPDATE items SET outcome = 'mislaid' WHERE url LIKE '%/7'")});
    const Manifest manifest(folder, ManifestOpen::ExistingOnly);
    const QString message = ErrorOf([&] { manifest.heldItems(); });
    EXPECT_TRUE(message.contains(QStringLiteral("is damaged: unknown value \"mislaid\"")))
        << message.toStdString();
}

// What another connection sees of a batch: nothing until its count is reached, its time is up
// while the event loop runs, or it is flushed.
TEST_F(ManifestTest, ABatchIsCommittedByCountByTimeAndByFlush)
{
    const QString folder = copyFolder();
    // A batch here ends after three records or 200 ms. The run itself is not one of the three: if
    // beginRun counted, the second record would already complete the batch and be visible below.
    Manifest writer(folder, ManifestOpen::CreateIfMissing, {3, 200});
    writer.beginRun(SampleRun());
    Manifest reader(folder, ManifestOpen::ExistingOnly);
    // Asks through the reader's own connection, which sees only what the writer has committed.
    const auto seen = [&reader](int n) { return reader.item(Url(n)).has_value(); };

    writer.record(Item(Url(1), ItemKind::File, ItemOutcome::Fetched));
    writer.record(Item(Url(2), ItemKind::File, ItemOutcome::Fetched));
    EXPECT_FALSE(seen(1));
    writer.record(Item(Url(3), ItemKind::File, ItemOutcome::Fetched));
    EXPECT_TRUE(seen(3));

    writer.record(Item(Url(4), ItemKind::File, ItemOutcome::Fetched));
    // The third record closed the first batch, so this one opens a new batch and is hidden again.
    EXPECT_FALSE(seen(4));
    // qWait keeps the event loop running, which the time limit needs in order to act; a plain
    // sleep would not do. 600 ms is three times the limit, as room for a loaded machine.
    QTest::qWait(600);
    EXPECT_TRUE(seen(4));

    writer.record(Item(Url(5), ItemKind::File, ItemOutcome::Fetched));
    writer.flush();
    EXPECT_TRUE(seen(5));
}

// One refused record costs its whole batch, is reported by a later call with the cause SQLite
// gave, and does not stop the manifest from taking further records.
TEST_F(ManifestTest, ARecordTheFileRefusesFailsWithItsCauseAndDropsItsBatch)
{
    const QString folder = copyFolder();
    // Fewer than ten records are written between flushes, so the count never ends a batch here and
    // the test decides what each batch holds.
    Manifest writer(folder, ManifestOpen::CreateIfMissing, {10, 0});
    writer.beginRun(SampleRun());
    writer.record(Item(Url(1), ItemKind::File, ItemOutcome::Fetched));
    // Commits Url(1) before the trigger exists, which puts it outside the batch that is refused
    // later.
    writer.flush();
    // Another connection makes the file refuse one URL.
    Sql(folder + ManifestFileName(),
        {QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN new.url LIKE '%/3.png' "
                        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")});

    writer.record(Item(Url(2), ItemKind::File, ItemOutcome::Fetched));
    // Written behind the caller's back: the next call tells of the refusal.
    writer.record(Item(Url(3), ItemKind::File, ItemOutcome::Fetched));
    // The record call for Url(3) stands outside ErrorOf, so the test also requires that it does
    // not throw itself; the refusal comes out of this flush.
    const QString error = ErrorOf([&] { writer.flush(); });
    // The message has to name the file in the platform's notation and end with the trigger's own
    // text, so the user sees both where and why.
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot write ")
                                 + QDir::toNativeSeparators(folder + ManifestFileName())))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral("refused by the test"))) << error.toStdString();

    // The batch of the refused record is gone whole; the manifest goes on after it.
    writer.record(Item(Url(4), ItemKind::File, ItemOutcome::Fetched));
    writer.flush();
    Manifest reader(folder, ManifestOpen::ExistingOnly);
    // Url(2) would have been accepted on its own but shared the batch of Url(3). Url(4) is stored
    // without another beginRun, so the run outlives the failed batch.
    EXPECT_TRUE(reader.item(Url(1)).has_value());
    EXPECT_FALSE(reader.item(Url(2)).has_value());
    EXPECT_FALSE(reader.item(Url(3)).has_value());
    EXPECT_TRUE(reader.item(Url(4)).has_value());
}

// Shared by both processes: the child commits in batches of this size, and the parent checks that
// the number of records found is a multiple of it.
constexpr int kBatch = 100;

// The child's side of the kill test: records without end, telling the parent through fd each
// time one more batch has been committed, from the middle of the batch after it.
[[noreturn]] void WriteUntilKilled(const QString& folder, int fd)
{
    // An exception must not leave this function, or the forked child would go on running the
    // parent's test code. The _exit at the end skips destructors as well, so the child's copy of
    // the fixture does not delete the folder the parent is about to inspect.
    try {
        Manifest manifest(folder, ManifestOpen::CreateIfMissing, {kBatch, 0});
        manifest.beginRun(SampleRun());
        // The bound only keeps the child from running for ever if no kill comes.
        for (int i = 0; i < 10000000; ++i) {
            // The size equals the record's number, which lets the parent check the byte total with
            // a closed formula.
            ManifestItem item = Item(Url(i), ItemKind::File, ItemOutcome::Fetched, i);
            item.localFile = folder + QStringLiteral("img/%1.png").arg(i);
            item.etag = QByteArray::number(i);
            manifest.record(item);
            // The first byte goes out at i = 150, when records 0 to 99 form a full batch and the
            // next is half filled; the second at i = 250. The test i > kBatch leaves out i = 50,
            // where no batch is complete yet.
            if (i > kBatch && i % kBatch == kBatch / 2 && ::write(fd, "b", 1) != 1)
                break;
        }
    } catch (...) {
    }
    ::_exit(1);
}

// Forks a writer, kills it at four different moments, and checks that the file is intact and holds
// full batches only. The parent counts the bytes sent by WriteUntilKilled to know the least number
// of batches to expect.
TEST_F(ManifestTest, AWriterKilledMidRunLeavesWholeBatches)
{
    for (int batches = 1; batches <= 4; ++batches) {
        SCOPED_TRACE(batches);
        const QString folder = copyFolder(QStringLiteral("killed%1").arg(batches));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // No manifest or other SQLite connection is open in the parent at this point. SQLite
        // connections must not be carried across a fork, so keep it that way when adding code
        // above.
        const pid_t child = ::fork();
        // Must stop the test on failure: with child at -1, the kill below would go to every
        // process the user may signal.
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // Does not return, so the child never reaches the parent's code below.
            WriteUntilKilled(folder, fds[1]);
        }
        ::close(fds[1]);
        char byte = 0;
        int told = 0;
        // Blocks until the child reports a batch. If the child dies early, read returns 0 and the
        // loop ends, but only because the parent has closed its own copy of the write end;
        // otherwise it would wait for ever.
        while (told < batches && ::read(fds[0], &byte, 1) == 1)
            ++told;
        // Each round lets the child go on a little longer, so that the kill lands at another
        // point of a batch or its commit.
        ::usleep(static_cast<useconds_t>(batches) * 300);
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child before opening the file makes sure that its locks are gone and it
        // writes no more.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(fds[0]);
        // A child that stopped by itself leaves through _exit(1) and is not counted as signalled,
        // so a writer error cannot pass for a successful kill.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended early";

        const QString file = folder + ManifestFileName();
        // Checked before the manifest code opens the file, so that damage is reported by SQLite
        // itself.
        EXPECT_EQ(Sql(file, {QStringLiteral("PRAGMA integrity_check")}).toString(),
                  QStringLiteral("ok"));

        Manifest manifest(folder, ManifestOpen::ExistingOnly);
        const std::optional<ManifestRun> run = manifest.lastRun();
        ASSERT_TRUE(run);
        // endRun was never reached, so an interrupted run can be recognised by the state Running
        // and the missing end time.
        EXPECT_EQ(run->state, RunState::Running);
        EXPECT_FALSE(run->ended.isValid());

        const QList<ManifestItem> items = manifest.items(ItemKind::File);
        const int n = static_cast<int>(items.size());
        // Only a lower bound, since the child goes on writing between its last byte and the kill.
        EXPECT_GE(n, batches * kBatch);
        EXPECT_EQ(n % kBatch, 0) << n << " records";
        // URLs are numbered from 0, so n records should be 0 to n - 1: the last one is there and
        // the next is not. A lost batch in the middle would break this.
        EXPECT_TRUE(manifest.item(Url(n - 1)));
        EXPECT_FALSE(manifest.item(Url(n)));
        const ManifestCounts counts = manifest.counts(run->id);
        EXPECT_EQ(counts.filesFetched, n);
        // The sizes are 0, 1, up to n - 1, so 200 records give 200 * 199 / 2 = 19900. The cast
        // comes first because the product passes the range of int at about 46 000 records.
        EXPECT_EQ(counts.bytesWritten, qint64(n) * (n - 1) / 2);
    }
}

// The child's side of the test below: makes records records, tells the parent, and then waits
// to be killed without ever calling the manifest again or running an event loop.
[[noreturn]] void RecordAndIdle(const QString& folder, int records, int fd)
{
    try {
        Manifest manifest(folder, ManifestOpen::CreateIfMissing, {1000, 200});
        manifest.beginRun(SampleRun());
        for (int i = 0; i < records; ++i)
            manifest.record(Item(Url(i), ItemKind::File, ItemOutcome::Fetched, i));
        if (::write(fd, "r", 1) == 1)
            for (;;)
                ::pause();
    } catch (...) {
    }
    ::_exit(1);
}

// A record reaches the file soon after it is made, also when its owner makes no further call
// and runs no event loop (busy elsewhere, or about to be killed): the batch is committed by
// the record writer itself, and a kill then loses none of it.
TEST_F(ManifestTest, RecordsReachTheFileWithoutTheOwnersHelp)
{
    // One record; more than the writer is woken for at once; and a full batch and some.
    for (const int records : {1, 70, 1005}) {
        SCOPED_TRACE(records);
        const QString folder = copyFolder(QStringLiteral("idle%1").arg(records));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            RecordAndIdle(folder, records, fds[1]);
        }
        ::close(fds[1]);
        char byte = 0;
        ASSERT_EQ(::read(fds[0], &byte, 1), 1);
        ::close(fds[0]);
        const QString file = folder + ManifestFileName();
        const auto committed = [&] {
            return Sql(file, {QStringLiteral("SELECT count(*) FROM items")}).toInt();
        };
        bool reached = false;
        for (int wait = 0; wait < 200 && !reached; ++wait) {
            reached = committed() == records;
            if (!reached)
                ::usleep(50 * 1000);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended early";
        EXPECT_TRUE(reached) << committed() << " of " << records << " records in the file";

        const Manifest manifest(folder, ManifestOpen::ExistingOnly);
        const std::optional<ManifestRun> run = manifest.lastRun();
        ASSERT_TRUE(run);
        EXPECT_EQ(manifest.items(ItemKind::File).size(), records);
        EXPECT_EQ(manifest.counts(run->id).filesFetched, records);
    }
}

// A file the program cannot read as its manifest is refused with its name, and neither it nor
// anything beside it is changed.
TEST_F(ManifestTest, AnUnreadableFileIsRefusedAndLeftAsItIs)
{
    // A real manifest of several pages, for the truncated and newer cases.
    const QString sample = copyFolder(QStringLiteral("sample"));
    {
        Manifest manifest(sample);
        manifest.beginRun(SampleRun());
        for (int i = 0; i < 2000; ++i)
            manifest.record(Item(Url(i), ItemKind::File, ItemOutcome::Fetched));
    }
    const QByteArray whole = *FileBytes(sample + ManifestFileName());
    ASSERT_GT(whole.size(), 16 * 4096);

    QByteArray random(8192, '\0');
    QRandomGenerator generator(13);
    generator.fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);

    struct Damage {
        const char* what;
        QByteArray bytes; // the file as it is put there
        QStringList sql;  // or an SQLite file made with these statements
        const char* words;
    };
    // The sample as statements leave it, made on a copy of its own.
    const auto sampleAfter = [&](const QString& name, const QStringList& statements) {
        const QString copy = copyFolder(name);
        EXPECT_TRUE(QDir().mkpath(copy));
        EXPECT_TRUE(QFile::copy(sample + ManifestFileName(), copy + ManifestFileName()));
        Sql(copy + ManifestFileName(), statements);
        return FileBytes(copy + ManifestFileName()).value_or(QByteArray());
    };
    const QByteArray newer =
        sampleAfter(QStringLiteral("newer"), {QStringLiteral("PRAGMA user_version = 4")});
    const QByteArray withoutSources =
        sampleAfter(QStringLiteral("without-sources"), {QStringLiteral("DROP TABLE sources")});
    // An index whose entries are not those of its table's rows, which SQLite's quick check
    // does not look at: made on one column, then declared to be on another.
    const QByteArray indexAstray = sampleAfter(
        QStringLiteral("index-astray"),
        {QStringLiteral("CREATE INDEX astray ON items (kind)"),
         QStringLiteral("PRAGMA writable_schema = ON"),
         QStringLiteral("UPDATE sqlite_master SET sql = 'CREATE INDEX astray ON items "
                        "(local_file)' WHERE name = 'astray'")});
    // An SQLite file that holds no table, as a new manifest starts, but whose count of free
    // pages in its header is wrong.
    const QByteArray emptyDamaged = [&] {
        const QString folder = copyFolder(QStringLiteral("empty-damaged"));
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString file = folder + ManifestFileName();
        QStringList statements = {QStringLiteral("CREATE TABLE t (x)")};
        for (int i = 0; i < 40; ++i)
            statements << QStringLiteral("INSERT INTO t VALUES (printf('%.500c', 'x'))");
        statements << QStringLiteral("DROP TABLE t");
        Sql(file, statements);
        QByteArray bytes = FileBytes(file).value_or(QByteArray());
        EXPECT_GT(bytes.size(), 40);
        if (bytes.size() > 40)
            bytes[39] = char(bytes[39] + 1); // the free page count, big-endian at 36
        return bytes;
    }();
    const Damage damages[] = {
        {"random bytes", random, {}, "is not a sitemirror manifest"},
        {"a page", "<html><body>Not Found</body></html>\r\n", {}, "is not a sitemirror manifest"},
        {"a truncated manifest", whole.left(whole.size() / 2), {}, "is damaged"},
        {"another program's database", {},
         {QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"),
          QStringLiteral("INSERT INTO notes (text) VALUES ('keep me')")},
         "is not a sitemirror manifest"},
        {"a newer manifest", newer, {}, "was written by a newer sitemirror (manifest version 4"},
        {"a manifest without its page sources", withoutSources, {}, "its tables are missing"},
        {"a manifest whose index is astray", indexAstray, {}, "is damaged"},
        {"an SQLite file without tables, damaged", emptyDamaged, {}, "is damaged"},
    };
    int n = 0;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        const QString folder = copyFolder(QStringLiteral("damaged%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + ManifestFileName();
        if (damage.sql.isEmpty()) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(damage.bytes), damage.bytes.size());
        } else {
            Sql(file, damage.sql);
        }
        const QByteArray before = *FileBytes(file);
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden
                                                           | QDir::NoDotAndDotDot);

        for (ManifestOpen mode : {ManifestOpen::CreateIfMissing, ManifestOpen::ExistingOnly}) {
            const QString message = ErrorOf([&] { Manifest manifest(folder, mode); });
            EXPECT_TRUE(message.startsWith(file)) << message.toStdString();
            EXPECT_TRUE(message.contains(QLatin1String(damage.words))) << message.toStdString();
        }
        EXPECT_EQ(FileBytes(file), before);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  entries);
    }
}

// Page sources are packed with a window as large as each needs; every size comes back whole,
// and the packed form is still the one qUncompress reads (older manifests hold that form).
TEST_F(ManifestTest, PageSourcesComeBackByteForByte)
{
    QByteArray noise(70000, Qt::Uninitialized);
    // The seed is fixed so that the noise, and with it the packed sizes, are the same on every
    // run.
    QRandomGenerator random(7);
    for (char& c : noise)
        c = char(random.bounded(256));
    const QByteArray page = "<p>\x93\xfa\x96\x7b\x8c\xea</p>\n"; // Shift_JIS bytes
    const QByteArray bodies[] = {
        "",
        "x",
        page.repeated(30),    // about 1 KiB
        page.repeated(2000),  // past the largest window
        noise.left(700),      // does not pack at all
        noise,
    };
    const QString folder = copyFolder();
    {
        Manifest manifest(folder);
        manifest.beginRun(SampleRun());
        int n = 0;
        for (const QByteArray& body : bodies) {
            // Unpacking with Qt's own function checks the stored form apart from Manifest::source.
            // A matching change to both packing and unpacking would pass the round trip below but
            // fail here.
            EXPECT_EQ(qUncompress(PackSource(body)), body) << body.size();
            manifest.storeSource(QStringLiteral("http://example.com/%1.html").arg(++n), body);
        }
    }
    // Opened anew so that the sources are read from the file. The numbering starts again at 1 and
    // follows the same order, which pairs each URL with its body.
    Manifest manifest(folder, ManifestOpen::ExistingOnly);
    int n = 0;
    for (const QByteArray& body : bodies) {
        const std::optional<QByteArray> source =
            manifest.source(QStringLiteral("http://example.com/%1.html").arg(++n));
        // For the empty body this matters most: it must come back as a source that is present and
        // empty, not as no source.
        ASSERT_TRUE(source) << n;
        EXPECT_EQ(*source, body) << body.size();
    }
}

// A source damaged in the file is no source (the page is fetched again), and its stated length
// is never taken on trust: 4 GiB stated are not asked for.
TEST_F(ManifestTest, ADamagedPageSourceIsNoSource)
{
    const QByteArray page = QByteArray("<p>a page that packs well</p>\n").repeated(50);
    const QByteArray packed = PackSource(page);
    QByteArray hugeLength = packed;
    hugeLength[0] = hugeLength[1] = hugeLength[2] = hugeLength[3] = char(0xFF);
    QByteArray longer = packed;
    longer[3] = char(longer[3] + 1);
    const struct {
        const char* what;
        QByteArray stored;
    } cases[] = {
        {"a length of 4 GiB", hugeLength},
        {"a length longer than the page", longer},
        {"the stream cut short", packed.left(packed.size() / 2)},
        {"a length and no stream", packed.left(4)},
        {"two bytes", packed.left(2)},
        {"no zlib stream", QByteArray("\0\0\0\x10not a zlib stream")},
    };
    const QString folder = copyFolder();
    {
        Manifest manifest(folder);
        manifest.beginRun(SampleRun());
        manifest.storeSource(QStringLiteral("http://example.com/sound.html"), page);
        for (size_t i = 0; i < std::size(cases); ++i)
            manifest.storeSource(QStringLiteral("http://example.com/%1.html").arg(i), page);
    }
    QStringList statements;
    for (size_t i = 0; i < std::size(cases); ++i) {
        statements << QStringLiteral("UPDATE sources SET body = X'%1' WHERE url = "
                                     "'http://example.com/%2.html'")
                          .arg(QString::fromLatin1(cases[i].stored.toHex()))
                          .arg(i);
    }
    Sql(folder + ManifestFileName(), statements);

    Manifest manifest(folder, ManifestOpen::ExistingOnly);
    ManifestSourceReader reader(manifest.fileName());
    EXPECT_EQ(manifest.source(QStringLiteral("http://example.com/sound.html")), page);
    EXPECT_EQ(reader.source(QStringLiteral("http://example.com/sound.html")), page);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_FALSE(manifest.source(QStringLiteral("http://example.com/%1.html").arg(i)));
        EXPECT_FALSE(reader.source(QStringLiteral("http://example.com/%1.html").arg(i)));
    }
}

// The reader of sources apart from the record path gives what the file holds when it reads,
// while the manifest's batch is open and after it is committed; it writes nothing, and a file
// it cannot open is an error that names it.
TEST_F(ManifestTest, TheSourceReaderReadsWhatIsCommittedBesideAnOpenBatch)
{
    const QString folder = copyFolder();
    const QString kept = QStringLiteral("http://example.com/kept.html");
    const QString added = QStringLiteral("http://example.com/added.html");
    const QByteArray old = "<p>as the last run left it</p>";
    const QByteArray anew = "<p>as this run found it</p>";
    {
        Manifest manifest(folder);
        manifest.beginRun(SampleRun());
        manifest.storeSource(kept, old);
    }
    Manifest manifest(folder, ManifestOpen::ExistingOnly, {1000, 0});
    ManifestSourceReader reader(manifest.fileName());
    manifest.beginRun(SampleRun());
    for (int i = 0; i < 200; ++i)
        manifest.record(Item(Url(i), ItemKind::File, ItemOutcome::NotModified));
    manifest.storeSource(kept, anew);
    manifest.storeSource(added, anew);
    const struct {
        const char* when;
        QByteArray kept;
        std::optional<QByteArray> added;
    } steps[] = {
        {"while the batch is open", old, std::nullopt},
        {"once it is committed", anew, anew},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.when);
        EXPECT_EQ(reader.source(kept), step.kept);
        EXPECT_EQ(reader.source(added), step.added);
        EXPECT_FALSE(reader.source(QStringLiteral("http://example.com/never.html")));
        manifest.flush();
    }
    EXPECT_EQ(manifest.source(kept), anew);

    const QString missing = copyFolder(QStringLiteral("missing")) + ManifestFileName();
    ManifestSourceReader nowhere(missing);
    const QString message = ErrorOf([&] { nowhere.source(kept); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("cannot open ") + missing))
        << message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(ManifestFile, TheGuardKnowsTheManifestAndTheFilesBesideIt)
{
    const QString root = QStringLiteral("/copies/000/example.com/");
    // Different spellings of the same path must be caught, as must SQLite's three side files. A
    // similar ending such as -old, the same name in a subfolder or another copy's manifest must
    // pass as ordinary files.
    const struct {
        QString localFile;
        bool manifest;
    } cases[] = {
        {root + QStringLiteral(".sitemirror.sqlite"), true},
        {root + QStringLiteral("./.sitemirror.sqlite"), true},
        {root + QStringLiteral("dir/../.sitemirror.sqlite"), true},
        {QStringLiteral("/copies/000/example.com//.sitemirror.sqlite"), true},
        {root + QStringLiteral(".sitemirror.sqlite-wal"), true},
        {root + QStringLiteral(".sitemirror.sqlite-shm"), true},
        {root + QStringLiteral(".sitemirror.sqlite-journal"), true},
        {root + QStringLiteral("dir/.sitemirror.sqlite"), false},
        {root + QStringLiteral(".sitemirror.sqlite.html"), false},
        {root + QStringLiteral(".sitemirror.sqlite-old"), false},
        {root + QStringLiteral("index.html"), false},
        {QStringLiteral("/copies/000/other.example/.sitemirror.sqlite"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.localFile.toStdString());
        EXPECT_EQ(IsManifestFile(c.localFile, root), c.manifest);
        // The same answers are expected when the root comes without its trailing slash.
        EXPECT_EQ(IsManifestFile(c.localFile, root.chopped(1)), c.manifest);
    }
}

// The validators a manifest keeps from a fetch make the next fetch conditional, and the
// loopback server answers 304 when they still name its body.
TEST_F(ManifestTest, KeptValidatorsMakeAConditionalRequestThatGets304)
{
    using net::FetchStatus;
    const struct {
        const char* what;
        std::string etag;
        std::string lastModified;
        std::string nextEtag;        // the route's validators at the second fetch
        std::string nextLastModified;
        FetchStatus status;
    } cases[] = {
        {"same tag", "\"t1\"", "", "\"t1\"", "", FetchStatus::NotModified},
        {"same date", "", "Tue, 02 Jan 2024 10:00:00 GMT", "", "Tue, 02 Jan 2024 10:00:00 GMT",
         FetchStatus::NotModified},
        {"new tag", "\"t1\"", "", "\"t2\"", "", FetchStatus::Ok},
        {"new date", "", "Tue, 02 Jan 2024 10:00:00 GMT", "", "Wed, 03 Jan 2024 10:00:00 GMT",
         FetchStatus::Ok},
        // The tag decides when there is one, whatever the date says.
        {"new tag, same date", "\"t1\"", "Tue, 02 Jan 2024 10:00:00 GMT", "\"t2\"",
         "Tue, 02 Jan 2024 10:00:00 GMT", FetchStatus::Ok},
    };
    test::SiteServer server;
    const QString folder = copyFolder();
    Manifest manifest(folder);
    manifest.beginRun(SampleRun());
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("img")));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/img/" + std::to_string(++n) + ".png";
        test::Route route;
        route.path = path;
        route.contentType = "image/png";
        route.body = "first body";
        route.etag = c.etag;
        route.lastModified = c.lastModified;
        server.add(route);
        const QString url = server.url(path);
        const QString file = folder + QStringLiteral("img/%1.png").arg(n);

        net::Session first;
        const net::FetchResult fetched = first.DownloadFile(UrlOf(url), file, net::Accept::NotHtml);
        ASSERT_TRUE(fetched.ok()) << fetched.cause().toStdString();
        manifest.record(FetchRecord(url, ItemKind::File, file, fetched));

        route.etag = c.nextEtag;
        route.lastModified = c.nextLastModified;
        route.body = "second body";
        server.add(route);
        const std::optional<ManifestItem> kept = manifest.item(url);
        ASSERT_TRUE(kept);
        server.clearLog();
        net::Session next;
        const net::FetchResult again = next.DownloadFile(UrlOf(url), kept->localFile,
                                                         net::Accept::NotHtml,
                                                         {kept->etag, kept->lastModified});
        EXPECT_EQ(again.status, c.status) << again.cause().toStdString();
        EXPECT_EQ(again.httpStatus, c.status == FetchStatus::Ok ? 200 : 304);
        EXPECT_EQ(server.conditionalRequests(), std::vector<std::string>{path});
        EXPECT_EQ(FileBytes(file), c.status == FetchStatus::Ok ? QByteArray("second body")
                                                           : QByteArray("first body"));

        manifest.record(FetchRecord(url, ItemKind::File, file, again));
        const std::optional<ManifestItem> item = manifest.item(url);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->outcome, c.status == FetchStatus::Ok ? ItemOutcome::Fetched
                                                             : ItemOutcome::NotModified);
        EXPECT_EQ(item->etag.toStdString(), c.nextEtag);
        EXPECT_EQ(item->lastModified.toStdString(), c.nextLastModified);
        EXPECT_EQ(item->size, qint64(c.status == FetchStatus::Ok ? 11 : 10));
    }
    // A request without validators is answered in full and not logged as conditional, also
    // when it follows a conditional one in the same session.
    server.clearLog();
    net::Session plain;
    EXPECT_TRUE(plain.DownloadFile(UrlOf(server.url("/img/1.png")), folder + QStringLiteral("plain.png"),
                                   net::Accept::NotHtml)
                    .ok());
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/img/1.png"});
    EXPECT_TRUE(server.conditionalRequests().empty());
    EXPECT_EQ(plain.DownloadFile(UrlOf(server.url("/img/3.png")), folder + QStringLiteral("img/3.png"),
                                 net::Accept::NotHtml, {"\"t2\"", ""})
                  .status,
              FetchStatus::NotModified);
    EXPECT_TRUE(plain.DownloadFile(UrlOf(server.url("/img/4.png")), folder + QStringLiteral("plain4.png"),
                                   net::Accept::NotHtml)
                    .ok());
    EXPECT_EQ(server.conditionalRequests(), std::vector<std::string>{"/img/3.png"});
}

// What a session's fetches come to as records: a body, the run's memory giving it again, and
// a failure with its cause.
TEST_F(ManifestTest, FetchResultsBecomeRecords)
{
    test::SiteServer server;
    server.addPage("/a.png", "png bytes", "image/png");
    const QString folder = copyFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    Manifest manifest(folder);
    const qint64 run = manifest.beginRun(SampleRun());

    net::Session session;
    const auto fetch = [&](const std::string& path) {
        const QString file = folder + QString::fromStdString(path).mid(1);
        manifest.record(FetchRecord(server.url(path), ItemKind::File, file,
                                    session.DownloadFile(UrlOf(server.url(path)), file,
                                                         net::Accept::NotHtml)));
    };
    fetch("/a.png");
    fetch("/a.png");
    fetch("/missing.png");

    const ManifestCounts counts = manifest.counts(run);
    EXPECT_EQ(counts.filesFetched, 1);
    EXPECT_EQ(counts.filesFromMemory, 1);
    EXPECT_EQ(counts.filesFailed, 1);
    EXPECT_EQ(counts.bytesWritten, 9);
    const QList<ManifestFailure> failures = manifest.failures(run);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].url, server.url("/missing.png"));
    EXPECT_EQ(failures[0].cause, QStringLiteral("HTTP 404 Not Found"));
    const std::optional<ManifestItem> item = manifest.item(server.url("/a.png"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->outcome, ItemOutcome::Fetched);
    EXPECT_EQ(item->contentType, QStringLiteral("image/png"));
    EXPECT_EQ(item->httpStatus, 200);
}

} // namespace
