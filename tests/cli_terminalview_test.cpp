// The terminal view: what it writes in each mode and to the log, the bar line at terminal
// widths, and the display width it shortens by.
#include "cli/TerminalView.h"
#include "site/SiteMirror.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "support/TestText.h"

using sm::PageStatus;
using sm::StatusLine;
using sm::cli::BuildBarLine;
using sm::cli::DisplayWidth;
using sm::cli::ElideMiddle;
using sm::cli::TerminalView;

namespace {

QString ReadBack(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, static_cast<qsizetype>(n));
    std::fclose(file);
    return QString::fromUtf8(bytes);
}

struct Output {
    QString terminal;
    QString log;
};

// Runs the calls against a view writing into temporary files; returns what it wrote to the
// terminal and to the log.
template <typename Calls> Output Written(TerminalView::Mode mode, Calls calls, int columns = 60)
{
    std::FILE* out = std::tmpfile();
    std::FILE* log = std::tmpfile();
    EXPECT_NE(out, nullptr);
    EXPECT_NE(log, nullptr);
    {
        TerminalView view(mode, out, log, columns);
        calls(view);
        view.finish();
    }
    return {ReadBack(out), ReadBack(log)};
}

void SomeWork(TerminalView& view)
{
    view.listStarted();
    view.setProgressRange(0, 2);
    view.listPageStarted("http://h/%E3%83%9A.html");
    view.setProgressPosition(1);
    view.fileStarted("http://h/x.gif");
    view.setProgressPosition(2);
    view.pagesCounted(2);
}

// A crawl of two passes over three pages, then their download, whose style-sheet pass meets
// one sheet named by every page (each sheet setting its own progress range).
void CrawlAndDownload(TerminalView& view)
{
    const QStringList pages = {"http://h/index.html", "http://h/a.html", "http://h/b.html"};
    view.listStarted();
    for (int pass = 0; pass < 2; ++pass) {
        const int count = pass == 0 ? 1 : 3;
        view.setProgressRange(0, count);
        for (int j = 0; j < count; ++j) {
            view.listPageStarted(pages.at(j));
            view.fileStarted("http://h/nav.html");
            view.setProgressPosition(j + 1);
        }
        view.pagesCounted(3);
    }
    view.clearStatus(StatusLine::Page);
    view.setProgressRange(0, 3);
    for (int i = 0; i < 3; ++i) {
        view.pageStarted(pages.at(i));
        for (const char* file : {"http://h/style.css", "http://h/pic.gif"})
            view.fileStarted(file);
        view.setProgressPosition(i + 1);
    }
    for (int k = 0; k < 3; ++k) {
        view.sheetStarted("http://h/style.css");
        view.clearStatus(StatusLine::File);
        view.setProgressPosition(0);
        view.setProgressRange(0, 5);
        for (int line = 1; line <= 5; ++line)
            view.setProgressPosition(line);
    }
}

} // namespace

TEST(TerminalViewTest, LinesModeWritesOnePlainDecodedLinePerPage)
{
    const Output written = Written(TerminalView::Mode::Lines, SomeWork);
    // The file of the page and the progress steps are not lines of their own.
    EXPECT_EQ(written.terminal, QStringLiteral("Listing: http://h/ペ.html\n"
                                               "Pages listed: 2\n"));
    EXPECT_EQ(written.log, written.terminal);
}

TEST(TerminalViewTest, LinesModeWritesEachPageOncePerPassAndNoLineTwiceInARow)
{
    const Output written = Written(TerminalView::Mode::Lines, CrawlAndDownload);
    EXPECT_EQ(written.terminal, QStringLiteral("Listing: http://h/index.html\n"
                                               "Pages listed: 3\n"
                                               "Listing: http://h/index.html\n"
                                               "Listing: http://h/a.html\n"
                                               "Listing: http://h/b.html\n"
                                               "Pages listed: 3\n"
                                               "Saving: http://h/index.html\n"
                                               "Saving: http://h/a.html\n"
                                               "Saving: http://h/b.html\n"
                                               "Style sheet: http://h/style.css\n"));
}

