#pragma once
// What the two commands report to: the window implements it with widgets, the terminal on
// standard error, the tests by recording.
#include "net/FetchResult.h"
#include "runtime/Progress.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

namespace sm {

enum class StatusLine {
    Page, // status line 1 (Edit2): the page being read
    File, // status line 2 (Edit3): the file being fetched
};

class SiteView : public ProgressReporter {
public:
    // Shows prefix followed by text made to fit the line: decoded with DecodeUrl and shortened at
    // its front with "..." to the line's width less `allowance` pixels (the window's
    // FitTextToWidth; other views may only decode).
    virtual void showStatus(StatusLine line, const QString& prefix, const QString& text,
                            int allowance) = 0;
    virtual void clearStatus(StatusLine line) = 0;
    // The page count label (Label1), repainted at once.
    virtual void setPageCount(const QString& text) = 0;
    // The page list display (Memo1): replaced by these lines, one decoded URL each.
    virtual void showPageList(const QStringList& lines) = 0;
    // The failure message box owned by the main window (information icon, OK button), with the
    // cause in words as its detailed text (empty: none).
    virtual void showFailure(const QString& text, const QString& caption,
                             const QString& detail) = 0;
    // Lets pending window messages be processed (and a cancel request arrive).
    virtual void processMessages() = 0;
    // A command's stage begins: making the page list, saving the pages, the style-sheet pass.
    enum class Pass { List, Pages, Sheets };
    virtual void passStarted(Pass) {}
    // A fetch of the command reached its end (also one the run's memory answered).
    virtual void fetchEnded(const QString& url, const net::FetchResult& result)
    {
        (void)url;
        (void)result;
    }
};

// Lets a view process pending messages often enough for a window to repaint and take a cancel,
// rarely enough to cost nothing: at most every few milliseconds.
class MessagePump {
public:
    explicit MessagePump(SiteView& view) : m_view(view) {}
    void letIn(); // processes messages when the last time is a few milliseconds ago
    void now();   // processes them now

private:
    SiteView& m_view;
    QElapsedTimer m_since;
};

// A view that shows nothing; its message processing runs the Qt event loop once.
class NullView : public SiteView {
public:
    void setProgressRange(int, int) override {}
    void setProgressPosition(int) override {}
    void showStatus(StatusLine, const QString&, const QString&, int) override {}
    void clearStatus(StatusLine) override {}
    void setPageCount(const QString&) override {}
    void showPageList(const QStringList&) override {}
    void showFailure(const QString&, const QString&, const QString&) override {}
    void processMessages() override;
};

} // namespace sm
