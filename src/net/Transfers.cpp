#include "net/Transfers.h"

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sm::net::detail {

namespace {

// Bytes libcurl reads from a socket in one go. libcurl allocates this buffer for each transfer
// and frees it when the transfer is done; below glibc's 64 KiB mark, where freeing a block
// makes malloc consolidate every small free block of the heap, that costs little.
constexpr long kReceiveBuffer = 48 * 1024;
// The watchdog looks at every running transfer this often (or faster for short limits).
constexpr int kWatchdogMs = 200;
// Easy handles kept for reuse.
constexpr size_t kIdleHandles = 8;
// Hosts whose idle connections stay open for the fetches that follow (connections per host
// each); past that libcurl closes the longest unused.
constexpr int kHostsKept = 8;

void InitLibrary()
{
    // The setup is per process, not per Multi: a second caller on another thread waits here until
    // the first has finished it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The hosts that never go through a proxy: the environment's list, and loopback always.
QByteArray NoProxyList()
{
    // The lower-case name wins; the upper-case one is read only when the first is unset or empty.
    QByteArray list = qgetenv("no_proxy");
    if (list.isEmpty())
        list = qgetenv("NO_PROXY");
    // A lone "*" is libcurl's wildcard for every host and works only as the whole list, so nothing
    // may be appended to it.
    if (list.trimmed() == "*")
        return list;
    if (!list.isEmpty())
        list += ',';
    return list + "localhost,127.0.0.0/8,::1";
}

// Keeps what stands before the first NUL, so the bytes 'a', NUL, 'b' give "a"; a value without one
// comes back unchanged.
QByteArray CutAtNul(QByteArray value)
{
    const qsizetype nul = value.indexOf('\0');
    if (nul >= 0)
        value.truncate(nul);
    return value;
}

// Used by finish only when no stop reason was stored, so the codes libcurl gives for a callback
// that refused data, or for an abort, are not told apart here. Codes without a case of their own,
// such as CURLE_FAILED_INIT from a failed start, count as Connection.
FetchStatus StatusOf(CURLcode code, long osErrno)
{
    switch (code) {
    case CURLE_OK:
        return FetchStatus::Ok;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return FetchStatus::HostNotFound;
    case CURLE_COULDNT_CONNECT:
        // libcurl has one code for every failed connect; only the system's errno tells a refusal
        // from, say, an unreachable network.
        return osErrno == ECONNREFUSED ? FetchStatus::ConnectionRefused : FetchStatus::Connection;
    case CURLE_OPERATION_TIMEDOUT:
        return FetchStatus::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return FetchStatus::Certificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
        return FetchStatus::Tls;
    // Comes from CURLOPT_MAXFILESIZE_LARGE when the server announces a length over the limit; a
    // body without an announced length is caught by the count in OnData.
    case CURLE_FILESIZE_EXCEEDED:
        return FetchStatus::TooLarge;
    case CURLE_BAD_CONTENT_ENCODING:
        return FetchStatus::BadEncoding;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return FetchStatus::NotWebUrl;
    default:
        return FetchStatus::Connection;
    }
}

// Prefers the message libcurl wrote for this very transfer and falls back on the general text for
// the code when the buffer is empty.
QString DetailOf(CURLcode code, const char* errorBuffer, FetchStatus status)
{
    QString text = QString::fromUtf8(errorBuffer).trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(curl_easy_strerror(code));
    if (status == FetchStatus::Certificate) {
        // "SSL certificate problem: self-signed certificate" -> "self-signed certificate"
        static const QString kPrefix = QStringLiteral("SSL certificate problem: ");
        if (text.startsWith(kPrefix))
            text.remove(0, kPrefix.size());
    }
    return text;
}

// Whether libcurl's code for a transfer that ended before its final head says that the answer
// was not an HTTP response it can read, rather than that the connection failed: a status line
// it refused, a header line past its limit, or an interim answer followed by nothing it could
// take for the final one.
bool IsAnswerFault(CURLcode code, int interim)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_OUT_OF_MEMORY:
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
        return true;
    case CURLE_OK:
    case CURLE_GOT_NOTHING:
        return interim != 0;
    default:
        return false;
    }
}

// What was wrong with an answer that ended before its final head, in words.
QString AnswerFault(CURLcode code, const char* errorBuffer, int interim)
{
    const QString words = QString::fromUtf8(errorBuffer).trimmed();
    switch (code) {
    case CURLE_OUT_OF_MEMORY:
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
        // libcurl refuses a header line past its limit this way, while it reads the head.
        return QStringLiteral("a response header line longer than %1 KiB")
            .arg(CURL_MAX_HTTP_HEADER / 1024);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("not an HTTP response")
            + (words.isEmpty() ? QString() : QStringLiteral(": ") + words);
    default:
        return QStringLiteral("no final response after an interim %1").arg(interim);
    }
}

} // namespace

