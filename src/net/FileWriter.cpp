#include "net/FileWriter.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace sm::net::detail {

namespace {

// Bytes queued for the disk before write() waits, and the level at which it goes on.
constexpr qint64 kQueueHigh = 8 * 1024 * 1024;
constexpr qint64 kQueueLow = 4 * 1024 * 1024;
// Bytes of a file that may wait for the writer before it is woken for them.
constexpr qint64 kWakeForBytes = 256 * 1024;

QString Failure(const QString& target, const QString& reason)
{
    return QStringLiteral("cannot write %1: %2").arg(target, reason);
}

} // namespace

struct FileWriter::Job {
    QString target;
    std::unique_ptr<PartFile> part; // used on the writer's thread only
    std::atomic<bool> failed{false};
    QString error;                  // set on the writer's thread before failed
    bool placed = false;            // took the target's name with IfNew (writer's thread)
    PartFile::Identity identity;
};

struct FileWriter::Impl {
    std::mutex mutex;
    std::condition_variable work;     // something to do, or stopping
    std::condition_variable drained;  // the queue went below kQueueLow
    std::deque<std::function<void()>> tasks;
    qint64 queuedBytes = 0;
    qint64 unwokenBytes = 0; // queued since the writer was last woken
    bool stopping = false;
    std::thread thread;
    // Receives the answers of finish() on the thread that made the writer.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    // Answers made but not yet run there; one delivery runs all that are in by then.
    std::vector<std::function<void()>> answers;
    bool deliveryPosted = false;

    // How soon the writer must see a task.
    enum class Wake {
        Now,   // someone waits for it, or it ends a file
        Later, // it begins or fills a file: the task that ends it wakes the writer, so a small
               // file costs one wake-up of the writer and not three
    };

    void post(std::function<void()> task, Wake wake, qint64 bytes = 0)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (bytes > 0) {
            if (queuedBytes > kQueueHigh) {
                work.notify_one();
                drained.wait(lock, [this] { return queuedBytes < kQueueLow; });
            }
            queuedBytes += bytes;
            unwokenBytes += bytes;
        }
        tasks.push_back(std::move(task));
        // A large body is written while it arrives.
        if (wake == Wake::Now || unwokenBytes >= kWakeForBytes) {
            unwokenBytes = 0;
            work.notify_one();
        }
    }

    // Queues an answer for the thread that made the writer (called on the writer's thread).
    void answer(std::function<void()> done)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(std::move(done));
        if (deliveryPosted)
            return;
        deliveryPosted = true;
        QMetaObject::invokeMethod(context.get(), [this] { deliver(); }, Qt::QueuedConnection);
    }

    void deliver()
    {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> lock(mutex);
            due.swap(answers);
            deliveryPosted = false;
        }
        // An answer may end the writer's owner, and the writer with it; the rest are dropped
        // then, as queued calls to a deleted receiver would be.
        const QPointer<QObject> alive(context.get());
        for (auto& done : due) {
            if (!alive)
                return;
            done();
        }
    }

    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                work.wait(lock, [this] { return stopping || !tasks.empty(); });
                if (tasks.empty())
                    return; // stopping, and everything done
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }

    void written(qint64 bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        queuedBytes -= bytes;
        if (queuedBytes < kQueueLow)
            drained.notify_all();
    }

    // Waits for a task's result on the calling thread.
    template <typename Result>
    Result await(std::function<Result()> task)
    {
        std::mutex done;
        std::condition_variable ready;
        bool finished = false;
        Result result;
        post(
            [&] {
                Result r = task();
                std::lock_guard<std::mutex> lock(done);
                result = std::move(r);
                finished = true;
                ready.notify_one();
            },
            Wake::Now);
        std::unique_lock<std::mutex> lock(done);
        ready.wait(lock, [&] { return finished; });
        return result;
    }
};

namespace {

void Fail(FileWriter::Job& job, const QString& reason)
{
    if (job.failed)
        return;
    job.error = Failure(job.target, reason);
    job.failed = true;
}

// The part file's own failure, told of the target with the system's words alone: "cannot
// write TARGET: No space left on device" (its error string would name "the file" again).
void Fail(FileWriter::Job& job, const PartFile& part)
{
    Fail(job, part.reason().isEmpty() ? part.errorString() : part.reason());
}

// Gives a part file that has all its bytes its target's name. With Existing::Keep a name that
// is taken already is no failure: the part file stays for a later commit.
FileWriter::Outcome Place(FileWriter::Job& job, PartFile::Existing existing)
{
    FileWriter::Outcome outcome;
    if (!job.failed && job.part) {
        if (job.part->commit(&job.identity, existing)) {
            outcome.committed = true;
            outcome.identity = job.identity;
            job.part.reset();
        } else if (!job.part->errorString().isEmpty()) {
            Fail(job, *job.part);
        }
    }
    outcome.ok = !job.failed;
    outcome.error = job.error;
    return outcome;
}

} // namespace

FileWriter::FileWriter() : d(std::make_unique<Impl>())
{
    d->thread = std::thread([this] { d->run(); });
}

FileWriter::~FileWriter()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
        d->work.notify_one();
    }
    d->thread.join();
}

FileWriter::Handle FileWriter::open(const QString& target, bool folderMayComeLater)
{
    auto job = std::make_shared<Job>();
    job->target = target;
    d->post(
        [job, folderMayComeLater] {
            job->part = std::make_unique<PartFile>(job->target);
            if (!job->part->open(folderMayComeLater))
                Fail(*job, *job->part);
        },
        Impl::Wake::Later);
    return job;
}

bool FileWriter::write(const Handle& job, const char* data, qint64 size)
{
    if (job->failed)
        return false;
    QByteArray bytes(data, size);
    d->post(
        [this, job, bytes] {
            if (!job->failed && job->part && !job->part->write(bytes.constData(), bytes.size()))
                Fail(*job, *job->part);
            d->written(bytes.size());
        },
        Impl::Wake::Later, size);
    return true;
}

void FileWriter::finish(const Handle& job, Placing placing,
                        std::function<void(const Outcome&)> done)
{
    Impl* impl = d.get();
    const auto place = [impl, job, placing, done = std::move(done)] {
        Outcome outcome;
        if (placing == Placing::Drop) {
            job->part.reset();
            outcome.ok = !job->failed;
            outcome.error = job->error;
        } else {
            outcome = Place(*job, placing == Placing::Always ? PartFile::Existing::Replace
                                                             : PartFile::Existing::Keep);
            job->placed = outcome.committed && placing == Placing::IfNew;
        }
        impl->answer([done, outcome] { done(outcome); });
    };
    d->post(place, Impl::Wake::Now);
}

FileWriter::Outcome FileWriter::commit(const Handle& job)
{
    return d->await<Outcome>([job] {
        Outcome outcome = Place(*job, PartFile::Existing::Replace);
        if (!outcome.committed && !job->failed) {
            if (job->part)
                Fail(*job, *job->part);
            else
                Fail(*job, QStringLiteral("no part file"));
            outcome.ok = false;
            outcome.error = job->error;
        }
        return outcome;
    });
}

void FileWriter::discard(const Handle& job)
{
    d->await<bool>([job] {
        job->part.reset(); // an unplaced part file goes with it
        if (job->placed) {
            // Taken back: the name is removed only while it still is this very file.
            PartFile::Identity now;
            if (PartFile::IdentityOf(job->target, now) && now == job->identity)
                ::unlink(QFile::encodeName(job->target).constData());
            job->placed = false;
        }
        return true;
    });
}

} // namespace sm::net::detail
