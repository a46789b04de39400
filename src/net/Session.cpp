#include "net/Session.h"

#include "net/FetchOutcomes.h"
#include "net/FileWriter.h"
#include "net/Transfers.h"
#include "runtime/AsciiText.h"
#include "runtime/Error.h"
#include "runtime/PartFile.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <list>
#include <optional>
#include <utility>
#include <vector>


namespace sm::net {

namespace {

// Header values are read as into a buffer of 260 UTF-16 units with its terminating NUL: a
// value of 260 characters or more does not fit and counts as not read.
constexpr int kHeaderLimit = 260;
constexpr int kMaxRedirects = 20;
// Page bodies kept for a later DownloadToStream of the same url (the download after the crawl).
constexpr qint64 kBodyMemoryBudget = 16 * 1024 * 1024;

bool IsFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What is asked for url: without its fragment and without user information.
Url RequestUrl(const Url& url)
{
    return url.withoutFragment().withoutUserInfo();
}

// The http or https URL a redirect's Location names, as it is asked for; none for anything else.
std::optional<Url> WebUrl(const QByteArray& location)
{
    const std::optional<Url> url = Url::parse(QString::fromUtf8(location));
    if (!url || !url->isHttp())
        return std::nullopt;
    return RequestUrl(*url);
}

// What the request line asks for: url's text with its escapes in upper case, so that "%e6"
// and "%E6" ask the server for one resource.
QByteArray RequestText(const Url& url)
{
    QByteArray text = url.text().toUtf8();
    for (qsizetype i = 0; i + 2 < text.size(); ++i) {
        if (text.at(i) != '%' || HexValue(text.at(i + 1)) < 0 || HexValue(text.at(i + 2)) < 0)
            continue;
        text[i + 1] = AsciiUpper(text.at(i + 1));
        text[i + 2] = AsciiUpper(text.at(i + 2));
        i += 2;
    }
    return text;
}

QString HostKey(const Url& url)
{
    return url.scheme() + QStringLiteral("://") + url.host() + u':' + QString::number(url.port());
}

// The tighter of two size limits, where 0 means none.
qint64 Tighter(qint64 a, qint64 b)
{
    return a <= 0 ? b : b <= 0 ? a : std::min(a, b);
}

} // namespace

// ---------------------------------------------------------------------------------------------

struct Session::Impl {
    // One fetch: asked for ahead or by a blocking call, with the hops its redirects take.
    struct Entry {
        explicit Entry(const Url& asked)
            : url(asked), key(asked.text()), hop(RequestUrl(asked)), hostKey(HostKey(hop))
        {
        }
        enum class Kind { Body, File, Probe } kind = Kind::Body;
        Url url;     // as asked
        QString key; // its text: what the run's memory and the queue know it by
        Accept accept = Accept::Html;
        QString fileName;
        FileUse use = FileUse::Kept;
        Conditions conditions;
        // Started: on the network, or a file the file writer has yet to say how it went.
        // Waiting: its last try failed in a way worth another, which starts after a pause.
        enum class State { Queued, Started, Waiting, Done } state = State::Queued;
        int failedTries = 0;
        qint64 triesAgainAtMs = 0; // Waiting: when its next try is due (on sinceStart)
        quint64 id = 0; // tells the file writer's answer which entry it is for
        // A blocking call waits for it (else it was asked for ahead); read on the fetch thread
        // when the head comes.
        std::atomic<bool> wanted{false};
        Url hop; // the URL being asked now
        QString hostKey; // of hop
        int host = -1;   // hostKey's number (Impl::hostNumber)
        std::list<std::unique_ptr<Entry>>::iterator self; // its place in Impl::entries
        int hops = 0;
        QElapsedTimer clock; // since its first hop started: its total time counts from there
        bool redirecting = false;
        bool notModified = false; // answered 304 to its conditions
        std::unique_ptr<detail::Transfer> transfer;
        QByteArray body;
        detail::FileWriter::Handle file; // the part file of a file fetch
        bool placed = false;             // the file has its target's name already
        bool told = false;               // placed ahead, and the observer heard of it then
        PartFile::Identity identity;     // of the placed file
        FetchStatus ending = FetchStatus::Ok; // how its transfer ended, for the writer's answer
        QByteArray location; // for a probe
        FetchResult result;
        QEventLoop* waiter = nullptr;
    };

    // The file a url last arrived in during the run, as it was left.
    struct Arrival {
        QString url; // its text
        PartFile::Identity file;
    };

