#pragma once
// HTTP fetch: GET without cache or cookies, user agent "MyApp", proxy from the environment.
//
// Everything here runs on the calling thread: a fetch waits in a local event loop, and the
// fetches of a Prefetch scope run on the same thread's event loop while the caller does other
// work, so nothing is shared between threads.
#include <QByteArray>
#include <QString>

#include <memory>

namespace sm::net {

struct FetchSettings {
    int connectTimeoutMs = 30000;    // no connection (or no response header) in this time fails
    int inactivityTimeoutMs = 30000; // no byte of the body in this time fails
};
// The settings in force for every fetch of this process; tests shorten the time-outs.
FetchSettings& Settings();

// Probes url once without following redirects: the Location value when it is exactly url + "/",
// else url unchanged (also on any failure and for a Location of 260 characters or more).
QString GetRedirectUrl(const QString& url);

// Fetches url (redirects followed, also http -> https) and appends the body to stream. Only a
// status 200..299 with a Content-Type header (under 260 characters) is read; the first 9
// characters of the type must equal "text/html" (case-sensitive) when htmlOnly is set and must
// differ when it is cleared. True when the whole body arrived.
// A body that a live Prefetch scope fetched ahead for the same url and flag is taken from there.
bool DownloadToStream(const QString& url, QByteArray& stream, bool htmlOnly);

// Fetches url as DownloadToStream does, streaming into a temporary file beside fileName that
// replaces fileName only when the whole body arrived; an existing file is otherwise untouched.
// Throws sm::Error when the file cannot be created or written.
// Inside a DownloadRun, a url that already arrived in fileName during the run (the file being
// unchanged since) gives true at once. A file that a live Prefetch scope fetched ahead for the
// same url, file and flag is put in place instead of fetching.
bool DownloadFile(const QString& url, const QString& fileName, bool htmlOnly);

// The memory of one download command: while it lives, DownloadFile does not fetch a url again
// into the file that it last arrived in, as long as the file is still there unchanged (same
// inode, size and modification time). Another url arriving in the file replaces the memory for
// it. Runs nest; the innermost one is in force.
class DownloadRun {
public:
    DownloadRun();
    ~DownloadRun();
    DownloadRun(const DownloadRun&) = delete;
    DownloadRun& operator=(const DownloadRun&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Fetches started ahead of their use, whose results the later ordinary DownloadToStream or
// DownloadFile of the same url and flag (and file) takes instead of fetching. Each result is
// taken once; what is left when the scope ends is dropped (bodies freed, part files removed,
// requests in flight aborted). A file fetched ahead is written into a part file and replaces
// its target only when the ordinary call takes it, so the files on disk change exactly when and
// as they would without the scope.
//
// The checks are those of the ordinary fetch. A response that the checks refuse (status,
// Content-Type) is kept as that answer: the ordinary call returns false without asking again.
// A fetch that fails in any other way (connection, time-out, a short body, a file that could not
// be created) is dropped, and the ordinary call fetches as if there had been no scope.
//
// Scopes nest; an ordinary call looks in the innermost scope first. Within a scope the entries
// are taken in the order they were asked for: taking one drops those asked for before it that
// are still held.
class Prefetch {
public:
    enum class Pace {
        // Up to inFlight fetches at once; the next ones start as soon as the window allows.
        Eager,
        // One fetch at a time, each started after the one before it arrived, in the order they
        // were asked for, so that the server sees the requests in the order the ordinary calls
        // would make them. The first one, and any that follows a fetch the caller had to wait
        // for (kept waiting for a while), starts only in advance(), which the caller calls
        // where it has just let a cancel request arrive.
        Paced,
    };
    struct Options {
        Pace pace = Pace::Eager;
        int window = 4;   // fetches held at once: in flight or arrived and not yet taken
        int inFlight = 4; // of these, in flight at once (Eager only)
        // Read before every start: once it is set nothing more starts, and advance() aborts
        // what is in flight.
        const bool* cancel = nullptr;
    };

    explicit Prefetch(const Options& options);
    ~Prefetch();
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;

    // Asks for url to be fetched ahead for a later DownloadToStream(url, ..., htmlOnly).
    void stream(const QString& url, bool htmlOnly);
    // Asks for url to be fetched ahead for a later DownloadFile(url, fileName, htmlOnly). The
    // folder of fileName need not exist yet; it must when the result is taken. Nothing is
    // asked for when a DownloadRun would not fetch the pair anyway, or when the pair is
    // already waiting in this scope.
    void file(const QString& url, const QString& fileName, bool htmlOnly);

    // Starts what the window allows (Paced scopes start only here after a wait); with the
    // cancel flag set, aborts everything instead.
    void advance();
    // Aborts the fetches in flight and drops every entry.
    void abort();

    int inFlight() const; // fetches of this scope on the network now
    int held() const;     // entries asked for and not yet taken or dropped

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace sm::net
