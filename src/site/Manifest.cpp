// The manifest's runs, records, batches and items: what a run writes, on the record path (see
// ManifestRecordWriter.h) or through Qt SQL, and what it reads back.
#include "site/Manifest.h"

#include "site/ManifestImpl.h"

#include "net/FetchOutcomes.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace sm {

using namespace manifest;

// settle() builds an error that has only a database text, while Qt's own may have none, so text()
// is the fallback and both kinds read alike.
QString manifest::Words(const QSqlError& error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// Leaves fetchedAt and runId unset, since record() fills them in. Cause and fetchStatus are set
// only in the failure cases.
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
        // NotModified is tested first, so a result that is both a 304 and from memory is recorded
        // as NotModified.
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

// The order matters. The open batch is committed while the writer still runs, and the writer goes
// before the statements it was given. Qt wants no query and no QSqlDatabase copy left on a
// connection when removeDatabase() is called.
Manifest::Impl::~Impl()
{
    // A destructor must not let an exception out, and commit() throws when the file refuses the
    // batch.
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
    // The member itself counts as a user of the connection, so it is replaced by an empty one
    // before the name is removed.
    db = QSqlDatabase();
    if (!connection.isEmpty())
        QSqlDatabase::removeDatabase(connection);
}

Error Manifest::Impl::failure(const QString& what, const QSqlError& error) const
{
    return Error(QStringLiteral("%1 %2: %3").arg(what, Native(path), Words(error)));
}

Error Manifest::Impl::damaged(const QString& why) const
{
    return Error(QStringLiteral("%1 is damaged: %2").arg(Native(path), why));
}

// Returns none and fills error when SQLite refuses the text. Forward-only has to be set before the
// statement is prepared to take effect.
std::optional<QSqlQuery> Manifest::Impl::prepare(const QString& sql, QSqlError& error) const
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        error = query.lastError();
        return std::nullopt;
    }
    return query;
}

// Keeps one prepared query per SQL text and hands out a pointer into that store. A failed prepare
// is not kept, so the next call with the same text tries again.
QSqlQuery* Manifest::Impl::prepared(const QString& sql, QSqlError& error)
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

// Returns the statement's own error but throws if settle() finds that an earlier queued record
// failed. After a failed prepare, query is null and must not be used.
QSqlError Manifest::Impl::run(QSqlQuery*& query, const QString& sql, Values values)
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

// Runs at once, unlike the overload that queues on the record writer. The id returned means
// something only after an INSERT. An error also gives up the open batch before it is thrown.
qint64 Manifest::Impl::write(const QString& sql, Values values)
{
    QSqlQuery* query = nullptr;
    const QSqlError error = run(query, sql, values);
    if (!error.isValid()) {
        const qint64 id = query->lastInsertId().toLongLong();
        // The query stays in the store for reuse, so it is finished here to let go of what it
        // holds in SQLite.
        query->finish();
        return id;
    }
    rollbackBatch();
    throw failure(QStringLiteral("cannot write"), error);
}

// Only queues the statement, so returning does not mean it ran. A failure of an earlier one is
// noticed here, and settle() then rolls the batch back and throws before this one is queued.
void Manifest::Impl::write(Statement& statement, std::initializer_list<Bound> values,
                           RecordWriter::Mark mark)
{
    if (writer->failed())
        settle();
    writer->push(statement, BoundValues(values), mark);
}

// Waits for the writer to finish what is queued and turns its failure, if there is one, into a
// rollback and a throw. Without a writer nothing can be queued, so it returns at once.
void Manifest::Impl::settle()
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

// Starts a transaction and waits, so that a refusal is thrown here. It does not set inBatch:
// commit() and rollbackBatch() take no notice of such a transaction, and the caller has to end it.
void Manifest::Impl::beginTransaction()
{
    writer->push(recordPath->begin, {});
    settle();
}

// Uses drain() and not settle(), because it runs while another failure is about to be thrown, and
// that first one is what the caller should hear.
void Manifest::Impl::rollbackBatch()
{
    if (!inBatch)
        return;
    commitTimer.stop();
    inBatch = false;
    writer->push(recordPath->rollback, {});
    writer->drain(); // no transaction left open, whatever it says
}

