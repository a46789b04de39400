// Page sources and plans in the manifest: packed and kept with the records, and read back,
// through the manifest's connection or through a connection of their own.
#include "site/ManifestImpl.h"

#include <QFile>

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>

namespace sm {

using namespace manifest;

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
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, memLevel,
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

struct ManifestSourceReader::Connection {
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;

    ~Connection()
    {
        sqlite3_finalize(select);
        sqlite3_close_v2(db);
    }
};

ManifestSourceReader::ManifestSourceReader(const QString& manifestFile) : m_file(manifestFile)
{
}

ManifestSourceReader::~ManifestSourceReader() = default;

std::optional<QByteArray> ManifestSourceReader::source(const QString& url)
{
    const auto failure = [this](const char* what, sqlite3* db) {
        return Error(QStringLiteral("%1 %2: %3")
                         .arg(QLatin1String(what), QDir::toNativeSeparators(m_file),
                              db ? QString::fromUtf8(sqlite3_errmsg(db))
                                 : QStringLiteral("out of memory")));
    };
    if (!m_connection) {
        auto connection = std::make_unique<Connection>();
        // Only reads: the manifest's own connection made the file and keeps it.
        const QByteArray name = QFile::encodeName(m_file);
        if (sqlite3_open_v2(name.constData(), &connection->db, SQLITE_OPEN_READONLY, nullptr)
            != SQLITE_OK)
            throw failure("cannot open", connection->db);
        sqlite3_busy_timeout(connection->db, 5000);
        const char sql[] = "SELECT body FROM sources WHERE url = ?";
        if (sqlite3_prepare_v2(connection->db, sql, int(sizeof sql - 1), &connection->select,
                               nullptr)
            != SQLITE_OK)
            throw failure("cannot read", connection->db);
        m_connection = std::move(connection);
    }
    sqlite3_stmt* const select = m_connection->select;
    const QByteArray key = url.toUtf8();
    std::optional<QByteArray> body;
    int result = sqlite3_bind_text(select, 1, key.constData(), int(key.size()), SQLITE_STATIC);
    if (result == SQLITE_OK)
        result = sqlite3_step(select);
    if (result == SQLITE_ROW) {
        const QByteArray packed(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                                sqlite3_column_bytes(select, 0));
        body = UnpackSource(packed);
        result = sqlite3_step(select);
    }
    const std::optional<Error> failed =
        result == SQLITE_DONE ? std::nullopt
                              : std::optional<Error>(failure("cannot read", m_connection->db));
    // The statement holds no snapshot of the file between reads.
    sqlite3_reset(select);
    sqlite3_clear_bindings(select);
    if (failed)
        throw *failed;
    return body;
}

} // namespace sm
