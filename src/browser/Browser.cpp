#include "browser/Browser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <deque>

namespace sm::browser {

namespace {

constexpr int kStartBoundMs = 30000;  // the browser answers its first command by then
constexpr int kEndGraceMs = 2000;     // after Browser.close, before the group is killed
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

QString Executable(const QString& nameOrPath)
{
    if (nameOrPath.contains(u'/')) {
        const QFileInfo file(nameOrPath);
        return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(nameOrPath);
}

} // namespace

std::optional<QString> FindChromium()
{
    const QString chosen = qEnvironmentVariable("SITEMIRROR_CHROMIUM");
    const QString found = Executable(chosen.isEmpty() ? QStringLiteral("chromium") : chosen);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

struct Browser::Impl {
    using Answer = std::function<void(const QJsonObject& result, const QString& error)>;

    struct Job {
        QString url;
        VisitOptions options;
        VisitDone done;
    };

    enum class Phase { Idle, Loading, Scrolling, Settling, Collecting };

    struct Tab {
        QString targetId;
        QString sessionId;
        bool ready = false;
        Phase phase = Phase::Idle;
        quint64 generation = 0; // of the visit in the tab: answers of an earlier one are dropped
        Job job;
        Visit visit;
        QHash<QString, int> byId;  // request id -> index in visit.requests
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
    pid_t pid = 0;
    int commandFd = -1; // ours: what we write, the browser reads as fd 3
    int answerFd = -1;  // ours: what we read, the browser writes as fd 4
    QSocketNotifier* notifier = nullptr;
    std::unique_ptr<QTemporaryDir> profile;
    QByteArray incoming;
    int nextId = 0;
    QHash<int, Answer> answers;
    std::vector<std::unique_ptr<Tab>> tabs;
    std::deque<Job> waiting;
    QTimer ticker;
    QObject context;
    bool webBlocked = false;
    int restarts = 0;
    bool alive = false;

    explicit Impl(LaunchOptions o) : options(std::move(o))
    {
        ticker.setInterval(kTickMs);
        QObject::connect(&ticker, &QTimer::timeout, &context, [this] { tick(); });
    }

    // --- the process and the pipe -------------------------------------------------------------

    std::optional<QString> launch()
    {
        profile = std::make_unique<QTemporaryDir>(QDir::tempPath()
                                                  + QStringLiteral("/sitemirror-browser-XXXXXX"));
        if (!profile->isValid())
            return QStringLiteral("cannot make a profile folder for the browser");
        QStringList args = {
            options.executable,
            QStringLiteral("--headless=new"),
            QStringLiteral("--remote-debugging-pipe"),
            QStringLiteral("--user-data-dir=") + profile->path(),
            QStringLiteral("--no-first-run"),
            QStringLiteral("--no-default-browser-check"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"),
            QStringLiteral("--disable-extensions"),
            QStringLiteral("--disable-breakpad"),
            QStringLiteral("--disable-crash-reporter"),
            QStringLiteral("--disable-domain-reliability"),
            QStringLiteral("--disable-client-side-phishing-detection"),
            QStringLiteral("--disable-features=Translate,OptimizationHints,MediaRouter"),
            QStringLiteral("--window-size=1280,800"),
        };
        if (options.sandbox == Sandbox::Off)
            args << QStringLiteral("--no-sandbox");
        args << QStringLiteral("about:blank");
        std::vector<QByteArray> bytes;
        for (const QString& arg : args)
            bytes.push_back(QFile::encodeName(arg));
        std::vector<char*> argv;
        for (QByteArray& arg : bytes)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        // Socket pairs rather than pipes: a write to a browser that has gone gives an error,
        // not SIGPIPE.
        int commands[2];
        int answersPair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
            return QStringLiteral("cannot make the browser's pipe");
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answersPair) != 0) {
            ::close(commands[0]);
            ::close(commands[1]);
            return QStringLiteral("cannot make the browser's pipe");
        }
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t child = fork();
        if (child == 0) {
            // Only calls that are safe after fork in a threaded program, up to exec.
            setpgid(0, 0);
            if (dup2(commands[1], 3) < 0 || dup2(answersPair[1], 4) < 0)
                _exit(127);
            if (devNull >= 0) {
                dup2(devNull, 0);
                dup2(devNull, 1);
                dup2(devNull, 2);
            }
            for (int fd = 5; fd < 1024; ++fd)
                ::close(fd);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGPIPE, SIG_DFL);
            signal(SIGINT, SIG_DFL);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (devNull >= 0)
            ::close(devNull);
        ::close(commands[1]);
        ::close(answersPair[1]);
        if (child < 0) {
            ::close(commands[0]);
            ::close(answersPair[0]);
            return QStringLiteral("cannot start the browser: %1")
                .arg(QString::fromLocal8Bit(strerror(errno)));
        }
        setpgid(child, child); // also here, so that no kill can come before the child's own
        pid = child;
        commandFd = commands[0];
        answerFd = answersPair[0];
        fcntl(answerFd, F_SETFL, fcntl(answerFd, F_GETFL) | O_NONBLOCK);
        notifier = new QSocketNotifier(answerFd, QSocketNotifier::Read, &context);
        QObject::connect(notifier, &QSocketNotifier::activated, &context, [this] { readAnswers(); });
        alive = true;
        return std::nullopt;
    }

    void closePipe()
    {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
        if (commandFd >= 0)
            ::close(commandFd);
        if (answerFd >= 0)
            ::close(answerFd);
        commandFd = answerFd = -1;
        alive = false;
    }

    // Ends the browser and its whole process group, and forgets its tabs and commands.
    void stop()
    {
        if (pid > 0) {
            if (alive)
                send(QStringLiteral("Browser.close"), {}, {}, nullptr);
            closePipe();
            QElapsedTimer grace;
            grace.start();
            int status = 0;
            bool reaped = false;
            while (!reaped && grace.elapsed() < kEndGraceMs) {
                reaped = waitpid(pid, &status, WNOHANG) == pid;
                if (!reaped)
                    usleep(10 * 1000);
            }
            // Whatever the browser left of its group goes too.
            ::kill(-pid, SIGKILL);
            if (!reaped)
                waitpid(pid, &status, 0);
            pid = 0;
        }
        closePipe();
        answers.clear();
        tabs.clear();
        incoming.clear();
        profile.reset();
    }

    void send(const QString& method, const QJsonObject& params, const QString& sessionId,
              Answer answer)
    {
        if (!alive)
            return;
        const int id = ++nextId;
        QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}};
        if (!params.isEmpty())
            message.insert(QStringLiteral("params"), params);
        if (!sessionId.isEmpty())
            message.insert(QStringLiteral("sessionId"), sessionId);
        QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
        bytes.append('\0');
        if (answer)
            answers.insert(id, std::move(answer));
        const char* at = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::send(commandFd, at, size_t(left), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                browserEnded();
                return;
            }
            at += n;
            left -= n;
        }
    }

