/*
 * Keeps two records of the calls it gets: a list of events in call order, and the latest state of
 * the view. Each setter appends an event that fills just the fields its kind uses, and those that
 * change something on show update the state as well. The history getters filter the list by kind,
 * so they keep repeats and order, while the state getters return the last value alone.
 */
#include "support/RecordingView.h"

#include <QCoreApplication>

namespace sm::test {

namespace {

// The index into m_status: 0 for the page line, 1 for the other.
int LineIndex(StatusLine line)
{
    return line == StatusLine::Page ? 0 : 1;
}

} // namespace

// Empties the record but leaves onProcessMessages and pumpEvents as set. The count starts over
// too, so the callback's next argument is 1 again.
void RecordingView::clear()
{
    m_events.clear();
    m_status[0].clear();
    m_status[1].clear();
    m_pageCount.clear();
    m_pageList.clear();
    m_minimum = m_maximum = m_position = 0;
    m_processCount = 0;
}

QString RecordingView::status(StatusLine line) const
{
    return m_status[LineIndex(line)];
}

QStringList RecordingView::statusTexts(StatusLine line) const
{
    QStringList result;
    for (const ViewEvent& e : m_events)
        if (e.kind == Kind::Status && e.line == line)
            result << e.text;
    return result;
}

QStringList RecordingView::startedUrls(ViewEvent::Started what) const
{
    QStringList result;
    // The kind has to be checked as well: started defaults to ListPage in events of other kinds,
    // so a page count text such as "dropped" would otherwise pass for a list page's URL.
    for (const ViewEvent& e : m_events)
        if (e.kind == Kind::Status && e.started == what)
            result << e.text;
    return result;
}

QStringList RecordingView::pageCounts() const
{
    QStringList result;
    for (const ViewEvent& e : m_events)
        if (e.kind == Kind::PageCount)
            result << e.text;
    return result;
}

std::vector<QStringList> RecordingView::pageLists() const
{
    std::vector<QStringList> result;
    for (const ViewEvent& e : m_events)
        if (e.kind == Kind::PageList)
            result.push_back(e.lines);
    return result;
}

std::vector<ShownFailure> RecordingView::failures() const
{
    std::vector<ShownFailure> result;
    for (const ViewEvent& e : m_events)
        if (e.kind == Kind::Failure)
            result.push_back({e.status, e.text});
    return result;
}

std::vector<std::pair<int, int>> RecordingView::progressRanges() const
{
    std::vector<std::pair<int, int>> result;
    for (const ViewEvent& e : m_events)
        if (e.kind == Kind::ProgressRange)
            result.emplace_back(e.first, e.second);
    return result;
}

std::vector<int> RecordingView::progressPositions() const
{
    std::vector<int> result;
    for (const ViewEvent& e : m_events)
        if (e.kind == Kind::ProgressPosition)
            result.push_back(e.first);
    return result;
}

int RecordingView::count(Kind kind) const
{
    int n = 0;
    for (const ViewEvent& e : m_events)
        if (e.kind == kind)
            ++n;
    return n;
}

void RecordingView::setProgressRange(int minimum, int maximum)
{
    ViewEvent e{Kind::ProgressRange};
    e.first = minimum;
    e.second = maximum;
    m_events.push_back(e);
    m_minimum = minimum;
    m_maximum = maximum;
}

void RecordingView::setProgressPosition(int position)
{
    ViewEvent e{Kind::ProgressPosition};
    e.first = position;
    m_events.push_back(e);
    m_position = position;
}

// The shared path of the four started calls: what tells them apart in the history, line says whose
// current text the URL replaces.
void RecordingView::started(ViewEvent::Started what, StatusLine line, const QString& url)
{
    ViewEvent e{Kind::Status};
    e.started = what;
    e.line = line;
    e.text = url;
    m_events.push_back(e);
    m_status[LineIndex(line)] = url;
}

void RecordingView::listPageStarted(const QString& url)
{
    started(ViewEvent::Started::ListPage, StatusLine::Page, url);
}

void RecordingView::pageStarted(const QString& url)
{
    started(ViewEvent::Started::Page, StatusLine::Page, url);
}

void RecordingView::fileStarted(const QString& url)
{
    started(ViewEvent::Started::File, StatusLine::File, url);
}

void RecordingView::sheetStarted(const QString& url)
{
    // A sheet is shown on the page's line, so its URL replaces the page's there; only
    // startedUrls() tells the two apart.
    started(ViewEvent::Started::Sheet, StatusLine::Page, url);
}

void RecordingView::clearStatus(StatusLine line)
{
    // Recorded under a kind of its own, so that the line's current text becomes empty while
    // statusTexts() gets no empty entry.
    ViewEvent e{Kind::ClearStatus};
    e.line = line;
    m_events.push_back(e);
    m_status[LineIndex(line)].clear();
}

void RecordingView::listStarted()
{
    counted(QStringLiteral("started"));
}

void RecordingView::pagesCounted(int count)
{
    counted(QString::number(count));
}

void RecordingView::listDropped()
{
    counted(QStringLiteral("dropped"));
}

// Numbers and words go into one history: listStarted, pagesCounted(3) and listDropped leave
// "started", "3", "dropped" in pageCounts(), and pageCount() then gives "dropped".
void RecordingView::counted(const QString& text)
{
    ViewEvent e{Kind::PageCount};
    e.text = text;
    m_events.push_back(e);
    m_pageCount = text;
}

void RecordingView::showPageList(const QStringList& lines)
{
    ViewEvent e{Kind::PageList};
    e.lines = lines;
    m_events.push_back(e);
    m_pageList = lines;
}

void RecordingView::listFailed(PageStatus status, const QString& cause)
{
    // A failure has no current state; it is found in the events alone, and the page list and count
    // stay as they were.
    ViewEvent e{Kind::Failure};
    e.status = status;
    e.text = cause;
    m_events.push_back(e);
}

// The call is recorded and counted before any other code runs, so the callback finds it in
// events(). A handler run by processEvents may call this view again; the count is read after that,
// so if the first call nests a second, the outer callback gets 2 as well.
void RecordingView::processMessages()
{
    m_events.push_back(ViewEvent{Kind::ProcessMessages});
    ++m_processCount;
    if (pumpEvents)
        QCoreApplication::processEvents();
    if (onProcessMessages)
        onProcessMessages(m_processCount);
}

} // namespace sm::test