TEST(TerminalViewTest, BarModeRedrawsOneLineInPlace)
{
    const Output written = Written(TerminalView::Mode::Bar, SomeWork, 60);
    const QString& screen = written.terminal;
    // The only line ends are the page count's own line; the bar is redrawn after "\r".
    EXPECT_EQ(screen.count('\n'), 1);
    EXPECT_TRUE(screen.contains(QStringLiteral("\r\x1b[KPages listed: 2\n")));
    // Below 80 columns the line counts without a bar.
    EXPECT_TRUE(screen.contains("\rlist 1/2 "));
    EXPECT_TRUE(screen.contains("\rlist 2/2 "));
    EXPECT_FALSE(screen.contains("[#"));
    EXPECT_TRUE(screen.contains(QStringLiteral("http://h/ペ.html")));
    EXPECT_TRUE(screen.contains(QStringLiteral("Fetching: http://h/x.gif")));
    EXPECT_TRUE(screen.endsWith("\r\x1b[K")); // taken off the screen at the end
    // No drawn line is wider than the terminal less one column, and none is drawn twice over.
    QString previous;
    for (const QString& piece : screen.split('\r', Qt::SkipEmptyParts)) {
        QString line = piece;
        line.remove(QStringLiteral("\x1b[K"));
        for (const QString& part : line.split('\n'))
            EXPECT_LE(DisplayWidth(part), 59) << part.toStdString();
        if (!line.isEmpty())
            EXPECT_NE(line, previous);
        previous = line;
    }
    // The log has the plain lines, without the bar.
    EXPECT_EQ(written.log, QStringLiteral("Listing: http://h/ペ.html\n"
                                          "Pages listed: 2\n"));
}

TEST(TerminalViewTest, QuietModeWritesOnlyFailuresAndTheLogGetsEverything)
{
    const Output written = Written(TerminalView::Mode::Quiet, [](TerminalView& view) {
        SomeWork(view);
        view.printNotice(QStringLiteral("Finished in 0.42 s."));
        view.listFailed(PageStatus::NotLoaded, QStringLiteral("host not found"));
        EXPECT_TRUE(view.failed());
    });
    EXPECT_EQ(written.terminal,
              QStringLiteral("Cannot make the page list: the start page did not load.\n"
                             "cause: host not found\n"));
    EXPECT_EQ(written.log,
              QStringLiteral("Listing: http://h/ペ.html\n"
                             "Pages listed: 2\n"
                             "Finished in 0.42 s.\n"
                             "Cannot make the page list: the start page did not load.\n"
                             "cause: host not found\n"));
}

TEST(TerminalViewTest, FailureAndCauseInterruptTheBarAndItComesBack)
{
    const Output written = Written(TerminalView::Mode::Bar, [](TerminalView& view) {
        view.setProgressRange(0, 1);
        view.listPageStarted("http://h/");
        view.listFailed(PageStatus::Failed, QStringLiteral("connection refused"));
    });
    EXPECT_TRUE(written.terminal.contains(
        QStringLiteral("\r\x1b[KCannot make the page list: the start page could not be read.\n")));
    EXPECT_TRUE(written.terminal.contains(
        QStringLiteral("\r\x1b[Kcause: connection refused\n\rlist 0/1 ")));
}

TEST(TerminalViewTest, InterruptSetsTheCancelToken)
{
    sm::CancelToken cancel;
    TerminalView view(TerminalView::Mode::Quiet, stderr);
    view.setCancelToken(&cancel);
    view.processMessages();
    EXPECT_FALSE(cancel.cancelled());

    sm::cli::InstallInterruptHandler();
    std::raise(SIGINT);
    EXPECT_EQ(sm::cli::g_interrupted, 1);
    EXPECT_TRUE(cancel.cancelled()); // in the handler, so that a fetch waited for ends at once
    // A command that starts after the interrupt clears the token; it is stopped all the same.
    cancel.reset();
    view.processMessages();
    EXPECT_TRUE(cancel.cancelled());
    // A token handed over after the interrupt is set as it comes.
    sm::CancelToken later;
    view.setCancelToken(&later);
    EXPECT_TRUE(later.cancelled());
    sm::cli::g_interrupted = 0;
    // The handler was for one interrupt: a second one would end the program.
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

// A command without a view (the check of a copy) takes Ctrl+C through an InterruptToken.
TEST(TerminalViewTest, InterruptTokenStopsACommandWithoutAView)
{
    sm::cli::InstallInterruptHandler();
    {
        sm::CancelToken token;
        const sm::cli::InterruptToken interrupts(token);
        EXPECT_FALSE(token.cancelled());
        std::raise(SIGINT);
        EXPECT_TRUE(token.cancelled());
        // An interrupt that came before the token was handed over sets it at once.
        sm::CancelToken later;
        const sm::cli::InterruptToken laterInterrupts(later);
        EXPECT_TRUE(later.cancelled());
    }
    sm::cli::g_interrupted = 0;
    sm::CancelToken quiet;
    const sm::cli::InterruptToken interrupts(quiet);
    EXPECT_FALSE(quiet.cancelled());
}

TEST(TerminalViewTest, DisplayWidth)
{
    struct Case {
        QString text;
        int width;
    } widths[] = {{"abc", 3}, {QStringLiteral("ページ"), 6}, {QStringLiteral("e\u0301"), 1},
                  {QString(), 0}, {QStringLiteral("a日b"), 4}, {QStringLiteral("😀x"), 3}};
    for (const Case& c : widths)
        EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text.toStdString();
}

TEST(TerminalViewTest, ElideMiddleKeepsBothEndsAndWholeCharacters)
{
    struct Case {
        QString text;
        int columns;
        QString shortened;
    } cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdefgh", 7, "ab...gh"},
        {"abcdefgh", 6, "ab...h"},
        {"abcdefgh", 4, ""},
        // A wide character that does not fit its half goes whole; the end takes the column.
        {QStringLiteral("日本語のテキスト"), 9, QStringLiteral("日...スト")},
        {QStringLiteral("日本語のテキスト"), 10, QStringLiteral("日本...ト")},
        // Characters outside the BMP (surrogate pairs) are never cut in two.
        {QStringLiteral("😀😀😀😀😀"), 8, QStringLiteral("😀...😀")},
        {QStringLiteral("a😀😀😀😀"), 7, QStringLiteral("a...😀")},
        // A combining mark stays with its letter.
        {QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"), 5,
         QStringLiteral("e\u0301...e\u0301")},
    };
    for (const Case& c : cases) {
        const QString shortened = ElideMiddle(c.text, c.columns);
        EXPECT_EQ(shortened, c.shortened) << c.text.toStdString() << " at " << c.columns;
        EXPECT_LE(DisplayWidth(shortened), c.columns);
        EXPECT_TRUE(shortened.isValidUtf16()) << shortened.toStdString();
    }
}