    void readAnswers()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(answerFd, buffer, sizeof buffer);
            if (n > 0) {
                incoming.append(buffer, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // The browser closed its end: it has gone.
            dispatchMessages();
            browserEnded();
            return;
        }
        dispatchMessages();
    }

    void dispatchMessages()
    {
        qsizetype from = 0;
        for (;;) {
            const qsizetype end = incoming.indexOf('\0', from);
            if (end < 0)
                break;
            const QJsonDocument doc =
                QJsonDocument::fromJson(QByteArray::fromRawData(incoming.constData() + from,
                                                                end - from));
            from = end + 1;
            if (doc.isObject())
                handle(doc.object());
            if (!alive)
                return;
        }
        incoming.remove(0, from);
    }

    void handle(const QJsonObject& message)
    {
        if (message.contains(QStringLiteral("id"))) {
            const int id = message.value(QStringLiteral("id")).toInt();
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
                event(*tab, method, params);
                return;
            }
        }
    }

    // Every visit in a tab ends as failed; the browser is started again for what waits.
    void browserEnded()
    {
        if (!alive)
            return;
        closePipe();
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            pid = 0;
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
        QTimer::singleShot(0, &context, [this] { restart(); });
    }

    void restart()
    {
        if (alive || waiting.empty())
            return;
        if (restarts >= kRestarts) {
            failWaiting(QStringLiteral("the browser ended"));
            return;
        }
        ++restarts;
        stop();
        if (const auto problem = startAndOpenTabs())
            failWaiting(*problem);
    }

    void failWaiting(const QString& why)
    {
        std::deque<Job> jobs;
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
            if (ready() || !alive || clock.elapsed() > boundMs)
                loop.quit();
        });
        poll.start();
        if (!ready() && alive)
            loop.exec();
        return ready();
    }

    std::optional<QString> startAndOpenTabs()
    {
        if (const auto problem = launch())
            return problem;
        const auto answered = std::make_shared<bool>(false);
        send(QStringLiteral("Browser.getVersion"), {}, {},
             [answered](const QJsonObject&, const QString&) { *answered = true; });
        if (!waitFor([answered] { return *answered; }, kStartBoundMs)) {
            stop();
            return QStringLiteral("the browser ended at its start or did not answer");
        }
        const int count = std::max(1, options.tabs);
        for (int i = 0; i < count; ++i)
            openTab();
        if (!waitFor([&] {
                    for (const auto& tab : tabs)
                        if (!tab->ready)
                            return false;
                    return !tabs.empty();
                },
                kStartBoundMs)) {
            stop();
            return QStringLiteral("the browser did not open its tabs");
        }
        dispatch();
        return std::nullopt;
    }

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
        send(QStringLiteral("Network.enable"),
             {{QStringLiteral("maxResourceBufferSize"), double(kBodyBufferBytes)},
              {QStringLiteral("maxTotalBufferSize"), double(kTotalBufferBytes)}},
             s, nullptr);
        if (webBlocked)
            blockIn(tab, nullptr);
        // The last command answers after the ones before it.
        send(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), QStringLiteral("1")}},
             s, [this, &tab](const QJsonObject&, const QString&) {
                 tab.ready = true;
                 dispatch();
             });
    }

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
            if (tab.sessionId != sessionId || !tab.ready)
                continue;
            tab.ready = false;
            std::optional<std::pair<Job, Visit>> ended;
            if (tab.phase != Phase::Idle) {
                tab.visit.crashed = true;
                tab.visit.failure = QStringLiteral("the page's tab closed");
                ended.emplace(std::move(tab.job), std::move(tab.visit));
                tab.phase = Phase::Idle;
                ++tab.generation;
            }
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
        tab.oldLoader = tab.loader;
        tab.loader.clear();
        tab.outstanding = 0;
        tab.phase = Phase::Loading;
        tab.started.start();
        if (!ticker.isActive())
            ticker.start();
        tab.lastActivityMs = 0;
        const quint64 generation = ++tab.generation;
        send(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), tab.job.url}},
             tab.sessionId,
             [this, &tab, generation](const QJsonObject& result, const QString& error) {
                 if (tab.generation != generation)
                     return;
                 const QString failed = !error.isEmpty()
                     ? error
                     : result.value(QStringLiteral("errorText")).toString();
                 if (!failed.isEmpty()) {
                     tab.visit.failure = failed;
                     finish(tab);
                 }
             });
    }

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
            if (!tab.sawDocument && type == QLatin1String("Document")) {
                tab.sawDocument = true;
                tab.loader = loader;
            }
            tab.lastActivityMs = now;
            if (tab.byId.contains(id))
                return; // a redirect: the request keeps the URL the page asked for
            Request request;
            request.id = id;
            request.url = params.value(QStringLiteral("request")).toObject()
                              .value(QStringLiteral("url")).toString();
            request.type = type;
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
        send(QStringLiteral("Runtime.evaluate"),
             {{QStringLiteral("expression"), QString::fromLatin1(kScrollScript)},
              {QStringLiteral("awaitPromise"), true},
              {QStringLiteral("returnByValue"), true}},
             tab.sessionId, [this, &tab, generation](const QJsonObject&, const QString&) {
                 if (tab.generation == generation && tab.phase == Phase::Scrolling)
                     settle(tab);
             });
    }

    void settle(Tab& tab)
    {
        tab.phase = Phase::Settling;
        tab.settling.start();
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
            const qint64 now = tab.started.isValid() ? tab.started.elapsed() : 0;
            if (tab.phase == Phase::Loading && now > o.loadBoundMs) {
                tab.visit.failure =
                    QStringLiteral("the page did not load in %1 s").arg(o.loadBoundMs / 1000.0);
                finish(tab);
            } else if (tab.phase == Phase::Scrolling && now > o.loadBoundMs + o.quietBoundMs) {
                settle(tab);
            } else if (tab.phase == Phase::Settling) {
                const bool quiet = tab.inFlight.isEmpty() && now - tab.lastActivityMs >= o.quietMs;
                if (quiet || tab.settling.elapsed() >= o.quietBoundMs)
                    collect(tab);
            }
        }
    }

    void collect(Tab& tab)
    {
        tab.phase = Phase::Collecting;
        const quint64 generation = tab.generation;
        const auto answered = [this, &tab, generation] {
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
                 tab.visit.documentUrl = urls.at(0).toString();
                 tab.visit.baseUrl = urls.at(1).toString();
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
                             tab.visit.requests[i].body =
                                 result.value(QStringLiteral("base64Encoded")).toBool()
                                 ? QByteArray::fromBase64(body.toLatin1())
                                 : body.toUtf8();
                         }
                         answered();
                     });
            }
        }
        answered();
    }

    void finish(Tab& tab)
    {
        if (tab.phase == Phase::Idle)
            return;
        tab.phase = Phase::Idle;
        ++tab.generation;
        Job job = std::move(tab.job);
        Visit visit = std::move(tab.visit);
        tab.job = Job();
        tab.visit = Visit();
        if (job.done)
            job.done(std::move(visit));
        dispatch();
    }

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
    end();
}