// Looks through the fields in order of arrival and gives the first whose name matches, ignoring
// case. An empty result can mean an empty value or no such header; only present tells the two
// apart.
QByteArray ResponseHead::value(const char* name, bool* present) const
{
    if (present)
        *present = false;
    const QByteArrayView wanted(name);
    for (const Field& field : m_fields) {
        const QByteArrayView fieldName(m_text.constData() + field.name, field.nameLength);
        if (fieldName.compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        if (present)
            *present = true;
        // sliced() copies the bytes, so the result outlives the head it came from.
        return CutAtNul(m_text.sliced(field.value, field.valueLength));
    }
    return {};
}

void ResponseHead::readStatusLine(QByteArrayView line)
{
    const qsizetype statusAt = line.indexOf(' ');
    if (statusAt < 0)
        return;
    const qsizetype reasonAt = line.indexOf(' ', statusAt + 1);
    const qsizetype statusEnd = reasonAt < 0 ? line.size() : reasonAt;
    status = line.sliced(statusAt + 1, statusEnd - statusAt - 1).toInt();
    if (reasonAt > 0) {
        // The reason goes into reports and onto the terminal: a control character that a
        // server put there (a bare CR that libcurl left in the line) becomes a space.
        reason = line.sliced(reasonAt + 1).toByteArray();
        for (char& c : reason) {
            if (uchar(c) < 0x20 || uchar(c) == 0x7F)
                c = ' ';
        }
        reason = reason.trimmed();
    }
}

// Names and values are stored back to back in m_text, and a field keeps offsets rather than
// pointers, so m_text may move as it grows. "ETag: x1" as the first line gives the text "ETagx1"
// with the name at 0, length 4, and the value at 4, length 2.
void ResponseHead::addLine(QByteArrayView line)
{
    if (m_fields.empty()) {
        m_text.reserve(512);
        m_fields.reserve(16);
    }
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_fields.empty()) {
        // The last value ends m_text, so the rest of it joins on.
        const QByteArrayView more = line.trimmed();
        // One space replaces the line break and indent: "one" continued by "  two" becomes "one
        // two", the length going from 3 to 3 + 1 + 3 = 7.
        m_text += ' ';
        m_text += more;
        m_fields.back().valueLength += 1 + more.size();
        return;
    }
    // Only the first colon splits, so a value may hold more of them. A line with no colon, or with
    // nothing before it, is dropped.
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return;
    const QByteArrayView name = line.first(colon).trimmed();
    const QByteArrayView value = line.sliced(colon + 1).trimmed();
    Field field{m_text.size(), name.size(), m_text.size() + name.size(), value.size()};
    m_text += name;
    m_text += value;
    m_fields.push_back(field);
}

// While a transfer runs, m_running and libcurl hold its address, and libcurl writes into its error
// buffer, so it has to be taken out before its memory goes. This still calls onEnd, from within
// the destructor.
Transfer::~Transfer()
{
    if (running())
        m_multi->abort(*this, FetchStatus::Cancelled);
}

// ---------------------------------------------------------------------------------------------

// Acknowledges what the socket received at once instead of after the delayed-acknowledgement
// wait (40 ms or more on Linux). A server that writes an answer's head and its body in two
// writes with Nagle's algorithm on holds a small body back until the head is acknowledged; on
// a kept-alive connection the client has nothing to send that would carry the acknowledgement,
// so without this every such answer waits the whole delay. The kernel leaves quick-ack mode
// again by itself, so it is asked for after every read that left the transfer waiting.
void AcknowledgeNow(curl_socket_t socket)
{
#ifdef TCP_QUICKACK
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)socket;
#endif
}

struct Multi::Impl {
    Multi& owner;
    CURLM* multi = nullptr;

    // --- the fetch thread's own ------------------------------------------------------------

