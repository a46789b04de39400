#include "cli/TerminalView.h"

#include "site/Report.h"
#include "site/SiteMirror.h"
#include "urls/UrlOps.h"

#include <QCoreApplication>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace sm::cli {

volatile std::sig_atomic_t g_interrupted = 0;

namespace {

// The token of the command that a Ctrl+C stops, set by the view that shows it.
std::atomic<CancelToken*> g_interruptToken{nullptr};
static_assert(std::atomic<CancelToken*>::is_always_lock_free, "read by the signal handler");

extern "C" void OnInterrupt(int)
{
    g_interrupted = 1;
    if (CancelToken* token = g_interruptToken.load())
        token->cancel();
}

bool IsWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E)
        || (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF)
        || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF)
        || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
        || (c >= 0x20000 && c <= 0x3FFFD);
}

int CharWidth(char32_t c)
{
    if (c < 0x20 || c == 0x7F)
        return 0;
    const auto category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
        return 0;
    return IsWide(c) ? 2 : 1;
}

} // namespace

InterruptToken::InterruptToken(CancelToken& token) : m_token(token)
{
    g_interruptToken.store(&token);
    if (g_interrupted)
        token.cancel();
}

InterruptToken::~InterruptToken()
{
    CancelToken* own = &m_token;
    g_interruptToken.compare_exchange_strong(own, nullptr);
}

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND; // a second Ctrl+C takes the default way out
    sigaction(SIGINT, &action, nullptr);
}

int DisplayWidth(const QString& text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4())
        width += CharWidth(c);
    return width;
}

void WriteText(std::FILE* out, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out);
    std::fflush(out);
}

QString ElideMiddle(const QString& text, int columns)
{
    if (DisplayWidth(text) <= columns)
        return text;
    if (columns < 5)
        return QString();
    const QList<uint> chars = text.toUcs4();
    const auto piece = [&chars](qsizetype from, qsizetype to) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()) + from,
                                 to - from);
    };
    const int budget = columns - 3;
    // The start takes its half, and the marks that sit on its last character.
    int used = 0;
    qsizetype headEnd = 0;
    while (headEnd < chars.size() && used + CharWidth(chars.at(headEnd)) <= (budget + 1) / 2)
        used += CharWidth(chars.at(headEnd++));
    // The end takes what is left, and never begins with a mark cut off from its character.
    int tailUsed = 0;
    qsizetype tailStart = chars.size();
    while (tailStart > headEnd
           && tailUsed + CharWidth(chars.at(tailStart - 1)) <= budget - used)
        tailUsed += CharWidth(chars.at(--tailStart));
    while (tailStart < chars.size() && CharWidth(chars.at(tailStart)) == 0)
        ++tailStart;
    return piece(0, headEnd) + QStringLiteral("...") + piece(tailStart, chars.size());
}

namespace {

// line followed by status, both within available columns: the middle of the status goes first
// (its start keeps the prefix and the host, its end the file name); a line with no room left
// for it is cut.
QString WithStatus(QString line, const QString& status, int available)
{
    if (line.size() >= available)
        return line.left(std::max(0, available));
    const QString fitted = ElideMiddle(status, available - static_cast<int>(line.size()) - 1);
    if (!fitted.isEmpty())
        line += QLatin1Char(' ') + fitted;
    return line;
}

} // namespace

QString BuildBarLine(int done, int span, const QString& prefix, const QString& text,
                     int columns)
{
    const int available = columns - 1;
    const int barCells = available >= 80 ? 20 : 10;
    const int filled = span > 0 ? std::clamp(done, 0, span) * barCells / span : 0;
    QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#'))
        + QString(barCells - filled, QLatin1Char('-')) + QLatin1Char(']');
    if (span > 0)
        line += QStringLiteral(" %1/%2").arg(std::clamp(done, 0, span)).arg(span);
    return WithStatus(line, prefix + text, available);
}

