#pragma once
// The fetch context of one running command: its settings, the connections it keeps open, the
// queue of fetches started ahead of their use, and the run's memory of what arrived and what
// failed. GET only, without cache, cookies or credentials; the proxy comes from the
// environment (loopback never goes through it).
//
// Everything runs on the thread that owns the session, driven by its event loop: a blocking
// call waits in a local event loop, and fetches asked for ahead go on whenever the owner lets
// events be processed (their sockets are read on a fetch thread of the session's own). A
// session is used by one command at a time and is not shared between threads.
#include "net/FetchResult.h"
#include "runtime/Cancel.h"
#include "urls/Url.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace sm::net {

struct SessionSettings {
    int connectTimeoutMs = 30000;
    int inactivityTimeoutMs = 30000;       // no byte (header or body) for this long fails
    qint64 minRateBytesPerSecond = 1024;   // slower than this over the window fails; 0: off
    int minRateWindowMs = 30000;
    qint64 totalTimeoutMs = 3600 * 1000;   // one fetch, redirects included; 0: no limit
    qint64 maxBodyBytes = 64 * 1024 * 1024;           // a body read into memory
    qint64 maxFileBytes = 2LL * 1024 * 1024 * 1024;   // a file streamed to disk
    qint64 quotaBytes = 0;                 // body bytes of the whole run; 0: no quota
    int connectionsPerHost = 6;            // fetches in flight at once per scheme, host and port
    int waitMs = 0;                        // pause after each request (then one at a time)
    // Attempts of a fetch that timed out, lost or could not make its connection, or got a 5xx
    // answer; the pause before each further attempt grows by retryPauseMs, up to 10 s.
    int tries = 1;
    int retryPauseMs = 1000;
    QString userAgent = QStringLiteral("MyApp");
    QString caCertificateFile;             // empty: the system's trusted certificates
    bool verifyCertificates = true;
};

// What the caller does with a file once it arrived: keeps it on disk as it is, or reads it whole
// into memory (a style sheet, rewritten in place), which holds it to the limit for a body in
// memory as well.
enum class FileUse { Kept, ReadWhole };

// Validators of a local copy, for a conditional request; a 304 answer gives NotModified.
struct Conditions {
    QByteArray etag;
    QByteArray lastModified;
    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
};

// What an earlier run of a copy holds, for a run that refreshes the copy or finishes one that
// was cut short: validators for a conditional request, or the word that the local copy is
// current and need not be asked for at all.
class CopyMemory {
public:
    virtual ~CopyMemory() = default;
    struct Held {
        Conditions conditions; // sent with the request
        bool current = false;  // no request: the local copy (file or page source) stands
    };
    // For a page body (fileName empty) or a file fetched into fileName; nothing: not held.
    virtual std::optional<Held> held(const Url& url, const QString& fileName) = 0;
    // The source of a page an earlier run fetched: what a 304 or a current page stands for.
    virtual std::optional<QByteArray> pageSource(const Url& url) = 0;
};

class Session {
public:
    explicit Session(const SessionSettings& settings = {});
    ~Session(); // aborts what is in flight, drops what was fetched ahead
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const SessionSettings& settings() const;

    // The command's cancel token (null: none), read before every start and several times a
    // second while fetches run: once it is set nothing more is started, and every fetch in
    // flight ends as Cancelled. It must outlive the session or be taken off first.
    void setCancelToken(const CancelToken* token);

    // The earlier run's memory of a copy being refreshed or finished; null: none. A file it
    // holds is asked for conditionally (NotModified keeps the local file) or not at all; a
    // page's body comes from its stored source on a 304 or when it is current.
    void setCopyMemory(CopyMemory* memory);

    // Called once for every fetch that reached an end (also those answered from memory), with
    // the file it went to (empty for a body in memory). A file fetched ahead that took its own
    // name whole is told then, before anything takes it, so that the owner may record it at
    // once, and not again when it is taken.
    using Observer = std::function<void(const Url& url, const QString& fileName,
                                        const FetchResult& result)>;
    void setObserver(Observer observer);