    SessionSettings settings;
    detail::FileWriter writer; // goes after the entries, whose jobs it may still hold
    detail::Multi multi;
    std::atomic<const CancelToken*> cancelToken{nullptr}; // read on the fetch thread too
    Observer observer;
    std::exception_ptr observerFailure; // thrown by the observer of a file placed ahead
    std::list<std::unique_ptr<Entry>> entries; // in the order asked for
    // The same entries by their key and by their id: a long queue of files asked for ahead
    // is not walked for every fetch asked for and every answer of the file writer.
    QMultiHash<QString, Entry*> entriesByKey;
    QHash<quint64, Entry*> entriesById;
    quint64 nextId = 0;
    // Hosts numbered as they are first met; an entry's number indexes runningPerHost, so that
    // the queue's pass tells a full host without hashing its name for every entry it passes.
    QHash<QString, int> hostNumbers;
    std::vector<int> runningPerHost;
    bool pumping = false;
    QElapsedTimer sinceStart;
    qint64 lastEndMs = -1; // when the last transfer ended: a polite run waits from there
    QTimer waitTimer;
    QTimer retryTimer; // while fetches wait for their next try: starts those that are due
    QObject context;
    // Transfers that ended: freed outside their own callbacks.
    std::vector<std::unique_ptr<detail::Transfer>> ended;
    Counts counts; // bytesReceived is brought up to date from bytesTaken when asked for
    // Body bytes taken in the run, and whether a body would have gone past the quota: the
    // fetch thread counts the bodies as they arrive.
    std::atomic<qint64> bytesTaken{0};
    std::atomic<bool> quotaCrossed{false};

    QHash<QString, Arrival> arrivals; // by file name
    QHash<QString, FetchResult> failures; // by MemoryKey
    struct Body {
        QByteArray bytes;
        FetchResult result;
    };
    QHash<QString, Body> bodies;          // page bodies by url text
    CopyMemory* copyMemory = nullptr;
    Session::Arrival onArrival; // the owner's look at a body fetched ahead
    std::deque<QString> bodyOrder;
    qint64 bodyBytes = 0;
    QHash<QString, Url> probes; // answers by url text

    explicit Impl(const SessionSettings& s) : settings(s), multi(s)
    {
        sinceStart.start();
        waitTimer.setSingleShot(true);
        // A short beat rather than one timer a fetch, so that a cancel does not wait for the
        // end of a long pause.
        retryTimer.setInterval(50);
        QObject::connect(&retryTimer, &QTimer::timeout, &context, [this] { startDueTries(); });
        QObject::connect(&waitTimer, &QTimer::timeout, &context, [this] { pump(); });
        multi.setCancelCheck([this] { return cancelled(); });
    }

    ~Impl()
    {
        abortAll();
    }

    bool cancelled() const
    {
        const CancelToken* token = cancelToken.load(std::memory_order_relaxed);
        return token && token->cancelled();
    }

    // Once a body crossed the quota, the quota is used up, however much room its last bytes
    // left: nothing more is taken in this run, so that what follows does not depend on how the
    // bytes happened to arrive.
    bool quotaUsedUp() const
    {
        return settings.quotaBytes > 0
            && (quotaCrossed || bytesTaken.load() >= settings.quotaBytes);
    }

    // Counts size more body bytes, unless they would go past the quota: then the quota is
    // crossed and false. Safe on any thread.
    bool takeBytes(qint64 size)
    {
        if (settings.quotaBytes <= 0) {
            bytesTaken += size;
            return true;
        }
        qint64 taken = bytesTaken.load();
        do {
            if (quotaCrossed || taken + size > settings.quotaBytes) {
                quotaCrossed = true;
                return false;
            }
        } while (!bytesTaken.compare_exchange_weak(taken, taken + size));
        return true;
    }

    // Below, url is a URL's text (Url::text()) where it is a QString.
    static QString MemoryKey(const QString& url, Accept accept)
    {
        return url + (accept == Accept::Html ? QStringLiteral("\nhtml") : QStringLiteral("\nfile"));
    }

    // --- the run's memory ------------------------------------------------------------------

    // url arrived in fileName just now, which is the file identity tells (or, without it, the
    // file there now).
    void rememberArrival(const QString& url, const QString& fileName,
                         const PartFile::Identity* identity = nullptr)
    {
        Arrival arrival;
        arrival.url = url;
        if (identity)
            arrival.file = *identity;
        if (identity || PartFile::IdentityOf(fileName, arrival.file))
            arrivals.insert(fileName, arrival);
        else
            arrivals.remove(fileName);
    }

    // True when url was the last to arrive in fileName and the file is as it left it.
    bool holds(const QString& url, const QString& fileName) const
    {
        const auto it = arrivals.constFind(fileName);
        if (it == arrivals.constEnd() || it->url != url)
            return false;
        PartFile::Identity now;
        return PartFile::IdentityOf(fileName, now) && now == it->file;
    }

