#pragma once
// What a run did (inside the manifest): the counts of its records, kept beside the file for the
// run begun last, and read from the file for any run.
#include "site/Manifest.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace sm::manifest {

// Adds number URLs of one kind whose latest record of the run has outcome, reused reuses
// times more by the run's memory, with size bytes in all, to counts.
void Count(ManifestCounts& counts, ItemKind kind, ItemOutcome outcome, int number, int reuses,
           qint64 size);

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

} // namespace sm::manifest
