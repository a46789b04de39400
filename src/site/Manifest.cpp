#include "site/Manifest.h"

#include "net/FetchOutcomes.h"
#include "runtime/Error.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sm {

namespace {

// "SMmf" in the file header tells a manifest from any other SQLite file.
constexpr qint64 kApplicationId = 0x534d6d66;
// The schema this code writes; a file of a higher version is refused.
constexpr int kSchemaVersion = 3;

// The names SQLite gives the files it keeps beside a database, and the copy's lock file
// (CopyLockFileName).
const char* const kCompanionSuffixes[] = {"-wal", "-shm", "-journal", "-lock"};

const QLatin1String kItemColumns("url, kind, local_file, http_status, etag, last_modified, "
                                 "size, content_type, fetched_at, outcome, cause, run_id");

// The plan of every page saved whole (PagePlan, packed): what a later run replays for a page
// the server answers 304 for, instead of reading it again. Added in version 2.
const char* const kPlansTable = "CREATE TABLE IF NOT EXISTS plans ("
                                " url TEXT PRIMARY KEY,"
                                " body BLOB NOT NULL)";
// What each earlier run did, counted by kind and outcome: once a later run begins, the rows of
// run_items of the runs before it are folded into these, all but their failures, so that the
// file does not grow by a row for every URL with every run (and its open check with it). Added
// in version 3.
const char* const kRunCountsTable = "CREATE TABLE IF NOT EXISTS run_counts ("
                                    " run_id INTEGER NOT NULL REFERENCES runs(id),"
                                    " kind TEXT NOT NULL,"
                                    " outcome TEXT NOT NULL,"
                                    " number INTEGER NOT NULL,"
                                    " reuses INTEGER NOT NULL,"
                                    " size INTEGER NOT NULL,"
                                    " UNIQUE (run_id, kind, outcome))";

const char* const kSchema[] = {
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " start_url TEXT NOT NULL,"
    " depth INTEGER NOT NULL,"
    " extensions TEXT NOT NULL," // a JSON array of the extension texts
    " options TEXT NOT NULL,"
    " started TEXT NOT NULL,"    // UTC, ISO 8601 with milliseconds
    " ended TEXT,"               // NULL while running, and forever after a kill
    " result TEXT NOT NULL,"
    " pages_listed INTEGER)",
    // The latest state of every URL any run handled.
    "CREATE TABLE items ("
    " url TEXT PRIMARY KEY,"
    " kind TEXT NOT NULL,"
    " local_file TEXT NOT NULL," // relative to the copy folder
    " http_status INTEGER NOT NULL,"
    " etag TEXT NOT NULL,"
    " last_modified TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " content_type TEXT NOT NULL,"
    " fetched_at TEXT NOT NULL,"
    " outcome TEXT NOT NULL,"
    " cause TEXT NOT NULL,"
    " run_id INTEGER NOT NULL REFERENCES runs(id))",
    // What each run did with each URL, for its report; rowid keeps the order of first records.
    "CREATE TABLE run_items ("
    " run_id INTEGER NOT NULL REFERENCES runs(id),"
    " url TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " outcome TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " cause TEXT NOT NULL,"
    " reuses INTEGER NOT NULL DEFAULT 0," // later reuses by the run's memory
    " UNIQUE (run_id, url))",  // of the run begun last; of the others, only their failures
    // The source of every page as it last arrived, compressed: what a later run's page stands
    // for when the server answers 304, or when a run cut short is finished.
    "CREATE TABLE sources ("
    " url TEXT PRIMARY KEY,"
    " body BLOB NOT NULL)",
    kPlansTable,
    kRunCountsTable,
};
// The tables kSchema makes, with the version that added each: a sound manifest holds all of
// those of its version, and its open adds the later ones.
struct Table {
    const char* name;
    int since;
    const char* create; // for a table added after the first version
};
const Table kTables[] = {
    {"runs", 1, nullptr},         {"items", 1, nullptr},
    {"run_items", 1, nullptr},    {"sources", 1, nullptr},
    {"plans", 2, kPlansTable},    {"run_counts", 3, kRunCountsTable},
};

// The words the file keeps for each named value.
template <typename E>
using CodeTable = std::pair<E, const char*>;

const CodeTable<ItemKind> kKinds[] = {
    {ItemKind::Page, "page"},
    {ItemKind::File, "file"},
    {ItemKind::StyleSheet, "style sheet"},
};
const CodeTable<ItemOutcome> kOutcomes[] = {
    {ItemOutcome::Fetched, "fetched"},
    {ItemOutcome::NotModified, "not modified"},
    {ItemOutcome::FromMemory, "from memory"},
    {ItemOutcome::Failed, "failed"},
    {ItemOutcome::Skipped, "skipped"},
};
const CodeTable<RunState> kStates[] = {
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
// Written digit by digit: Qt's form, and snprintf too, cost more than the rest of a record.
QString TimeText(const QDateTime& time)
{
    if (!time.isValid())
        return QString();
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    if (date.year() < 0 || date.year() > 9999)
        return utc.toString(Qt::ISODateWithMs);
    const QTime clock = utc.time();
    char text[24];
    char* at = text;
    const auto put = [&at](int value, int digits, char after) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            at[i] = char('0' + value % 10);
        at += digits;
        *at++ = after;
    };
    put(date.year(), 4, '-');
    put(date.month(), 2, '-');
    put(date.day(), 2, 'T');
    put(clock.hour(), 2, ':');
    put(clock.minute(), 2, ':');
    put(clock.second(), 2, '.');
    put(clock.msec(), 3, 'Z');
    return QString::fromLatin1(text, at - text);
}

QDateTime TimeOf(const QVariant& value)
{
    return value.isNull() ? QDateTime()
                          : QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toUTC();
}

// A text for a NOT NULL column: Qt binds a null QString as NULL.
QString Text(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}
QString Text(const QByteArray& bytes)
{
    return Text(QString::fromLatin1(bytes));
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// SQLite's primary result codes for a file that is not a database, and for a damaged one.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// SQLite's own words for a failure, without Qt's words for the step that failed.
QString Words(const QSqlError& error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// What a record makes of the item known for its URL, in one statement: a fetch replaces the
// item; any other record takes the status, time, outcome, cause and run, and keeps the file's
// description (local file, validators, size, content type), of which a 304 or a reuse gives
// anew what it has. A reuse of a URL that the same run recorded already leaves the item as it
// is.
QString ItemUpsert(ItemOutcome outcome)
{
    const QString into =
        QStringLiteral("INTO items (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(kItemColumns);
    if (outcome == ItemOutcome::Fetched)
        return QStringLiteral("INSERT OR REPLACE ") + into;
    QString sql = QStringLiteral("INSERT ") + into
        + QLatin1String(" ON CONFLICT (url) DO UPDATE SET kind = excluded.kind, "
                        "http_status = excluded.http_status, fetched_at = excluded.fetched_at, "
                        "outcome = excluded.outcome, cause = excluded.cause, "
                        "run_id = excluded.run_id");
    const bool reuse = outcome == ItemOutcome::FromMemory;
    if (outcome == ItemOutcome::NotModified || reuse) {
        const std::pair<const char*, const char*> given[] = {
            {"local_file", "excluded.local_file <> ''"},
            {"etag", "excluded.etag <> ''"},
            {"last_modified", "excluded.last_modified <> ''"},
            {"content_type", "excluded.content_type <> ''"},
            {"size", "excluded.size > 0"},
        };
        for (const auto& [column, when] : given)
            sql += QStringLiteral(", %1 = CASE WHEN %2 THEN excluded.%1 ELSE %1 END")
                       .arg(QLatin1String(column), QLatin1String(when));
    }
    if (reuse)
        sql += QLatin1String(" WHERE items.run_id <> excluded.run_id");
    return sql;
}

// A reuse by the run's memory counts on the run's record of the URL; any other record
// replaces it.
QString RunItemUpsert(ItemOutcome outcome)
{
    return QStringLiteral("INSERT INTO run_items (run_id, url, kind, outcome, size, cause) "
                          "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (run_id, url) DO UPDATE SET ")
        + (outcome == ItemOutcome::FromMemory
               ? QLatin1String("reuses = reuses + 1")
               : QLatin1String("kind = excluded.kind, outcome = excluded.outcome, "
                               "size = excluded.size, cause = excluded.cause"));
}

// A value bound to a statement of the record path: text, a number or bytes (a blob).
class Bound {
public:
    Bound(const QString& text) : m_kind(Kind::Text), m_text(text) {}
    Bound(qint64 number) : m_kind(Kind::Number), m_number(number) {}
    Bound(int number) : m_kind(Kind::Number), m_number(number) {}
    Bound(const QByteArray& bytes) : m_kind(Kind::Bytes), m_bytes(bytes) {}

    // The value stays where it is until the statement is reset, so SQLite need not copy it.
    int bindTo(sqlite3_stmt* statement, int position) const
    {
        switch (m_kind) {
        case Kind::Text:
            // The file keeps its text as UTF-8, and SQLite would convert UTF-16 a character at
            // a time. The bytes are made here, on the thread that runs the statement.
            // constData() is never null, so an empty text is '' and never NULL.
            m_utf8 = m_text.toUtf8();
            return sqlite3_bind_text(statement, position, m_utf8.constData(), int(m_utf8.size()),
                                     SQLITE_STATIC);
        case Kind::Number:
            return sqlite3_bind_int64(statement, position, m_number);
        case Kind::Bytes:
            return sqlite3_bind_blob(statement, position, m_bytes.constData(),
                                     int(m_bytes.size()), SQLITE_STATIC);
        }
        return SQLITE_MISUSE;
    }

private:
    enum class Kind { Text, Number, Bytes };
    Kind m_kind;
    QString m_text;
    mutable QByteArray m_utf8; // m_text as bound, until the statement is reset
    qint64 m_number = 0;
    QByteArray m_bytes;
};

// A statement of the record path, on SQLite's own interface over the connection Qt SQL opened,
// prepared on its first use and kept: a run makes thousands of records, and Qt SQL names every
// value it binds by formatting its position and looking that up in a hash, which cost a record
// more than SQLite's own work on it.
class Statement {
public:
    explicit Statement(QString text) : m_sql(text.toUtf8()) {}
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Runs the statement once with values bound in order: SQLITE_DONE, or the result code of
    // the call that failed (prepare, bind or step). The statement is reset afterwards.
    int run(sqlite3* db, const std::vector<Bound>& values)
    {
        if (!m_statement) {
            const int prepared =
                sqlite3_prepare_v2(db, m_sql.constData(), int(m_sql.size()), &m_statement, nullptr);
            if (prepared != SQLITE_OK)
                return prepared;
        }
        int result = SQLITE_OK;
        int position = 0;
        for (const Bound& value : values) {
            result = value.bindTo(m_statement, ++position);
            if (result != SQLITE_OK)
                break;
        }
        if (result == SQLITE_OK)
            result = sqlite3_step(m_statement);
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        return result;
    }

private:
    const QByteArray m_sql;
    sqlite3_stmt* m_statement = nullptr;
};

// Runs the statements of the record path on a thread of its own, one after the other in the
// order they were given, so that SQLite's work on them leaves the command's thread. It works
// on the connection's handle, which the command's thread touches only once drain() has
// returned: nothing is queued then and the writer waits until the next push().
//
// A record must reach the file soon after its file is whole on disk, whatever the command's
// thread is busy with: a batch the command's thread opened (BEGIN) is committed by the writer
// itself, and opened again, once its oldest record waited commitAfter, at the end of a record.
// The file still holds only whole records, and the command's own COMMIT or ROLLBACK then ends
// what was written since.
class RecordWriter {
public:
    struct Failure {
        int code = 0;
        QString words;
    };
    // Whether a statement completes a record, after which the batch may be committed.
    enum class Mark { EndsRecord, RecordGoesOn };
    using Clock = std::chrono::steady_clock;

    // commitAfter zero: only the command's thread commits.
    RecordWriter(sqlite3* db, Statement& begin, Statement& commit, Statement& rollback,
                 Clock::duration commitAfter)
        : m_db(db), m_begin(begin), m_commit(commit), m_rollback(rollback),
          m_commitAfter(commitAfter), m_thread([this] { work(); })
    {
    }
    ~RecordWriter()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Queues a statement. The writer is woken for them a few dozen at a time, when the oldest
    // has waited commitAfter, or by drain(): waking it for each would cost both threads more
    // than the statement itself.
    void push(Statement& statement, std::vector<Bound> values, Mark mark = Mark::EndsRecord)
    {
        std::size_t queued = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lent = false;
            m_queue.push_back({&statement, std::move(values), mark, Clock::now()});
            queued = m_queue.size();
        }
        // The first after a pause, so that the writer knows when the statement is due.
        if (queued == 1 || queued == kWakeAt)
            m_wake.notify_one();
    }
    // Whether a statement failed since the last drain (what follows it is not run).
    bool failed() const { return m_failed.load(std::memory_order_acquire); }
    // Waits until everything pushed has run or been passed over, and leaves the handle to the
    // calling thread until its next push; the failure since the last drain, if there was one.
    std::optional<Failure> drain()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_queue.empty()) {
            m_drainWanted = true;
            m_wake.notify_one();
        }
        m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
        m_lent = true;
        std::optional<Failure> failure = std::exchange(m_failure, std::nullopt);
        m_failed.store(false, std::memory_order_release);
        return failure;
    }

private:
    struct Job {
        Statement* statement;
        std::vector<Bound> values;
        Mark mark;
        Clock::time_point queued;
    };

    // When the writer must look again without being woken: when the oldest queued statement,
    // or the oldest record written since the last commit, is due. Under the mutex.
    Clock::time_point due() const
    {
        if (m_commitAfter == Clock::duration::zero())
            return Clock::time_point::max();
        Clock::time_point at = Clock::time_point::max();
        if (!m_queue.empty())
            at = m_queue.front().queued + m_commitAfter;
        if (m_uncommittedSince && m_atRecordEnd && !m_lent && !m_failure)
            at = std::min(at, *m_uncommittedSince + m_commitAfter);
        return at;
    }

    // Runs one statement and keeps track of the transaction it opens or ends.
    int run(Statement& statement, const std::vector<Bound>& values, Mark mark,
            Clock::time_point queued)
    {
        const int result = statement.run(m_db, values);
        if (result != SQLITE_DONE)
            return result;
        if (&statement == &m_begin) {
            m_inBatch = true;
            m_uncommittedSince.reset();
        } else if (&statement == &m_commit || &statement == &m_rollback) {
            m_inBatch = false;
            m_uncommittedSince.reset();
        } else if (m_inBatch && !m_uncommittedSince) {
            m_uncommittedSince = queued;
        }
        m_atRecordEnd = mark == Mark::EndsRecord;
        return result;
    }

    std::optional<Failure> failure(int result) const
    {
        return Failure{result, QString::fromUtf8(sqlite3_errmsg(m_db))};
    }

    void work()
    {
        std::vector<Job> jobs;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!m_stop && !m_drainWanted && m_queue.size() < kWakeAt) {
                // Each wake (a first statement after a pause among them) may bring the time
                // due nearer, so it is worked out again after every one.
                const Clock::time_point at = due();
                if (at == Clock::time_point::max()) {
                    m_wake.wait(lock);
                    continue;
                }
                if (Clock::now() < at) {
                    m_wake.wait_until(lock, at);
                    continue;
                }
            }
            if (m_stop && m_queue.empty())
                return; // stopped, with nothing left
            jobs.swap(m_queue);
            m_drainWanted = false;
            bool skip = m_failure.has_value();
            const bool handleIsOurs = !m_lent; // lent: the command's thread may be using it
            m_busy = true;
            lock.unlock();
            std::optional<Failure> failed;
            for (Job& job : jobs) {
                if (skip)
                    break;
                const int result = run(*job.statement, job.values, job.mark, job.queued);
                if (result != SQLITE_DONE) {
                    failed = failure(result);
                    skip = true;
                }
            }
            jobs.clear();
            if (!skip && handleIsOurs && m_inBatch && m_atRecordEnd && m_uncommittedSince
                && m_commitAfter != Clock::duration::zero()
                && Clock::now() - *m_uncommittedSince >= m_commitAfter) {
                // The batch is old enough: what it holds goes into the file now.
                int result = run(m_commit, {}, Mark::EndsRecord, {});
                if (result == SQLITE_DONE)
                    result = run(m_begin, {}, Mark::EndsRecord, {});
                if (result != SQLITE_DONE)
                    failed = failure(result);
            }
            lock.lock();
            m_busy = false;
            if (failed) {
                m_failure = std::move(failed);
                m_failed.store(true, std::memory_order_release);
            }
            if (m_queue.empty())
                m_idle.notify_all();
        }
    }

    static constexpr std::size_t kWakeAt = 64;

    sqlite3* const m_db;
    Statement& m_begin;
    Statement& m_commit;
    Statement& m_rollback;
    const Clock::duration m_commitAfter;
    // The writer's own, while it runs statements.
    bool m_inBatch = false;
    bool m_atRecordEnd = true;
    std::optional<Clock::time_point> m_uncommittedSince; // of the oldest record not committed
    // Shared, under the mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<Job> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    bool m_drainWanted = false;
    bool m_lent = true; // the command's thread holds the handle until it pushes
    std::optional<Failure> m_failure;
    std::atomic<bool> m_failed{false};
    std::thread m_thread; // last: it starts once the rest is there
};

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