    std::optional<FetchResult> rememberedFailure(const QString& url, Accept accept) const
    {
        const auto it = failures.constFind(MemoryKey(url, accept));
        if (it == failures.constEnd())
            return std::nullopt;
        FetchResult result = *it;
        result.fromMemory = true;
        return result;
    }

    void rememberBody(const QString& url, const QByteArray& body, const FetchResult& result)
    {
        if (body.size() > kBodyMemoryBudget / 4 || bodies.contains(url))
            return;
        // Kept at its size: a body grown by appends holds up to twice that, and the memory
        // holds hundreds of them.
        QByteArray kept = body;
        kept.squeeze();
        bodies.insert(url, {kept, result});
        bodyOrder.push_back(url);
        bodyBytes += kept.size();
        while (bodyBytes > kBodyMemoryBudget && !bodyOrder.empty()) {
            bodyBytes -= bodies.take(bodyOrder.front()).bytes.size();
            bodyOrder.pop_front();
        }
    }

    // What the copy's memory says of url (fileName empty: a page body): the conditions to ask
    // it with, empty when nothing of it is held; nothing when the local copy is current and it
    // is not asked for at all.
    std::optional<Conditions> conditionsFromMemory(const Url& url, const QString& fileName)
    {
        const std::optional<CopyMemory::Held> held =
            copyMemory ? copyMemory->held(url, fileName) : std::nullopt;
        if (!held)
            return Conditions();
        if (held->current)
            return std::nullopt;
        return held->conditions;
    }

    void notify(const Url& url, const QString& fileName, const FetchResult& result)
    {
        if (result.ok() && result.fromMemory)
            ++counts.fromMemory;
        else if (result.kind() != FetchKind::Success)
            ++counts.failed;
        if (observer)
            observer(url, fileName, result);
    }

    // --- the queue ---------------------------------------------------------------------------

    // The entry asked for with these very conditions.
    Entry* find(Entry::Kind kind, const QString& url, Accept accept, const QString& fileName,
                const Conditions& conditions = {})
    {
        // The first asked for, as a walk of the queue would find it.
        Entry* found = nullptr;
        for (auto it = entriesByKey.constFind(url); it != entriesByKey.constEnd() && it.key() == url;
             ++it) {
            Entry* e = it.value();
            if (e->kind == kind && e->accept == accept
                && (kind != Entry::Kind::File || e->fileName == fileName)
                && e->conditions.etag == conditions.etag
                && e->conditions.lastModified == conditions.lastModified
                && (!found || e->id < found->id))
                found = e;
        }
        return found;
    }

    // A new entry for url, an http(s) URL.
    Entry& add(Entry::Kind kind, const Url& url, Accept accept, const QString& fileName,
               const Conditions& conditions)
    {
        auto entry = std::make_unique<Entry>(url);
        entry->kind = kind;
        entry->accept = accept;
        entry->fileName = fileName;
        entry->conditions = conditions;
        entry->id = ++nextId;
        entry->host = hostNumber(entry->hostKey);
        Entry& added = *entry;
        entries.push_back(std::move(entry));
        added.self = std::prev(entries.end());
        entriesByKey.insert(added.key, &added);
        entriesById.insert(added.id, &added);
        return added;
    }

    int hostNumber(const QString& hostKey)
    {
        const auto it = hostNumbers.constFind(hostKey);
        if (it != hostNumbers.constEnd())
            return *it;
        const int number = int(runningPerHost.size());
        hostNumbers.insert(hostKey, number);
        runningPerHost.push_back(0);
        return number;
    }

    // Drops an entry; what was fetched for it and not taken goes, but a file placed ahead,
    // whole under its name and told to the observer, stays.
    void erase(Entry& e)
    {
        if (e.transfer && e.transfer->running())
            multi.abort(*e.transfer, FetchStatus::Cancelled);
        if (e.file)
            writer.discard(e.file);
        entriesByKey.remove(e.key, &e);
        entriesById.remove(e.id);
        entries.erase(e.self);
    }

