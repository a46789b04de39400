#include "support/Process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

namespace sm::test {

Finished RunToEnd(const QString& program, const QStringList& args, int timeoutMs,
                  const QProcessEnvironment& env)
{
    Finished result;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        result.err = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return result;
    }
    QElapsedTimer clock;
    clock.start();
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
    result.ran = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Finished RunCli(const QStringList& args, const QProcessEnvironment& env)
{
    const Finished run = RunToEnd(QStringLiteral(SM_CLI_PATH), args, 60000, env);
    EXPECT_TRUE(run.ran) << run.err.toStdString();
    return run;
}

} // namespace sm::test