    // The sockets libcurl has us watch, in one epoll set that the fetch thread waits on, with
    // the wake-up descriptor beside them: a socket that comes, goes or turns from writing to
    // reading costs one epoll_ctl().
    // A connection's socket that libcurl lets go between two requests stays in the set, so
    // that the next request on it costs nothing here: it is taken out only when it turns
    // ready while nobody watches it (the server closed it, say), or when it is closed.
    int epoll = -1;
    int wakeFd = -1; // an eventfd: the owner's thread has handed something over
    struct Watch {
        int wanted = 0;    // the CURL_POLL_IN/OUT bits libcurl asks for now, 0: none
        int inSet = 0;     // the bits the set has for it, 0: not in it
        bool own = false;  // opened here and closed through CloseSocket(): may stay in the set
    };
    std::vector<Watch> watches; // by socket
    QElapsedTimer clock;        // of the two deadlines below
    qint64 timerDueMs = -1;     // libcurl's own timer, -1: none
    qint64 watchdogDueMs = -1;  // the next look at the limits, -1: nothing runs
    int watchdogEveryMs = kWatchdogMs;
    std::vector<Transfer*> active; // transfers with a handle in the multi handle
    std::vector<Transfer*> endedNow; // ended in this round, handed back at its end
    std::vector<Transfer*> taking;   // starts taken over, kept for their buffer
    // What every request is given, made once for the session.
    QByteArray noProxy = NoProxyList();
    QByteArray userAgent;
    QByteArray caCertificateFile; // empty: the system's trusted certificates
    bool verbose = qEnvironmentVariableIsSet("SM_CURL_VERBOSE");
    // Easy handles of ended transfers, kept with their buffers for the next ones. Only the
    // options that differ between requests are set again; the rest stay as made.
    std::vector<CURL*> idle;

    // --- between the two threads, under mutex ---------------------------------------------

    std::mutex mutex;
    std::condition_variable endedOne; // a transfer reached Phase::Ended (abort() waits for it)
    struct Abort {
        Transfer* transfer;
        FetchStatus status;
        QString detail;
    };
    std::vector<Transfer*> starts; // handed over, not taken yet
    std::vector<Abort> aborts;
    std::vector<Abort> abortsTaken; // the fetch thread's, kept for its buffer
    std::deque<Transfer*> ended;   // ended on the fetch thread, onEnd not run yet
    bool woken = false;       // the fetch thread's wake-up was written and not yet taken
    bool ownerWoken = false;  // the owner's wake-up was written and `ended` not yet taken
    bool stopping = false;

    // --- the owner's thread ------------------------------------------------------------------

    // An eventfd that the fetch thread writes when transfers ended, watched by the owner's
    // event loop: one wake-up for all that end before the owner takes them.
    int ownerFd = -1;
    std::unique_ptr<QSocketNotifier> ownerReady;
    QObject context; // receives the notifier's signal; gone with the Multi
    std::thread thread;

