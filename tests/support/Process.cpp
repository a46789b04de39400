/*
 * Runs child processes for tests and waits for conditions while keeping this thread's Qt events
 * flowing. That matters when the test's own thread also serves the child: a plain blocking wait
 * would leave its requests unanswered. RunCli builds on RunToEnd for complete runs, while StartCli
 * hands back a live process that a test can follow with WaitUntil.
 */
#include "support/Process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace sm::test {

Finished RunToEnd(const QString& program, const QStringList& args, int timeoutMs,
                  const RunOptions& options)
{
    Finished result;
    QProcess process;
    process.setProcessEnvironment(options.env);
    process.setWorkingDirectory(options.workingDirectory);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        result.err = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    // Waiting in slices of 200 ms lets pending events be handled in between. The limit is checked
    // once per slice, so a run may exceed timeoutMs by about that much; the time taken to start is
    // not counted.
    while (!process.waitForFinished(200)) {
        QCoreApplication::processEvents();
        if (clock.elapsed() > timeoutMs) {
            process.kill();
            process.waitForFinished(5000);
            result.out = QString::fromUtf8(process.readAllStandardOutput());
            result.err = QString::fromUtf8(process.readAllStandardError())
                + QStringLiteral("\n%1 was killed after %2 ms").arg(program).arg(timeoutMs);
            return result;
        }
    }
    // A crash leaves ran false; a nonzero exit code does not, so callers check exitCode
    // themselves.
    result.ran = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Finished RunCli(const QStringList& args, const RunOptions& options)
{
    const Finished run = RunToEnd(QStringLiteral(SM_CLI_PATH), args, 60000, options);
    EXPECT_TRUE(run.ran) << run.err.toStdString();
    return run;
}

bool StartCli(QProcess& process, const QStringList& args)
{
    process.start(QStringLiteral(SM_CLI_PATH), args);
    return process.waitForStarted(10000);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2); // processEvents returns at once when nothing is due
    }
    return true;
}

} // namespace sm::test
