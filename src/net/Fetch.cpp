#include "net/Fetch.h"

#include "runtime/PartFile.h"
#include "runtime/Error.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace sm::net {

namespace {

// Header values are read as into a buffer of 260 UTF-16 units with its terminating NUL: a
// value of 260 characters or more does not fit and counts as not read.
constexpr int kHeaderLimit = 260;
constexpr int kMaxRedirects = 20;
constexpr int kManagers = 4; // network managers per thread, see Manager()
// What a reply may hold unread before Qt stops reading its socket; the readers below drain
// the reply whenever data arrives, so this only bounds memory when the disk falls behind.
constexpr qint64 kReplyBufferSize = 1024 * 1024;
// The largest piece moved from a reply into a file in one write.
constexpr qint64 kFileChunk = 256 * 1024;

// A jar that never stores and never sends a cookie.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// A network manager of this thread, kept for the thread's life so that connections are reused.
// Fetches one after another all go through the first; fetches that run side by side take the
// managers in turn.
QNetworkAccessManager& Manager(bool sideBySide)
{
    static std::once_flag proxyOnce;
    std::call_once(proxyOnce, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });

    // Qt handles the sockets of each manager on a network thread of its own, reading every
    // header line byte by byte: with several managers, transfers that run side by side (files
    // fetched ahead) do not queue behind one such thread. Each keeps its connections for reuse.
    struct Managers {
        QNetworkAccessManager* all[kManagers];
        int next = 0;
        Managers()
        {
            for (auto*& manager : all) {
                manager = new QNetworkAccessManager;
                manager->setCookieJar(new NoCookieJar(manager));
                manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
            }
        }
        ~Managers()
        {
            for (auto* manager : all)
                delete manager;
        }
    };
    static QThreadStorage<Managers*> managers;
    if (!managers.hasLocalData())
        managers.setLocalData(new Managers);
    Managers& pool = *managers.localData();
    if (!sideBySide)
        return *pool.all[0];
    QNetworkAccessManager& manager = *pool.all[pool.next];
    pool.next = (pool.next + 1) % kManagers;
    return manager;
}

QNetworkRequest MakeRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("MyApp"));
    // The body is taken as the server sends it, and its size is checked against
    // Content-Length: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// An http or https URL with a host, or an invalid QUrl.
QUrl WebUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    return url;
}

QUrl ParseWebUrl(const QString& text)
{
    return WebUrl(QUrl(text, QUrl::TolerantMode));
}