    CURL* takeHandle(const SessionSettings& settings)
    {
        if (!idle.empty()) {
            CURL* easy = idle.back();
            idle.pop_back();
            return easy;
        }
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.constData());
        // The body is asked for as the server has it; one that comes compressed all the same
        // is decoded here (or fails as BadEncoding), never saved as it came. libcurl's own
        // decoding is off: it takes a compressed body cut short for a whole one.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "identity");
        curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.constData());
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         long(std::max(1, settings.connectTimeoutMs)));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        if (verbose)
            curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnData);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::OpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::CloseSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        if (!caCertificateFile.isEmpty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, caCertificateFile.constData());
        if (!settings.verifyCertificates) {
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        }
        return easy;
    }

    // Takes a handle that has already been removed from the multi handle. Open connections belong
    // to the multi handle, so cleaning up an easy handle here does not cost their reuse.
    void putHandle(CURL* easy)
    {
        // No more than a few: each holds a receive buffer.
        if (idle.size() >= kIdleHandles) {
            curl_easy_cleanup(easy);
            return;
        }
        // Nothing of the ended transfer may reach it through a handle that waits.
        curl_easy_setopt(easy, CURLOPT_PRIVATE, nullptr);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
        // finish() frees the header list right after this call, so the handle must not keep
        // pointing at it.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
        idle.push_back(easy);
    }

    Impl(Multi& m, const SessionSettings& settings)
        : owner(m),
          userAgent(settings.userAgent.toUtf8()),
          caCertificateFile(settings.caCertificateFile.toLocal8Bit())
    {
    }

    int wantedOf(curl_socket_t socket) const
    {
        return socket >= 0 && size_t(socket) < watches.size() ? watches[size_t(socket)].wanted
                                                               : 0;
    }

    Watch& watchOf(curl_socket_t socket)
    {
        if (size_t(socket) >= watches.size())
            watches.resize(size_t(socket) + 1);
        return watches[size_t(socket)];
    }

    // Gives the socket these CURL_POLL_IN/OUT bits in the set (0: takes it out).
    void setEvents(curl_socket_t socket, Watch& w, int bits)
    {
        if (w.inSet == bits)
            return;
        epoll_event event{};
        event.data.fd = socket;
        event.events = (bits & CURL_POLL_IN ? EPOLLIN : 0u) | (bits & CURL_POLL_OUT ? EPOLLOUT : 0u);
        const int op = w.inSet == 0 ? EPOLL_CTL_ADD : bits == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
        if (::epoll_ctl(epoll, op, socket, &event) != 0) {
            // The set drops a socket by itself when it is closed, and the number may come
            // back for a new one: the set is told as it is.
            if (op == EPOLL_CTL_MOD && errno == ENOENT)
                ::epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &event);
            else if (op == EPOLL_CTL_ADD && errno == EEXIST)
                ::epoll_ctl(epoll, EPOLL_CTL_MOD, socket, &event);
        }
        w.inSet = bits;
    }

    void socketAction(curl_socket_t socket, int mask)
    {
        int running = 0;
        curl_multi_socket_action(multi, socket, mask, &running);
        // A read that left its transfer waiting for more of the answer: what came is
        // acknowledged now, so that a server holding the rest back for it sends it. A
        // transfer that ended (most answers come whole in one read) needs nothing: the next
        // request carries the acknowledgement.
        if ((mask & CURL_CSELECT_IN) && (wantedOf(socket) & CURL_POLL_IN))
            AcknowledgeNow(socket);
    }

    // Hands one socket's readiness from the set to libcurl.
    void socketReady(const epoll_event& event)
    {
        const curl_socket_t socket = event.data.fd;
        // An action before this one in the batch may have ended its watch; a kept
        // connection's socket that turned ready while nobody watches it leaves the set.
        const int want = wantedOf(socket);
        if (!want) {
            if (socket >= 0 && size_t(socket) < watches.size())
                setEvents(socket, watches[size_t(socket)], 0);
            return;
        }
        const uint32_t got = event.events;
        int mask = 0;
        if (got & EPOLLIN)
            mask |= CURL_CSELECT_IN;
        if (got & EPOLLOUT)
            mask |= CURL_CSELECT_OUT;
        if (got & (EPOLLERR | EPOLLHUP)) {
            // Told whichever way it is watched, so that libcurl reads the failure.
            mask |= (want & CURL_POLL_IN ? CURL_CSELECT_IN : 0)
                | (want & CURL_POLL_OUT ? CURL_CSELECT_OUT : 0);
            if (got & EPOLLERR)
                mask |= CURL_CSELECT_ERR;
        }
        socketAction(socket, mask);
    }

    // How long the fetch thread may sleep: until libcurl's timer or the watchdog is due.
    int sleepMs() const
    {
        qint64 due = timerDueMs;
        if (watchdogDueMs >= 0 && (due < 0 || watchdogDueMs < due))
            due = watchdogDueMs;
        if (due < 0)
            return -1;
        return int(std::clamp<qint64>(due - clock.elapsed(), 0, 1 << 30));
    }

    // The fetch thread: waits for its sockets, a wake-up or a deadline, hands what came to
    // libcurl, and the transfers that ended back to the owner's thread, all of a round
    // together.
    void run()
    {
        constexpr int kBatch = 64;
        epoll_event events[kBatch];
        for (;;) {
            const int n = ::epoll_wait(epoll, events, kBatch, sleepMs());
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == wakeFd) {
                    // Read back whenever it is ready, so that it never stays ready for a
                    // wake-up that takeOrders() took already.
                    Drain(wakeFd);
                    continue;
                }
                socketReady(events[i]);
            }
            if (!takeOrders())
                break;
            runTimers();
            handBack();
        }
        shutDown();
    }

    // Takes what the owner's thread handed over; false once the Multi ends.
    bool takeOrders()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return false;
            woken = false;
            taking.swap(starts);
            abortsTaken.swap(aborts);
            for (Transfer* t : taking)
                t->m_phase = Transfer::Phase::Running;
        }
        for (Transfer* t : taking)
            begin(*t);
        taking.clear();
        for (const Abort& order : abortsTaken) {
            Transfer& t = *order.transfer;
            if (!t.m_handle)
                continue; // it ended by itself meanwhile
            t.m_stop = order.status;
            t.m_detail = order.detail;
            owner.finish(t, CURLE_ABORTED_BY_CALLBACK);
        }
        abortsTaken.clear();
        return true;
    }

    // libcurl's timer (a few rounds at most when it asks for 0 again and again: then the
    // next wait does not sleep), the transfers that ended, and the watchdog when it is due.
    void runTimers()
    {
        for (int round = 0; round < 8; ++round) {
            drainDone();
            if (timerDueMs < 0 || timerDueMs > clock.elapsed())
                break;
            timerDueMs = -1;
            socketAction(CURL_SOCKET_TIMEOUT, 0);
        }
        drainDone();
        if (watchdogDueMs >= 0 && clock.elapsed() >= watchdogDueMs) {
            owner.checkLimits();
            watchdogDueMs = active.empty() ? -1 : clock.elapsed() + watchdogEveryMs;
        }
    }

    // The transfers that ended in this round go to the owner's thread: one queued delivery
    // takes all that are there when it runs.
    void handBack()
    {
        if (endedNow.empty())
            return;
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (Transfer* t : endedNow) {
                t->m_phase = Transfer::Phase::Ended;
                ended.push_back(t);
            }
            post = !std::exchange(ownerWoken, true);
        }
        endedNow.clear();
        endedOne.notify_all();
        if (post)
            Signal(ownerFd);
    }

    // Sets the transfer going in the multi handle.
    void begin(Transfer& t)
    {
        CURL* easy = takeHandle(owner.m_settings);
        t.m_handle = easy;
        t.m_started.start();

        const Transfer::Request& r = t.m_request;
        curl_easy_setopt(easy, CURLOPT_URL, r.url.constData());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.m_error);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                         curl_off_t(std::max<qint64>(0, r.maxBytes)));
        curl_slist* headers = nullptr;
        if (!r.conditions.etag.isEmpty())
            headers = curl_slist_append(headers,
                                        ("If-None-Match: " + r.conditions.etag).constData());
        if (!r.conditions.lastModified.isEmpty())
            headers = curl_slist_append(
                headers, ("If-Modified-Since: " + r.conditions.lastModified).constData());
        // libcurl uses the list until the transfer ends; finish() takes it off the handle and
        // frees it.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        t.m_headerList = headers;

        active.push_back(&t);
        if (watchdogDueMs < 0)
            watchdogDueMs = clock.elapsed() + watchdogEveryMs;
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            owner.finish(t, CURLE_FAILED_INIT);
    }

    // The end of the fetch thread: the Multi has ended every transfer by then.
    void shutDown()
    {
        for (Transfer* t : active) {
            curl_multi_remove_handle(multi, t->m_handle);
            curl_easy_cleanup(t->m_handle);
            t->m_handle = nullptr;
        }
        active.clear();
        for (CURL* easy : idle)
            curl_easy_cleanup(easy);
        idle.clear();
        // Closes the connections kept, through CloseSocket().
        curl_multi_cleanup(multi);
        multi = nullptr;
    }

    // Wakes the fetch thread (called under mutex, with woken false until now).
    void wakeUp()
    {
        woken = true;
        Signal(wakeFd);
    }

    static void Signal(int eventFd)
    {
        const quint64 one = 1;
        (void)!::write(eventFd, &one, sizeof one);
    }

    static void Drain(int eventFd)
    {
        quint64 count = 0;
        (void)!::read(eventFd, &count, sizeof count);
    }

    // Watches socket for what libcurl asks now (CURL_POLL_*).
    void watch(curl_socket_t socket, int what)
    {
        if (socket < 0)
            return;
        const int next = what == CURL_POLL_REMOVE ? 0 : what & (CURL_POLL_IN | CURL_POLL_OUT);
        if (!next && size_t(socket) >= watches.size())
            return;
        Watch& w = watchOf(socket);
        w.wanted = next;
        // A socket of our own stays in the set while libcurl lets it go (see watches).
        if (next || !w.own)
            setEvents(socket, w, next);
    }

    static curl_socket_t OpenSocket(void* userp, curlsocktype, curl_sockaddr* address)
    {
        auto* self = static_cast<Impl*>(userp);
        const curl_socket_t socket =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (socket < 0)
            return CURL_SOCKET_BAD;
        Watch& w = self->watchOf(socket);
        w = Watch();
        w.own = true;
        return socket;
    }

    static int CloseSocket(void* userp, curl_socket_t socket)
    {
        auto* self = static_cast<Impl*>(userp);
        if (socket >= 0 && size_t(socket) < self->watches.size()) {
            Watch& w = self->watches[size_t(socket)];
            self->setEvents(socket, w, 0);
            w = Watch();
        }
        return ::close(socket);
    }

    // Asks libcurl afresh on each round, because finish() runs the owner's onEnd, which may start
    // or abort other transfers. The message is not valid once its handle is removed, so the result
    // is passed on by value and the message is not touched afterwards.
    void drainDone()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (transfer)
                owner.finish(*transfer, message->data.result);
        }
    }

    static int OnSocket(CURL*, curl_socket_t socket, int what, void* userp, void*)
    {
        static_cast<Impl*>(userp)->watch(socket, what);
        return 0;
    }

    static int OnTimer(CURLM*, long timeoutMs, void* userp)
    {
        auto* self = static_cast<Impl*>(userp);
        self->timerDueMs = timeoutMs < 0 ? -1 : self->clock.elapsed() + timeoutMs;
        return 0;
    }

    static size_t OnHeader(char* buffer, size_t size, size_t count, void* userp)
    {
        auto& t = *static_cast<Transfer*>(userp);
        const size_t length = size * count;
        try {
            t.m_lastActivityMs = t.m_started.elapsed();
            // A view on libcurl's buffer: only what the head keeps is copied.
            QByteArrayView line(buffer, qsizetype(length));
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            if (t.m_headTaken)
                return length; // trailers, whatever they look like: the head is read
            if (line.startsWith("HTTP/")) {
                // A new response (after an interim 1xx one, or the first).
                t.m_head = ResponseHead();
                t.m_inHead = true;
                t.m_head.readStatusLine(line);
                return length;
            }
            if (!t.m_inHead)
                return length; // a line outside any head
            if (line.isEmpty()) {
                t.m_inHead = false;
                if (t.m_head.status == 101) {
                    // No request of ours asks to switch protocols: what follows is not HTTP,
                    // and libcurl would hand it over as the body of no response at all.
                    t.m_stop = FetchStatus::BadResponse;
                    t.m_detail = QStringLiteral("unexpected 101 Switching Protocols");
                    return 0;
                }
                if (t.m_head.status >= 100 && t.m_head.status < 200) {
                    t.m_interim = t.m_head.status; // the final answer is still to come
                    return length;
                }
                t.m_headTaken = true;
                t.m_decoder = std::make_unique<BodyDecoder>(t.m_head.value("Content-Encoding"));
                if (t.onHead) {
                    if (const auto stop = t.onHead(t.m_head)) {
                        t.m_stop = *stop;
                        return 0;
                    }
                }
                return length;
            }
            t.m_head.addLine(line);
            return length;
        } catch (...) {
            t.m_stop = FetchStatus::TooLarge;
            return 0;
        }
    }

    // Decoded body bytes: counted against the limit and handed on; false once they stop the
    // transfer (m_stop says why).
    static bool Deliver(Transfer& t, const char* data, qint64 length)
    {
        const qint64 limit = t.m_request.maxBytes;
        if (limit > 0 && t.m_received + length > limit) {
            t.m_stop = FetchStatus::TooLarge;
            return false;
        }
        t.m_received += length;
        if (t.onData) {
            const FetchStatus status = t.onData(data, length);
            if (status != FetchStatus::Ok) {
                t.m_stop = status;
                return false;
            }
        }
        return true;
    }

    static size_t OnData(char* buffer, size_t size, size_t count, void* userp)
    {
        auto& t = *static_cast<Transfer*>(userp);
        const qint64 length = qint64(size * count);
        try {
            t.m_lastActivityMs = t.m_started.elapsed();
            t.m_windowBytes += length;
            if (!t.m_headTaken || !t.m_decoder) {
                // Bytes that belong to no final response: whatever libcurl makes of an answer,
                // nothing downstream sees a body whose head it was not asked about.
                t.m_stop = FetchStatus::BadResponse;
                t.m_detail = QStringLiteral("a body without a response head");
                return 0;
            }
            if (t.m_decoder->identity())
                return Deliver(t, buffer, length) ? size_t(length) : 0;
            const BodyDecoder::Result result = t.m_decoder->write(
                buffer, length,
                [&t](const char* data, qint64 size) { return Deliver(t, data, size); });
            if (result == BodyDecoder::Result::Undecodable) {
                t.m_stop = FetchStatus::BadEncoding;
                t.m_detail = t.m_decoder->error();
            }
            return result == BodyDecoder::Result::Ok ? size_t(length) : 0;
        } catch (...) {
            // Nothing may be thrown through libcurl: an allocation that failed ends this
            // transfer, not the program.
            t.m_stop = FetchStatus::TooLarge;
            return 0;
        }
    }
};