std::optional<QString> Browser::start()
{
    if (d->alive)
        return std::nullopt;
    if (d->options.executable.isEmpty())
        return QStringLiteral("no browser: install the package %1")
            .arg(QLatin1String(kBrowserPackage));
    return d->startAndOpenTabs();
}

bool Browser::running() const
{
    return d->alive;
}

void Browser::blockTheWeb()
{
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
    if (!d->alive)
        QTimer::singleShot(0, &d->context, [this] { d->restart(); });
    d->dispatch();
}

int Browser::pending() const
{
    return d->pending();
}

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
    d->waiting.clear();
    d->stop();
}

std::vector<int> Browser::processIds() const
{
    std::vector<int> ids;
    if (d->pid <= 0)
        return ids;
    // Every live process of the browser's group, and any that left the group but descends
    // from one of them (a helper that made a session of its own).
    struct Entry { int id; int parent; int group; };
    std::vector<Entry> all;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const int id = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid pgrp ...: the name may hold blanks, so count after its ")".
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 3 || fields.at(0) == "Z")
            continue;
        all.push_back({id, fields.at(1).toInt(), fields.at(2).toInt()});
    }
    QSet<int> found;
    for (const Entry& e : all)
        if (e.group == d->pid)
            found.insert(e.id);
    for (bool grew = true; grew;) {
        grew = false;
        for (const Entry& e : all)
            if (!found.contains(e.id) && found.contains(e.parent)) {
                found.insert(e.id);
                grew = true;
            }
    }
    ids.assign(found.begin(), found.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

int Browser::pid() const
{
    return d->alive ? int(d->pid) : 0;
}

} // namespace sm::browser
