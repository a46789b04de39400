#include "cli/TerminalView.h"

#include "urls/UrlOps.h"

#include <QCoreApplication>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace sm::cli {

volatile std::sig_atomic_t g_interrupted = 0;

namespace {

extern "C" void OnInterrupt(int)
{
    g_interrupted = 1;
}

constexpr int kBarCells = 20;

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

QString FitToColumns(const QString& text, int columns)
{
    if (DisplayWidth(text) <= columns)
        return text;
    if (columns < 4)
        return QString();
    const QList<uint> chars = text.toUcs4();
    int width = 3;
    qsizetype from = chars.size();
    while (from > 0) {
        const int w = CharWidth(chars.at(from - 1));
        if (width + w > columns)
            break;
        width += w;
        --from;
    }
    QString tail;
    for (qsizetype i = from; i < chars.size(); ++i)
        tail += QString::fromUcs4(reinterpret_cast<const char32_t*>(&chars.at(i)), 1);
    return QStringLiteral("...") + tail;
}

TerminalView::TerminalView(Mode mode, std::FILE* out, int columns)
    : m_mode(mode), m_out(out), m_columns(columns)
{
}

void TerminalView::setCancelFlag(bool* cancel)
{
    m_cancel = cancel;
    m_interruptWatch.setInterval(100);
    QObject::connect(&m_interruptWatch, &QTimer::timeout, [this] {
        if (g_interrupted && m_cancel)
            *m_cancel = true;
    });
    m_interruptWatch.start();
}

int TerminalView::columns() const
{
    if (m_columns > 0)
        return m_columns;
    winsize size {};
    if (ioctl(fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void TerminalView::write(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), m_out);
    std::fflush(m_out);
}

void TerminalView::clearBar()
{
    if (m_barShown) {
        write(QStringLiteral("\r\x1b[K"));
        m_barShown = false;
    }
}

void TerminalView::redraw()
{
    if (m_mode != Mode::Bar)
        return;
    const int span = m_maximum - m_minimum;
    const int done = span > 0 ? std::clamp(m_position - m_minimum, 0, span) : 0;
    const int cells = span > 0 ? done * kBarCells / span : 0;
    QString line = QLatin1Char('[') + QString(cells, QLatin1Char('#'))
        + QString(kBarCells - cells, QLatin1Char('-')) + QLatin1Char(']');
    if (span > 0)
        line += QStringLiteral(" %1/%2").arg(done).arg(span);
    if (!m_status.isEmpty())
        line += QLatin1Char(' ') + m_status;
    // One column short of the width, so that the terminal never wraps the line.
    write(QStringLiteral("\r") + FitToColumns(line, columns() - 1) + QStringLiteral("\x1b[K"));
    m_barShown = true;
}

void TerminalView::finish()
{
    clearBar();
}

void TerminalView::printLine(const QString& text)
{
    clearBar();
    write(text + QLatin1Char('\n'));
    if (m_mode == Mode::Bar && (m_maximum > m_minimum || !m_status.isEmpty()))
        redraw();
}

void TerminalView::setProgressRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    m_position = minimum;
    m_lastReported = -1;
    redraw();
}

void TerminalView::setProgressPosition(int position)
{
    m_position = position;
    if (m_mode == Mode::Lines) {
        // Steps of a tenth of the range, and the end: a long style sheet does not flood the log.
        const int span = m_maximum - m_minimum;
        const int done = position - m_minimum;
        if (span <= 0 || done <= 0 || done > span)
            return;
        const int step = std::max(1, span / 10);
        if (done == span || m_lastReported < 0 || done - m_lastReported >= step) {
            m_lastReported = done;
            write(QStringLiteral("progress: %1/%2\n").arg(done).arg(span));
        }
        return;
    }
    redraw();
}

void TerminalView::showStatus(StatusLine line, const QString& prefix, const QString& text, int)
{
    const QString shown = prefix + DecodeUrl(text);
    if (m_mode == Mode::Lines) {
        write(shown + QLatin1Char('\n'));
    } else if (m_mode == Mode::Bar) {
        m_status = shown;
        m_statusLine = line;
        redraw();
    }
}

void TerminalView::clearStatus(StatusLine line)
{
    // Printed lines stay; the bar loses the status only when it is the one cleared.
    if (m_mode == Mode::Bar && line == m_statusLine && !m_status.isEmpty()) {
        m_status.clear();
        redraw();
    }
}

void TerminalView::setPageCount(const QString& text)
{
    // The "0" shown before the first pass ends carries no news on a terminal.
    if (m_mode == Mode::Quiet || text.isEmpty() || text == QLatin1String("0"))
        return;
    printLine(text);
}

void TerminalView::showPageList(const QStringList&)
{
    // The list goes to standard output at the end of the run, not here.
}

void TerminalView::showFailure(const QString& text, const QString&)
{
    m_failed = true;
    printLine(text); // failures are shown in every mode
}

void TerminalView::processMessages()
{
    QCoreApplication::processEvents();
    if (g_interrupted && m_cancel)
        *m_cancel = true;
}

} // namespace sm::cli