// The first value of a response header, cut at a NUL; present tells whether the header is there.
QString HeaderValue(const QNetworkReply& reply, const char* name, bool* present = nullptr)
{
    if (present)
        *present = false;
    for (const auto& header : reply.rawHeaderPairs()) {
        if (header.first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (present)
            *present = true;
        QByteArray value = header.second;
        const qsizetype nul = value.indexOf('\0');
        if (nul >= 0)
            value.truncate(nul);
        return QString::fromUtf8(value);
    }
    return {};
}

bool IsFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What to do with a response once its status line and headers are in.
enum class Verdict {
    Read,   // take the body
    Stop,   // the response is refused (or, for the probe, all that was wanted)
    Follow, // a redirect to follow
    Fail,   // the body cannot be taken (its file could not be made)
};
// How a transfer ended.
enum class Outcome {
    Running,
    Complete, // the whole body arrived
    Stopped,  // the server's answer was refused by the checks
    Failed,   // connection, time-out, length or file failure
};

// Decides on the response of one hop; sets next for Verdict::Follow.
using HeaderStep = std::function<Verdict(QNetworkReply& reply, QUrl& next)>;
// Takes what the reply has available; returns the bytes taken, or -1 to give up.
using BodyStep = std::function<qint64(QNetworkReply&)>;

// Replies are never aborted or deleted inside one of their own signals: a reply that is done
// with waits here until the calling code is back outside the event loop.
std::vector<QNetworkReply*>& FinishedReplies()
{
    thread_local std::vector<QNetworkReply*> replies;
    return replies;
}

// How deep this thread is in the handlers of reply signals.
int& SignalDepth()
{
    thread_local int depth = 0;
    return depth;
}

struct InReplySignal {
    InReplySignal() { ++SignalDepth(); }
    ~InReplySignal() { --SignalDepth(); }
};

void DeleteFinishedReplies()
{
    std::vector<QNetworkReply*> replies;
    replies.swap(FinishedReplies());
    for (QNetworkReply* reply : replies) {
        if (reply->isRunning())
            reply->abort();
        delete reply;
    }
}

// The buffer through which file bodies pass on this thread; the body steps never run inside
// one another.
char* FileChunk()
{
    thread_local std::unique_ptr<char[]> chunk(new char[kFileChunk]);
    return chunk.get();
}

// One GET (with the hops its header step asks for) on the thread's event loop. Fails when no
// response header arrives within the connect time-out, when the body pauses longer than the
// inactivity time-out, on any transfer error and on a body shorter (or longer) than its
// Content-Length. ended runs once, from the event loop, when the outcome is known; it must not
// delete the transfer.
class Transfer {
public:
    // sideBySide: one of several transfers that run at once (see Manager()).
    Transfer(const QUrl& url, HeaderStep onHeaders, BodyStep onBody, bool sideBySide = false)
        : m_url(url), m_onHeaders(std::move(onHeaders)), m_onBody(std::move(onBody)),
          m_sideBySide(sideBySide)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { finish(Outcome::Failed); });
    }
    ~Transfer() { abort(); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void setEnded(std::function<void()> ended) { m_ended = std::move(ended); }
    void start() { startHop(); }
    Outcome outcome() const { return m_outcome; }
    // Ends a running transfer as failed (its ended callback runs).
    void abort()
    {
        if (m_outcome == Outcome::Running)
            finish(Outcome::Failed);
    }

private:
    void startHop()
    {
        ++m_hops;
        m_settings = Settings();
        m_headersTaken = false;
        m_received = 0;
        m_reply = Manager(m_sideBySide).get(MakeRequest(m_url));
        m_reply->setReadBufferSize(kReplyBufferSize);
        QObject::connect(m_reply, &QNetworkReply::metaDataChanged, &m_context, [this] {
            InReplySignal in;
            takeHeaders();
        });
        QObject::connect(m_reply, &QNetworkReply::readyRead, &m_context, [this] {
            InReplySignal in;
            drain();
        });
        QObject::connect(m_reply, &QNetworkReply::finished, &m_context, [this] {
            InReplySignal in;
            finished();
        });
        m_timer.start(m_settings.connectTimeoutMs);
    }

    // Lets the reply go: no signal of it reaches this transfer again. One still running is
    // aborted at once, or, from inside a reply's signal, when it is deleted.
    void releaseReply()
    {
        if (!m_reply)
            return;
        QObject::disconnect(m_reply, nullptr, &m_context, nullptr);
        if (SignalDepth() == 0 && m_reply->isRunning())
            m_reply->abort();
        FinishedReplies().push_back(m_reply);
        m_reply = nullptr;
    }

    void finish(Outcome how)
    {
        if (m_outcome != Outcome::Running)
            return;
        m_outcome = how;
        m_timer.stop();
        releaseReply();
        if (m_ended)
            m_ended();
    }

    // True once the headers are in and the body is wanted.
    bool takeHeaders()
    {
        if (m_outcome != Outcome::Running || !m_reply)
            return false;
        if (m_headersTaken)
            return true;
        if (!m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return false;
        m_headersTaken = true;
        QUrl next;
        switch (m_onHeaders(*m_reply, next)) {
        case Verdict::Stop:
            finish(Outcome::Stopped);
            return false;
        case Verdict::Fail:
            finish(Outcome::Failed);
            return false;
        case Verdict::Follow:
            releaseReply();
            if (m_hops > kMaxRedirects) {
                finish(Outcome::Stopped);
            } else {
                m_url = next;
                startHop();
            }
            return false;
        case Verdict::Read:
            break;
        }
        m_timer.start(m_settings.inactivityTimeoutMs);
        return true;
    }

    void drain()
    {
        if (!takeHeaders() || m_reply->bytesAvailable() <= 0)
            return;
        const qint64 taken = m_onBody(*m_reply);
        if (taken < 0) {
            finish(Outcome::Failed);
            return;
        }
        m_received += taken;
        m_timer.start(m_settings.inactivityTimeoutMs);
    }

    void finished()
    {
        drain();
        if (m_outcome != Outcome::Running || !m_reply)
            return;
        if (!m_headersTaken || m_reply->error() != QNetworkReply::NoError) {
            finish(Outcome::Failed);
            return;
        }
        bool known = false;
        const qint64 length =
            m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        finish(known && length != m_received ? Outcome::Failed : Outcome::Complete);
    }

    QUrl m_url;
    HeaderStep m_onHeaders;
    BodyStep m_onBody;
    bool m_sideBySide = false;
    std::function<void()> m_ended;
    QObject m_context; // receiver of every connection, so they end with the transfer
    QTimer m_timer;
    FetchSettings m_settings;
    QNetworkReply* m_reply = nullptr;
    int m_hops = 0;
    bool m_headersTaken = false;
    qint64 m_received = 0;
    Outcome m_outcome = Outcome::Running;
};

// Waits in a local event loop, so that the caller's window stays live, until the transfer ends.
Outcome RunToEnd(Transfer& transfer)
{
    QEventLoop loop;
    transfer.setEnded([&loop] { loop.quit(); });
    transfer.start();
    if (transfer.outcome() == Outcome::Running)
        loop.exec();
    transfer.setEnded(nullptr);
    DeleteFinishedReplies();
    return transfer.outcome();
}

// The header step of a fetch: redirects followed, then the status and Content-Type checks.
// accept runs once, for the response whose body will be read, and may still refuse it.
HeaderStep FetchHeaders(bool htmlOnly, std::function<Verdict()> accept)
{
    return [htmlOnly, accept = std::move(accept)](QNetworkReply& reply, QUrl& next) {
        bool ok = false;
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
        if (!ok)
            return Verdict::Stop;
        if (IsFollowedRedirect(status)) {
            const QString location = HeaderValue(reply, "Location");
            if (!location.isEmpty())
                next = WebUrl(reply.request().url().resolved(QUrl(location, QUrl::TolerantMode)));
            return next.isValid() ? Verdict::Follow : Verdict::Stop;
        }
        if (status < 200 || status > 299)
            return Verdict::Stop;
        bool present = false;
        const QString type = HeaderValue(reply, "Content-Type", &present);
        if (!present || type.size() >= kHeaderLimit)
            return Verdict::Stop;
        const bool html = type.left(9) == QLatin1String("text/html");
        if (html != htmlOnly)
            return Verdict::Stop;
        return accept();
    };
}

BodyStep StreamBody(QByteArray& stream)
{
    return [&stream](QNetworkReply& reply) {
        qint64 taken = 0;
        for (qint64 available = reply.bytesAvailable(); available > 0;
             available = reply.bytesAvailable()) {
            const qsizetype old = stream.size();
            const qsizetype wanted = old + available;
            if (stream.capacity() < wanted)
                stream.reserve(std::max(wanted, stream.capacity() * 2));
            stream.resize(wanted);
            const qint64 got = reply.read(stream.data() + old, available);
            stream.resize(old + std::max<qint64>(got, 0));
            if (got <= 0)
                break;
            taken += got;
        }
        return taken;
    };
}

// Moves what the reply holds into the part file; -1 when a write fails.
qint64 WriteBody(QNetworkReply& reply, PartFile& file)
{
    char* chunk = FileChunk();
    qint64 taken = 0;
    for (;;) {
        const qint64 got = reply.read(chunk, kFileChunk);
        if (got <= 0)
            break;
        if (!file.write(chunk, got))
            return -1;
        taken += got;
    }
    return taken;
}

QString FileError(const PartFile& file, const QString& fileName)
{
    return QStringLiteral("%1 (\"%2\")").arg(file.errorString(), fileName);
}

// ---------------------------------------------------------------------------------------------
// The run memory and the prefetch scopes of this thread

struct ThreadScopes {
    DownloadRun::Impl* run = nullptr;
    std::vector<Prefetch::Impl*> prefetches; // innermost last
};

ThreadScopes& Scopes()
{
    thread_local ThreadScopes scopes;
    return scopes;
}

} // namespace

