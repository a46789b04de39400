#pragma once
// Inside the copy's manifest (Manifest.h), shared by the files that make it up: the words and
// forms the file keeps its values in, the statements of the record path, and the state of an
// open manifest. ManifestSchema.cpp holds the tables and the open that checks and upgrades
// them; ManifestRecordWriter the thread that runs the record path; ManifestSources.cpp the page
// sources and plans; ManifestCounts what a run did; Manifest.cpp runs, records, batches and
// items.
#include "site/Manifest.h"
#include "site/ManifestCounts.h"
#include "site/ManifestRecordWriter.h"

#include "runtime/Error.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace sm {

namespace manifest {

// The columns of items, in the order Manifest::Impl::itemOf reads them.
inline const QLatin1String kItemColumns("url, kind, local_file, http_status, etag, "
                                        "last_modified, size, content_type, fetched_at, "
                                        "outcome, cause, run_id");

// The words the file keeps for each named value.
template <typename E>
using CodeTable = std::pair<E, const char*>;

inline const CodeTable<ItemKind> kKinds[] = {
    {ItemKind::Page, "page"},
    {ItemKind::File, "file"},
    {ItemKind::StyleSheet, "style sheet"},
};
inline const CodeTable<ItemOutcome> kOutcomes[] = {
    {ItemOutcome::Fetched, "fetched"},
    {ItemOutcome::NotModified, "not modified"},
    {ItemOutcome::FromMemory, "from memory"},
    {ItemOutcome::Failed, "failed"},
    {ItemOutcome::Skipped, "skipped"},
};
inline const CodeTable<RunState> kStates[] = {
    {RunState::Running, "running"},
    {RunState::Done, "done"},
    {RunState::Failed, "failed"},
    {RunState::Cancelled, "cancelled"},
};

template <typename E, std::size_t N>
QString CodeOf(const CodeTable<E> (&table)[N], E value)
{
    for (const auto& entry : table)
        if (entry.first == value)
            return QString::fromLatin1(entry.second);
    return QString();
}

// UTC in ISO 8601 with milliseconds, as Qt::ISODateWithMs writes it: "2024-05-01T09:30:16.005Z".
QString TimeText(const QDateTime& time);
QDateTime TimeOf(const QVariant& value);
// A text for a NOT NULL column: Qt binds a null QString as NULL.
QString Text(const QString& text);
QString Text(const QByteArray& bytes);

inline QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// SQLite's own words for a failure, without Qt's words for the step that failed.
QString Words(const QSqlError& error);

// What a record makes of the item known for its URL, in one statement: a fetch replaces the
// item; any other record takes the status, time, outcome, cause and run, and keeps the file's
// description (local file, validators, size, content type), of which a 304 or a reuse gives
// anew what it has. A reuse of a URL that the same run recorded already leaves the item as it
// is.
QString ItemUpsert(ItemOutcome outcome);
// A reuse by the run's memory counts on the run's record of the URL; any other record
// replaces it.
QString RunItemUpsert(ItemOutcome outcome);

struct RecordStatements {
    Statement itemFetched{ItemUpsert(ItemOutcome::Fetched)};
    Statement itemNotModified{ItemUpsert(ItemOutcome::NotModified)};
    Statement itemReused{ItemUpsert(ItemOutcome::FromMemory)};
    Statement itemKept{ItemUpsert(ItemOutcome::Failed)}; // a failure or a skip
    Statement runItem{RunItemUpsert(ItemOutcome::Fetched)};
    Statement runItemReused{RunItemUpsert(ItemOutcome::FromMemory)};
    Statement itemSize{QStringLiteral("UPDATE items SET size = ? WHERE url = ?")};
    Statement runItemSize{
        QStringLiteral("UPDATE run_items SET size = ? WHERE run_id = ? AND url = ?")};
    Statement source{QStringLiteral("INSERT OR REPLACE INTO sources (url, body) VALUES (?, ?)")};
    Statement plan{QStringLiteral("INSERT OR REPLACE INTO plans (url, body) VALUES (?, ?)")};
    Statement dropPlan{QStringLiteral("DELETE FROM plans WHERE url = ?")};
    // The runs before the one begun (bound), counted into run_counts once; their rows but the
    // failures go.
    Statement foldRuns{QStringLiteral(
        "INSERT INTO run_counts (run_id, kind, outcome, number, reuses, size) "
        "SELECT run_id, kind, outcome, count(*), sum(reuses), sum(size) FROM run_items "
        "WHERE run_id <> ? AND run_id NOT IN (SELECT run_id FROM run_counts) "
        "GROUP BY run_id, kind, outcome")};
    Statement dropFolded{
        QStringLiteral("DELETE FROM run_items WHERE run_id <> ? AND outcome <> '%1'")
            .arg(CodeOf(kOutcomes, ItemOutcome::Failed))};
    Statement begin{QStringLiteral("BEGIN")};
    Statement commit{QStringLiteral("COMMIT")};
    Statement rollback{QStringLiteral("ROLLBACK")};