// When settle() throws, rollbackBatch() has already stopped the timer and cleared inBatch, so the
// two lines after it are needed only on success. Without an open batch this does nothing.
void Manifest::Impl::commit()
{
    if (!inBatch)
        return;
    writer->push(recordPath->commit, {});
    settle(); // a statement of the batch or the commit failed: the batch is rolled back
    commitTimer.stop();
    inBatch = false;
}

void Manifest::Impl::tellTimerFailure()
{
    if (timerFailure.isEmpty())
        return;
    // The exchange empties the stored message, so one failed timer commit is thrown once and the
    // call after that goes on normally.
    const QString message = std::exchange(timerFailure, QString());
    throw Error(message);
}

// To be called after all statements of a record are queued, or a commit could split it. With 100
// records and 200 ms, the hundredth record commits, and so does a seventh that comes 200 ms after
// the batch began. This clock check also works where the timer can't fire.
void Manifest::Impl::counted()
{
    ++batchRecords;
    if (batchRecords >= batch.records
        || (batch.milliseconds > 0 && batchClock.elapsed() >= batch.milliseconds))
        commit();
}

void Manifest::Impl::beginBatch()
{
    if (inBatch)
        return;
    // inBatch is set only after this call, so if it throws, no batch counts as open.
    write(recordPath->begin, {});
    inBatch = true;
    batchRecords = 0;
    // Clock and timer start with the batch and are not restarted by records that join it, so they
    // measure the age of the oldest one. A QTimer needs an event dispatcher in this thread;
    // without one, counted() and explicit commits must do.
    batchClock.start();
    if (batch.milliseconds > 0 && QAbstractEventDispatcher::instance())
        commitTimer.start(batch.milliseconds);
}

// With root "/c", "/c/a/b.html" is stored as "a/b.html", while "/c2/x" stays absolute, because the
// slash is part of the comparison. Relative paths let the copy folder be moved.
QString Manifest::Impl::stored(const QString& localFile) const
{
    if (localFile.isEmpty())
        return QString();
    const QString clean = QDir::cleanPath(localFile);
    if (clean.startsWith(root + QLatin1Char('/')))
        return clean.mid(root.size() + 1);
    return clean;
}

// The reverse of stored(): an empty path stays empty, and one that was kept absolute is returned
// unchanged.
QString Manifest::Impl::absolute(const QString& storedFile) const
{
    if (storedFile.isEmpty() || QDir::isAbsolutePath(storedFile))
        return storedFile;
    return root + QLatin1Char('/') + storedFile;
}

// Reads by position, so the indexes must follow the column order of kItemColumns. fetchStatus
// stays none, as the file doesn't hold it.
ManifestItem Manifest::Impl::itemOf(const QSqlQuery& query) const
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

std::optional<ManifestItem> Manifest::Impl::item(const QString& url)
{
    std::optional<ManifestItem> found;
    read(QStringLiteral("SELECT %1 FROM items WHERE url = ?").arg(kItemColumns), {url},
         [&](const QSqlQuery& query) { found = itemOf(query); });
    return found;
}

// One record is two statements: the URL's item and the run's own row for it. The first is marked
// RecordGoesOn because the second still belongs to it. Each is chosen by outcome, and the values
// must keep the order of the statements' parameters.
void Manifest::Impl::put(const ManifestItem& item)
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

Manifest::Manifest(const QString& copyFolder, ManifestOpen mode, const ManifestBatch& batch)
    : d(std::make_unique<Impl>())
{
    // Cleaned because stored() compares it with cleaned paths; a trailing slash or ".." left in
    // would keep files of the copy from matching.
    d->root = QDir::cleanPath(QDir(copyFolder).absolutePath());
    d->path = d->root + QLatin1Char('/') + ManifestFileName();
    d->batch = batch;
    d->commitTimer.setSingleShot(true);
    // The lambda may hold the bare pointer, because the timer is a member of the same Impl and its
    // connection ends with it.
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

// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it. The open
// batch is committed by Impl's destructor.
Manifest::~Manifest() = default;

QString Manifest::fileName() const
{
    return d->path;
}

// The batch of the run before is committed first, so the new run's row is written outside it. That
// insert runs at once, since its id is needed for every record that follows. Any id set in run is
// ignored.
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
    // Counting has to come before dropping, which removes the rows that are counted. Both are in
    // one transaction, so a process killed in between leaves the old rows uncounted and still
    // there.
    d->write(d->recordPath->foldRuns, {d->currentRun}, RecordWriter::Mark::RecordGoesOn);
    d->write(d->recordPath->dropFolded, {d->currentRun});
    return d->currentRun;
}

