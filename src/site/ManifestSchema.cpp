// The manifest's tables and the forms of its values, and the open that checks a file is a sound
// manifest of a version this code reads, and upgrades one of an earlier version.
#include "site/ManifestImpl.h"

#include <QFileInfo>
#include <QSqlDriver>

#include <atomic>
#include <iterator>

namespace sm {

using namespace manifest;

namespace {

// "SMmf" in the file header tells a manifest from any other SQLite file.
constexpr qint64 kApplicationId = 0x534d6d66;
// The schema this code writes; a file of a higher version is refused.
constexpr int kSchemaVersion = 3;

// The names SQLite gives the files it keeps beside a database, and the copy's lock file
// (CopyLockFileName).
const char* const kCompanionSuffixes[] = {"-wal", "-shm", "-journal", "-lock"};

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

// SQLite's primary result codes for a file that is not a database, and for a damaged one.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

std::atomic<quint64> g_connections{0};

} // namespace

namespace manifest {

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

QString Text(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QString Text(const QByteArray& bytes)
{
    return Text(QString::fromLatin1(bytes));
}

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

QString RunItemUpsert(ItemOutcome outcome)
{
    return QStringLiteral("INSERT INTO run_items (run_id, url, kind, outcome, size, cause) "
                          "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (run_id, url) DO UPDATE SET ")
        + (outcome == ItemOutcome::FromMemory
               ? QLatin1String("reuses = reuses + 1")
               : QLatin1String("kind = excluded.kind, outcome = excluded.outcome, "
                               "size = excluded.size, cause = excluded.cause"));
}

} // namespace manifest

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

Error Manifest::Impl::unreadable(const QSqlError& error) const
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

void Manifest::Impl::takeHandle()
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

void Manifest::Impl::open(ManifestOpen mode)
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

void Manifest::Impl::addTablesSince(int version)
{
    beginTransaction();
    inBatch = true; // a failure below rolls the change back
    for (const Table& table : kTables)
        if (table.since > version)
            write(QString::fromLatin1(table.create));
    write(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    commit();
}

void Manifest::Impl::useWriteAheadLog()
{
    write(QStringLiteral("PRAGMA journal_mode = WAL"));
    write(QStringLiteral("PRAGMA synchronous = NORMAL"));
}

void Manifest::Impl::create()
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

} // namespace sm