Multi::Multi(const SessionSettings& settings) : m_settings(settings), d(std::make_unique<Impl>(*this, settings))
{
    InitLibrary();
    d->multi = curl_multi_init();
    curl_multi_setopt(d->multi, CURLMOPT_SOCKETFUNCTION, &Impl::OnSocket);
    curl_multi_setopt(d->multi, CURLMOPT_SOCKETDATA, d.get());
    curl_multi_setopt(d->multi, CURLMOPT_TIMERFUNCTION, &Impl::OnTimer);
    curl_multi_setopt(d->multi, CURLMOPT_TIMERDATA, d.get());
    curl_multi_setopt(d->multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    // libcurl keeps four idle connections for each transfer in the multi handle unless told:
    // when a burst of fetches ends and one runs alone, it closes the connections over four, and
    // the next burst opens them again. The connections of a few hosts' worth stay instead.
    curl_multi_setopt(d->multi, CURLMOPT_MAXCONNECTS,
                      long(std::max(1, settings.connectionsPerHost) * kHostsKept));

    d->clock.start();
    for (const qint64 limit : {qint64(settings.inactivityTimeoutMs), settings.totalTimeoutMs})
        if (limit > 0)
            d->watchdogEveryMs = int(std::clamp<qint64>(limit / 4, 10, d->watchdogEveryMs));
    d->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d->ownerFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->epoll < 0 || d->wakeFd < 0 || d->ownerFd < 0)
        qFatal("cannot make the fetch thread's epoll set: %s", std::strerror(errno));
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = d->wakeFd;
    if (::epoll_ctl(d->epoll, EPOLL_CTL_ADD, d->wakeFd, &wake) != 0)
        qFatal("cannot watch the fetch thread's wake-up: %s", std::strerror(errno));
    d->ownerReady = std::make_unique<QSocketNotifier>(d->ownerFd, QSocketNotifier::Read);
    QObject::connect(d->ownerReady.get(), &QSocketNotifier::activated, &d->context,
                     [this] { deliver(); });
    d->thread = std::thread([impl = d.get()] { impl->run(); });
}