std::atomic<quint64> g_connections{0};

} // namespace

QString ManifestFileName()
{
    return QStringLiteral(".sitemirror.sqlite");
}

bool IsManifestFile(const QString& localFile, const QString& saveRoot)
{
    const QString manifest =
        QDir::cleanPath(QDir(saveRoot).absoluteFilePath(ManifestFileName()));
    const QString file = QDir::cleanPath(QFileInfo(localFile).absoluteFilePath());
    if (file == manifest)
        return true;
    for (const char* suffix : kCompanionSuffixes)
        if (file == manifest + QLatin1String(suffix))
            return true;
    return false;
}

ManifestItem FetchRecord(const QString& url, ItemKind kind, const QString& localFile,
                         const net::FetchResult& result)
{
    ManifestItem item;
    item.url = url;
    item.kind = kind;
    item.localFile = localFile;
    item.httpStatus = result.httpStatus;
    item.etag = result.etag;
    item.lastModified = result.lastModified;
    item.contentType = result.contentType;
    item.size = result.bytes;
    switch (result.kind()) {
    case net::FetchKind::Success:
        item.outcome = result.status == net::FetchStatus::NotModified ? ItemOutcome::NotModified
            : result.fromMemory                                       ? ItemOutcome::FromMemory
                                                                      : ItemOutcome::Fetched;
        break;
    case net::FetchKind::Cancelled:
        item.outcome = ItemOutcome::Skipped; // on its way when the run was cancelled
        break;
    case net::FetchKind::Failure:
    case net::FetchKind::Local:
    case net::FetchKind::Quota:
        item.outcome = ItemOutcome::Failed;
        item.cause = result.cause();
        item.fetchStatus = result.status;
        break;
    }
    return item;
}

