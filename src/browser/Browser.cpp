/*
 * Drives a Chromium process with DevTools protocol commands, loading queued pages in a set of tabs
 * and handing the result of a visit to its caller's callback. A job waits in a queue until a tab
 * is ready and idle; the tab then navigates, scrolls if asked, waits for the network to go quiet,
 * and gathers URLs, DOM and bodies. Progress in the Qt event loop comes from answers matched by
 * command id, events matched by session id, and a ticker that applies the time bounds. A
 * generation number in the tab tells answers of the current visit from those of an earlier one.
 * When the process ends, running visits fail and the browser is started again for the jobs still
 * waiting, up to a limit.
 */
#include "browser/Browser.h"

#include "browser/BrowserProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace sm::browser {

namespace {

constexpr int kStartBoundMs = 30000;  // the browser answers its first command by then
constexpr int kTickMs = 15;           // how often a tab looks whether its page is quiet
constexpr int kRestarts = 2;          // a browser that ends is started again this often
// Bodies the browser keeps for getResponseBody: as large as a file the copy takes into memory.
constexpr qint64 kBodyBufferBytes = 64LL * 1024 * 1024;
constexpr qint64 kTotalBufferBytes = 256LL * 1024 * 1024;

// Scrolls a screen at a time to the end (lazy images and content load as they come near), with
// a pause for the page to answer; bounded, so an endless page ends too.
const char kScrollScript[] = R"JS((async () => {
  const pause = () => new Promise(r => setTimeout(r, 30));
  let scrolled = false;
  for (let i = 0; i < 60; i++) {
    const el = document.scrollingElement || document.documentElement;
    if (!el || window.scrollY + window.innerHeight >= el.scrollHeight - 1) break;
    window.scrollBy(0, Math.max(200, window.innerHeight));
    scrolled = true;
    await pause();
  }
  return scrolled;
})())JS";

// The page as its scripts left it, without them; the text is handed over as UTF-8, so the page's
// own charset declaration gives way to one that says so.
const char kSnapshotScript[] = R"JS((() => {
  const root = document.documentElement.cloneNode(true);
  root.querySelectorAll('script, link[rel="modulepreload"], link[rel="preload"][as="script"]')
      .forEach(e => e.remove());
  root.querySelectorAll('meta').forEach(e => {
    if (e.hasAttribute('charset') || /^content-type$/i.test(e.getAttribute('http-equiv') || ''))
      e.remove();
  });
  let head = root.querySelector('head');
  if (!head) { head = document.createElement('head'); root.prepend(head); }
  const meta = document.createElement('meta');
  meta.setAttribute('charset', 'utf-8');
  head.prepend(meta);
  const dt = document.doctype;
  let doctype = '';
  if (dt) {
    doctype = '<!DOCTYPE ' + dt.name;
    if (dt.publicId) doctype += ' PUBLIC "' + dt.publicId + '"';
    if (dt.systemId) doctype += (dt.publicId ? '' : ' SYSTEM') + ' "' + dt.systemId + '"';
    doctype += '>\n';
  }
  return doctype + root.outerHTML;
})())JS";

// A name with a slash is taken as a path, relative ones from the working directory, and must be an
// executable file; a bare name is looked up in PATH. Empty when there is no match.
QString Executable(const QString& nameOrPath)
{
    if (nameOrPath.contains(u'/')) {
        const QFileInfo file(nameOrPath);
        return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(nameOrPath);
}

} // namespace

