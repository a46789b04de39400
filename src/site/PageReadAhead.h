#pragma once
// The pages of a command that are read on pool threads as soon as they arrive (from the
// session's arrival hook), each once, until the command comes to the page and takes what the
// reading gave. The crawl reads their links ahead this way, the download their documents.
// Whatever is still being read is waited for before it goes: the work holds copies only, but
// its result must not outlive the command that asked for it.
#include "runtime/PoolTask.h"

#include <QString>
#include <QThreadPool>

#include <future>
#include <optional>
#include <unordered_map>
#include <utility>

namespace sm {

template <typename Read>
class PageReadAhead {
public:
    // pool: where the readings run; Qt's global pool without one.
    explicit PageReadAhead(QThreadPool* pool = nullptr) : m_pool(pool) {}
    ~PageReadAhead() { waitForAll(); }
    PageReadAhead(const PageReadAhead&) = delete;
    PageReadAhead& operator=(const PageReadAhead&) = delete;

    bool reading(const QString& page) const { return m_reading.count(page) > 0; }

    // Starts work (which returns a Read) for page, unless page is being read already.
    template <typename Work>
    void start(const QString& page, Work work)
    {
        if (!reading(page))
            m_reading.emplace(page, RunOnPool(std::move(work), m_pool));
    }

    // What the reading of page gave, waited for; none when page was not read ahead. The
    // reading is taken out first, so that what it threw (thrown here) leaves nothing behind.
    std::optional<Read> take(const QString& page)
    {
        const auto found = m_reading.find(page);
        if (found == m_reading.end())
            return std::nullopt;
        std::future<Read> pending = std::move(found->second);
        m_reading.erase(found);
        return pending.get();
    }

    // Forgets the reading of page, once it has ended.
    void drop(const QString& page)
    {
        const auto found = m_reading.find(page);
        if (found == m_reading.end())
            return;
        std::future<Read> pending = std::move(found->second);
        m_reading.erase(found);
        pending.wait();
    }

    // Waits for every reading and forgets them all.
    void waitForAll()
    {
        for (auto& [page, pending] : m_reading)
            pending.wait();
        m_reading.clear();
    }

private:
    QThreadPool* m_pool;
    std::unordered_map<QString, std::future<Read>> m_reading; // by page URL
};

} // namespace sm
