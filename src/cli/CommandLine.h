#pragma once
// The command-line form of the two commands.
#include <QList>
#include <QString>

namespace sm {
struct Report;
}

namespace sm::cli {

inline constexpr char kVersion[] = "0.1.0";

// Exit statuses of the program.
enum ExitStatus {
    kExitOk = 0,          // the copy (or the list) is complete
    kExitFailed = 1,      // the start page could not be read, or an error ended a command
    kExitUsage = 2,       // bad usage, or a start URL the program cannot fetch
    kExitIncomplete = 3,  // the copy was made, but some items failed (the report names them)
    kExitCancelled = 130, // interrupted (Ctrl+C)
};

struct ExitStatusEntry {
    ExitStatus status;
    QString meaning;
};
// Every exit status with its meaning, for the help text and the manual page.
const QList<ExitStatusEntry>& ExitStatusTable();

// The exit status that ends a run with this report.
ExitStatus ExitStatusOf(const Report& report);

// sitemirror-cli [OPTION]... URL (see Options.h). Needs a QCoreApplication. Returns the exit
// status.
int RunCommandLine();

} // namespace sm::cli