// The environment variable replaces the default name rather than adding to it: if it is set but
// matches nothing, the result is nullopt and "chromium" is not tried.
std::optional<QString> FindChromium()
{
    const QString chosen = qEnvironmentVariable("SITEMIRROR_CHROMIUM");
    const QString found = Executable(chosen.isEmpty() ? QStringLiteral("chromium") : chosen);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

// Callbacks kept in answers hold references to Tab objects, so a Tab must live as long as an
// answer may name it: stop() drops both together, and tabGone() leaves dead tabs in the list.
struct Browser::Impl {
    using Answer = std::function<void(const QJsonObject& result, const QString& error)>;

    struct Job {
        QString url;
        VisitOptions options;
        VisitDone done;
    };

    // A visit runs through these in order, skipping Scrolling if the job does not ask for it, and
    // returns to Idle when it ends, early if it fails. Idle alone does not make a tab usable; it
    // must be ready too.
    enum class Phase { Idle, Loading, Scrolling, Settling, Collecting };

    struct Tab {
        QString targetId;
        QString sessionId;
        // Set once the tab's domains are enabled, cleared when the tab goes; dispatch() passes
        // over tabs without it.
        bool ready = false;
        Phase phase = Phase::Idle;
        quint64 generation = 0; // of the visit in the tab: answers of an earlier one are dropped
        Job job;
        Visit visit;
        // An index and not a pointer, because visit.requests grows during the visit and may move
        // its elements.
        QHash<QString, int> byId;  // request id -> index in visit.requests
        // Ids announced but neither finished nor failed yet; the page is not quiet while one is
        // left.
        QSet<QString> inFlight;
        bool sawDocument = false;
        QString oldLoader; // the loader of the page before: its late requests are not this one's
        QString loader;
        QElapsedTimer started;    // since navigate
        QElapsedTimer settling;   // since the scroll ended
        qint64 lastActivityMs = 0; // on started's clock
        int outstanding = 0;      // commands of the collection not yet answered
    };

    LaunchOptions options;
    detail::BrowserProcess process{[this](const QJsonObject& message) { handle(message); },
                                   [this] { browserEnded(); }};
    // Runs on across restarts, so an id of the earlier browser is not given out again to a new
    // command.
    int nextId = 0;
    QHash<int, Answer> answers;
    // Held by pointer so that a Tab keeps its address when the vector grows; the callbacks rely on
    // that.
    std::vector<std::unique_ptr<Tab>> tabs;
    std::deque<Job> waiting;
    QTimer ticker;
    // Receiver for the timers' lambdas, which capture this: once it is destroyed, Qt no longer
    // runs them.
    QObject context;
    // Remembered so that tabs opened later, after a restart for example, are blocked as well.
    bool webBlocked = false;
    // Counts over the life of the object and is not set back after a good start or a finished
    // page.
    int restarts = 0;

    explicit Impl(LaunchOptions o) : options(std::move(o))
    {
        ticker.setInterval(kTickMs);
        QObject::connect(&ticker, &QTimer::timeout, &context, [this] { tick(); });
    }

    // Ends the browser and its whole process group, and forgets its tabs and commands.
    void stop()
    {
        if (process.alive())
            send(QStringLiteral("Browser.close"), {}, {}, nullptr);
        process.stop();
        // The answers refer to tabs, so they must not outlive them.
        answers.clear();
        tabs.clear();
    }

    // Sends one command and keeps its answer under a fresh id until handle() sees the reply. With
    // the browser gone it returns silently and the answer is never called, so callers need a bound
    // or a check of their own. An empty sessionId addresses the browser itself, and a null answer
    // means the reply is ignored.
    void send(const QString& method, const QJsonObject& params, const QString& sessionId,
              Answer answer)
    {
        if (!process.alive())
            return;
        const int id = ++nextId;
        QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}};
        if (!params.isEmpty())
            message.insert(QStringLiteral("params"), params);
        if (!sessionId.isEmpty())
            message.insert(QStringLiteral("sessionId"), sessionId);
        if (answer)
            answers.insert(id, std::move(answer));
        process.send(message);
    }

    // Messages with an id are replies to send(); the rest are events. An event with a sessionId
    // belongs to the tab attached under it.
    void handle(const QJsonObject& message)
    {
        if (message.contains(QStringLiteral("id"))) {
            const int id = message.value(QStringLiteral("id")).toInt();
            // Taken out of the table before it is called, since the answer may itself send
            // commands and so change the table. An unknown id gives an empty function, which is
            // skipped.
            const Answer answer = answers.take(id);
            if (answer)
                answer(message.value(QStringLiteral("result")).toObject(),
                       message.value(QStringLiteral("error"))
                           .toObject()
                           .value(QStringLiteral("message"))
                           .toString());
            return;
        }
        const QString sessionId = message.value(QStringLiteral("sessionId")).toString();
        const QString method = message.value(QStringLiteral("method")).toString();
        const QJsonObject params = message.value(QStringLiteral("params")).toObject();
        if (sessionId.isEmpty()) {
            if (method == QLatin1String("Target.detachedFromTarget"))
                tabGone(params.value(QStringLiteral("sessionId")).toString());
            return;
        }
        for (const auto& tab : tabs) {
            if (tab->sessionId == sessionId) {
                // This may end the visit and run the caller's callback, so the loop is left right
                // after it and does not go on over a list that may have changed.
                event(*tab, method, params);
                return;
            }
        }
    }

    // Every visit in a tab ends as failed; the browser is started again for what waits.
    void browserEnded()
    {
        // The results are moved out first and the callbacks run after the loop, so a callback
        // meets tabs that are already idle and cannot disturb the iteration.
        std::vector<std::pair<Job, Visit>> ended;
        for (const auto& tab : tabs) {
            if (tab->phase == Phase::Idle)
                continue;
            tab->visit.crashed = true;
            tab->visit.failure = QStringLiteral("the browser ended");
            ended.emplace_back(std::move(tab->job), std::move(tab->visit));
            tab->phase = Phase::Idle;
        }
        answers.clear();
        for (auto& [job, visit] : ended)
            if (job.done)
                job.done(std::move(visit));
        // Put off to the event loop, so that the process object's own callback has returned before
        // a new browser is launched through it.
        QTimer::singleShot(0, &context, [this] { restart(); });
    }

    void restart()
    {
        // Several calls may be pending, from browserEnded() and from queue(); once one of them has
        // launched the browser, the others end here.
        if (process.alive() || waiting.empty())
            return;
        // With kRestarts at 2, the calls that find 0 and 1 launch the browser and the third fails
        // the waiting jobs. An attempt counts even if the launch fails, as the counter goes up
        // before it.
        if (restarts >= kRestarts) {
            failWaiting(QStringLiteral("the browser ended"));
            return;
        }
        ++restarts;
        // Clears the dead browser's tabs; otherwise the new ones would be added beside them and
        // the wait for ready tabs would look at both.
        stop();
        if (const auto problem = startAndOpenTabs())
            failWaiting(*problem);
    }

    void failWaiting(const QString& why)
    {
        std::deque<Job> jobs;
        // Emptied before the callbacks run, so that one that queues another page does not change
        // the list being walked.
        jobs.swap(waiting);
        for (Job& job : jobs) {
            Visit visit;
            visit.url = job.url;
            visit.failure = why;
            if (job.done)
                job.done(std::move(visit));
        }
    }

    // Runs the event loop until ready() or the bound; false at the bound or when the browser
    // went.
    bool waitFor(const std::function<bool()>& ready, int boundMs)
    {
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (ready() || !process.alive() || clock.elapsed() > boundMs)
                loop.quit();
        });
        poll.start();
        if (!ready() && process.alive())
            loop.exec();
        // Asked once more, so a condition that came true just as the bound passed still counts as
        // success.
        return ready();
    }

    // Launches the process, waits for a first answer, then opens the tabs and waits for them.
    // Returns nullopt on success, or the text of the problem; after a wait that failed, the
    // browser has been stopped again.
    std::optional<QString> startAndOpenTabs()
    {
        if (const auto problem = process.launch(options.executable, options.sandbox))
            return problem;
        const auto answered = std::make_shared<bool>(false);
        send(QStringLiteral("Browser.getVersion"), {}, {},
             [answered](const QJsonObject&, const QString&) { *answered = true; });
        if (!waitFor([answered] { return *answered; }, kStartBoundMs)) {
            stop();
            return QStringLiteral("the browser ended at its start or did not answer");
        }
        // At least one tab, even if the option is 0 or negative; without a tab no job would ever
        // run.
        const int count = std::max(1, options.tabs);
        for (int i = 0; i < count; ++i)
            openTab();
        // A tab starts on waiting jobs as soon as it is ready itself, so visits may already be
        // running while this waits for the others.
        if (!waitFor([&] {
                    for (const auto& tab : tabs)
                        if (!tab->ready)
                            return false;
                    // The loop finds nothing unready in an empty list, so that case has to be
                    // refused here.
                    return !tabs.empty();
                },
                kStartBoundMs)) {
            stop();
            return QStringLiteral("the browser did not open its tabs");
        }
        dispatch();
        return std::nullopt;
    }

    // Opens a tab in three steps, each sent from the answer to the one before: create the target,
    // attach to it, enable its domains. The tab is in the list from the start but stays unready
    // until the last step has answered.
    void openTab()
    {
        tabs.push_back(std::make_unique<Tab>());
        Tab* tab = tabs.back().get();
        send(QStringLiteral("Target.createTarget"),
             {{QStringLiteral("url"), QStringLiteral("about:blank")},
              {QStringLiteral("newWindow"), true}},
             {}, [this, tab](const QJsonObject& result, const QString&) {
                 tab->targetId = result.value(QStringLiteral("targetId")).toString();
                 send(QStringLiteral("Target.attachToTarget"),
                      {{QStringLiteral("targetId"), tab->targetId},
                       {QStringLiteral("flatten"), true}},
                      {}, [this, tab](const QJsonObject& attached, const QString&) {
                          // With a flattened attachment, the tab's messages carry this id at their
                          // top level, where handle() looks for it.
                          tab->sessionId = attached.value(QStringLiteral("sessionId")).toString();
                          enableTab(*tab);
                      });
             });
    }

    void enableTab(Tab& tab)
    {
        const QString s = tab.sessionId;
        for (const char* domain : {"Page", "Runtime", "Log", "Inspector"})
            send(QLatin1String(domain) + QStringLiteral(".enable"), {}, s, nullptr);
        // The sizes go as doubles because JSON numbers are doubles; 67108864 and 268435456 are
        // held exactly.
        send(QStringLiteral("Network.enable"),
             {{QStringLiteral("maxResourceBufferSize"), double(kBodyBufferBytes)},
              {QStringLiteral("maxTotalBufferSize"), double(kTotalBufferBytes)}},
             s, nullptr);
        // Sent before the command that makes the tab ready, so no visit can start there before the
        // block is asked for.
        if (webBlocked)
            blockIn(tab, nullptr);
        // The last command answers after the ones before it.
        send(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), QStringLiteral("1")}},
             s, [this, &tab](const QJsonObject&, const QString&) {
                 tab.ready = true;
                 dispatch();
             });
    }

    // Blocks by scheme, so addresses such as file: or data: are not matched. The browser reports a
    // request stopped this way with the blocked reason "inspector", which event() records in the
    // request.
    void blockIn(Tab& tab, Answer answer)
    {
        send(QStringLiteral("Network.setBlockedURLs"),
             {{QStringLiteral("urls"),
               QJsonArray{QStringLiteral("http://*"), QStringLiteral("https://*"),
                          QStringLiteral("ws://*"), QStringLiteral("wss://*")}}},
             tab.sessionId, std::move(answer));
    }

    // A tab that went is left in the list (answers still on their way name it) as dead, and
    // a new one takes its place.
    void tabGone(const QString& sessionId)
    {
        for (const auto& tabPtr : tabs) {
            Tab& tab = *tabPtr;
            // Passes over tabs already marked dead, which keep their session id in the list, so
            // one tab is not replaced twice.
            if (tab.sessionId != sessionId || !tab.ready)
                continue;
            tab.ready = false;
            std::optional<std::pair<Job, Visit>> ended;
            if (tab.phase != Phase::Idle) {
                tab.visit.crashed = true;
                tab.visit.failure = QStringLiteral("the page's tab closed");
                ended.emplace(std::move(tab.job), std::move(tab.visit));
                tab.phase = Phase::Idle;
                // Answers still on their way for the visit that ended here no longer match and are
                // dropped.
                ++tab.generation;
            }
            // Adding to the list may move its storage and so ends the use of the loop's iterators,
            // which is why the function returns below. The reference to the Tab itself stays
            // valid.
            openTab();
            if (ended && ended->first.done)
                ended->first.done(std::move(ended->second));
            return;
        }
    }

    // --- visits -------------------------------------------------------------------------------

    void dispatch()
    {
        for (const auto& tab : tabs) {
            if (waiting.empty())
                return;
            if (tab->ready && tab->phase == Phase::Idle) {
                Job job = std::move(waiting.front());
                waiting.pop_front();
                startVisit(*tab, std::move(job));
            }
        }
    }

    void startVisit(Tab& tab, Job job)
    {
        tab.job = std::move(job);
        tab.visit = Visit();
        tab.visit.url = tab.job.url;
        tab.byId.clear();
        tab.inFlight.clear();
        tab.sawDocument = false;
        // Saved before the field is cleared: event() compares against it to leave out late
        // requests of the page before.
        tab.oldLoader = tab.loader;
        tab.loader.clear();
        tab.outstanding = 0;
        tab.phase = Phase::Loading;
        tab.started.start();
        // The ticker stops itself when nothing is pending. It is started after the phase is set,
        // so its next tick counts this visit.
        if (!ticker.isActive())
            ticker.start();
        tab.lastActivityMs = 0;
        // The first visit in a tab gets 1, its finish() makes it 2 and the next visit gets 3. An
        // answer that captured 1 and comes during the second visit then no longer matches.
        const quint64 generation = ++tab.generation;
        send(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), tab.job.url}},
             tab.sessionId,
             [this, &tab, generation](const QJsonObject& result, const QString& error) {
                 if (tab.generation != generation)
                     return;
                 // Navigation can fail in two ways: as a protocol error, or as a valid answer with
                 // an errorText, for example for a host that cannot be reached. On success nothing
                 // is done here; events carry the visit on.
                 const QString failed = !error.isEmpty()
                     ? error
                     : result.value(QStringLiteral("errorText")).toString();
                 if (!failed.isEmpty()) {
                     tab.visit.failure = failed;
                     finish(tab);
                 }
             });
    }

    // Null for a request that was not recorded, such as one of the page before. Use the pointer at
    // once: the next recorded request may move the vector.
    Request* requestOf(Tab& tab, const QJsonObject& params)
    {
        const auto it = tab.byId.constFind(params.value(QStringLiteral("requestId")).toString());
        return it == tab.byId.constEnd() ? nullptr : &tab.visit.requests[size_t(*it)];
    }

    void event(Tab& tab, const QString& method, const QJsonObject& params)
    {
        if (method == QLatin1String("Inspector.targetCrashed")) {
            if (tab.phase != Phase::Idle) {
                tab.visit.crashed = true;
                tab.visit.failure = QStringLiteral("the page's renderer crashed");
                finish(tab);
            }
            return;
        }
        if (tab.phase == Phase::Idle)
            return;
        const qint64 now = tab.started.elapsed();
        if (method == QLatin1String("Network.requestWillBeSent")) {
            const QString id = params.value(QStringLiteral("requestId")).toString();
            const QString loader = params.value(QStringLiteral("loaderId")).toString();
            if (!tab.oldLoader.isEmpty() && loader == tab.oldLoader)
                return; // a late request of the page before
            const QString type = params.value(QStringLiteral("type")).toString();
            // The first Document request is the page itself. Frames also send Document requests,
            // but by then the flag is set and the loader stays that of the page.
            if (!tab.sawDocument && type == QLatin1String("Document")) {
                tab.sawDocument = true;
                tab.loader = loader;
            }
            // Stands before the check for redirects, so that a redirect also puts off the quiet
            // moment.
            tab.lastActivityMs = now;
            if (tab.byId.contains(id))
                return; // a redirect: the request keeps the URL the page asked for
            Request request;
            request.id = id;
            request.url = params.value(QStringLiteral("request")).toObject()
                              .value(QStringLiteral("url")).toString();
            request.type = type;
            // The size before the append is the index the request is about to get: 2 for the third
            // one.
            tab.byId.insert(id, int(tab.visit.requests.size()));
            tab.visit.requests.push_back(std::move(request));
            tab.inFlight.insert(id);
        } else if (method == QLatin1String("Network.responseReceived")) {
            if (Request* request = requestOf(tab, params)) {
                const QJsonObject response = params.value(QStringLiteral("response")).toObject();
                request->status = response.value(QStringLiteral("status")).toInt();
                request->mimeType = response.value(QStringLiteral("mimeType")).toString();
            }
        } else if (method == QLatin1String("Network.loadingFinished")) {
            if (Request* request = requestOf(tab, params))
                request->finished = true;
            tab.inFlight.remove(params.value(QStringLiteral("requestId")).toString());
            tab.lastActivityMs = now;
        } else if (method == QLatin1String("Network.loadingFailed")) {
            if (Request* request = requestOf(tab, params)) {
                request->failure = params.value(QStringLiteral("errorText")).toString();
                request->corsReason = params.value(QStringLiteral("corsErrorStatus"))
                                          .toObject()
                                          .value(QStringLiteral("corsError"))
                                          .toString();
                request->blocked = params.value(QStringLiteral("blockedReason")).toString()
                    == QLatin1String("inspector");
            }
            tab.inFlight.remove(params.value(QStringLiteral("requestId")).toString());
            tab.lastActivityMs = now;
        } else if (method == QLatin1String("Log.entryAdded")) {
            tab.visit.messages << params.value(QStringLiteral("entry"))
                                      .toObject()
                                      .value(QStringLiteral("text"))
                                      .toString();
        } else if (method == QLatin1String("Page.loadEventFired")) {
            // A load event before the first Document request belongs to what the tab showed
            // earlier, such as about:blank, and must not count as this page's.
            if (tab.phase == Phase::Loading && tab.sawDocument)
                loaded(tab);
        }
    }

    void loaded(Tab& tab)
    {
        tab.visit.loaded = true;
        if (!tab.job.options.scroll) {
            settle(tab);
            return;
        }
        tab.phase = Phase::Scrolling;
        const quint64 generation = tab.generation;
        // With awaitPromise the answer comes when the scrolling has ended. Its content is ignored,
        // so a script that fails leads to settling just the same. A page that takes the full 60
        // steps spends at least 1.8 s in pauses.
        send(QStringLiteral("Runtime.evaluate"),
             {{QStringLiteral("expression"), QString::fromLatin1(kScrollScript)},
              {QStringLiteral("awaitPromise"), true},
              {QStringLiteral("returnByValue"), true}},
             tab.sessionId, [this, &tab, generation](const QJsonObject&, const QString&) {
                 // tick() may have given up on the scrolling already; settling a second time would
                 // start its clock again.
                 if (tab.generation == generation && tab.phase == Phase::Scrolling)
                     settle(tab);
             });
    }

    void settle(Tab& tab)
    {
        tab.phase = Phase::Settling;
        tab.settling.start();
        // The quiet time counts from here at the earliest. With quietMs at 500, a last request at
        // 1200 ms and settling begun at 2000 ms, the page is collected from 2500 ms on, not at
        // once.
        tab.lastActivityMs = std::max(tab.lastActivityMs, tab.started.elapsed());
    }

    // Looks whether pages have loaded, scrolled and gone quiet, or are past their bounds.
    void tick()
    {
        // An idle browser wakes nobody.
        if (pending() == 0) {
            ticker.stop();
            return;
        }
        for (const auto& tabPtr : tabs) {
            Tab& tab = *tabPtr;
            const VisitOptions& o = tab.job.options;
            // A tab that has not had a visit yet has no running clock.
            const qint64 now = tab.started.isValid() ? tab.started.elapsed() : 0;
            if (tab.phase == Phase::Loading && now > o.loadBoundMs) {
                // The visit ends without collection, but requests and messages recorded so far are
                // still handed over with the failure. A bound of 1500 reads as "1.5 s".
                tab.visit.failure =
                    QStringLiteral("the page did not load in %1 s").arg(o.loadBoundMs / 1000.0);
                finish(tab);
            } else if (tab.phase == Phase::Scrolling && now > o.loadBoundMs + o.quietBoundMs) {
                // Both bounds are measured from navigation: with 30000 and 10000, scrolling still
                // going on after 40 s is abandoned. The page is not failed for it and goes on to
                // settling.
                settle(tab);
            } else if (tab.phase == Phase::Settling) {
                const bool quiet = tab.inFlight.isEmpty() && now - tab.lastActivityMs >= o.quietMs;
                // A page that never goes quiet, say through a request held open, is collected at
                // the bound as it stands and not failed.
                if (quiet || tab.settling.elapsed() >= o.quietBoundMs)
                    collect(tab);
            }
        }
    }

    // Asks for everything the job wants at once and counts the answers; the last one finishes the
    // visit. With a snapshot and three bodies, outstanding goes 2, 3, 6, and six calls of answered
    // bring it to 0.
    void collect(Tab& tab)
    {
        tab.phase = Phase::Collecting;
        const quint64 generation = tab.generation;
        const auto answered = [this, &tab, generation] {
            // The generation is tested first, so that a late answer does not lower the count of
            // the tab's next visit.
            if (tab.generation == generation && --tab.outstanding == 0)
                finish(tab);
        };
        tab.outstanding = 2; // this function's own share, given up at its end, and the URLs
        send(QStringLiteral("Runtime.evaluate"),
             {{QStringLiteral("expression"), QStringLiteral("[document.URL, document.baseURI]")},
              {QStringLiteral("returnByValue"), true}},
             tab.sessionId,
             [&tab, generation, answered](const QJsonObject& result, const QString&) {
                 if (tab.generation != generation)
                     return;
                 const QJsonArray urls = result.value(QStringLiteral("result"))
                                             .toObject()
                                             .value(QStringLiteral("value"))
                                             .toArray();
                 // If the evaluation failed, the array is empty and at() gives undefined values,
                 // so both URLs become empty strings.
                 tab.visit.documentUrl = urls.at(0).toString();
                 tab.visit.baseUrl = urls.at(1).toString();
                 // Comes after the results are stored: it may finish the visit, which moves
                 // tab.visit out.
                 answered();
             });
        if (tab.job.options.snapshot) {
            ++tab.outstanding;
            send(QStringLiteral("Runtime.evaluate"),
                 {{QStringLiteral("expression"), QString::fromLatin1(kSnapshotScript)},
                  {QStringLiteral("returnByValue"), true}},
                 tab.sessionId,
                 [&tab, generation, answered](const QJsonObject& result, const QString&) {
                     if (tab.generation != generation)
                         return;
                     const QJsonValue value = result.value(QStringLiteral("result"))
                                                  .toObject()
                                                  .value(QStringLiteral("value"));
                     if (value.isString())
                         tab.visit.dom = value.toString();
                     answered();
                 });
        }
        if (tab.job.options.wantBody) {
            for (size_t i = 0; i < tab.visit.requests.size(); ++i) {
                const Request& request = tab.visit.requests[i];
                // Bodies are asked for only where loading finished without a failure; the caller's
                // filter sees just those requests.
                if (!request.finished || !request.failure.isEmpty()
                    || !tab.job.options.wantBody(request))
                    continue;
                ++tab.outstanding;
                send(QStringLiteral("Network.getResponseBody"),
                     {{QStringLiteral("requestId"), request.id}}, tab.sessionId,
                     [&tab, generation, i, answered](const QJsonObject& result, const QString& error) {
                         if (tab.generation != generation)
                             return;
                         if (error.isEmpty()) {
                             const QString body = result.value(QStringLiteral("body")).toString();
                             // Binary bodies come as base64. Text comes already decoded and is
                             // encoded here as UTF-8, so its bytes can differ from those the
                             // server sent in another charset.
                             tab.visit.requests[i].body =
                                 result.value(QStringLiteral("base64Encoded")).toBool()
                                 ? QByteArray::fromBase64(body.toLatin1())
                                 : body.toUtf8();
                         }
                         answered();
                     });
            }
        }
        // Gives up the function's own share. Until here the count cannot reach 0, however early
        // the answers come.
        answered();
    }

    // The common end of a visit, good or failed; a second call for the same visit finds the tab
    // idle and does nothing.
    void finish(Tab& tab)
    {
        if (tab.phase == Phase::Idle)
            return;
        tab.phase = Phase::Idle;
        ++tab.generation;
        // Job and visit are moved out and the tab is reset before the callback runs, because the
        // callback may queue a page that starts in this very tab at once.
        Job job = std::move(tab.job);
        Visit visit = std::move(tab.visit);
        tab.job = Job();
        tab.visit = Visit();
        if (job.done)
            job.done(std::move(visit));
        dispatch();
    }

    // With five jobs in two tabs this is 3 waiting and 2 running, so 5. A visit whose callback is
    // being run no longer counts, as its tab is already idle.
    int pending() const
    {
        int n = int(waiting.size());
        for (const auto& tab : tabs)
            if (tab->phase != Phase::Idle)
                ++n;
        return n;
    }
};