// Adds number URLs of one kind whose latest record of the run has outcome, reused reuses
// times more by the run's memory, with size bytes in all, to counts.
void Count(ManifestCounts& counts, ItemKind kind, ItemOutcome outcome, int number, int reuses,
           qint64 size)
{
    if (outcome == ItemOutcome::Fetched)
        counts.bytesWritten += size;
    if (kind == ItemKind::Page) {
        if (outcome == ItemOutcome::Failed)
            counts.pagesFailed += number;
        else if (outcome != ItemOutcome::Skipped)
            counts.pagesSaved += number;
        if (outcome == ItemOutcome::NotModified)
            counts.pagesNotModified += number;
        return;
    }
    counts.filesFromMemory += reuses;
    switch (outcome) {
    case ItemOutcome::Fetched: counts.filesFetched += number; break;
    case ItemOutcome::NotModified: counts.filesNotModified += number; break;
    case ItemOutcome::FromMemory: counts.filesFromMemory += number; break;
    case ItemOutcome::Failed: counts.filesFailed += number; break;
    case ItemOutcome::Skipped: counts.filesSkipped += number; break;
    }
}

// What the run begun last did with each URL, as its rows of run_items say it (see
// RunItemUpsert), kept beside the file.
class RunTally {
public:
    void clear()
    {
        m_urls.clear();
        m_order.clear();
    }
    void record(const ManifestItem& item)
    {
        const auto it = m_urls.find(item.url);
        if (it == m_urls.end()) {
            m_urls.insert(item.url,
                          {item.kind, item.outcome, item.size, item.cause, item.fetchStatus, 0});
            m_order.append(item.url);
        } else if (item.outcome == ItemOutcome::FromMemory) {
            ++it->reuses;
        } else {
            it->kind = item.kind;
            it->outcome = item.outcome;
            it->size = item.size;
            it->cause = item.cause;
            it->fetchStatus = item.fetchStatus;
        }
    }
    void rewritten(const QString& url, qint64 size)
    {
        const auto it = m_urls.find(url);
        if (it != m_urls.end())
            it->size = size;
    }
    ManifestCounts counts() const
    {
        ManifestCounts counts;
        for (const Entry& entry : m_urls)
            Count(counts, entry.kind, entry.outcome, 1, entry.reuses, entry.size);
        return counts;
    }
    QList<ManifestFailure> failures() const
    {
        QList<ManifestFailure> failures;
        for (const QString& url : m_order) {
            const Entry& entry = m_urls[url];
            if (entry.outcome == ItemOutcome::Failed)
                failures.append({url, entry.kind, entry.cause, entry.fetchStatus});
        }
        return failures;
    }

private:
    struct Entry {
        ItemKind kind;
        ItemOutcome outcome;
        qint64 size;
        QString cause;
        std::optional<net::FetchStatus> fetchStatus;
        int reuses;
    };
    QHash<QString, Entry> m_urls;
    QStringList m_order; // first records first
};