QString BuildProgressLine(const ProgressFigures& figures, const QString& prefix,
                          const QString& text, int columns)
{
    const int available = columns - 1;
    QString line;
    switch (figures.pass) {
    case SiteView::Pass::List:
        line = QStringLiteral("list");
        break;
    case SiteView::Pass::Pages:
        line = QStringLiteral("pages");
        break;
    case SiteView::Pass::Sheets:
        line = QStringLiteral("sheets");
        break;
    }
    if (columns >= 80)
        line += QLatin1Char(' ') + BuildBarLine(figures.done, figures.span, QString(), QString(),
                                                columns >= 100 ? 81 : 80 - 1);
    else if (figures.span > 0)
        line += QStringLiteral(" %1/%2")
                    .arg(std::clamp(figures.done, 0, figures.span))
                    .arg(figures.span);
    if (figures.bytes)
        line += QLatin1Char(' ') + HumanSize(*figures.bytes);
    if (figures.bytesPerSecond)
        line += QLatin1Char(' ') + HumanSize(*figures.bytesPerSecond) + QStringLiteral("/s");
    return WithStatus(line, prefix + text, available);
}

TerminalView::TerminalView(Mode mode, std::FILE* out, std::FILE* log, int columns)
    : m_mode(mode), m_out(out), m_log(log), m_columns(columns)
{
    m_clock.start();
}

TerminalView::~TerminalView()
{
    setCancelToken(nullptr);
}

ProgressFigures TerminalView::figures()
{
    ProgressFigures f;
    f.pass = m_pass;
    f.done = m_position - m_minimum;
    f.span = m_maximum - m_minimum;
    if (!m_bytes)
        return f;
    const qint64 bytes = m_bytes();
    f.bytes = bytes;
    // The rate over the last three seconds or so, told once half a second is measured.
    constexpr qint64 kSampleMs = 200;
    constexpr qint64 kWindowMs = 3000;
    const qint64 now = m_clock.elapsed();
    if (m_samples.empty() || now - m_samples.back().ms >= kSampleMs)
        m_samples.push_back({now, bytes});
    while (m_samples.size() > 2 && now - m_samples[1].ms >= kWindowMs)
        m_samples.pop_front();
    const Sample& first = m_samples.front();
    if (now - first.ms >= 500)
        f.bytesPerSecond = (bytes - first.bytes) * 1000 / (now - first.ms);
    return f;
}

void TerminalView::setCancelToken(CancelToken* token)
{
    if (token) {
        g_interruptToken.store(token);
    } else {
        // Taken off only when it is this view's own: another view's token stays.
        CancelToken* own = m_cancel;
        g_interruptToken.compare_exchange_strong(own, nullptr);
    }
    m_cancel = token;
    if (token && g_interrupted)
        token->cancel();
}