    Statement& item(ItemOutcome outcome)
    {
        switch (outcome) {
        case ItemOutcome::Fetched: return itemFetched;
        case ItemOutcome::NotModified: return itemNotModified;
        case ItemOutcome::FromMemory: return itemReused;
        case ItemOutcome::Failed:
        case ItemOutcome::Skipped: break;
        }
        return itemKept;
    }
    Statement& runItemOf(ItemOutcome outcome)
    {
        return outcome == ItemOutcome::FromMemory ? runItemReused : runItem;
    }
};

} // namespace manifest

struct Manifest::Impl {
    QString root; // the copy folder, absolute, without a final "/"
    QString path;
    QString connection;
    QSqlDatabase db;
    sqlite3* handle = nullptr; // db's own, for the record path (see Statement)
    ManifestBatch batch;

    qint64 currentRun = 0;
    manifest::RunTally tally; // of the run begun last
    bool inBatch = false;
    int batchRecords = 0;
    QElapsedTimer batchClock;
    QTimer commitTimer;   // commits a batch that waits for its next record
    QString timerFailure; // a commit of the timer that failed, told at the next call
    QHash<QString, QSqlQuery> statements; // the others, prepared once, by their text
    std::unique_ptr<manifest::RecordStatements> recordPath =
        std::make_unique<manifest::RecordStatements>();
    std::unique_ptr<manifest::RecordWriter> writer; // once the file is open

    // Values to bind to a statement of Qt SQL (the record path binds its own, see Bound).
    using Values = std::initializer_list<QVariant>;

    ~Impl();
    Error failure(const QString& what, const QSqlError& error) const;
    Error damaged(const QString& why) const;
    std::optional<QSqlQuery> prepare(const QString& sql, QSqlError& error) const;
    // The statement of sql, prepared on its first use; null with error set when it cannot be.
    QSqlQuery* prepared(const QString& sql, QSqlError& error);
    // Runs the statement with values bound; gives the error when it could not be prepared or
    // run.
    QSqlError run(QSqlQuery*& query, const QString& sql, Values values);
    // Runs one statement of the write path; a failure rolls the open batch back, so that the
    // file only ever holds whole batches.
    qint64 write(const QString& sql, Values values = {});
    // Queues one statement of the record path for the record writer. Its failure is told by
    // the next call that settles with the writer, as write() tells its own at once.
    void write(manifest::Statement& statement, std::initializer_list<manifest::Bound> values,
               manifest::RecordWriter::Mark mark = manifest::RecordWriter::Mark::EndsRecord);
    // Waits for the record writer to be done with the handle. A statement of it that failed
    // fails the open batch, which is rolled back, so that the file only ever holds whole
    // batches, and is thrown here.
    void settle();
    void beginTransaction();
    void rollbackBatch();
    void commit();
    void tellTimerFailure();
    // One more record in the open batch, which is committed once it is full or old enough.
    void counted();
    void beginBatch();
    QString stored(const QString& localFile) const;
    QString absolute(const QString& storedFile) const;
    ManifestItem itemOf(const QSqlQuery& query) const;
    std::optional<ManifestItem> item(const QString& url);
    // The record's item and its run's record of the URL (see ItemUpsert and RunItemUpsert).
    void put(const ManifestItem& item);

    // The file's open (ManifestSchema.cpp).

    // A failure to read what should be the header and schema of a manifest.
    Error unreadable(const QSqlError& error) const;
    // The SQLite handle of the connection, for the record path. It must come from the very
    // library this program calls: Debian's Qt driver uses the system's SQLite, as this program
    // does, and a driver with a copy of its own shows another version.
    void takeHandle();
    void open(ManifestOpen mode);
    // A manifest of an earlier version gets the tables added since. One of version 1 has no
    // plans: its pages are read on their next refresh, which plans them. One before version 3
    // keeps every run's rows of run_items until the next run begins and folds them.
    void addTablesSince(int version);
    // A write-ahead log keeps every commit cheap, and a killed writer leaves the file
    // consistent: the next open takes the log's whole transactions and drops the rest.
    void useWriteAheadLog();
    void create();

    template <typename E, std::size_t N>
    E valueOf(const manifest::CodeTable<E> (&table)[N], const QVariant& code) const
    {
        const QString text = code.toString();
        for (const auto& entry : table)
            if (text == QLatin1String(entry.second))
                return entry.first;
        throw damaged(QStringLiteral("unknown value \"%1\"").arg(text));
    }

    // Calls row for every row of a query. The statement is reset afterwards, so that it holds
    // no snapshot of the file that would hide later commits.
    template <typename Row>
    void read(const QString& sql, Values values, Row row)
    {
        QSqlQuery* query = nullptr;
        const QSqlError error = run(query, sql, values);
        if (error.isValid())
            throw failure(QStringLiteral("cannot read"), error);
        try {
            while (query->next())
                row(*query);
        } catch (...) {
            query->finish();
            throw;
        }
        query->finish();
    }
};

} // namespace sm