Multi::~Multi()
{
    while (!m_running.empty())
        abort(*m_running.front(), FetchStatus::Cancelled);
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
        d->wakeUp();
    }
    d->thread.join();
    d->ownerReady.reset();
    ::close(d->ownerFd);
    ::close(d->wakeFd);
    ::close(d->epoll);
}

void Multi::start(Transfer& t)
{
    t.m_multi = this;
    t.m_active = true;
    if (!t.m_request.fetchClock.isValid())
        t.m_request.fetchClock.start();
    m_running.push_back(&t);
    std::lock_guard<std::mutex> lock(d->mutex);
    t.m_phase = Transfer::Phase::Queued;
    d->starts.push_back(&t);
    if (!d->woken) {
        if (m_holding > 0)
            m_wakeOwed = true;
        else
            d->wakeUp();
    }
}

void Multi::hold()
{
    ++m_holding;
}

void Multi::release()
{
    if (--m_holding > 0 || !std::exchange(m_wakeOwed, false))
        return;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->woken && !d->starts.empty())
        d->wakeUp();
}

void Multi::abort(Transfer& t, FetchStatus status, const QString& detail)
{
    if (!t.running())
        return;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        switch (t.m_phase) {
        case Transfer::Phase::Queued:
            d->starts.erase(std::remove(d->starts.begin(), d->starts.end(), &t), d->starts.end());
            break;
        case Transfer::Phase::Running:
            d->aborts.push_back({&t, status, detail});
            if (!d->woken)
                d->wakeUp();
            d->endedOne.wait(lock, [&t] { return t.m_phase == Transfer::Phase::Ended; });
            [[fallthrough]];
        case Transfer::Phase::Ended:
            d->ended.erase(std::remove(d->ended.begin(), d->ended.end(), &t), d->ended.end());
            break;
        case Transfer::Phase::Delivered:
            break;
        }
        t.m_phase = Transfer::Phase::Delivered;
    }
    // Whatever the fetch thread made of it meanwhile, it ends as asked.
    t.m_status = status;
    t.m_detail = detail;
    endOnOwner(t);
}

