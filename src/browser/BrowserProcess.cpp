/*
 * Starts the browser as a child process and carries NUL-ended JSON messages to and from it over
 * two socket pairs. launch() must succeed before send() writes anything. Answers come back through
 * the notifier: readAnswers() collects bytes in m_incoming and dispatchMessages() hands each whole
 * object to the message handler. A failed write or a closed answer socket leads to ended(), which
 * tells the owner; stop() ends the process deliberately and tells nobody. Both go through
 * closePipe(), which clears m_alive, the flag that send(), ended() and the dispatch loop check.
 */
#include "browser/BrowserProcess.h"

#include "runtime/Processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sm::browser::detail {

namespace {

constexpr int kEndGraceMs = 2000; // after the pipe closed, before the group is killed

} // namespace

BrowserProcess::BrowserProcess(MessageHandler onMessage, EndHandler onEnded)
    : m_onMessage(std::move(onMessage)), m_onEnded(std::move(onEnded))
{
}

BrowserProcess::~BrowserProcess()
{
    stop();
}

std::optional<QString> BrowserProcess::launch(const QString& executable, Sandbox sandbox)
{
    m_profile = std::make_unique<QTemporaryDir>(QDir::tempPath()
                                              + QStringLiteral("/sitemirror-browser-XXXXXX"));
    if (!m_profile->isValid())
        return QStringLiteral("cannot make a profile folder for the browser");
    QStringList args = {
        executable,
        QStringLiteral("--headless=new"),
        QStringLiteral("--remote-debugging-pipe"),
        QStringLiteral("--user-data-dir=") + m_profile->path(),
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
    if (sandbox == Sandbox::Off)
        args << QStringLiteral("--no-sandbox");
    args << QStringLiteral("about:blank");
    // bytes owns the text that argv points into, so it must stay unchanged until execv. Both are
    // built before the fork because the child must not allocate memory.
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
        // The browser gets no terminal input, and its own output is dropped.
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        for (int fd = 5; fd < 1024; ++fd)
            ::close(fd);
        // The signal mask and ignored signals survive execv, so the browser would otherwise
        // inherit whatever this program has set.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        execv(argv[0], argv.data());
        // launch() does not see a failed execv: it returns success, and the failure shows later as
        // a closed answer socket, which calls ended().
        _exit(127);
    }
    // The parent must let go of the child's ends: while it held one open, reading answers would
    // never report that the browser has gone.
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
    m_pid = child;
    m_commandFd = commands[0];
    m_answerFd = answersPair[0];
    // Only the answer end is non-blocking, because readAnswers() reads until nothing is left. The
    // command end still blocks, so send() waits when the socket buffer is full.
    fcntl(m_answerFd, F_SETFL, fcntl(m_answerFd, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_answerFd, QSocketNotifier::Read, &m_context);
    QObject::connect(m_notifier, &QSocketNotifier::activated, &m_context,
                     [this] { readAnswers(); });
    m_alive = true;
    return std::nullopt;
}

void BrowserProcess::closePipe()
{
    // This can run inside the notifier's own signal (readAnswers(), then ended()), so the notifier
    // is deleted later, not here. It is disabled before its descriptor is closed.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_commandFd >= 0)
        ::close(m_commandFd);
    if (m_answerFd >= 0)
        ::close(m_answerFd);
    m_commandFd = m_answerFd = -1;
    m_alive = false;
}

void BrowserProcess::ended()
{
    if (!m_alive)
        return;
    closePipe();
    int status = 0;
    // A browser still on its way out keeps its m_pid, so that stop() can wait for it and kill its
    // group.
    if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_pid = 0;
    if (m_onEnded)
        m_onEnded();
}

void BrowserProcess::stop()
{
    if (m_pid > 0) {
        closePipe(); // the browser ends when its pipe closes
        QElapsedTimer grace;
        grace.start();
        int status = 0;
        bool reaped = false;
        // Checks every 10 ms, so about 200 times at most, and blocks the calling thread meanwhile.
        while (!reaped && grace.elapsed() < kEndGraceMs) {
            reaped = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!reaped)
                usleep(10 * 1000);
        }
        // Whatever the browser left of its group goes too.
        ::kill(-m_pid, SIGKILL);
        if (!reaped)
            waitpid(m_pid, &status, 0);
        m_pid = 0;
    }
    // Needed when m_pid is already 0 and the block above was skipped; a second call does nothing,
    // since the descriptors are -1 by then.
    closePipe();
    m_incoming.clear();
    // The profile folder goes last, when the browser that writes in it has been waited for.
    m_profile.reset();
}

void BrowserProcess::send(const QJsonObject& message)
{
    if (!m_alive)
        return;
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // The NUL can only mark the end of a message, since JSON text writes control characters as
    // escapes.
    bytes.append('\0');
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::send(m_commandFd, at, size_t(left), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The end handler runs inside this call, so a caller of send() must expect its state
            // to have changed on return.
            ended();
            return;
        }
        at += n;
        left -= n;
    }
}

void BrowserProcess::readAnswers()
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(m_answerFd, buffer, sizeof buffer);
        if (n > 0) {
            m_incoming.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Everything available has been read. A result of 0, or another error, falls through to
        // the end of the browser.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The browser closed its end: it has gone.
        dispatchMessages();
        ended();
        return;
    }
    dispatchMessages();
}

void BrowserProcess::dispatchMessages()
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = m_incoming.indexOf('\0', from);
        if (end < 0)
            break;
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromRawData(m_incoming.constData() + from,
                                                            end - from));
        // An unfinished message stays for the next read: with {} NUL {"a in the buffer, end is 2,
        // from becomes 3, and the last three bytes are kept.
        from = end + 1;
        if (doc.isObject())
            m_onMessage(doc.object());
        // The handler may have ended the browser through a failed send() or stop(); stop() also
        // empties m_incoming, so from would no longer fit it.
        if (!m_alive)
            return;
    }
    m_incoming.remove(0, from);
}

std::vector<int> BrowserProcess::processIds() const
{
    std::vector<int> ids;
    if (m_pid <= 0)
        return ids;
    // Every live process of the browser's group, and any that left the group but descends
    // from one of them (a helper that made a session of its own).
    std::vector<ProcessEntry> all = ListProcesses();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const ProcessEntry& e) { return e.state == 'Z'; }),
              all.end());
    QSet<int> found;
    for (const ProcessEntry& e : all)
        if (e.group == m_pid)
            found.insert(e.id);
    // Repeats until a pass adds nothing, because a child may be listed before its parent. With
    // group 100 and the entries 300 (parent 200) and 200 (parent 100, another group), the first
    // pass adds 200, the second 300, and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessEntry& e : all)
            if (!found.contains(e.id) && found.contains(e.parent)) {
                found.insert(e.id);
                grew = true;
            }
    }
    // QSet has no fixed order; sorting gives callers a stable one.
    ids.assign(found.begin(), found.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace sm::browser::detail
