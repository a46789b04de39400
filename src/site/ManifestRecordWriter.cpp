#include "site/ManifestRecordWriter.h"

#include "runtime/AsciiText.h"

#include <algorithm>
#include <utility>

namespace sm::manifest {

namespace {

// Appends text in UTF-8: a text of ASCII alone (most URLs and file names) byte by byte, any
// other through Qt, which also decides what a lone surrogate becomes.
void AppendUtf8(std::string& to, const QString& text)
{
    if (!IsAscii(text)) {
        const QByteArray utf8 = text.toUtf8();
        to.append(utf8.constData(), std::size_t(utf8.size()));
        return;
    }
    for (const QChar c : text)
        to.push_back(char(c.unicode()));
}

} // namespace

BoundValues::BoundValues(std::initializer_list<Bound> values)
{
    std::size_t bytes = 0;
    for (const Bound& value : values) {
        if (value.m_kind == Bound::Kind::Text)
            bytes += std::size_t(value.m_text->size());
        else if (value.m_kind == Bound::Kind::Bytes)
            bytes += std::size_t(value.m_bytes->size());
    }
    m_buffer.reserve(bytes);
    m_slots.reserve(values.size());
    for (const Bound& value : values) {
        Slot slot{value.m_kind, std::uint32_t(m_buffer.size()), 0, value.m_number};
        if (value.m_kind == Bound::Kind::Text)
            AppendUtf8(m_buffer, *value.m_text);
        else if (value.m_kind == Bound::Kind::Bytes)
            m_buffer.append(value.m_bytes->constData(), std::size_t(value.m_bytes->size()));
        slot.size = std::uint32_t(m_buffer.size() - slot.offset);
        m_slots.push_back(slot);
    }
}

int BoundValues::bindTo(sqlite3_stmt* statement) const
{
    int position = 0;
    for (const Slot& slot : m_slots) {
        // data() is never null, so an empty text is '' and an empty blob is one of no bytes,
        // never NULL.
        const char* const at = m_buffer.data() + slot.offset;
        int result = SQLITE_MISUSE;
        switch (slot.kind) {
        case Bound::Kind::Text:
            result = sqlite3_bind_text(statement, ++position, at, int(slot.size), SQLITE_STATIC);
            break;
        case Bound::Kind::Number:
            result = sqlite3_bind_int64(statement, ++position, slot.number);
            break;
        case Bound::Kind::Bytes:
            result = sqlite3_bind_blob(statement, ++position, at, int(slot.size), SQLITE_STATIC);
            break;
        }
        if (result != SQLITE_OK)
            return result;
    }
    return SQLITE_OK;
}

int Statement::run(sqlite3* db, const BoundValues& values)
{
    if (!m_statement) {
        const int prepared =
            sqlite3_prepare_v2(db, m_sql.constData(), int(m_sql.size()), &m_statement, nullptr);
        if (prepared != SQLITE_OK)
            return prepared;
    }
    int result = values.bindTo(m_statement);
    if (result == SQLITE_OK)
        result = sqlite3_step(m_statement);
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    return result;
}

RecordWriter::RecordWriter(sqlite3* db, Statement& begin, Statement& commit,
                           Statement& rollback, Clock::duration commitAfter)
    : m_db(db), m_begin(begin), m_commit(commit), m_rollback(rollback),
      m_commitAfter(commitAfter), m_thread([this] { work(); })
{
}

RecordWriter::~RecordWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void RecordWriter::push(Statement& statement, BoundValues values, Mark mark)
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

std::optional<RecordWriter::Failure> RecordWriter::drain()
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

RecordWriter::Clock::time_point RecordWriter::due() const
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

int RecordWriter::run(Statement& statement, const BoundValues& values, Mark mark,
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

std::optional<RecordWriter::Failure> RecordWriter::failure(int result) const
{
    return Failure{result, QString::fromUtf8(sqlite3_errmsg(m_db))};
}

void RecordWriter::work()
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

} // namespace sm::manifest
