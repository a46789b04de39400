#pragma once
// The command-line form of the two commands.

namespace sm::cli {

// Exit statuses of the program.
enum ExitStatus {
    kExitOk = 0,
    kExitFailed = 1,     // the start page could not be read, or an error ended a command
    kExitUsage = 2,      // bad usage, a bad start URL or a depth outside 0..3
    kExitCancelled = 130 // interrupted (Ctrl+C)
};

// sitemirror-cli [-l|--depth N] [-e|--extensions LIST] [--list-only] [-o|--output-dir DIR]
//                [-q|--quiet] URL
// Needs a QCoreApplication. Returns the exit status.
int RunCommandLine();

} // namespace sm::cli