int TerminalView::columns() const
{
    if (m_columns > 0)
        return m_columns;
    // Asked at every redraw: one ioctl beside the write of the line itself, and a resized
    // terminal is followed without a signal handler.
    winsize size {};
    if (ioctl(fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void TerminalView::clearBar()
{
    if (m_barShown) {
        WriteText(m_out, QStringLiteral("\r\x1b[K"));
        m_barShown = false;
    }
}

void TerminalView::redraw()
{
    if (m_mode != Mode::Bar)
        return;
    const QString line = BuildProgressLine(figures(), m_statusPrefix, m_statusText, columns());
    m_lastDrawMs = m_clock.elapsed();
    if (m_barShown && line == m_drawnLine)
        return;
    WriteText(m_out, QStringLiteral("\r") + line + QStringLiteral("\x1b[K"));
    m_drawnLine = line;
    m_barShown = true;
}

void TerminalView::put(const QString& text, Reach reach)
{
    if (text == m_lastLine)
        return;
    m_lastLine = text;
    if (m_log)
        WriteText(m_log, text + QLatin1Char('\n'));
    const bool shown = reach == Reach::Everyone
        || (reach == Reach::NotQuiet && m_mode != Mode::Quiet)
        || (reach == Reach::LinesOnly && m_mode == Mode::Lines);
    if (!shown)
        return;
    const bool barWasShown = m_barShown;
    clearBar();
    WriteText(m_out, text + QLatin1Char('\n'));
    if (barWasShown)
        redraw();
}

void TerminalView::finish()
{
    clearBar();
}

void TerminalView::printLine(const QString& text)
{
    put(text, Reach::Everyone);
}

void TerminalView::printNotice(const QString& text)
{
    put(text, Reach::NotQuiet);
}

void TerminalView::printCause(const QString& cause)
{
    put(QStringLiteral("cause: ") + cause, Reach::Everyone);
}

void TerminalView::setProgressRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    m_position = minimum;
    redraw();
}

void TerminalView::setProgressPosition(int position)
{
    // The plain lines carry no counter: each page has its status line, and a pass ends with
    // its page count.
    m_position = position;
    redraw();
}

void TerminalView::showStatus(StatusLine line, const QString& prefix, const QString& text)
{
    // The plain form has one line per page; the files of a page only pass through the bar,
    // and without it a run of many files decodes none of their URLs.
    const bool toBar = m_mode == Mode::Bar;
    const bool toLines = line == StatusLine::Page;
    if (!toBar && !toLines)
        return;
    const QString decoded = DisplayUrl(text);
    if (toBar) {
        m_statusPrefix = prefix;
        m_statusText = decoded;
        m_statusLine = line;
        redraw();
    }
    if (toLines)
        put(prefix + decoded, Reach::LinesOnly);
}

void TerminalView::clearStatus(StatusLine line)
{
    // Printed lines stay; the bar loses the status only when it is the one cleared.
    if (m_mode == Mode::Bar && line == m_statusLine
        && !(m_statusPrefix.isEmpty() && m_statusText.isEmpty())) {
        m_statusPrefix.clear();
        m_statusText.clear();
        redraw();
    }
}

void TerminalView::listPageStarted(const QString& url)
{
    showStatus(StatusLine::Page, QStringLiteral("Listing: "), url);
}

void TerminalView::pageStarted(const QString& url)
{
    showStatus(StatusLine::Page, QStringLiteral("Saving: "), url);
}

void TerminalView::fileStarted(const QString& url)
{
    showStatus(StatusLine::File, QStringLiteral("Fetching: "), url);
}

void TerminalView::sheetStarted(const QString& url)
{
    showStatus(StatusLine::Page, QStringLiteral("Style sheet: "), url);
}

void TerminalView::listStarted()
{
    // An empty list carries no news on a terminal.
}

void TerminalView::pagesCounted(int count)
{
    put(QStringLiteral("Pages listed: %1").arg(count), Reach::NotQuiet);
}

void TerminalView::listDropped()
{
    // The run's end says that it was cancelled.
}

void TerminalView::showPageList(const QStringList&)
{
    // The list goes to standard output at the end of the run, not here.
}

void TerminalView::listFailed(PageStatus status, const QString& cause)
{
    m_failed = true;
    put(status == PageStatus::NotLoaded
            ? QStringLiteral("Cannot make the page list: the start page did not load.")
            : QStringLiteral("Cannot make the page list: the start page could not be read."),
        Reach::Everyone);
    if (!cause.isEmpty())
        printCause(cause);
}

void TerminalView::processMessages()
{
    QCoreApplication::processEvents();
    // A command that started after the interrupt cleared its token: it is stopped too.
    if (g_interrupted && m_cancel)
        m_cancel->cancel();
    // The bytes and the rate move between the events: a few redraws a second show them.
    if (m_mode == Mode::Bar && m_barShown && m_clock.elapsed() - m_lastDrawMs >= 250)
        redraw();
}

void TerminalView::passStarted(Pass pass)
{
    m_pass = pass;
    redraw();
}

void TerminalView::fetchEnded(const QString& url, const net::FetchResult& result)
{
    if (!m_verbose)
        return;
    QString outcome;
    if (result.fromMemory)
        outcome = result.ok() ? QStringLiteral("reused from this run")
                              : QStringLiteral("failed: ") + result.cause();
    else if (result.status == net::FetchStatus::Ok)
        outcome = QStringLiteral("%1, %2").arg(result.httpStatus).arg(HumanSize(result.bytes));
    else if (result.status == net::FetchStatus::NotModified)
        outcome = result.httpStatus == 304 ? QStringLiteral("304, not modified")
                                           : QStringLiteral("kept from the earlier run");
    else
        outcome = QStringLiteral("failed: ") + result.cause();
    put(DecodeUrl(url) + QStringLiteral(" -- ") + outcome, Reach::NotQuiet);
}

} // namespace sm::cli
