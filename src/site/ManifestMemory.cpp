#include "site/ManifestMemory.h"

#include <QFileInfo>

namespace sm {

ManifestMemory::ManifestMemory(const Manifest& manifest, CopyMode mode)
    : m_mode(mode), m_sources(manifest.fileName())
{
    Q_ASSERT(mode != CopyMode::Fresh);
    QList<ManifestHeldItem> items = manifest.heldItems();
    m_items.reserve(items.size());
    for (ManifestHeldItem& item : items) {
        const std::optional<Url> url = Url::parse(item.url);
        m_items.insert(url ? url->text() : item.url, std::move(item));
    }
    m_sourced = manifest.sourceUrls();
}

std::optional<net::CopyMemory::Held> ManifestMemory::held(const Url& url,
                                                          const QString& fileName)
{
    const QString text = url.text();
    const QString key = text + u'\n' + fileName;
    const auto known = m_answers.constFind(key);
    if (known != m_answers.constEnd())
        return *known;
    const std::optional<Held> answer = look(text, fileName);
    m_answers.insert(key, answer);
    return answer;
}

std::optional<net::CopyMemory::Held> ManifestMemory::look(const QString& url,
                                                          const QString& fileName)
{
    const auto found = m_items.constFind(url);
    if (found == m_items.constEnd())
        return std::nullopt;
    const ManifestHeldItem* item = &*found;
    // What failed, or was skipped, is not held: it is fetched as if new.
    if (item->outcome == ItemOutcome::Failed || item->outcome == ItemOutcome::Skipped)
        return std::nullopt;
    if (fileName.isEmpty()) {
        // A page stands for its source, which must be there.
        if (item->kind != ItemKind::Page || !m_sourced.contains(item->url))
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

std::optional<QByteArray> ManifestMemory::pageSource(const Url& url)
{
    const auto found = m_items.constFind(url.text());
    const QString key = found != m_items.constEnd() ? found->url : url.text();
    if (key != m_sourceUrl) {
        m_sourceUrl = key;
        m_source = m_sources.source(key);
    }
    return m_source;
}

} // namespace sm
