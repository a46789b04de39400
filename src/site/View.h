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
    Page, // the page (or style sheet) being worked on
    File, // the file being fetched for it
};

// How one page of a command went (site/SiteMirror.h).
enum class PageStatus;

// The events of the two commands. The commands word nothing: each view says them in its own
// language and layout (the window in its status lines, label and message box, the terminal in
// lines or a bar). URLs come as the commands hold them, encoded; a view decodes them to show.
class SiteView : public ProgressReporter {
public:
    // The make-list command reads a page for its links.
    virtual void listPageStarted(const QString& url) = 0;
    // The download saves a page of the list.
    virtual void pageStarted(const QString& url) = 0;
    // A file that the page being saved needs is fetched.
    virtual void fileStarted(const QString& url) = 0;
    // The style-sheet pass works on a saved sheet.
    virtual void sheetStarted(const QString& url) = 0;
    // Nothing is being worked on the line any more.
    virtual void clearStatus(StatusLine line) = 0;
    // A make-list command begins: its list is empty, no pass has counted it yet.
    virtual void listStarted() = 0;
    // A pass of the make-list command ended with count pages on the list.
    virtual void pagesCounted(int count) = 0;
    // A cancelled make-list command dropped its list: there is no count to show.
    virtual void listDropped() = 0;
    // The page list display: replaced by these lines, one decoded URL each.
    virtual void showPageList(const QStringList& lines) = 0;
    // The make-list command could not read its start page (status NotLoaded or Failed) and
    // ends; cause says why in English words (never empty).
    virtual void listFailed(PageStatus status, const QString& cause) = 0;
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
    void listPageStarted(const QString&) override {}
    void pageStarted(const QString&) override {}
    void fileStarted(const QString&) override {}
    void sheetStarted(const QString&) override {}
    void clearStatus(StatusLine) override {}
    void listStarted() override {}
    void pagesCounted(int) override {}
    void listDropped() override {}
    void showPageList(const QStringList&) override {}
    void listFailed(PageStatus, const QString&) override {}
    void processMessages() override;
};

} // namespace sm