// ---------------------------------------------------------------------------------------------

struct DownloadRun::Impl {
    struct Arrival {
        QString url;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified {};
    };
    QHash<QString, Arrival> arrivals; // by file name
    Impl* outer = nullptr;

    static bool Stat(const QString& fileName, Arrival& into)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        into.device = st.st_dev;
        into.inode = st.st_ino;
        into.size = st.st_size;
        into.modified = st.st_mtim;
        return true;
    }

    // url arrived in fileName just now.
    void remember(const QString& url, const QString& fileName)
    {
        Arrival arrival;
        arrival.url = url;
        if (Stat(fileName, arrival))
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
        Arrival now;
        return Stat(fileName, now) && now.device == it->device && now.inode == it->inode
            && now.size == it->size && now.modified.tv_sec == it->modified.tv_sec
            && now.modified.tv_nsec == it->modified.tv_nsec;
    }
};

DownloadRun::DownloadRun() : d(std::make_unique<Impl>())
{
    d->outer = Scopes().run;
    Scopes().run = d.get();
}

DownloadRun::~DownloadRun()
{
    Scopes().run = d->outer;
}

// ---------------------------------------------------------------------------------------------

namespace {

// A fetch that made the caller wait longer than this holds a paced scope's next request back
// until the caller's next advance(): a slow page is where a cancel request comes in, and the
// caller sees it only where it lets messages be processed.
constexpr qint64 kPatienceMs = 50;

} // namespace