struct Manifest::Impl {
    QString root; // the copy folder, absolute, without a final "/"
    QString path;
    QString connection;
    QSqlDatabase db;
    sqlite3* handle = nullptr; // db's own, for the record path (see Statement)
    ManifestBatch batch;

    qint64 currentRun = 0;
    RunTally tally; // of the run begun last
    bool inBatch = false;
    int batchRecords = 0;
    QElapsedTimer batchClock;
    QTimer commitTimer;   // commits a batch that waits for its next record
    QString timerFailure; // a commit of the timer that failed, told at the next call
    QHash<QString, QSqlQuery> statements; // the others, prepared once, by their text
    std::unique_ptr<RecordStatements> recordPath = std::make_unique<RecordStatements>();
    std::unique_ptr<RecordWriter> writer; // once the file is open

    ~Impl()
    {
        try {
            commit();
        } catch (const Error&) {
            // The batch is lost; the file stays as its last commit left it.
        }
        writer.reset();
        recordPath.reset();
        statements.clear();
        if (db.isValid())
            db.close();
        db = QSqlDatabase();
        if (!connection.isEmpty())
            QSqlDatabase::removeDatabase(connection);
    }

    Error failure(const QString& what, const QSqlError& error) const
    {
        return Error(QStringLiteral("%1 %2: %3").arg(what, Native(path), Words(error)));
    }
    // A failure to read what should be the header and schema of a manifest.
    Error unreadable(const QSqlError& error) const
    {
        switch (error.nativeErrorCode().toInt() & 0xff) {
        case kSqliteNotADatabase:
            return Error(QStringLiteral("%1 is not a sitemirror manifest (%2)")
                             .arg(Native(path), Words(error)));
        case kSqliteCorrupt:
            return damaged(Words(error));
        default:
            return failure(QStringLiteral("cannot read"), error);
        }
    }
    Error damaged(const QString& why) const
    {
        return Error(QStringLiteral("%1 is damaged: %2").arg(Native(path), why));
    }

