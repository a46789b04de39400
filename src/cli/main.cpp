// The terminal program: the two commands, driven by the command line.
#include "cli/CommandLine.h"
#include "runtime/Allocator.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Standard error carries the program's own status and messages; Qt's diagnostics about its
// internals are for developers and are shown only when QT_LOGGING_RULES or
// SITEMIRROR_QT_MESSAGES asks for them.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char** argv)
{
    sm::TuneAllocator();
    if (qEnvironmentVariableIsEmpty("SITEMIRROR_QT_MESSAGES")
        && qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qInstallMessageHandler(QuietQtMessages);
    QCoreApplication app(argc, argv);
    return sm::cli::RunCommandLine();
}
