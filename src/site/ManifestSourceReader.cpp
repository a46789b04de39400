#include "site/Manifest.h"

#include "runtime/Error.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace sm {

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
    // The statement holds no snapshot of the file between reads.
    sqlite3_reset(select);
    sqlite3_clear_bindings(select);
    if (result != SQLITE_DONE)
        throw failure("cannot read", m_connection->db);
    return body;
}

} // namespace sm