struct Prefetch::Impl {
    struct Entry {
        QString url;
        QString fileName; // empty for a body kept in memory
        bool toFile = false;
        bool htmlOnly = false;
        enum class State { Asked, Running, Arrived } state = State::Asked;
        std::unique_ptr<Transfer> transfer;
        QByteArray body;
        std::unique_ptr<PartFile> part;
        Outcome outcome = Outcome::Running;
        QEventLoop* waiter = nullptr; // the ordinary call waiting for this entry
        QElapsedTimer waited;

        // Entries are dropped before they go, so no fetch of theirs is left to report in.
        ~Entry()
        {
            if (transfer)
                transfer->setEnded(nullptr);
        }
    };

    Options options;
    std::deque<std::unique_ptr<Entry>> entries; // in the order asked for
    int running = 0;
    bool holdForAdvance = true; // a paced scope starts its next fetch only in advance()
    bool pumping = false;

    bool cancelled() const { return options.cancel && *options.cancel; }

    int heldCount() const
    {
        int n = 0;
        for (const auto& e : entries)
            if (e->state != Entry::State::Asked)
                ++n;
        return n;
    }

    // Starts what the window and the pace allow, in the order asked for.
    void pump()
    {
        if (pumping || cancelled())
            return;
        pumping = true;
        int held = heldCount();
        for (const auto& e : entries) {
            if (held >= options.window)
                break;
            if (e->state != Entry::State::Asked)
                continue;
            if (options.pace == Pace::Paced) {
                if (holdForAdvance || running >= 1)
                    break;
            } else if (running >= std::max(1, options.inFlight)) {
                break;
            }
            start(*e);
            ++held;
        }
        pumping = false;
    }

    void start(Entry& e)
    {
        e.state = Entry::State::Running;
        ++running;
        std::function<Verdict()> accept = [] { return Verdict::Read; };
        BodyStep body;
        if (e.toFile) {
            accept = [&e] {
                e.part = std::make_unique<PartFile>(e.fileName);
                return e.part->open(/*folderMayComeLater=*/true) ? Verdict::Read : Verdict::Fail;
            };
            body = [&e](QNetworkReply& reply) { return WriteBody(reply, *e.part); };
        } else {
            body = StreamBody(e.body);
        }
        e.transfer = std::make_unique<Transfer>(ParseWebUrl(e.url),
                                                FetchHeaders(e.htmlOnly, std::move(accept)),
                                                std::move(body),
                                                options.pace == Pace::Eager);
        e.transfer->setEnded([this, &e] { arrived(e); });
        e.transfer->start();
    }

