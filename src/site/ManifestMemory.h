#pragma once
// What a copy's manifest tells a run that refreshes the copy or finishes one cut short: the
// validators of what it holds, or that a file or page an earlier run finished stands as it is.
#include "net/Session.h"
#include "site/Manifest.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace sm {

// How a run treats a copy that exists already.
enum class CopyMode {
    Fresh,    // fetch everything as if there were no copy
    Update,   // ask for what the copy holds conditionally; a 304 keeps it
    Continue, // take what an earlier run finished as it is; fetch the rest
};

class ManifestMemory : public net::CopyMemory {
public:
    // Reads what the manifest holds once: a run asks about every page and file, most twice.
    // mode is Update or Continue: a Fresh run has no memory of the copy.
    ManifestMemory(const Manifest& manifest, CopyMode mode);

    std::optional<Held> held(const Url& url, const QString& fileName) override;
    std::optional<QByteArray> pageSource(const Url& url) override;

private:
    std::optional<Held> look(const QString& url, const QString& fileName);

    CopyMode m_mode;
    // By the text of the URL (Url::text()) the session asks with, which may be written otherwise
    // than the manifest's key (item.url): a raw "ペ" there is escaped here.
    QHash<QString, ManifestHeldItem> m_items;
    QHash<QString, std::optional<Held>> m_answers;       // by url and file name
    // The pages whose source the manifest keeps: known without reading each source.
    QSet<QString> m_sourced; // by the manifest's key
    // Read apart from the manifest's record path, which a run keeps busy.
    ManifestSourceReader m_sources;
    // The source last given, for a caller that asks for it twice.
    QString m_sourceUrl;
    std::optional<QByteArray> m_source;
};

} // namespace sm
