#pragma once
// Part files made, filled and put in place on a thread of their own, so that the thread that
// drives the transfers spends no time in the file system. Every call returns at once, except
// commit(), which waits for its answer, and write(), which waits while the disk is far behind;
// the answer of finish() comes back as a callback run on the writer's owner's event loop, the
// answers that are in by then together, in the order the files were finished. The writer is
// woken for a file when it is finished or when a quarter of a megabyte of it waits, so a file
// that cannot be made may only be known to fail then. open() and write() may be called from
// any thread (the session's fetch thread calls them as bodies arrive); the other calls come
// from the thread that made the writer, where the answers of finish() run. Internal to src/net.
#include "runtime/PartFile.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace sm::net::detail {

class FileWriter {
public:
    FileWriter();
    ~FileWriter(); // does what is queued, drops part files not put in place, and ends the thread
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    struct Job; // one part file, shared by the two threads
    using Handle = std::shared_ptr<Job>;

    struct Outcome {
        bool ok = false;        // every byte is in the part file (or, committed, in place)
        bool committed = false; // the file has its target's name
        PartFile::Identity identity; // of the file, once committed
        QString error;          // what failed, naming the file
    };

    // A part file beside target (with folderMayComeLater, in the nearest folder above it that
    // exists, when its own does not exist yet).
    Handle open(const QString& target, bool folderMayComeLater);
    // Queues bytes for the part file. False once anything of it failed: its transfer can stop.
    bool write(const Handle& job, const char* data, qint64 size);

    enum class Placing {
        Drop,        // the transfer failed: the part file goes now, as discard() would
        IfNew,       // takes the target's name when no file has it yet (and its folder exists)
        Always,      // takes the target's place, replacing a file there
    };
    // All bytes are in. done runs on this thread with how it went.
    void finish(const Handle& job, Placing placing, std::function<void(const Outcome&)> done);
    // Puts a finished part file in its target's place now, replacing a file there; waits.
    Outcome commit(const Handle& job);
    // Drops the job's part file; a file that took its name with IfNew is removed again. Waits,
    // so that nothing of the job is on disk when it returns.
    void discard(const Handle& job);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace sm::net::detail