    void arrived(Entry& e)
    {
        e.state = Entry::State::Arrived;
        e.outcome = e.transfer->outcome();
        --running;
        if (e.outcome != Outcome::Complete) {
            e.body = QByteArray();
            e.part.reset(); // a part file that is not complete goes at once
        }
        if (e.waiter) {
            if (options.pace == Pace::Paced && e.waited.elapsed() > kPatienceMs)
                holdForAdvance = true;
            e.waiter->quit();
        }
        pump();
    }

    // Ends an entry's fetch (if it runs) without starting others.
    void drop(Entry& e)
    {
        const bool wasPumping = pumping;
        pumping = true;
        if (e.transfer)
            e.transfer->abort();
        pumping = wasPumping;
    }

    void dropAll()
    {
        for (const auto& e : entries)
            drop(*e);
        entries.clear();
        DeleteFinishedReplies();
    }

    std::deque<std::unique_ptr<Entry>>::iterator find(const QString& url, bool htmlOnly,
                                                      bool toFile, const QString& fileName)
    {
        return std::find_if(entries.begin(), entries.end(), [&](const std::unique_ptr<Entry>& e) {
            return e->toFile == toFile && e->htmlOnly == htmlOnly && e->url == url
                && (!toFile || e->fileName == fileName);
        });
    }

    // The entry for an ordinary call, taken out of the scope once it has arrived; null when the
    // scope does not hold one that ran.
    std::unique_ptr<Entry> take(const QString& url, bool htmlOnly, bool toFile,
                                const QString& fileName, bool& found)
    {
        auto it = find(url, htmlOnly, toFile, fileName);
        found = it != entries.end();
        if (!found)
            return nullptr;
        // What was asked for before it will not be taken any more.
        for (auto before = entries.begin(); before != it; ++before)
            drop(**before);
        it = entries.erase(entries.begin(), it);
        std::unique_ptr<Entry> entry = std::move(*it);
        entries.erase(it);
        if (entry->state == Entry::State::Running) {
            QEventLoop loop;
            entry->waiter = &loop;
            entry->waited.start();
            // Others may start meanwhile; this one is no longer in the list but still counts
            // as running until it arrives.
            loop.exec();
            entry->waiter = nullptr;
        }
        DeleteFinishedReplies();
        pump();
        if (entry->state == Entry::State::Asked)
            return nullptr;
        return entry;
    }
};

Prefetch::Prefetch(const Options& options) : d(std::make_unique<Impl>())
{
    d->options = options;
    d->options.window = std::max(1, options.window);
    Scopes().prefetches.push_back(d.get());
}

Prefetch::~Prefetch()
{
    d->dropAll();
    auto& scopes = Scopes().prefetches;
    scopes.erase(std::remove(scopes.begin(), scopes.end(), d.get()), scopes.end());
}

void Prefetch::stream(const QString& url, bool htmlOnly)
{
    if (d->cancelled() || !ParseWebUrl(url).isValid())
        return;
    auto entry = std::make_unique<Impl::Entry>();
    entry->url = url;
    entry->htmlOnly = htmlOnly;
    d->entries.push_back(std::move(entry));
    if (d->options.pace == Pace::Eager)
        d->pump();
}

void Prefetch::file(const QString& url, const QString& fileName, bool htmlOnly)
{
    if (d->cancelled() || !ParseWebUrl(url).isValid() || fileName.isEmpty())
        return;
    if (const DownloadRun::Impl* run = Scopes().run; run && run->holds(url, fileName))
        return;
    if (d->find(url, htmlOnly, true, fileName) != d->entries.end())
        return;
    auto entry = std::make_unique<Impl::Entry>();
    entry->url = url;
    entry->fileName = fileName;
    entry->toFile = true;
    entry->htmlOnly = htmlOnly;
    d->entries.push_back(std::move(entry));
    if (d->options.pace == Pace::Eager)
        d->pump();
}