    // Starts what the limits allow: the fetches someone waits for first, then those asked for
    // ahead, each in the order asked for.
    void pump()
    {
        if (pumping)
            return;
        pumping = true;
        const detail::Multi::Batch batch(multi); // one wake-up of the fetch thread for all
        const bool cancel = cancelled();
        const int perHost = std::max(1, settings.connectionsPerHost);
        // While every host known is full, no queued entry can start: the pass stops there
        // instead of walking a long queue of fetches asked for ahead. Ending entries for a
        // cancel or a quota needs the whole pass.
        int fullHosts = int(std::count_if(runningPerHost.begin(), runningPerHost.end(),
                                          [perHost](int running) { return running >= perHost; }));
        const auto allFull = [&] {
            return !runningPerHost.empty() && fullHosts == int(runningPerHost.size()) && !cancel
                && !quotaUsedUp();
        };
        for (const bool wantedPass : {true, false}) {
            for (const auto& ptr : entries) {
                if (allFull())
                    break;
                Entry& e = *ptr;
                if (e.state != Entry::State::Queued || e.wanted != wantedPass)
                    continue;
                if (cancel) {
                    end(e, FetchStatus::Cancelled);
                    continue;
                }
                if (quotaUsedUp() && e.kind != Entry::Kind::Probe) {
                    end(e, FetchStatus::QuotaExceeded);
                    continue;
                }
                if (settings.waitMs > 0) {
                    // A polite run: one request at a time, a pause between them.
                    if (multi.running() > 0)
                        break;
                    // One more for the part of a millisecond the clock cuts off (see
                    // tryAgainLater()).
                    const qint64 due = lastEndMs < 0 ? 0 : lastEndMs + 1 + settings.waitMs;
                    const qint64 now = sinceStart.elapsed();
                    if (now < due) {
                        waitTimer.start(int(due - now));
                        break;
                    }
                }
                int& running = runningPerHost[size_t(e.host)];
                if (running >= perHost)
                    continue;
                if (++running == perHost)
                    ++fullHosts;
                e.state = Entry::State::Started;
                if (!e.clock.isValid()) // a hop queued after a redirect keeps its fetch's
                    e.clock.start();
                startHop(e);
                if (settings.waitMs > 0)
                    break;
            }
        }
        pumping = false;
    }

    // The entry's transfer ended: its place at its host is free, and a polite run's pause
    // starts now.
    void leaveHost(Entry& e)
    {
        --runningPerHost[size_t(e.host)];
        lastEndMs = sinceStart.elapsed();
    }

    void startHop(Entry& e)
    {
        e.redirecting = false;
        e.notModified = false;
        detail::Transfer::Request request;
        request.url = RequestText(e.hop);
        request.conditions = e.conditions;
        request.fetchClock = e.clock;
        if (e.kind == Entry::Kind::File)
            request.maxBytes = e.use == FileUse::ReadWhole
                ? Tighter(settings.maxFileBytes, settings.maxBodyBytes)
                : settings.maxFileBytes;
        else if (e.kind == Entry::Kind::Body)
            request.maxBytes = settings.maxBodyBytes;
        if (e.transfer)
            ended.push_back(std::move(e.transfer));
        e.transfer = std::make_unique<detail::Transfer>(request);
        e.transfer->onHead = [this, &e](const detail::ResponseHead& head) { return onHead(e, head); };
        e.transfer->onData = [this, &e](const char* data, qint64 size) {
            return onData(e, data, size);
        };
        e.transfer->onEnd = [this, &e](detail::Transfer& t) { onEnd(e, t); };
        multi.start(*e.transfer);
    }

    // onHead and onData run on the fetch thread while the entry's transfer runs: they touch
    // the entry's fields that nothing on the session's thread reads before onEnd (its result,
    // body, part file and the hop's flags), the fields fixed when it was asked for, the byte
    // count through takeBytes() and the file writer, whose open() and write() may be called
    // from any thread.
    std::optional<FetchStatus> onHead(Entry& e, const detail::ResponseHead& head)
    {
        if (e.kind == Entry::Kind::Probe) {
            e.location = head.value("Location");
            return FetchStatus::Ok; // the body is never needed
        }
        FetchResult& r = e.result;
        r.httpStatus = head.status;
        if (IsFollowedRedirect(head.status)) {
            e.redirecting = true; // its body is read and dropped, the connection stays
            return std::nullopt;
        }
        if (head.status == 304 && !e.conditions.isEmpty()) {
            // A 304 has no body: the transfer ends by itself and its connection stays for the
            // next request.
            e.notModified = true;
            return std::nullopt;
        }
        if (head.status < 200 || head.status > 299) {
            r.detail = QString::fromLatin1(head.reason);
            return FetchStatus::HttpError;
        }
        bool present = false;
        const QString type = QString::fromUtf8(head.value("Content-Type", &present));
        r.contentType = type;
        if (!present || type.size() >= kHeaderLimit) {
            r.detail = type.left(40);
            return FetchStatus::Refused;
        }
        const bool html = type.left(9) == QLatin1String("text/html");
        if (html != (e.accept == Accept::Html)) {
            r.detail = type;
            return FetchStatus::Refused;
        }
        r.etag = head.value("ETag");
        r.lastModified = head.value("Last-Modified");
        // A file asked for ahead may arrive before the walk made its folder.
        if (e.kind == Entry::Kind::File)
            e.file = writer.open(e.fileName, /*folderMayComeLater=*/!e.wanted);
        return std::nullopt;
    }

