#include "site/ManifestMemory.h"

#include <QFileInfo>

namespace sm {

std::optional<net::CopyMemory::Held> ManifestMemory::held(const QString& url,
                                                          const QString& fileName)
{
    if (m_mode == CopyMode::Fresh)
        return std::nullopt;
    const std::optional<ManifestItem> item = m_manifest.item(url);
    if (!item)
        return std::nullopt;
    // What failed, or was skipped, is not held: it is fetched as if new.
    if (item->outcome == ItemOutcome::Failed || item->outcome == ItemOutcome::Skipped)
        return std::nullopt;
    if (fileName.isEmpty()) {
        // A page stands for its source, which must be there.
        if (item->kind != ItemKind::Page || !pageSource(url))
            return std::nullopt;
    } else if (item->localFile != fileName || !QFileInfo(fileName).isFile()) {
        return std::nullopt;
    }
    Held held;
    if (m_mode == CopyMode::Continue) {
        held.current = true;
        return held;
    }
    if (item->etag.isEmpty() && item->lastModified.isEmpty())
        return std::nullopt; // nothing to ask with: fetched whole
    held.conditions.etag = item->etag;
    held.conditions.lastModified = item->lastModified;
    return held;
}

std::optional<QByteArray> ManifestMemory::pageSource(const QString& url)
{
    if (url != m_sourceUrl) {
        m_sourceUrl = url;
        m_source = m_manifest.source(url);
    }
    return m_source;
}

} // namespace sm
