#pragma once
// Runs another program from a test, to its end or to a time limit, and waits for what it does
// meanwhile.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

namespace sm::test {

struct Finished {
    bool ran = false; // started and ended on its own within the time limit
    int exitCode = -1;
    QString out;
    QString err;
};

// How a program runs: its environment and the folder it starts in (empty: the test's own).
struct RunOptions {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString workingDirectory;
};

// Runs a program to its end (or kills it after timeoutMs). The test's own event loop keeps
// running meanwhile, so that its servers (threads of their own) and timers go on.
Finished RunToEnd(const QString& program, const QStringList& args, int timeoutMs,
                  const RunOptions& options = {});

// Runs the built sitemirror-cli to its end within a minute; a run that did not start or end on
// its own fails the test (the returned result still says what it printed).
Finished RunCli(const QStringList& args, const RunOptions& options = {});

// Starts the built sitemirror-cli in process, for a test that acts on it while it runs; false
// when it did not start (process.errorString() says why).
bool StartCli(QProcess& process, const QStringList& args);

// Asks done every few milliseconds until it holds or timeoutMs have passed; whether it held.
// The test's event loop runs in between, so that timers of the code under test (a session's
// pump) go on as well as the site server and child processes.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

} // namespace sm::test