Browser::Browser(LaunchOptions options) : d(std::make_unique<Impl>(std::move(options))) {}

Browser::~Browser()
{
    // Members are destroyed in reverse order, so answers and tabs would go before the process
    // whose messages use them; stopping it here comes first.
    end();
}

// Nullopt means the browser runs, also when it was running before; otherwise the text says what
// went wrong. It blocks in a nested event loop until the tabs are ready.
std::optional<QString> Browser::start()
{
    if (d->process.alive())
        return std::nullopt;
    if (d->options.executable.isEmpty())
        return QStringLiteral("no browser: install the package %1")
            .arg(QLatin1String(kBrowserPackage));
    return d->startAndOpenTabs();
}

bool Browser::running() const
{
    return d->process.alive();
}

void Browser::blockTheWeb()
{
    // Set even if no browser runs: the wait below then returns at once, and tabs opened later take
    // the block from this flag.
    d->webBlocked = true;
    // Shared with the answers, which may come after a wait that gave up.
    const auto left = std::make_shared<int>(0);
    for (const auto& tab : d->tabs) {
        ++*left;
        d->blockIn(*tab, [left](const QJsonObject&, const QString&) { --*left; });
    }
    d->waitFor([left] { return *left == 0; }, kStartBoundMs);
}

void Browser::queue(const QString& url, const VisitOptions& options, VisitDone done)
{
    d->waiting.push_back({url, options, std::move(done)});
    // A browser that is not running is brought up from the event loop, not within this call, and
    // counts against kRestarts.
    if (!d->process.alive())
        QTimer::singleShot(0, &d->context, [this] { d->restart(); });
    d->dispatch();
}

int Browser::pending() const
{
    return d->pending();
}

// Runs the event loop until nothing is pending, including pages queued by callbacks meanwhile, or
// until cancelled() says so, asked about every 20 ms. Cancelling ends the wait, not the visits:
// they stay pending.
void Browser::waitUntilDone(const std::function<bool()>& cancelled)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (d->pending() == 0 || (cancelled && cancelled()))
            loop.quit();
    });
    poll.start();
    if (d->pending() > 0 && !(cancelled && cancelled()))
        loop.exec();
}

void Browser::end()
{
    d->ticker.stop();
    // Waiting jobs are dropped without their callbacks. With the queue empty, a restart() still
    // due from a timer finds nothing to launch for.
    d->waiting.clear();
    d->stop();
}

std::vector<int> Browser::processIds() const
{
    return d->process.processIds();
}

// The process id while the browser runs, otherwise 0.
int Browser::pid() const
{
    return d->process.alive() ? d->process.pid() : 0;
}

} // namespace sm::browser