    template <typename E, std::size_t N>
    E valueOf(const CodeTable<E> (&table)[N], const QVariant& code) const
    {
        const QString text = code.toString();
        for (const auto& entry : table)
            if (text == QLatin1String(entry.second))
                return entry.first;
        throw damaged(QStringLiteral("unknown value \"%1\"").arg(text));
    }

    std::optional<QSqlQuery> prepare(const QString& sql, QSqlError& error) const
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.prepare(sql)) {
            error = query.lastError();
            return std::nullopt;
        }
        return query;
    }
    // The statement of sql, prepared on its first use; null with error set when it cannot be.
    QSqlQuery* prepared(const QString& sql, QSqlError& error)
    {
        auto it = statements.find(sql);
        if (it == statements.end()) {
            std::optional<QSqlQuery> fresh = prepare(sql, error);
            if (!fresh)
                return nullptr;
            it = statements.insert(sql, *fresh);
        }
        return &it.value();
    }

    // Values to bind to a statement of Qt SQL (the record path binds its own, see Bound).
    using Values = std::initializer_list<QVariant>;

    // Runs the statement with values bound; gives the error when it could not be prepared or
    // run.
    QSqlError run(QSqlQuery*& query, const QString& sql, Values values)
    {
        settle(); // the record writer is done with the handle
        QSqlError error;
        query = prepared(sql, error);
        if (!query)
            return error;
        int position = 0;
        for (const QVariant& value : values)
            query->bindValue(position++, value);
        return query->exec() ? QSqlError() : query->lastError();
    }

    // Runs one statement of the write path; a failure rolls the open batch back, so that the
    // file only ever holds whole batches.
    qint64 write(const QString& sql, Values values = {})
    {
        QSqlQuery* query = nullptr;
        const QSqlError error = run(query, sql, values);
        if (!error.isValid()) {
            const qint64 id = query->lastInsertId().toLongLong();
            query->finish();
            return id;
        }
        rollbackBatch();
        throw failure(QStringLiteral("cannot write"), error);
    }

    // Queues one statement of the record path for the record writer. Its failure is told by
    // the next call that settles with the writer, as write() tells its own at once.
    void write(Statement& statement, std::initializer_list<Bound> values,
               RecordWriter::Mark mark = RecordWriter::Mark::EndsRecord)
    {
        if (writer->failed())
            settle();
        writer->push(statement, std::vector<Bound>(values), mark);
    }

    // Waits for the record writer to be done with the handle. A statement of it that failed
    // fails the open batch, which is rolled back, so that the file only ever holds whole
    // batches, and is thrown here.
    void settle()
    {
        if (!writer)
            return;
        const std::optional<RecordWriter::Failure> failed = writer->drain();
        if (!failed)
            return;
        // In the form Qt SQL gives SQLite's errors, so that they read as every other does.
        const QSqlError error(QString(), failed->words, QSqlError::StatementError,
                              QString::number(failed->code));
        rollbackBatch();
        throw failure(QStringLiteral("cannot write"), error);
    }

    void beginTransaction()
    {
        writer->push(recordPath->begin, {});
        settle();
    }

    void rollbackBatch()
    {
        if (!inBatch)
            return;
        commitTimer.stop();
        inBatch = false;
        writer->push(recordPath->rollback, {});
        writer->drain(); // no transaction left open, whatever it says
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

    // The SQLite handle of the connection, for the record path. It must come from the very
    // library this program calls: Debian's Qt driver uses the system's SQLite, as this program
    // does, and a driver with a copy of its own shows another version.
    void takeHandle()
    {
        const QVariant native = db.driver()->handle();
        if (native.isValid() && qstrcmp(native.typeName(), "sqlite3*") == 0)
            handle = *static_cast<sqlite3* const*>(native.constData());
        QSqlQuery query(db);
        const bool sameLibrary = handle && query.exec(QStringLiteral("SELECT sqlite_version()"))
            && query.next() && query.value(0).toString() == QLatin1String(sqlite3_libversion());
        if (!sameLibrary) {
            handle = nullptr;
            throw Error(QStringLiteral("cannot open %1: Qt's SQLite driver does not use the "
                                       "system's SQLite library (%2)")
                            .arg(Native(path), QLatin1String(sqlite3_libversion())));
        }
    }

    void open(ManifestOpen mode)
    {
        const QFileInfo info(path);
        if (!info.exists()) {
            if (mode == ManifestOpen::ExistingOnly)
                throw Error(QStringLiteral("%1 holds no sitemirror manifest (%2 is missing)")
                                .arg(Native(root), ManifestFileName()));
            if (!QDir().mkpath(root))
                throw Error(QStringLiteral("cannot make the folder %1").arg(Native(root)));
        } else if (!info.isFile()) {
            throw Error(QStringLiteral("%1 is not a sitemirror manifest").arg(Native(path)));
        }

        connection = QStringLiteral("sitemirror-manifest-%1").arg(++g_connections);
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        if (!db.isValid())
            throw Error(QStringLiteral("cannot open %1: Qt's SQLite driver (QSQLITE) is missing")
                            .arg(Native(path)));
        db.setDatabaseName(path);
        // Another program's run into the same copy holds the file only for one commit.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            throw failure(QStringLiteral("cannot open"), db.lastError());
        takeHandle();
        writer = std::make_unique<RecordWriter>(
            handle, recordPath->begin, recordPath->commit, recordPath->rollback,
            std::chrono::milliseconds(std::max(0, batch.milliseconds)));

        // Nothing below writes until the file is known to be a sound manifest of this version
        // (or a file that holds nothing yet).
        const auto pragma = [this](const QString& sql) {
            QSqlQuery query(db);
            if (!query.exec(sql) || !query.next())
                throw unreadable(query.lastError());
            return query.value(0);
        };
        // The whole check, not the quick one: that one reads every page but never compares an
        // index with its table, and a lookup through an index astray finds no record of a URL
        // that the file holds.
        const auto checkIntegrity = [&] {
            const QString check = pragma(QStringLiteral("PRAGMA integrity_check(1)")).toString();
            if (check != QLatin1String("ok"))
                throw damaged(check);
        };
        const qint64 applicationId = pragma(QStringLiteral("PRAGMA application_id")).toLongLong();
        const int version = pragma(QStringLiteral("PRAGMA user_version")).toInt();
        const int objects = pragma(QStringLiteral("SELECT count(*) FROM sqlite_master")).toInt();
        if (applicationId == 0 && version == 0 && objects == 0) {
            // A file that holds nothing yet becomes a manifest, unless it is damaged.
            checkIntegrity();
            create();
            return;
        }
        if (applicationId != kApplicationId)
            throw Error(QStringLiteral("%1 is not a sitemirror manifest").arg(Native(path)));
        if (version > kSchemaVersion)
            throw Error(QStringLiteral("%1 was written by a newer sitemirror (manifest version "
                                       "%2; this one reads up to %3)")
                            .arg(Native(path))
                            .arg(version)
                            .arg(kSchemaVersion));
        checkIntegrity();
        QStringList names;
        for (const Table& table : kTables)
            if (table.since <= version)
                names << QStringLiteral("'%1'").arg(QLatin1String(table.name));
        const int tables = pragma(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type "
                                                 "= 'table' AND name IN (%1)")
                                      .arg(names.join(QLatin1String(", "))))
                               .toInt();
        if (version < 1 || tables != names.size())
            throw damaged(QStringLiteral("its tables are missing"));
        useWriteAheadLog();
        if (version < kSchemaVersion)
            addTablesSince(version);
    }

    // A manifest of an earlier version gets the tables added since. One of version 1 has no
    // plans: its pages are read on their next refresh, which plans them. One before version 3
    // keeps every run's rows of run_items until the next run begins and folds them.
    void addTablesSince(int version)
    {
        beginTransaction();
        inBatch = true; // a failure below rolls the change back
        for (const Table& table : kTables)
            if (table.since > version)
                write(QString::fromLatin1(table.create));
        write(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        commit();
    }

    // A write-ahead log keeps every commit cheap, and a killed writer leaves the file
    // consistent: the next open takes the log's whole transactions and drops the rest.
    void useWriteAheadLog()
    {
        write(QStringLiteral("PRAGMA journal_mode = WAL"));
        write(QStringLiteral("PRAGMA synchronous = NORMAL"));
    }

    void create()
    {
        useWriteAheadLog();
        beginTransaction();
        inBatch = true; // a failure below rolls the whole schema back
        write(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId));
        write(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        for (const char* statement : kSchema)
            write(QString::fromLatin1(statement));
        commit();
    }

    void commit()
    {
        if (!inBatch)
            return;
        writer->push(recordPath->commit, {});
        settle(); // a statement of the batch or the commit failed: the batch is rolled back
        commitTimer.stop();
        inBatch = false;
    }

    void tellTimerFailure()
    {
        if (timerFailure.isEmpty())
            return;
        const QString message = std::exchange(timerFailure, QString());
        throw Error(message);
    }

    // One more record in the open batch, which is committed once it is full or old enough.
    void counted()
    {
        ++batchRecords;
        if (batchRecords >= batch.records
            || (batch.milliseconds > 0 && batchClock.elapsed() >= batch.milliseconds))
            commit();
    }

    void beginBatch()
    {
        if (inBatch)
            return;
        write(recordPath->begin, {});
        inBatch = true;
        batchRecords = 0;
        batchClock.start();
        if (batch.milliseconds > 0 && QAbstractEventDispatcher::instance())
            commitTimer.start(batch.milliseconds);
    }

    QString stored(const QString& localFile) const
    {
        if (localFile.isEmpty())
            return QString();
        const QString clean = QDir::cleanPath(localFile);
        if (clean.startsWith(root + QLatin1Char('/')))
            return clean.mid(root.size() + 1);
        return clean;
    }
    QString absolute(const QString& storedFile) const
    {
        if (storedFile.isEmpty() || QDir::isAbsolutePath(storedFile))
            return storedFile;
        return root + QLatin1Char('/') + storedFile;
    }

    ManifestItem itemOf(const QSqlQuery& query) const
    {
        ManifestItem item;
        item.url = query.value(0).toString();
        item.kind = valueOf(kKinds, query.value(1));
        item.localFile = absolute(query.value(2).toString());
        item.httpStatus = query.value(3).toInt();
        item.etag = query.value(4).toString().toLatin1();
        item.lastModified = query.value(5).toString().toLatin1();
        item.size = query.value(6).toLongLong();
        item.contentType = query.value(7).toString();
        item.fetchedAt = TimeOf(query.value(8));
        item.outcome = valueOf(kOutcomes, query.value(9));
        item.cause = query.value(10).toString();
        item.runId = query.value(11).toLongLong();
        return item;
    }

    std::optional<ManifestItem> item(const QString& url)
    {
        std::optional<ManifestItem> found;
        read(QStringLiteral("SELECT %1 FROM items WHERE url = ?").arg(kItemColumns), {url},
             [&](const QSqlQuery& query) { found = itemOf(query); });
        return found;
    }

    // The record's item and its run's record of the URL (see ItemUpsert and RunItemUpsert).
    void put(const ManifestItem& item)
    {
        write(recordPath->item(item.outcome),
              {Text(item.url), CodeOf(kKinds, item.kind), Text(stored(item.localFile)),
               item.httpStatus, Text(item.etag), Text(item.lastModified), item.size,
               Text(item.contentType), TimeText(item.fetchedAt), CodeOf(kOutcomes, item.outcome),
               Text(item.cause), item.runId},
              RecordWriter::Mark::RecordGoesOn);
        write(recordPath->runItemOf(item.outcome),
              {item.runId, Text(item.url), CodeOf(kKinds, item.kind),
               CodeOf(kOutcomes, item.outcome), item.size, Text(item.cause)});
    }
};

