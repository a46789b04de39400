#pragma once
// A SiteView that records every call, in order, for tests of the two commands and their front
// ends. It can run a callback from processMessages, e.g. to press cancel at a chosen moment.
#include "site/SiteMirror.h"
#include "site/View.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace sm::test {

struct ViewEvent {
    enum class Kind {
        ProgressRange,    // first = minimum, second = maximum
        ProgressPosition, // first = position
        Status,           // started, line, text (the URL)
        ClearStatus,      // line
        PageCount,        // text: "started", the count, or "dropped"
        PageList,         // lines
        Failure,          // status, text (the cause)
        ProcessMessages,
    };
    // What began, for a Status event.
    enum class Started { ListPage, Page, File, Sheet };
    Kind kind;
    Started started = Started::ListPage;
    StatusLine line = StatusLine::Page;
    QString text; // the URL of a status, the page count or the failure's cause
    PageStatus status = PageStatus::Done;
    int first = 0;
    int second = 0;
    QStringList lines;
};

// What one listFailed call gave.
struct ShownFailure {
    PageStatus status;
    QString cause;
};

class RecordingView : public SiteView {
public:
    using Kind = ViewEvent::Kind;

    // Runs after every processMessages call is recorded (and after the Qt events were processed
    // when pumpEvents is set). The argument is the number of processMessages calls so far,
    // this one included.
    std::function<void(int)> onProcessMessages;
    // processMessages also runs QCoreApplication::processEvents() (as the real views do).
    bool pumpEvents = true;

    // Every call in order.
    const std::vector<ViewEvent>& events() const { return m_events; }
    void clear();

    // --- the view as it stands now ---
    // The URL of the last event on that line, empty after clearStatus or before any.
    QString status(StatusLine line) const;
    // The last page count event: "started" (listStarted), the count (pagesCounted) or "dropped"
    // (listDropped); empty before any.
    QString pageCount() const { return m_pageCount; }
    QStringList pageList() const { return m_pageList; }
    int progressMinimum() const { return m_minimum; }
    int progressMaximum() const { return m_maximum; }
    int progressPosition() const { return m_position; }

    // --- histories ---
    // Every URL shown on that line, cleared states left out.
    QStringList statusTexts(StatusLine line) const;
    // The URLs of the events of one kind (listPageStarted, pageStarted, ...), in order.
    QStringList startedUrls(ViewEvent::Started what) const;
    QStringList pageCounts() const;           // every page count event in order, as pageCount()
    std::vector<QStringList> pageLists() const; // every showPageList in order
    std::vector<ShownFailure> failures() const; // every listFailed in order
    std::vector<std::pair<int, int>> progressRanges() const;
    std::vector<int> progressPositions() const;
    int processMessagesCount() const { return m_processCount; }
    int count(Kind kind) const;

    // SiteView
    void setProgressRange(int minimum, int maximum) override;
    void setProgressPosition(int position) override;
    void listPageStarted(const QString& url) override;
    void pageStarted(const QString& url) override;
    void fileStarted(const QString& url) override;
    void sheetStarted(const QString& url) override;
    void clearStatus(StatusLine line) override;
    void listStarted() override;
    void pagesCounted(int count) override;
    void listDropped() override;
    void showPageList(const QStringList& lines) override;
    void listFailed(PageStatus status, const QString& cause) override;
    void processMessages() override;

private:
    void started(ViewEvent::Started what, StatusLine line, const QString& url);
    void counted(const QString& text);
    std::vector<ViewEvent> m_events;
    QString m_status[2];
    QString m_pageCount;
    QStringList m_pageList;
    int m_minimum = 0;
    int m_maximum = 0;
    int m_position = 0;
    int m_processCount = 0;
};

} // namespace sm::test