// The batch is committed before the run is marked: if that throws, the run stays Running and not
// ended with records missing. Ending an older run leaves the current one open.
void Manifest::endRun(qint64 runId, RunState state)
{
    d->tellTimerFailure();
    d->commit();
    d->write(QStringLiteral("UPDATE runs SET ended = ?, result = ? WHERE id = ?"),
             {TimeText(QDateTime::currentDateTimeUtc()), CodeOf(kStates, state), runId});
    if (runId == d->currentRun)
        d->currentRun = 0;
}

// Works on a copy, whose runId is replaced by the current run's whatever the caller set. counted()
// comes last, so that a commit it makes holds the whole record.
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

// Changes the size in three places: the tally, the item and this run's row. It counts as one
// record towards a full batch.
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

void Manifest::flush()
{
    d->tellTimerFailure();
    d->commit();
}

// The highest id is the run begun last, whether or not it ended. Without runs the callback is not
// called and the result is none.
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
                // Text that is not JSON gives a null document, which is no array either, so both
                // cases are reported as damage.
                if (!extensions.isArray())
                    throw d->damaged(
                        QStringLiteral("the extensions of run %1 are not a list").arg(run.id));
                for (const auto& extension : extensions.array())
                    run.extensions.append(extension.toString());
                run.options = query.value(4).toString();
                run.started = TimeOf(query.value(5));
                run.ended = TimeOf(query.value(6));
                run.state = d->valueOf(kStates, query.value(7));
                // NULL means the number was not given, which is different from 0 pages, so the
                // optional is left empty.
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
    // On SQLite's own interface, as the record path writes: a refresh reads every item before
    // it asks for anything, and Qt SQL's values cost several times the rest of the read.
    d->settle(); // the record writer is done with the handle
    const char sql[] = "SELECT url, kind, local_file, etag, last_modified, outcome FROM items";
    sqlite3_stmt* prepared = nullptr;
    int result = sqlite3_prepare_v2(d->handle, sql, int(sizeof sql - 1), &prepared, nullptr);
    // Finalizes the statement on every way out, including the throw from code() in the middle of
    // the rows.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(prepared,
                                                                          sqlite3_finalize);
    // SQLite's pointer holds only until the next step, so the text is copied into a QString here.
    // A NULL column gives an empty string.
    const auto text = [&](int column) {
        return QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(prepared, column)),
            sqlite3_column_bytes(prepared, column));
    };
    // Compares the raw bytes with the table's names, which saves making a QString for each row.
    // NULL matches no entry and is reported as damage too.
    const auto code = [&](const auto& table, int column) {
        const char* value = reinterpret_cast<const char*>(sqlite3_column_text(prepared, column));
        for (const auto& entry : table)
            if (value && qstrcmp(value, entry.second) == 0)
                return entry.first;
        throw d->damaged(QStringLiteral("unknown value \"%1\"").arg(QString::fromUtf8(value)));
    };
    QList<ManifestHeldItem> items;
    // SQLITE_OK stands for "go on": prepare gives it, and the body sets it again after each row.
    // One row runs OK, ROW, OK, DONE; an empty table gives DONE at the first step. A failed
    // prepare skips the loop, and its code reaches the check below.
    while (result == SQLITE_OK && (result = sqlite3_step(prepared)) == SQLITE_ROW) {
        ManifestHeldItem item;
        item.url = text(0);
        item.kind = code(kKinds, 1);
        item.localFile = d->absolute(text(2));
        item.etag = text(3).toLatin1();
        item.lastModified = text(4).toLatin1();
        item.outcome = code(kOutcomes, 5);
        items.append(std::move(item));
        result = SQLITE_OK;
    }
    if (result != SQLITE_DONE)
        throw d->failure(QStringLiteral("cannot read"),
                         QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(d->handle)),
                                   QSqlError::StatementError, QString::number(result)));
    return items;
}

} // namespace sm