TEST(TerminalViewTest, BarLineKeepsBarAndCountAndShortensTheUrlInTheMiddle)
{
    const QString prefix = QStringLiteral("処理ページ : ");
    const QString url = QStringLiteral("http://example.com/docs/reference/chapter-12/"
                                       "section-4/ページ一覧.html");
    struct Case {
        int columns;
        QString line;
    } cases[] = {
        {40, QStringLiteral("[###-------] 12/31 処理ペー...一覧.html")},
        {60, QStringLiteral("[###-------] 12/31 処理ページ : http:/...-4/ページ一覧.html")},
        {120, QStringLiteral("[#######-------------] 12/31 ") + prefix + url},
    };
    for (const Case& c : cases) {
        const QString line = BuildBarLine(12, 31, prefix, url, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LE(DisplayWidth(line), c.columns - 1) << c.columns;
    }
    // A URL longer than a wide terminal is shortened there too, with the bar still first.
    const QString longUrl = url + QString(200, QLatin1Char('x')) + QStringLiteral("/end.html");
    const QString wide = BuildBarLine(31, 31, prefix, longUrl, 120);
    EXPECT_TRUE(wide.startsWith(QStringLiteral("[####################] 31/31 ") + prefix
                                + QStringLiteral("http://example.com")));
    EXPECT_TRUE(wide.contains("...") && wide.endsWith("/end.html"));
    EXPECT_EQ(DisplayWidth(wide), 119);
    // Nothing to count yet: an empty bar, no count; nothing to show: the bar alone.
    EXPECT_EQ(BuildBarLine(0, 0, prefix, "http://h/", 60),
              QStringLiteral("[----------] 処理ページ : http://h/"));
    EXPECT_EQ(BuildBarLine(1, 2, QString(), QString(), 60), "[#####-----] 1/2");
}

// The progress line at 60, 80 and 120 columns: the pass, the count (with a bar from 80 columns
// on), the bytes and their rate always stay; the file being fetched takes the room that is
// left, shortened in its middle.
TEST(TerminalViewTest, ProgressLineHasPassCountBytesAndRateThenTheFile)
{
    using sm::cli::BuildProgressLine;
    using sm::cli::ProgressFigures;
    using Pass = sm::SiteView::Pass;
    const QString prefix = QStringLiteral("処理中 : ");
    const QString url = QStringLiteral("http://example.com/docs/reference/chapter-12/img/"
                                       "figure-4.png");
    ProgressFigures pages;
    pages.pass = Pass::Pages;
    pages.done = 12;
    pages.span = 31;
    pages.bytes = 5 * 1024 * 1024 + 300 * 1024;
    pages.bytesPerSecond = 340 * 1024;
    struct Case {
        ProgressFigures figures;
        int columns;
        QString line;
    } cases[] = {
        {pages, 60,
         QStringLiteral("pages 12/31 5.3 MiB 340.0 KiB/s 処理中 : htt...figure-4.png")},
        {pages, 80,
         QStringLiteral("pages [###-------] 12/31 5.3 MiB 340.0 KiB/s 処理中 : "
                        "http://...mg/figure-4.png")},
        {pages, 120,
         QStringLiteral("pages [#######-------------] 12/31 5.3 MiB 340.0 KiB/s 処理中 : "
                        "http://example.com/doc...ce/chapter-12/img/figure-4.png")},
    };
    for (const Case& c : cases) {
        const QString line = BuildProgressLine(c.figures, prefix, url, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LE(sm::cli::DisplayWidth(line), c.columns - 1) << c.columns;
    }
    // A wide terminal shows the whole file.
    EXPECT_EQ(BuildProgressLine(pages, prefix, "http://h/figure-4.png", 120),
              "pages [#######-------------] 12/31 5.3 MiB 340.0 KiB/s " + prefix
                  + "http://h/figure-4.png");
    // The pass names the stage; before a rate is known there is none, and without a count
    // neither count nor bar.
    ProgressFigures list;
    list.bytes = 900;
    EXPECT_EQ(BuildProgressLine(list, QString(), "http://h/", 60), "list 900 bytes http://h/");
    ProgressFigures sheets = pages;
    sheets.pass = Pass::Sheets;
    sheets.done = 5;
    sheets.span = 5;
    EXPECT_EQ(BuildProgressLine(sheets, QString(), QString(), 120),
              "sheets [####################] 5/5 5.3 MiB 340.0 KiB/s");
    // A terminal too narrow for the file keeps the figures, cut at its edge.
    EXPECT_EQ(BuildProgressLine(pages, prefix, url, 30), "pages 12/31 5.3 MiB 340.0 KiB");
}

// In Bar mode the line shows the bytes the session counted, and their rate once there is one;
// -v adds a plain line for each fetch above it, and the log gets those lines too.
TEST(TerminalViewTest, BarShowsBytesAndRateAndVerboseLinesGoAboveIt)
{
    qint64 bytes = 0;
    const Output written = Written(
        TerminalView::Mode::Bar,
        [&bytes](TerminalView& view) {
            view.setVerbose(true);
            view.setByteCount([&bytes] { return bytes; });
            view.passStarted(sm::SiteView::Pass::Pages);
            view.setProgressRange(0, 2);
            view.fileStarted("http://h/a.png");
            for (int step = 0; step < 8; ++step) {
                bytes += 100 * 1024;
                QThread::msleep(110);
                view.processMessages(); // redraws a few times a second
            }
            sm::net::FetchResult fetched;
            fetched.status = sm::net::FetchStatus::Ok;
            fetched.httpStatus = 200;
            fetched.bytes = 2048;
            view.fetchEnded("http://h/a.png", fetched);
            sm::net::FetchResult failed;
            failed.status = sm::net::FetchStatus::HttpError;
            failed.httpStatus = 404;
            failed.detail = "Not Found";
            view.fetchEnded("http://h/%E3%83%9A.png", failed);
            view.setProgressPosition(1);
        },
        100);
    const QString& screen = written.terminal;
    EXPECT_TRUE(screen.contains("\rpages [--------------------] 0/2 0 bytes Fetching: http://h/a.png"))
        << screen.toStdString();
    // The bytes grew on the line, and a rate came with them.
    EXPECT_TRUE(screen.contains(QRegularExpression("\rpages \\[-+\\] 0/2 [0-9.]+ KiB "
                                                   "[0-9.]+ KiB/s Fetching: http://h/a.png")))
        << screen.toStdString();
    EXPECT_TRUE(screen.contains("\rpages [##########----------] 1/2 800.0 KiB "))
        << screen.toStdString();
    EXPECT_TRUE(screen.contains("\r\x1b[Khttp://h/a.png -- 200, 2.0 KiB\n"))
        << screen.toStdString();
    EXPECT_TRUE(screen.contains(QStringLiteral("\r\x1b[Khttp://h/ペ.png -- failed: HTTP 404 Not Found\n")))
        << screen.toStdString();
    EXPECT_EQ(written.log, QStringLiteral("http://h/a.png -- 200, 2.0 KiB\n"
                                          "http://h/ペ.png -- failed: HTTP 404 Not Found\n"));
    // Without -v, no such line.
    const Output plain = Written(TerminalView::Mode::Lines, [](TerminalView& view) {
        sm::net::FetchResult fetched;
        fetched.status = sm::net::FetchStatus::Ok;
        view.fetchEnded("http://h/a.png", fetched);
    });
    EXPECT_EQ(plain.terminal, "");
    EXPECT_EQ(plain.log, "");
}