    FetchStatus onData(Entry& e, const char* data, qint64 size)
    {
        if (e.redirecting || e.notModified)
            return FetchStatus::Ok;
        if (!takeBytes(size))
            return FetchStatus::QuotaExceeded;
        if (e.kind == Entry::Kind::File) {
            if (!e.file)
                return FetchStatus::BadResponse; // a body no accepted head announced
            if (!writer.write(e.file, data, size))
                return FetchStatus::WriteFailed; // the file writer says why when it finishes
        } else {
            e.body.append(data, size);
        }
        return FetchStatus::Ok;
    }

    void onEnd(Entry& e, detail::Transfer& t)
    {
        FetchStatus status = t.status();
        if (status == FetchStatus::Ok && e.redirecting) {
            const std::optional<Url> next = WebUrl(t.redirectUrl());
            if (t.redirectUrl().isEmpty() || !next) {
                e.result.detail = QString::fromUtf8(t.redirectUrl());
                status = FetchStatus::BadRedirect;
            } else if (++e.hops > kMaxRedirects) {
                status = FetchStatus::TooManyRedirects;
            } else if (cancelled()) {
                status = FetchStatus::Cancelled;
            } else {
                e.hop = *next;
                const QString hostKey = HostKey(*next);
                if (hostKey == e.hostKey) {
                    startHop(e); // the same fetch goes on, in the place it holds
                    return;
                }
                // Off to another host: its place here is given up, and it waits for one there
                // in the queue, in the order it was asked for.
                leaveHost(e);
                e.hostKey = hostKey;
                e.host = hostNumber(hostKey);
                e.state = Entry::State::Queued;
                ended.push_back(std::move(e.transfer));
                pump();
                return;
            }
        }
        if (status == FetchStatus::Ok && e.notModified)
            status = FetchStatus::NotModified;
        if (status == FetchStatus::Ok && e.kind == Entry::Kind::File && !e.file) {
            // A file whose head was never taken has no part file to place: it fails as a page
            // without a response does, rather than being placed from nothing.
            status = FetchStatus::BadResponse;
            if (e.result.detail.isEmpty())
                e.result.detail = QStringLiteral("no response head");
        }
        if (worthAnotherTry(e, status)) {
            tryAgainLater(e);
            return;
        }
        if (status != FetchStatus::Ok && e.result.detail.isEmpty())
            e.result.detail = t.detail();
        e.result.bytes = t.received();
        leaveHost(e);
        ended.push_back(std::move(e.transfer));
        if (e.file) {
            // The file writer has the last word on a file: it is placed (a file waited for
            // takes its target's place; one fetched ahead only a name nobody has yet) or not.
            // A failed one's part file goes there, with no second trip to wait for in end().
            e.ending = status;
            const auto placing = status != FetchStatus::Ok ? detail::FileWriter::Placing::Drop
                : e.wanted                                 ? detail::FileWriter::Placing::Always
                                                           : detail::FileWriter::Placing::IfNew;
            const quint64 id = e.id;
            writer.finish(e.file, placing, [this, id](const detail::FileWriter::Outcome& o) {
                finished(id, o);
            });
        } else {
            end(e, status);
        }
        pump();
    }

    // A failure that may pass (a time-out, a connection that failed, a server error), while
    // the fetch has tries left.
    bool worthAnotherTry(const Entry& e, FetchStatus status) const
    {
        if (e.kind == Entry::Kind::Probe || e.failedTries + 1 >= settings.tries || cancelled())
            return false;
        return IsWorthAnotherTry(status, e.result.httpStatus);
    }

    // The entry's transfer failed and it is tried again after a pause that grows with each
    // failed try; what the failed try received is dropped.
    void tryAgainLater(Entry& e)
    {
        ++e.failedTries;
        leaveHost(e);
        ended.push_back(std::move(e.transfer));
        if (e.file) {
            writer.discard(e.file);
            e.file.reset();
        }
        e.body = QByteArray();
        e.result = FetchResult();
        e.clock.invalidate(); // the next try has the whole time limit again
        e.state = Entry::State::Waiting;
        constexpr int kLongestPauseMs = 10000;
        const int pause = std::min(kLongestPauseMs, settings.retryPauseMs * e.failedTries);
        // The clock counts whole milliseconds, the part of one gone already cut off: one more
        // makes the pause no shorter than asked.
        e.triesAgainAtMs = sinceStart.elapsed() + 1 + std::max(0, pause);
        if (!retryTimer.isActive())
            retryTimer.start();
        pump();
    }

    // The fetches whose pause is over, or every waiting one once the command is cancelled (it
    // then ends as Cancelled), go back into the queue.
    void startDueTries()
    {
        const qint64 now = sinceStart.elapsed();
        const bool cancel = cancelled();
        bool waiting = false;
        for (const auto& entry : entries) {
            if (entry->state != Entry::State::Waiting)
                continue;
            if (cancel || now >= entry->triesAgainAtMs)
                entry->state = Entry::State::Queued;
            else
                waiting = true;
        }
        if (!waiting)
            retryTimer.stop();
        pump();
    }

