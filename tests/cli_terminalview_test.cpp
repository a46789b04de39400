// The terminal view: what it writes in each mode, and the display width it shortens by.
#include "cli/TerminalView.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "support/TestText.h"

using sm::StatusLine;
using sm::cli::TerminalView;

namespace {

// Runs the calls against a view writing into a temporary file; returns what it wrote.
template <typename Calls> QString Written(TerminalView::Mode mode, Calls calls, int columns = 60)
{
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    {
        TerminalView view(mode, file, columns);
        calls(view);
        view.finish();
    }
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

void SomeWork(TerminalView& view)
{
    view.setPageCount("0");
    view.setProgressRange(0, 2);
    view.showStatus(StatusLine::Page, QStringLiteral("処理ページ : "),
                    "http://h/%E3%83%9A.html", 180);
    view.setProgressPosition(1);
    view.showStatus(StatusLine::File, QStringLiteral("処理中 : "), "http://h/x.gif", 160);
    view.setProgressPosition(2);
    view.setPageCount(QStringLiteral("ページ数 : 2"));
}

} // namespace

TEST(TerminalViewTest, LinesModeWritesPlainDecodedLines)
{
    const QString written = Written(TerminalView::Mode::Lines, SomeWork);
    EXPECT_EQ(written, QStringLiteral("処理ページ : http://h/ペ.html\n"
                                      "progress: 1/2\n"
                                      "処理中 : http://h/x.gif\n"
                                      "progress: 2/2\n"
                                      "ページ数 : 2\n"));
}

TEST(TerminalViewTest, LinesModeReportsLongRunsInSteps)
{
    const QString written = Written(TerminalView::Mode::Lines, [](TerminalView& view) {
        view.setProgressRange(0, 1000);
        for (int i = 1; i <= 1000; ++i)
            view.setProgressPosition(i);
    });
    const QStringList lines = written.split('\n', Qt::SkipEmptyParts);
    EXPECT_LE(lines.size(), 11);
    EXPECT_GE(lines.size(), 10);
    EXPECT_EQ(lines.last(), "progress: 1000/1000");
}

TEST(TerminalViewTest, BarModeRedrawsOneLineInPlace)
{
    const QString written = Written(TerminalView::Mode::Bar, SomeWork, 60);
    // The only line ends are the page count's own line; the bar is redrawn after "\r".
    EXPECT_EQ(written.count('\n'), 1);
    EXPECT_TRUE(written.contains(QStringLiteral("\r\x1b[Kページ数 : 2\n")));
    EXPECT_TRUE(written.contains("[##########----------] 1/2"));
    EXPECT_TRUE(written.contains("[####################] 2/2"));
    EXPECT_TRUE(written.contains(QStringLiteral("http://h/ペ.html")));
    EXPECT_TRUE(written.endsWith("\r\x1b[K")); // taken off the screen at the end
    // No drawn line is wider than the terminal less one column.
    for (const QString& piece : written.split('\r')) {
        QString line = piece;
        line.remove(QStringLiteral("\x1b[K"));
        for (const QString& part : line.split('\n'))
            EXPECT_LE(sm::cli::DisplayWidth(part), 59) << part.toStdString();
    }
}

TEST(TerminalViewTest, QuietModeWritesOnlyFailures)
{
    const QString written = Written(TerminalView::Mode::Quiet, [](TerminalView& view) {
        SomeWork(view);
        view.showFailure(QStringLiteral("接続または情報取得に失敗しました ( -2 )"),
                         QStringLiteral("結果"));
        EXPECT_TRUE(view.failed());
    });
    EXPECT_EQ(written, QStringLiteral("接続または情報取得に失敗しました ( -2 )\n"));
}

TEST(TerminalViewTest, InterruptReachesTheCancelFlag)
{
    bool cancel = false;
    TerminalView view(TerminalView::Mode::Quiet, stderr);
    view.setCancelFlag(&cancel);
    view.processMessages();
    EXPECT_FALSE(cancel);

    sm::cli::InstallInterruptHandler();
    std::raise(SIGINT);
    EXPECT_EQ(sm::cli::g_interrupted, 1);
    EXPECT_FALSE(cancel); // taken over at the next message processing, not in the handler
    view.processMessages();
    EXPECT_TRUE(cancel);
    sm::cli::g_interrupted = 0;
    // The handler was for one interrupt: a second one would end the program.
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(TerminalViewTest, DisplayWidthAndFitting)
{
    struct Case {
        QString text;
        int width;
    } widths[] = {{"abc", 3}, {QStringLiteral("ページ"), 6}, {QStringLiteral("e\u0301"), 1},
                  {QString(), 0}, {QStringLiteral("a日b"), 4}};
    for (const Case& c : widths)
        EXPECT_EQ(sm::cli::DisplayWidth(c.text), c.width) << c.text.toStdString();

    EXPECT_EQ(sm::cli::FitToColumns("abcdef", 6), "abcdef");
    EXPECT_EQ(sm::cli::FitToColumns("abcdefgh", 6), "...fgh");
    EXPECT_EQ(sm::cli::FitToColumns(QStringLiteral("ab日本語"), 7), QStringLiteral("...本語"));
    EXPECT_EQ(sm::cli::FitToColumns(QStringLiteral("ab日本語"), 6), QStringLiteral("...語"));
    EXPECT_EQ(sm::cli::FitToColumns("abcdef", 3), "");
}
