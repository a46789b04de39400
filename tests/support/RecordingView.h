#pragma once
// A SiteView that records every call, in order, for tests of the two commands and their front
// ends. It can run a callback from processMessages, e.g. to press cancel at a chosen moment.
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
        Status,           // line, prefix, text, allowance
        ClearStatus,      // line
        PageCount,        // text
        PageList,         // lines
        Failure,          // text, caption, detail
        ProcessMessages,
    };
    Kind kind;
    StatusLine line = StatusLine::Page;
    QString prefix;
    QString text; // status text, page count text or failure text
    QString caption;
    QString detail;
    int allowance = 0;
    int first = 0;
    int second = 0;
    QStringList lines;
};

// What one showFailure call gave.
struct ShownFailure {
    QString text;
    QString caption;
    QString detail;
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
    // prefix + text of the last showStatus on that line, empty after clearStatus or before any.
    QString status(StatusLine line) const;
    QString pageCount() const { return m_pageCount; }
    QStringList pageList() const { return m_pageList; }
    int progressMinimum() const { return m_minimum; }
    int progressMaximum() const { return m_maximum; }
    int progressPosition() const { return m_position; }

    // --- histories ---
    // Every text shown on that line (prefix + text), cleared states left out.
    QStringList statusTexts(StatusLine line) const;
    // The texts given to showStatus with that prefix (without the prefix).
    QStringList statusTextsWithPrefix(StatusLine line, const QString& prefix) const;
    QStringList pageCounts() const;           // every setPageCount text in order
    std::vector<QStringList> pageLists() const; // every showPageList in order
    std::vector<ShownFailure> failures() const; // every showFailure in order
    std::vector<std::pair<int, int>> progressRanges() const;
    std::vector<int> progressPositions() const;
    int processMessagesCount() const { return m_processCount; }
    int count(Kind kind) const;

    // SiteView
    void setProgressRange(int minimum, int maximum) override;
    void setProgressPosition(int position) override;
    void showStatus(StatusLine line, const QString& prefix, const QString& text,
                    int allowance) override;
    void clearStatus(StatusLine line) override;
    void setPageCount(const QString& text) override;
    void showPageList(const QStringList& lines) override;
    void showFailure(const QString& text, const QString& caption, const QString& detail) override;
    void processMessages() override;

private:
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
