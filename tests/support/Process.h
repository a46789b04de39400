#pragma once
// Runs another program from a test, to its end or to a time limit.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace sm::test {

struct Finished {
    bool ran = false; // started and ended on its own within the time limit
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end (or kills it after timeoutMs). The test's own event loop keeps
// running meanwhile, so that its servers (threads of their own) and timers go on.
Finished RunToEnd(const QString& program, const QStringList& args, int timeoutMs,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// Runs the built sitemirror-cli to its end within a minute; a run that did not start or end on
// its own fails the test (the returned result still says what it printed).
Finished RunCli(const QStringList& args,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

} // namespace sm::test
