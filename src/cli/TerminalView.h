#pragma once
// The commands' view on a terminal: status and progress on standard error, as a progress bar
// redrawn in place on a terminal, as plain lines otherwise, or not at all; the same plain
// lines go to a log file when one is given.
#include "runtime/Cancel.h"
#include "site/View.h"

#include <QElapsedTimer>
#include <QString>

#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>

namespace sm::cli {

// Set by the SIGINT handler, which also sets the cancel token of the view's command.
extern volatile std::sig_atomic_t g_interrupted;
// Installs the SIGINT handler: the first Ctrl+C asks the running command to stop, a second one
// ends the program at once.
void InstallInterruptHandler();

// While it lives, a Ctrl+C sets token (at once, also when the interrupt came before), for a
// command that runs without a TerminalView.
class InterruptToken {
public:
    explicit InterruptToken(CancelToken& token);
    ~InterruptToken();
    InterruptToken(const InterruptToken&) = delete;
    InterruptToken& operator=(const InterruptToken&) = delete;

private:
    CancelToken& m_token;
};

// Writes text to out as UTF-8, at once.
void WriteText(std::FILE* out, const QString& text);

// Columns that text takes on a terminal: two for East Asian wide characters, none for
// combining marks, one for the rest.
int DisplayWidth(const QString& text);
// text shortened in its middle with "..." to at most columns columns, keeping its start and its
// end; "" when columns < 5. Whole characters only: a surrogate pair is never cut.
QString ElideMiddle(const QString& text, int columns);

// The bar line of a terminal columns wide: "[####------] 3/10 " at the left, then prefix and
// text (a URL) shortened in their middle to the room that is left. The bar and the count always
// stay; span 0 draws an empty bar and no count. The line is at most columns - 1 columns wide,
// so that the terminal never wraps it.
QString BuildBarLine(int done, int span, const QString& prefix, const QString& text,
                     int columns);

// What the progress line counts: the pass, the pages done of all, the bytes that arrived and
// their rate.
struct ProgressFigures {
    SiteView::Pass pass = SiteView::Pass::List;
    int done = 0;
    int span = 0; // 0: nothing to count yet
    std::optional<qint64> bytes;          // nothing: not counted
    std::optional<qint64> bytesPerSecond; // nothing until a rate can be told
};

// The progress line of a terminal columns wide: the pass ("list", "pages", "sheets"), a bar
// from 80 columns on, the count, the bytes and their rate, then prefix and text (the file being
// fetched) shortened in their middle to the room that is left. All before the text always
// stays; the line is at most columns - 1 columns wide, so that the terminal never wraps it.
QString BuildProgressLine(const ProgressFigures& figures, const QString& prefix,
                          const QString& text, int columns);

class TerminalView : public SiteView {
public:
    enum class Mode {
        Quiet, // nothing but failures
        Lines, // plain lines: one per page status and page count, never one twice in a row
        Bar,   // one line redrawn in place: a progress bar and the latest status
    };

    // columns: the width of the terminal for Bar (0: asked from the terminal of out at every
    // redraw, so that a resized terminal is followed). log: when not null, gets the plain lines
    // of Lines mode whatever the mode.
    TerminalView(Mode mode, std::FILE* out, std::FILE* log = nullptr, int columns = 0);

    ~TerminalView();

    // The cancel token that a Ctrl+C sets, in its signal handler, so that it reaches a fetch
    // being waited for at once (null: none). The token must outlive the view or be taken off.
    void setCancelToken(CancelToken* token);
    // With verbose, a line for every fetch with its outcome (unless quiet).
    void setVerbose(bool verbose) { m_verbose = verbose; }
    // What tells the bytes that arrived so far, for the progress line; none: no bytes shown.
    void setByteCount(std::function<qint64()> bytes) { m_bytes = std::move(bytes); }
    // True once a failure message was shown.
    bool failed() const { return m_failed; }
    // Takes the bar off the screen (Bar mode), so that what follows starts on a clean line.
    void finish();
    // A line of its own shown in every mode (an error, a failed item), above the bar.
    void printLine(const QString& text);
    // A line of its own shown unless quiet (a notice, the report), above the bar.
    void printNotice(const QString& text);
    // The cause of the failure just shown, on the line after it ("cause: host not found").
    void printCause(const QString& cause);

    void setProgressRange(int minimum, int maximum) override;
    void setProgressPosition(int position) override;
    // "Listing: URL", "Saving: URL", "Fetching: URL", "Style sheet: URL", the URL decoded.
    void listPageStarted(const QString& url) override;
    void pageStarted(const QString& url) override;
    void fileStarted(const QString& url) override;
    void sheetStarted(const QString& url) override;
    void clearStatus(StatusLine line) override;
    void listStarted() override;
    // "Pages listed: N".
    void pagesCounted(int count) override;
    void listDropped() override;
    void showPageList(const QStringList& lines) override;
    // The failure line, then the cause on a line of its own.
    void listFailed(PageStatus status, const QString& cause) override;
    void processMessages() override;
    void passStarted(Pass pass) override;
    void fetchEnded(const QString& url, const net::FetchResult& result) override;

private:
    enum class Reach {
        Everyone,  // every mode: failures and errors
        NotQuiet,  // Lines and Bar: notices, page counts
        LinesOnly, // Lines mode; the bar shows it in place instead
    };
    // One line of the plain form: to the log, and to out as reach allows; skipped when it
    // repeats the line written last.
    void put(const QString& text, Reach reach);
    void showStatus(StatusLine line, const QString& prefix, const QString& url);
    void redraw();
    void clearBar();
    int columns() const;

    Mode m_mode;
    std::FILE* m_out;
    std::FILE* m_log;
    int m_columns;
    CancelToken* m_cancel = nullptr;
    bool m_failed = false;
    int m_minimum = 0;
    int m_maximum = 0;
    int m_position = 0;
    QString m_lastLine;      // the plain line written last
    QString m_statusPrefix;  // Bar mode: the latest status
    QString m_statusText;
    StatusLine m_statusLine = StatusLine::Page;
    QString m_drawnLine; // Bar mode: the bar line on the screen
    bool m_barShown = false;
    bool m_verbose = false;
    Pass m_pass = Pass::List;
    std::function<qint64()> m_bytes;
    // Bar mode: the bytes seen at moments of the last few seconds, for the rate.
    struct Sample {
        qint64 ms;
        qint64 bytes;
    };
    std::deque<Sample> m_samples;
    QElapsedTimer m_clock;
    qint64 m_lastDrawMs = -1;
    ProgressFigures figures();
};

} // namespace sm::cli