Manifest::Manifest(const QString& copyFolder, ManifestOpen mode, const ManifestBatch& batch)
    : d(std::make_unique<Impl>())
{
    d->root = QDir::cleanPath(QDir(copyFolder).absolutePath());
    d->path = d->root + QLatin1Char('/') + ManifestFileName();
    d->batch = batch;
    d->commitTimer.setSingleShot(true);
    QObject::connect(&d->commitTimer, &QTimer::timeout, [impl = d.get()] {
        // Not thrown through the event loop: the next call of the owner hears of it.
        try {
            impl->commit();
        } catch (const Error& e) {
            impl->timerFailure = e.message();
        }
    });
    d->open(mode);
}

Manifest::~Manifest() = default;

QString Manifest::fileName() const
{
    return d->path;
}

qint64 Manifest::beginRun(const ManifestRun& run)
{
    d->tellTimerFailure();
    d->commit();
    d->tally.clear();
    const QByteArray extensions =
        QJsonDocument(QJsonArray::fromStringList(run.extensions)).toJson(QJsonDocument::Compact);
    d->currentRun = d->write(
        QStringLiteral("INSERT INTO runs (start_url, depth, extensions, options, started, result, "
                       "pages_listed) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {Text(run.startUrl), run.depth, QString::fromUtf8(extensions), Text(run.options),
         TimeText(run.started.isValid() ? run.started : QDateTime::currentDateTimeUtc()),
         CodeOf(kStates, RunState::Running),
         run.pagesListed ? QVariant(*run.pagesListed) : QVariant()});
    // What the runs before did is counted now, on the record writer, in the first batch,
    // which it opens without counting as one of its records.
    d->beginBatch();
    d->write(d->recordPath->foldRuns, {d->currentRun}, RecordWriter::Mark::RecordGoesOn);
    d->write(d->recordPath->dropFolded, {d->currentRun});
    return d->currentRun;
}