    // Called when a body asked for ahead has arrived whole, before anyone takes it, and when a
    // body the session holds from memory is asked for ahead, so that its owner can start
    // working on it; it must not call the session. The body stays for the later
    // DownloadToStream. finalUrl as in FetchResult: none when the body came from url itself.
    using Arrival = std::function<void(const Url& url, const std::optional<Url>& finalUrl,
                                       const QByteArray& body)>;
    void setArrival(Arrival arrival);

    // Every url below is known by its text (Url::text()): two URLs of one text are one fetch,
    // one memory. A url that is not http(s) gives NotWebUrl; its fragment is never sent, nor
    // its user name and password.

    // Fetches url, following redirects (also http -> https), and appends the body to stream.
    // Only a final status 200..299 with a Content-Type header under 260 characters whose type
    // is of the accepted kind is read. A page body that arrived earlier in this session is
    // given again from memory; a url that failed in this session is not asked again. A page
    // that the copy's memory answers (304, or current) gives NotModified with its stored source
    // appended.
    FetchResult DownloadToStream(const Url& url, QByteArray& stream, Accept accept,
                                 const Conditions& conditions = {});

    // Fetches url as DownloadToStream does, streaming into a part file beside fileName that
    // replaces fileName only when the whole body arrived; an existing file is otherwise
    // untouched. A url that already arrived in this session into a file that is still as it
    // left it is not fetched again (Ok, fromMemory). A file that cannot be made or written
    // gives WriteFailed, naming it.
    FetchResult DownloadFile(const Url& url, const QString& fileName, Accept accept,
                             const Conditions& conditions = {}, FileUse use = FileUse::Kept);

    // Takes a body that reached the program another way (the headless browser received it) as
    // if DownloadFile had fetched it into fileName: counted against the quota and held to the
    // limit for a file, written through a part file, remembered as arrived and told to the
    // observer. A url that already arrived in fileName in this run is not written again (Ok,
    // fromMemory). The folder of fileName must exist.
    FetchResult StoreFile(const Url& url, const QString& fileName, const QByteArray& body,
                          const QString& contentType);

    // Probes url once without following redirects: the URL of the Location value when that
    // is exactly url's text + "/", else url unchanged (also on any failure and for a Location of
    // 260 characters or more). Each url is probed once per session.
    Url GetRedirectUrl(const Url& url);

    // Asks for url to be fetched ahead for a later DownloadToStream (or DownloadFile into
    // fileName). Nothing is asked for what the run's memory would answer anyway or what is
    // already waiting. A file fetched ahead takes its name when it arrives whole and no file
    // has it yet; it replaces an existing file only when taken.
    // A file is taken only by a DownloadFile with the same use: the use decides its limit.
    void fetchAhead(const Url& url, Accept accept);
    void fetchAheadToFile(const Url& url, const QString& fileName, Accept accept,
                          FileUse use = FileUse::Kept);
    // Drops what was fetched ahead for files and not taken: fetches in flight are aborted and
    // part files removed, so a file of the copy before keeps its bytes. A file that arrived
    // whole under its own name (and was told to the observer) stays; abort() and the end of
    // the session keep it too.
    void dropFilesAhead();

    // Aborts every fetch in flight and drops everything fetched ahead.
    void abort();

    int inFlight() const; // fetches on the network now
    int held() const;     // fetches asked for ahead and not yet taken
    int pendingAhead() const; // of those, the ones still queued or on the network
    // Whether a page body for url is here to be taken without waiting: fetched ahead and
    // arrived, or held from earlier in the run.
    bool pageArrived(const Url& url) const;
    // The page body the run keeps for url (for the download after the crawl) is taken for the
    // last time: it leaves the memory. A later DownloadToStream of url asks the server again.
    void forgetPage(const Url& url);

    struct Counts {
        int fromMemory = 0;      // bodies and files the run's memory gave without asking
        int failed = 0;          // answers that were failures, remembered ones included
        qint64 bytesReceived = 0;
    };
    const Counts& counts() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// A session's arrival hook for as long as this object lives; taken away at its end.
class ArrivalHook {
public:
    ArrivalHook(Session& session, Session::Arrival arrival) : m_session(session)
    {
        session.setArrival(std::move(arrival));
    }
    ~ArrivalHook() { m_session.setArrival(nullptr); }
    ArrivalHook(const ArrivalHook&) = delete;
    ArrivalHook& operator=(const ArrivalHook&) = delete;

private:
    Session& m_session;
};

} // namespace sm::net
