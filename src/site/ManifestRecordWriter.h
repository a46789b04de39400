#pragma once
// The manifest's record path (inside Manifest.cpp): its statements on SQLite's own interface,
// and the thread that runs them, so that a run's records cost the command's thread only their
// queueing.
#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sm::manifest {

// A value for a statement of the record path as a record names it: text, a number or bytes (a
// blob). It refers to the caller's value, and lives only as long as the call it is written in.
class Bound {
public:
    Bound(const QString& text) : m_kind(Kind::Text), m_text(&text) {}
    Bound(qint64 number) : m_kind(Kind::Number), m_number(number) {}
    Bound(int number) : m_kind(Kind::Number), m_number(number) {}
    Bound(const QByteArray& bytes) : m_kind(Kind::Bytes), m_bytes(&bytes) {}

private:
    friend class BoundValues;
    enum class Kind : std::uint8_t { Text, Number, Bytes };
    Kind m_kind;
    const QString* m_text = nullptr;
    qint64 m_number = 0;
    const QByteArray* m_bytes = nullptr;
};

// A statement's values as they are queued: texts already in UTF-8, as the file keeps them, and
// every text and blob in one buffer, so that a record costs the command's thread two
// allocations and the writer's thread two frees, not one of each for every value. (Freeing
// on the writer's thread what the command's thread allocated takes that thread's heap lock.)
class BoundValues {
public:
    BoundValues() = default;
    BoundValues(std::initializer_list<Bound> values);

    // Binds every value in order; SQLITE_OK or the result of the bind that failed. The values
    // stay where they are until the statement is reset, so SQLite need not copy them.
    int bindTo(sqlite3_stmt* statement) const;

private:
    struct Slot {
        Bound::Kind kind;
        std::uint32_t offset; // of a text or blob in m_buffer
        std::uint32_t size;
        qint64 number;
    };
    std::vector<Slot> m_slots;
    std::string m_buffer;
};

// A statement of the record path, on SQLite's own interface over the connection Qt SQL opened,
// prepared on its first use and kept: a run makes thousands of records, and Qt SQL names every
// value it binds by formatting its position and looking that up in a hash, which cost a record
// more than SQLite's own work on it.
class Statement {
public:
    explicit Statement(QString text) : m_sql(text.toUtf8()) {}
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Runs the statement once with values bound in order: SQLITE_DONE, or the result code of
    // the call that failed (prepare, bind or step). The statement is reset afterwards.
    int run(sqlite3* db, const BoundValues& values);

private:
    const QByteArray m_sql;
    sqlite3_stmt* m_statement = nullptr;
};

// Runs the statements of the record path on a thread of its own, one after the other in the
// order they were given, so that SQLite's work on them leaves the command's thread. It works
// on the connection's handle, which the command's thread touches only once drain() has
// returned: nothing is queued then and the writer waits until the next push().
//
// A record must reach the file soon after its file is whole on disk, whatever the command's
// thread is busy with: a batch the command's thread opened (BEGIN) is committed by the writer
// itself, and opened again, once its oldest record waited commitAfter, at the end of a record.
// The file still holds only whole records, and the command's own COMMIT or ROLLBACK then ends
// what was written since.
class RecordWriter {
public:
    struct Failure {
        int code = 0;
        QString words;
    };
    // Whether a statement completes a record, after which the batch may be committed.
    enum class Mark { EndsRecord, RecordGoesOn };
    using Clock = std::chrono::steady_clock;

    // commitAfter zero: only the command's thread commits.
    RecordWriter(sqlite3* db, Statement& begin, Statement& commit, Statement& rollback,
                 Clock::duration commitAfter);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Queues a statement. The writer is woken for them a few dozen at a time, when the oldest
    // has waited commitAfter, or by drain(): waking it for each would cost both threads more
    // than the statement itself.
    void push(Statement& statement, BoundValues values, Mark mark = Mark::EndsRecord);
    // Whether a statement failed since the last drain (what follows it is not run).
    bool failed() const { return m_failed.load(std::memory_order_acquire); }
    // Waits until everything pushed has run or been passed over, and leaves the handle to the
    // calling thread until its next push; the failure since the last drain, if there was one.
    std::optional<Failure> drain();

private:
    struct Job {
        Statement* statement;
        BoundValues values;
        Mark mark;
        Clock::time_point queued;
    };

    // When the writer must look again without being woken: when the oldest queued statement,
    // or the oldest record written since the last commit, is due. Under the mutex.
    Clock::time_point due() const;

    // Runs one statement and keeps track of the transaction it opens or ends.
    int run(Statement& statement, const BoundValues& values, Mark mark,
            Clock::time_point queued);

    std::optional<Failure> failure(int result) const;

    void work();

    static constexpr std::size_t kWakeAt = 64;

    sqlite3* const m_db;
    Statement& m_begin;
    Statement& m_commit;
    Statement& m_rollback;
    const Clock::duration m_commitAfter;
    // The writer's own, while it runs statements.
    bool m_inBatch = false;
    bool m_atRecordEnd = true;
    std::optional<Clock::time_point> m_uncommittedSince; // of the oldest record not committed
    // Shared, under the mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<Job> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    bool m_drainWanted = false;
    bool m_lent = true; // the command's thread holds the handle until it pushes
    std::optional<Failure> m_failure;
    std::atomic<bool> m_failed{false};
    std::thread m_thread; // last: it starts once the rest is there
};

} // namespace sm::manifest