void Manifest::endRun(qint64 runId, RunState state)
{
    d->tellTimerFailure();
    d->commit();
    d->write(QStringLiteral("UPDATE runs SET ended = ?, result = ? WHERE id = ?"),
             {TimeText(QDateTime::currentDateTimeUtc()), CodeOf(kStates, state), runId});
    if (runId == d->currentRun)
        d->currentRun = 0;
}

void Manifest::record(const ManifestItem& item)
{
    d->tellTimerFailure();
    if (d->currentRun == 0)
        throw Error(QStringLiteral("%1: a record without a run").arg(Native(d->path)));
    ManifestItem record = item;
    record.runId = d->currentRun;
    if (!record.fetchedAt.isValid())
        record.fetchedAt = QDateTime::currentDateTimeUtc();
    d->tally.record(record); // first: it counts whether or not the file takes it

    d->beginBatch();
    d->put(record);

    d->counted();
}

void Manifest::rewritten(const QString& url, qint64 size)
{
    d->tellTimerFailure();
    if (d->currentRun == 0)
        throw Error(QStringLiteral("%1: a record without a run").arg(Native(d->path)));
    d->tally.rewritten(url, size);
    d->beginBatch();
    d->write(d->recordPath->itemSize, {size, url}, RecordWriter::Mark::RecordGoesOn);
    d->write(d->recordPath->runItemSize, {size, d->currentRun, url});
    d->counted();
}

QByteArray PackSource(const QByteArray& body)
{
    // The form of qCompress, which source() reads back with qUncompress: the body's length in
    // four bytes, most significant first, then a zlib stream. qCompress sets up a 32 KiB window
    // and a 64 KiB hash table for every body, which cost a small page many times the packing
    // itself; here both are only as large as the body needs.
    if (body.isEmpty())
        return QByteArray(4, '\0');
    int windowBits = 9;
    while (windowBits < 15 && (qsizetype(1) << windowBits) < body.size() + 262)
        ++windowBits;
    const int memLevel = std::clamp(windowBits - 7, 1, 8);
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, memLevel,
                     Z_DEFAULT_STRATEGY)
        != Z_OK)
        throw Error(QStringLiteral("cannot pack a page source"));
    const uLong bound = deflateBound(&stream, uLong(body.size()));
    QByteArray packed(qsizetype(4 + bound), Qt::Uninitialized);
    const quint32 length = quint32(body.size());
    for (int i = 0; i < 4; ++i)
        packed[i] = char(length >> (24 - 8 * i));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    stream.avail_in = uInt(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data() + 4);
    stream.avail_out = uInt(bound);
    const int result = deflate(&stream, Z_FINISH);
    const uLong size = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw Error(QStringLiteral("cannot pack a page source"));
    packed.truncate(qsizetype(4 + size));
    return packed;
}

std::optional<QByteArray> UnpackSource(const QByteArray& packed)
{
    // qUncompress allocates the length the first four bytes state before it reads a byte of
    // the stream: a damaged length would ask for up to 4 GiB. zlib makes at most 1032 bytes of
    // each byte it reads, which bounds what a sound one holds. A damaged source is no source:
    // the page is fetched again.
    constexpr qint64 kMostPerByte = 1032;
    if (packed.size() < 4)
        return std::nullopt;
    qint64 length = 0;
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | uchar(packed[i]);
    if (length > (packed.size() - 4) * kMostPerByte)
        return std::nullopt;
    QByteArray unpacked = qUncompress(packed);
    if (unpacked.size() != length)
        return std::nullopt;
    return unpacked;
}

void Manifest::storeSource(const QString& url, const QByteArray& body)
{
    storePackedSource(url, PackSource(body));
}

void Manifest::storePackedSource(const QString& url, const QByteArray& packed)
{
    d->tellTimerFailure();
    if (d->currentRun == 0)
        throw Error(QStringLiteral("%1: a page source without a run").arg(Native(d->path)));
    d->beginBatch();
    d->write(d->recordPath->source, {url, packed});
    d->counted();
}