    void finished(quint64 id, const detail::FileWriter::Outcome& outcome)
    {
        Entry* const found = entriesById.value(id);
        if (!found)
            return; // dropped meanwhile: erase() discarded its file, placed or not
        Entry& e = *found;
        FetchStatus status = e.ending;
        if (!outcome.ok && (status == FetchStatus::Ok || status == FetchStatus::WriteFailed)) {
            status = FetchStatus::WriteFailed;
            e.result.detail = outcome.error;
        }
        e.placed = outcome.committed;
        e.identity = outcome.identity;
        // The file writer dropped a failed one already; one placed ahead is whole under its
        // name and stays there, taken or not.
        if (e.ending != FetchStatus::Ok || e.placed)
            e.file.reset();
        end(e, status);
        if (e.placed && status == FetchStatus::Ok)
            arrivedAhead(e);
        pump();
    }

    // A file fetched ahead is whole under its own name: its owner hears of it now, not only
    // when it is taken, so that a run cut short before then still knows the file is there.
    // What the observer throws (the first of it) is told by the next blocking call: it cannot
    // go through the event loop that delivered the file. The observer still hears of every
    // file after that, each being on disk.
    void arrivedAhead(Entry& e)
    {
        if (!observer)
            return;
        e.told = true;
        try {
            observer(e.url, e.fileName, e.result);
        } catch (...) {
            if (!observerFailure)
                observerFailure = std::current_exception();
        }
    }

    void rethrowObserverFailure()
    {
        if (observerFailure)
            std::rethrow_exception(std::exchange(observerFailure, nullptr));
    }

    // The entry has its answer.
    void end(Entry& e, FetchStatus status)
    {
        e.result.status = status;
        // Where the answer came from, when a redirect moved it.
        if (e.hops > 0)
            e.result.finalUrl = e.hop;
        else
            e.result.finalUrl.reset();
        if (status != FetchStatus::Ok) {
            e.body = QByteArray();
            if (e.file) // a part file that is not complete goes at once
                writer.discard(e.file);
            e.file.reset();
            e.placed = false;
        }
        if (IsRemembered(status) && e.kind != Entry::Kind::Probe)
            failures.insert(MemoryKey(e.key, e.accept), e.result);
        e.state = Entry::State::Done;
        if (e.waiter)
            e.waiter->quit();
        else if (onArrival && e.kind == Entry::Kind::Body && status == FetchStatus::Ok)
            onArrival(e.url, e.result.finalUrl, e.body);
    }

    // Waits until the entry has its answer; others go on meanwhile.
    void wait(Entry& e)
    {
        e.wanted = true;
        pump();
        while (e.state != Entry::State::Done) {
            QEventLoop loop;
            e.waiter = &loop;
            loop.exec();
            e.waiter = nullptr;
        }
        ended.clear();
    }

