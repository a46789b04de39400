#pragma once
// The headless browser client: Debian's chromium started with a fresh temporary profile and
// spoken to in its DevTools protocol over a pipe (commands on its fd 3, answers and events on its
// fd 4, one JSON object and a NUL byte each). Everything runs on the thread that made the
// browser, driven by its event loop through a socket notifier on the answer pipe: events are
// taken whenever that thread processes events (a local loop of the fetch session included).
//
// Pages are visited in tabs, several at once: a visit navigates, waits for the load, scrolls to
// the end so that lazy content loads, waits until the page is quiet and reports every request the
// page made. No page rules live here; what to do with the requests is the caller's.
//
// The browser process and every process it starts are ended with this object (destructor, an
// error, a cancelled run): they run in a process group of their own, which is killed whole.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sm::browser {

// Whether the browser runs inside its own sandbox. As root chromium starts only without it, and
// the program never drops it unasked: the user (or a test) says so.
enum class Sandbox { On, Off };

struct LaunchOptions {
    QString executable; // the chromium program; see FindChromium
    Sandbox sandbox = Sandbox::On;
    int tabs = 4; // pages visited at once
};

// The chromium program: SITEMIRROR_CHROMIUM when set (a path, or a name looked up on PATH), else
// "chromium" on PATH; nothing when there is none.
std::optional<QString> FindChromium();
// The package that installs the browser, for the message when there is none.
inline constexpr char kBrowserPackage[] = "chromium";

// One request a page made, as the browser reported it.
struct Request {
    QString url;
    QString type;       // the protocol's resource type: Document, Image, Script, Fetch, ...
    int status = 0;     // HTTP status of the response; 0 when none came (failed, file://)
    QString mimeType;   // of the response
    QString failure;    // the browser's error text (net::ERR_FILE_NOT_FOUND); empty: loaded
    QString corsReason; // the CORS error that refused it (CorsDisabledScheme), or empty
    bool blocked = false;  // refused because the web is blocked for this browser
    bool finished = false; // the body arrived whole
    // The body the browser received, when the visit asked for it and the browser handed it
    // over.
    std::optional<QByteArray> body;
    QString id; // the browser's request id
};

// What one visit of a page came to.
struct Visit {
    QString url;
    bool loaded = false;  // the load event came
    bool crashed = false; // the page's renderer crashed (the tab lives on)
    QString failure;      // why it did not load, in words
    std::vector<Request> requests; // in the order they were made; the page's own first
    std::optional<QString> dom;    // the snapshot, when asked for
    // Where the page's document is, after redirects, and what its relative references resolve
    // against (its <base>, or the same); empty when the page did not get that far.
    QString documentUrl;
    QString baseUrl;
    QStringList messages;          // the browser's log entries for the page (CORS refusals...)
};

struct VisitOptions {
    int quietMs = 200;       // no new request for this long: the page is quiet
    int quietBoundMs = 8000; // waiting for quiet ends after this long in any case
    int loadBoundMs = 30000; // a page that has not loaded by then fails
    bool scroll = true;
    // The page's markup as its scripts left it, with the scripts left out and a UTF-8 charset
    // declaration in place of the page's own.
    bool snapshot = false;
    // Which bodies to ask the browser for (a finished request with a response); none when
    // empty. Called on the browser's thread; must not call the browser.
    std::function<bool(const Request&)> wantBody;
};

class Browser {
public:
    explicit Browser(LaunchOptions options);
    ~Browser(); // ends the browser and every process it started; removes the profile
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Starts the browser and opens its tabs; waits until it answers. Gives what went wrong, in
    // words, or nothing.
    std::optional<QString> start();
    bool running() const;

    // Blocks every http, https, ws and wss request of the pages from now on (for a copy opened
    // from disk). Call after start().
    void blockTheWeb();

    using VisitDone = std::function<void(Visit&& visit)>;
    // Visits url as soon as a tab is free; done is called on this thread from the event loop
    // with what the visit came to. A browser that ends is started once more for the visits
    // still waiting; the visits it had in its tabs end as failed.
    void queue(const QString& url, const VisitOptions& options, VisitDone done);
    // Visits queued or in a tab.
    int pending() const;
    // Processes events until every queued visit is done or cancelled() says true (then the
    // visits still pending end unreported). cancelled is asked a few times a second.
    void waitUntilDone(const std::function<bool()>& cancelled);

    // Ends the browser now (as the destructor does).
    void end();

    // The browser process and every process of its group (renderers, helpers), for a caller
    // that measures them; empty when it is not running.
    std::vector<int> processIds() const;

    // The browser's own process id; 0 when not running.
    int pid() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace sm::browser