std::optional<QByteArray> Manifest::source(const QString& url) const
{
    std::optional<QByteArray> body;
    d->read(QStringLiteral("SELECT body FROM sources WHERE url = ?"), {url},
            [&](const QSqlQuery& query) { body = UnpackSource(query.value(0).toByteArray()); });
    return body;
}

void Manifest::storePlan(const QString& url, const QByteArray& plan)
{
    d->tellTimerFailure();
    if (d->currentRun == 0)
        throw Error(QStringLiteral("%1: a page plan without a run").arg(Native(d->path)));
    d->beginBatch();
    d->write(d->recordPath->plan, {url, plan});
    d->counted();
}

void Manifest::dropPlan(const QString& url)
{
    d->tellTimerFailure();
    if (d->currentRun == 0)
        throw Error(QStringLiteral("%1: a page plan without a run").arg(Native(d->path)));
    d->beginBatch();
    d->write(d->recordPath->dropPlan, {url});
    d->counted();
}

QSet<QString> Manifest::sourceUrls() const
{
    QSet<QString> urls;
    d->read(QStringLiteral("SELECT url FROM sources"), {},
            [&](const QSqlQuery& query) { urls.insert(query.value(0).toString()); });
    return urls;
}

QHash<QString, QByteArray> Manifest::plans() const
{
    QHash<QString, QByteArray> plans;
    d->read(QStringLiteral("SELECT url, body FROM plans"), {}, [&](const QSqlQuery& query) {
        plans.insert(query.value(0).toString(), query.value(1).toByteArray());
    });
    return plans;
}

void Manifest::flush()
{
    d->tellTimerFailure();
    d->commit();
}

std::optional<ManifestRun> Manifest::lastRun() const
{
    std::optional<ManifestRun> last;
    d->read(QStringLiteral("SELECT id, start_url, depth, extensions, options, started, ended, "
                           "result, pages_listed FROM runs ORDER BY id DESC LIMIT 1"),
            {}, [&](const QSqlQuery& query) {
                ManifestRun run;
                run.id = query.value(0).toLongLong();
                run.startUrl = query.value(1).toString();
                run.depth = query.value(2).toInt();
                const QJsonDocument extensions =
                    QJsonDocument::fromJson(query.value(3).toString().toUtf8());
                if (!extensions.isArray())
                    throw d->damaged(
                        QStringLiteral("the extensions of run %1 are not a list").arg(run.id));
                for (const auto& extension : extensions.array())
                    run.extensions.append(extension.toString());
                run.options = query.value(4).toString();
                run.started = TimeOf(query.value(5));
                run.ended = TimeOf(query.value(6));
                run.state = d->valueOf(kStates, query.value(7));
                if (!query.value(8).isNull())
                    run.pagesListed = query.value(8).toInt();
                last = run;
            });
    return last;
}

std::optional<ManifestItem> Manifest::item(const QString& url) const
{
    return d->item(url);
}

QList<ManifestItem> Manifest::items(ItemKind kind) const
{
    QList<ManifestItem> items;
    d->read(QStringLiteral("SELECT %1 FROM items WHERE kind = ? ORDER BY url").arg(kItemColumns),
            {CodeOf(kKinds, kind)},
            [&](const QSqlQuery& query) { items.append(d->itemOf(query)); });
    return items;
}

QList<ManifestItem> Manifest::items() const
{
    QList<ManifestItem> items;
    d->read(QStringLiteral("SELECT %1 FROM items ORDER BY url").arg(kItemColumns), {},
            [&](const QSqlQuery& query) { items.append(d->itemOf(query)); });
    return items;
}

QList<ManifestHeldItem> Manifest::heldItems() const
{
    QList<ManifestHeldItem> items;
    d->read(QStringLiteral("SELECT url, kind, local_file, etag, last_modified, outcome "
                           "FROM items"),
            {}, [&](const QSqlQuery& query) {
                ManifestHeldItem item;
                item.url = query.value(0).toString();
                item.kind = d->valueOf(kKinds, query.value(1));
                item.localFile = d->absolute(query.value(2).toString());
                item.etag = query.value(3).toString().toLatin1();
                item.lastModified = query.value(4).toString().toLatin1();
                item.outcome = d->valueOf(kOutcomes, query.value(5));
                items.append(std::move(item));
            });
    return items;
}

ManifestCounts Manifest::counts(qint64 runId) const
{
    ManifestCounts counts;
    bool folded = false;
    const auto add = [&](const QSqlQuery& query) {
        folded = true;
        Count(counts, d->valueOf(kKinds, query.value(0)), d->valueOf(kOutcomes, query.value(1)),
              query.value(2).toInt(), query.value(3).toInt(), query.value(4).toLongLong());
    };
    // A run before the last is counted in run_counts; the last (or one that no later run has
    // folded) in its rows.
    d->read(QStringLiteral("SELECT kind, outcome, number, reuses, size FROM run_counts "
                           "WHERE run_id = ?"),
            {runId}, add);
    if (folded)
        return counts;
    d->read(QStringLiteral("SELECT kind, outcome, count(*), sum(reuses), sum(size) "
                           "FROM run_items WHERE run_id = ? GROUP BY kind, outcome"),
            {runId}, add);
    return counts;
}

ManifestCounts Manifest::runCounts() const
{
    return d->tally.counts();
}

QList<ManifestFailure> Manifest::runFailures() const
{
    return d->tally.failures();
}

QList<ManifestFailure> Manifest::failures(qint64 runId) const
{
    QList<ManifestFailure> failures;
    d->read(QStringLiteral("SELECT url, kind, cause FROM run_items "
                           "WHERE run_id = ? AND outcome = ? ORDER BY rowid"),
            {runId, CodeOf(kOutcomes, ItemOutcome::Failed)}, [&](const QSqlQuery& query) {
                failures.append({query.value(0).toString(), d->valueOf(kKinds, query.value(1)),
                                 query.value(2).toString(), std::nullopt});
            });
    return failures;
}

} // namespace sm
