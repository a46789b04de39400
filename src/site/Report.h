#pragma once
// The closing report of a run, in the words both the terminal and the window use: what was
// listed, saved, fetched and written, how long it took, where the copy is, and every item that
// failed with its cause.
#include "site/Manifest.h"
#include "site/ManifestMemory.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace sm {

enum class RunResult {
    Done,      // the command ran to its end (some items may still have failed)
    Failed,    // the start page could not be read, or an error ended the command
    Cancelled, // by the user: Ctrl+C, the window's cancel button
};

struct Report {
    RunResult result = RunResult::Done;
    // A refresh (--update) or the finish of a copy cut short (--continue) words its counts
    // for what it asked and what it kept.
    CopyMode mode = CopyMode::Fresh;
    std::optional<qint64> quotaBytes; // the run's quota, when it had one
    qint64 bytesReceived = 0;          // bodies that arrived in the run, for the quota line
    std::optional<int> pagesListed;         // set once a page list was made
    std::optional<ManifestCounts> download; // set by a download that counted its items
    std::chrono::milliseconds elapsed{0};
    // The copy's folder (DIR/000/HOST/, where jump_downloadpage.html is), or the partial copy
    // after a cancel or a failure; empty when no copy was begun.
    QString copyFolder;
    // Each with its URL as fetched (shown decoded) and its cause in words ("HTTP 404 Not
    // Found", "host not found", ...).
    QList<ManifestFailure> failures;
    // Set by the terminal form: the exit status that the quota line names, and the command that
    // finishes a copy cut short (shown after a cancel). A window has neither.
    std::optional<int> incompleteExitStatus;
    std::optional<QString> finishCommand;
};

enum class ReportLineKind {
    Summary,    // shown unless -q
    FailedItem, // shown always: a failed item, or the line for all that the quota left out
    NextStep,   // shown always: the command that finishes a copy cut short
};

struct ReportLine {
    ReportLineKind kind;
    QString text;
};

// The report as lines, in Wget's spirit: the outcome and time, the counts, the copy, then one
// line per failed item.
QList<ReportLine> FormatReport(const Report& report);

// The report's first line (the outcome and the time) and its line about the copy (empty when
// it has none), for a front that shows them on their own.
QString ReportOutcome(const Report& report);
QString ReportCopy(const Report& report);

// text as one word of a POSIX shell: as it is when it holds only safe characters, else in
// single quotes.
QString ShellWord(const QString& text);

// "512 bytes", "1 byte", "1.5 KiB", "12.0 MiB", ...
QString HumanSize(qint64 bytes);
// "0.04 s", "9.99 s", "59.9 s", "2 min 05 s", "1 h 02 min".
QString HumanDuration(std::chrono::milliseconds elapsed);

} // namespace sm