void Multi::endOnOwner(Transfer& t)
{
    m_running.erase(std::remove(m_running.begin(), m_running.end(), &t), m_running.end());
    t.m_active = false;
    if (t.onEnd)
        t.onEnd(t);
}

void Multi::deliver()
{
    // What the onEnd calls start goes to the fetch thread with one wake-up.
    hold();
    const QPointer<QObject> alive(&d->context);
    // Those that end from here on write the wake-up again, and so come in the next round.
    Impl::Drain(d->ownerFd);
    size_t due = 0;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->ownerWoken = false;
        due = d->ended.size();
    }
    // Only those that are there now: the owner's event loop gets its turn before the rest.
    for (size_t i = 0; i < due; ++i) {
        Transfer* t = nullptr;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            if (d->ended.empty())
                break; // aborted by an onEnd before (and ended there)
            t = d->ended.front();
            d->ended.pop_front();
            t->m_phase = Transfer::Phase::Delivered;
        }
        endOnOwner(*t);
        if (!alive)
            return; // an onEnd ended the Multi
    }
    release();
}

void Multi::finish(Transfer& t, int code)
{
    auto* easy = static_cast<CURL*>(t.m_handle);
    d->active.erase(std::remove(d->active.begin(), d->active.end(), &t), d->active.end());
    if (d->active.empty())
        d->watchdogDueMs = -1;

    const auto curlCode = static_cast<CURLcode>(code);
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    // libcurl resolves the Location of a redirect against the request once the response is
    // complete.
    char* location = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        t.m_redirectUrl = location;
    if (t.m_stop) {
        t.m_status = *t.m_stop;
    } else if (!t.m_headTaken && IsAnswerFault(curlCode, t.m_interim)) {
        t.m_status = FetchStatus::BadResponse;
        t.m_detail = AnswerFault(curlCode, t.m_error, t.m_interim);
    } else {
        t.m_status = StatusOf(curlCode, osErrno);
        if (t.m_status == FetchStatus::Ok && !t.m_headTaken) {
            t.m_status = FetchStatus::Connection; // the connection ended without a response
            t.m_detail = QStringLiteral("no response");
        } else if (t.m_status == FetchStatus::Ok && t.m_decoder && !t.m_decoder->finish()) {
            // libcurl saw the body end where its framing (or the connection) ended; the
            // coded stream says it was not whole.
            t.m_status = FetchStatus::BadEncoding;
            t.m_detail = t.m_decoder->error();
        } else if (t.m_status != FetchStatus::Ok) {
            t.m_detail = DetailOf(curlCode, t.m_error, t.m_status);
        }
    }
    t.m_decoder.reset();
    curl_multi_remove_handle(d->multi, easy);
    d->putHandle(easy);
    curl_slist_free_all(static_cast<curl_slist*>(t.m_headerList));
    t.m_headerList = nullptr;
    t.m_handle = nullptr;
    d->endedNow.push_back(&t);
}