    // Drops every entry as erase() does: no part file stays on disk.
    void abortAll()
    {
        const bool wasPumping = pumping;
        pumping = true; // nothing new starts while everything goes
        while (!entries.empty())
            erase(*entries.front());
        pumping = wasPumping;
        ended.clear();
    }
};

Session::Session(const SessionSettings& settings) : d(std::make_unique<Impl>(settings)) {}

Session::~Session() = default;

const SessionSettings& Session::settings() const
{
    return d->settings;
}

void Session::setCancelToken(const CancelToken* token)
{
    d->cancelToken = token;
}

void Session::setCopyMemory(CopyMemory* memory)
{
    d->copyMemory = memory;
}

void Session::setArrival(Arrival arrival)
{
    d->onArrival = std::move(arrival);
}

void Session::setObserver(Observer observer)
{
    d->observer = std::move(observer);
}

FetchResult Session::DownloadToStream(const Url& url, QByteArray& stream, Accept accept,
                                      const Conditions& conditions)
{
    d->rethrowObserverFailure();
    if (!url.isHttp()) {
        FetchResult result;
        result.status = FetchStatus::NotWebUrl;
        return result;
    }
    const QString key = url.text();
    Conditions ask = conditions;
    const auto fromSource = [&](FetchResult result) {
        // The page stands as an earlier run fetched it: its stored source is the body.
        const std::optional<QByteArray> source = d->copyMemory->pageSource(url);
        if (!source) {
            result.status = FetchStatus::Connection;
            result.detail = QStringLiteral("the copy's source of this page is missing");
            return result;
        }
        stream.append(*source);
        result.status = FetchStatus::NotModified;
        result.bytes = source->size();
        d->rememberBody(key, *source, result);
        return result;
    };
    if (conditions.isEmpty()) {
        if (accept == Accept::Html) {
            const auto body = d->bodies.constFind(key);
            if (body != d->bodies.constEnd()) {
                stream.append(body->bytes);
                FetchResult result = body->result;
                result.fromMemory = true;
                d->notify(url, QString(), result);
                return result;
            }
        }
        if (auto failed = d->rememberedFailure(key, accept)) {
            d->notify(url, QString(), *failed);
            return *failed;
        }
        if (accept == Accept::Html) {
            const std::optional<Conditions> memory = d->conditionsFromMemory(url, QString());
            if (!memory) {
                FetchResult result = fromSource(FetchResult());
                d->notify(url, QString(), result);
                return result;
            }
            ask = *memory;
        }
    }
    Impl::Entry* e = d->find(Impl::Entry::Kind::Body, key, accept, QString(), ask);
    if (!e)
        e = &d->add(Impl::Entry::Kind::Body, url, accept, QString(), ask);
    d->wait(*e);
    FetchResult result = e->result;
    if (result.ok()) {
        stream.append(e->body);
        if (accept == Accept::Html && conditions.isEmpty())
            d->rememberBody(key, e->body, result);
    }
    d->erase(*e);
    // Without conditions of the caller's own, a 304 answers those of the copy's memory.
    if (result.status == FetchStatus::NotModified && conditions.isEmpty())
        result = fromSource(result);
    d->notify(url, QString(), result);
    return result;
}

FetchResult Session::StoreFile(const Url& url, const QString& fileName,
                               const QByteArray& body, const QString& contentType)
{
    FetchResult result;
    if (!url.isHttp()) {
        result.status = FetchStatus::NotWebUrl;
        return result;
    }
    const QString key = url.text();
    if (d->holds(key, fileName)) {
        result.status = FetchStatus::Ok;
        result.fromMemory = true;
        d->notify(url, fileName, result);
        return result;
    }
    const qint64 size = body.size();
    if (d->cancelled()) {
        result.status = FetchStatus::Cancelled;
    } else if (size > d->settings.maxFileBytes) {
        result.status = FetchStatus::TooLarge;
    } else if (!d->takeBytes(size)) {
        result.status = FetchStatus::QuotaExceeded;
    } else {
        try {
            WriteFileReplacing(fileName, body);
            d->rememberArrival(key, fileName);
            result.status = FetchStatus::Ok;
            result.httpStatus = 200;
            result.contentType = contentType;
            result.bytes = size;
        } catch (const Error& error) {
            result.status = FetchStatus::WriteFailed;
            result.detail = error.message();
        }
    }
    d->notify(url, fileName, result);
    return result;
}

FetchResult Session::DownloadFile(const Url& url, const QString& fileName, Accept accept,
                                  const Conditions& conditions, FileUse use)
{
    d->rethrowObserverFailure();
    FetchResult result;
    if (!url.isHttp()) {
        result.status = FetchStatus::NotWebUrl;
        return result;
    }
    const QString key = url.text();
    if (d->holds(key, fileName)) {
        result.status = FetchStatus::Ok;
        result.fromMemory = true;
        d->notify(url, fileName, result);
        return result;
    }
    if (auto failed = d->rememberedFailure(key, accept)) {
        d->notify(url, fileName, *failed);
        return *failed;
    }
    Conditions ask = conditions;
    if (conditions.isEmpty()) {
        const std::optional<Conditions> memory = d->conditionsFromMemory(url, fileName);
        if (!memory) {
            // Finished by an earlier run: the file stands as it is.
            result.status = FetchStatus::NotModified;
            d->rememberArrival(key, fileName);
            d->notify(url, fileName, result);
            return result;
        }
        ask = *memory;
    }
    Impl::Entry* e = d->find(Impl::Entry::Kind::File, key, accept, fileName, ask);
    if (e && e->use != use) {
        // Fetched ahead under the other limit: this one is asked for itself, and the one ahead,
        // which nothing will take now, goes (else it stayed held to the end of the run).
        d->erase(*e);
        e = nullptr;
    }
    if (!e) {
        e = &d->add(Impl::Entry::Kind::File, url, accept, fileName, ask);
        e->use = use;
    }
    d->wait(*e);
    result = e->result;
    if (result.ok()) {
        if (e->placed) {
            PartFile::Identity now;
            if (!PartFile::IdentityOf(fileName, now) || !(now == e->identity)) {
                // Placed ahead under a name that another fetch took since: asked for again.
                d->erase(*e);
                return DownloadFile(url, fileName, accept, conditions, use);
            }
            d->rememberArrival(key, fileName, &e->identity);
        } else {
            const detail::FileWriter::Outcome placed = d->writer.commit(e->file);
            if (placed.committed) {
                d->rememberArrival(key, fileName, &placed.identity);
            } else {
                result.status = FetchStatus::WriteFailed;
                result.detail = placed.error; // the file writer names the file
            }
        }
        e->file.reset(); // taken: nothing of it is to be dropped
    } else if (result.status == FetchStatus::NotModified) {
        d->rememberArrival(key, fileName);
    }
    const bool told = e->told && result.ok();
    d->erase(*e);
    if (!told) // else the observer heard of it as it arrived
        d->notify(url, fileName, result);
    return result;
}

Url Session::GetRedirectUrl(const Url& url)
{
    if (!url.isHttp())
        return url;
    const QString key = url.text();
    const auto known = d->probes.constFind(key);
    if (known != d->probes.constEnd())
        return *known;
    Impl::Entry& e = d->add(Impl::Entry::Kind::Probe, url, Accept::Html, QString(), {});
    d->wait(e);
    const QString location = QString::fromUtf8(e.location);
    d->erase(e);
    Url answer = url;
    if (!location.isEmpty() && location.size() < kHeaderLimit && location == key + u'/') {
        if (const std::optional<Url> moved = Url::parse(location))
            answer = *moved;
    }
    d->probes.insert(key, answer);
    return answer;
}

void Session::fetchAhead(const Url& url, Accept accept)
{
    if (!url.isHttp() || d->cancelled())
        return;
    const QString key = url.text();
    // What an earlier run holds is asked for conditionally, or not at all when it is current.
    Conditions ask;
    if (accept == Accept::Html) {
        const std::optional<Conditions> memory = d->conditionsFromMemory(url, QString());
        if (!memory)
            return;
        ask = *memory;
    }
    if (accept == Accept::Html) {
        const auto held = d->bodies.constFind(key);
        if (held != d->bodies.constEnd()) {
            // Arrived already: its owner may start on it now. A 304's stored source is left to
            // the owner to take, as an arrival at 304 is: a plan of it may make reading it
            // needless.
            if (d->onArrival && held->result.status == FetchStatus::Ok)
                d->onArrival(url, held->result.finalUrl, held->bytes);
            return;
        }
    }
    if (d->rememberedFailure(key, accept)
        || d->find(Impl::Entry::Kind::Body, key, accept, QString(), ask))
        return;
    d->add(Impl::Entry::Kind::Body, url, accept, QString(), ask);
    d->pump();
}

void Session::fetchAheadToFile(const Url& url, const QString& fileName, Accept accept,
                               FileUse use)
{
    if (!url.isHttp() || fileName.isEmpty() || d->cancelled())
        return;
    const std::optional<Conditions> ask = d->conditionsFromMemory(url, fileName);
    if (!ask)
        return;
    const QString key = url.text();
    if (d->holds(key, fileName) || d->rememberedFailure(key, accept)
        || d->find(Impl::Entry::Kind::File, key, accept, fileName, *ask))
        return;
    d->add(Impl::Entry::Kind::File, url, accept, fileName, *ask).use = use;
    d->pump();
}

void Session::dropFilesAhead()
{
    std::vector<Impl::Entry*> dropped;
    for (const auto& e : d->entries)
        if (e->kind == Impl::Entry::Kind::File && !e->wanted)
            dropped.push_back(e.get());
    for (Impl::Entry* e : dropped)
        d->erase(*e); // a file placed ahead, whole and told, stays (see finished())
}

void Session::abort()
{
    d->abortAll();
}

int Session::inFlight() const
{
    return d->multi.running();
}

int Session::held() const
{
    int n = 0;
    for (const auto& e : d->entries)
        if (!e->wanted)
            ++n;
    return n;
}

int Session::pendingAhead() const
{
    int n = 0;
    for (const auto& e : d->entries)
        if (!e->wanted && e->state != Impl::Entry::State::Done)
            ++n;
    return n;
}

bool Session::pageArrived(const Url& url) const
{
    const QString key = url.text();
    if (d->bodies.contains(key))
        return true;
    return std::any_of(d->entries.begin(), d->entries.end(), [&key](const auto& e) {
        return e->kind == Impl::Entry::Kind::Body && e->key == key
            && e->state == Impl::Entry::State::Done;
    });
}

void Session::forgetPage(const Url& url)
{
    const auto it = d->bodies.find(url.text());
    if (it == d->bodies.end())
        return;
    d->bodyBytes -= it->bytes.size();
    d->bodies.erase(it);
    // Pages are taken about in the order they came: the order loses its forgotten front
    // here, and an entry left further in takes nothing when its turn to go comes.
    while (!d->bodyOrder.empty() && !d->bodies.contains(d->bodyOrder.front()))
        d->bodyOrder.pop_front();
}

const Session::Counts& Session::counts() const
{
    d->counts.bytesReceived = d->bytesTaken.load();
    return d->counts;
}

} // namespace sm::net