void Prefetch::advance()
{
    if (d->cancelled()) {
        abort();
        return;
    }
    d->holdForAdvance = false;
    d->pump();
}

void Prefetch::abort()
{
    d->dropAll();
}

int Prefetch::inFlight() const
{
    return d->running;
}

int Prefetch::held() const
{
    return int(d->entries.size());
}

// ---------------------------------------------------------------------------------------------

namespace {

// Looks for the ordinary call's entry in the scopes, innermost first, and waits for it.
std::unique_ptr<Prefetch::Impl::Entry> TakeAhead(const QString& url, bool htmlOnly, bool toFile,
                                                 const QString& fileName)
{
    const std::vector<Prefetch::Impl*> scopes = Scopes().prefetches;
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
        bool found = false;
        auto entry = (*it)->take(url, htmlOnly, toFile, fileName, found);
        if (found)
            return entry;
    }
    return nullptr;
}

} // namespace

FetchSettings& Settings()
{
    static FetchSettings settings;
    return settings;
}

QString GetRedirectUrl(const QString& url)
{
    const QUrl target = ParseWebUrl(url);
    if (!target.isValid())
        return url;
    QString location;
    Transfer probe(
        target,
        [&location](QNetworkReply& reply, QUrl&) {
            location = HeaderValue(reply, "Location");
            return Verdict::Stop; // the body is never needed
        },
        [](QNetworkReply&) { return qint64(0); });
    RunToEnd(probe);
    if (!location.isEmpty() && location.size() < kHeaderLimit && location == url + QLatin1Char('/'))
        return location;
    return url;
}

bool DownloadToStream(const QString& url, QByteArray& stream, bool htmlOnly)
{
    const QUrl target = ParseWebUrl(url);
    if (!target.isValid())
        return false;
    if (const auto ahead = TakeAhead(url, htmlOnly, false, QString())) {
        if (ahead->outcome == Outcome::Complete) {
            stream.append(ahead->body);
            return true;
        }
        if (ahead->outcome == Outcome::Stopped)
            return false;
        // Any other failure: ask again, as if nothing had been fetched ahead.
    }
    Transfer transfer(target, FetchHeaders(htmlOnly, [] { return Verdict::Read; }),
                      StreamBody(stream));
    return RunToEnd(transfer) == Outcome::Complete;
}

bool DownloadFile(const QString& url, const QString& fileName, bool htmlOnly)
{
    DownloadRun::Impl* run = Scopes().run;
    if (run && run->holds(url, fileName))
        return true;
    const QUrl target = ParseWebUrl(url);
    if (!target.isValid())
        return false;
    if (const auto ahead = TakeAhead(url, htmlOnly, true, fileName)) {
        if (ahead->outcome == Outcome::Complete && ahead->part && ahead->part->commit()) {
            if (run)
                run->remember(url, fileName);
            return true;
        }
        if (ahead->outcome == Outcome::Stopped)
            return false;
        // A failed fetch, or a part file that could not take the target's place: fetch as
        // usual, which reports a file problem as the ordinary call does.
    }

    std::unique_ptr<PartFile> file;
    QString failure;
    // The file is created only for a response that is going to be written.
    const auto accept = [&] {
        file = std::make_unique<PartFile>(fileName);
        if (!file->open()) {
            failure = FileError(*file, fileName);
            return Verdict::Fail;
        }
        return Verdict::Read;
    };
    const auto body = [&](QNetworkReply& reply) {
        const qint64 taken = WriteBody(reply, *file);
        if (taken < 0)
            failure = FileError(*file, fileName);
        return taken;
    };

    Transfer transfer(target, FetchHeaders(htmlOnly, accept), body);
    const bool whole = RunToEnd(transfer) == Outcome::Complete;
    if (!failure.isEmpty())
        throw sm::Error(failure); // the part file goes with file
    if (!whole)
        return false;
    if (!file->commit())
        throw sm::Error(FileError(*file, fileName));
    if (run)
        run->remember(url, fileName);
    return true;
}

} // namespace sm::net