void Multi::checkLimits()
{
    std::vector<std::pair<Transfer*, std::pair<FetchStatus, QString>>> ending;
    const bool cancel = cancelled();
    for (Transfer* t : d->active) {
        const qint64 now = t->m_started.elapsed();
        if (cancel) {
            ending.push_back({t, {FetchStatus::Cancelled, QString()}});
        } else if (m_settings.totalTimeoutMs > 0
                   && t->m_request.fetchClock.elapsed() > m_settings.totalTimeoutMs) {
            ending.push_back({t, {FetchStatus::TimedOut,
                                  QStringLiteral("took longer than %1 s")
                                      .arg(double(m_settings.totalTimeoutMs) / 1000.0)}});
        } else if (m_settings.inactivityTimeoutMs > 0
                   && now - t->m_lastActivityMs > m_settings.inactivityTimeoutMs) {
            ending.push_back({t, {FetchStatus::TimedOut,
                                  QStringLiteral("nothing received for %1 s")
                                      .arg(double(m_settings.inactivityTimeoutMs) / 1000.0)}});
        } else if (m_settings.minRateBytesPerSecond > 0 && m_settings.minRateWindowMs > 0
                   && now - t->m_windowStartMs >= m_settings.minRateWindowMs) {
            const qint64 span = now - t->m_windowStartMs;
            if (t->m_windowBytes * 1000 < m_settings.minRateBytesPerSecond * span) {
                ending.push_back({t, {FetchStatus::TooSlow,
                                      QStringLiteral("%1 bytes in %2 s")
                                          .arg(t->m_windowBytes)
                                          .arg(double(span) / 1000.0)}});
            } else {
                t->m_windowStartMs = now;
                t->m_windowBytes = 0;
            }
        }
    }
    for (auto& [t, why] : ending) {
        t->m_stop = why.first;
        t->m_detail = why.second;
        finish(*t, CURLE_ABORTED_BY_CALLBACK);
    }
}

} // namespace sm::net::detail
