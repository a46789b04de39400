#pragma once
// The commands' view on a terminal: status and progress on standard error, as a progress bar
// redrawn in place on a terminal, as plain lines otherwise, or not at all.
#include "site/View.h"

#include <QString>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace sm::cli {

// Set by the SIGINT handler; read by TerminalView::processMessages.
extern volatile std::sig_atomic_t g_interrupted;
// Installs the SIGINT handler: the first Ctrl+C asks the running command to stop, a second one
// ends the program at once.
void InstallInterruptHandler();

// Columns that text takes on a terminal: two for East Asian wide characters, none for
// combining marks, one for the rest.
int DisplayWidth(const QString& text);
// text cut at its front with "..." to at most columns columns ("" when columns < 4).
QString FitToColumns(const QString& text, int columns);

class TerminalView : public SiteView {
public:
    enum class Mode {
        Quiet, // nothing but failures
        Lines, // one plain line per status, page count and progress step
        Bar,   // one line redrawn in place: a progress bar and the latest status
    };

    // columns: the width of the terminal for Bar (0: asked from the terminal of out).
    TerminalView(Mode mode, std::FILE* out, int columns = 0);

    // The cancel flag that an interrupt is copied into, also while a fetch is being waited for.
    void setCancelFlag(bool* cancel);
    // True once a failure message was shown.
    bool failed() const { return m_failed; }
    // Takes the bar off the screen (Bar mode), so that what follows starts on a clean line.
    void finish();
    // A line of its own (an error, a notice), above the bar.
    void printLine(const QString& text);

    void setProgressRange(int minimum, int maximum) override;
    void setProgressPosition(int position) override;
    void showStatus(StatusLine line, const QString& prefix, const QString& text,
                    int allowance) override;
    void clearStatus(StatusLine line) override;
    void setPageCount(const QString& text) override;
    void showPageList(const QStringList& lines) override;
    void showFailure(const QString& text, const QString& caption) override;
    void processMessages() override;

private:
    void write(const QString& text);
    void redraw();
    void clearBar();
    int columns() const;

    Mode m_mode;
    std::FILE* m_out;
    int m_columns;
    bool* m_cancel = nullptr;
    bool m_failed = false;
    int m_minimum = 0;
    int m_maximum = 0;
    int m_position = 0;
    int m_lastReported = -1; // Lines mode: the position last printed
    QString m_status;        // Bar mode: the latest status text
    StatusLine m_statusLine = StatusLine::Page;
    bool m_barShown = false;
    QTimer m_interruptWatch; // copies an interrupt into the cancel flag from any event loop
};

} // namespace sm::cli
