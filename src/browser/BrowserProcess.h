#pragma once
// The chromium process under the browser client, and its pipe: started headless with a fresh
// temporary profile in a process group of its own, commands written to its fd 3 and answers and
// events read from its fd 4, one JSON object and a NUL byte each. The answer pipe is watched by a
// socket notifier, so messages arrive whenever the owning thread processes events. Knows nothing
// of the protocol's commands.
#include "browser/Browser.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTemporaryDir;

namespace sm::browser::detail {

class BrowserProcess {
public:
    using MessageHandler = std::function<void(const QJsonObject& message)>;
    using EndHandler = std::function<void()>;
    // onMessage gets every message; onEnded is called once when the browser went by itself
    // (its pipe closed, a write failed), after the pipe was closed.
    BrowserProcess(MessageHandler onMessage, EndHandler onEnded);
    ~BrowserProcess(); // stop()
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // Starts the browser; gives what went wrong, in words, or nothing.
    std::optional<QString> launch(const QString& executable, Sandbox sandbox);
    bool alive() const { return m_alive; }
    int pid() const { return int(m_pid); }

    // Writes one message; a browser that has gone ends as onEnded says.
    void send(const QJsonObject& message);

    // Closes the pipe, gives the browser a moment to end, then kills its whole group and
    // removes the profile. Calls no handler.
    void stop();

    // The live processes of the browser's group and their descendants.
    std::vector<int> processIds() const;

private:
    void closePipe();
    void ended();
    void readAnswers();
    void dispatchMessages();

    MessageHandler m_onMessage;
    EndHandler m_onEnded;
    pid_t m_pid = 0;
    int m_commandFd = -1; // ours: what we write, the browser reads as fd 3
    int m_answerFd = -1;  // ours: what we read, the browser writes as fd 4
    bool m_alive = false;
    QSocketNotifier* m_notifier = nullptr;
    std::unique_ptr<QTemporaryDir> m_profile;
    QByteArray m_incoming;
    QObject m_context;
};

} // namespace sm::browser::detail
