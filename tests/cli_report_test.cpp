// The closing report: its lines for done, incomplete, failed and cancelled runs, sizes and
// times in human form, and the exit status each report ends the program with.
#include "cli/CommandLine.h"
#include "site/Report.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/TestText.h"

using namespace std::chrono_literals;
using sm::ManifestCounts;
using sm::Report;
using sm::ReportLineKind;
using sm::RunResult;

namespace {

// The report's lines, the failed items marked with "!" in front, the next step with ">".
QStringList Lines(const Report& report)
{
    QStringList lines;
    // A line of another kind gets an empty mark, so the expected lists below check the kind and
    // the text in one comparison: a failed item's `failed: ...` is compared as `!failed: ...`.
    for (const sm::ReportLine& line : sm::FormatReport(report))
        lines << (line.kind == ReportLineKind::FailedItem ? QStringLiteral("!")
                      : line.kind == ReportLineKind::NextStep ? QStringLiteral(">")
                                                              : QString())
                + line.text;
    return lines;
}

// A failed item as the run's record gives it; the report shows no kind.
sm::ManifestFailure Failure(const char* url, const char* cause)
{
    // The last member, the fetch status, stays empty, so this counts as an ordinary failure and
    // keeps a line of its own, unlike the items made by LeftByQuota.
    return {QString::fromUtf8(url), sm::ItemKind::File, QString::fromUtf8(cause), std::nullopt};
}
// A file that the run's quota left out, as a fetch records it.
sm::ManifestFailure LeftByQuota(const char* url)
{
    // The record is built by FetchRecord from a quota result instead of being written by hand, so
    // cause and status are those the program itself would record and the report is tested against
    // them.
    sm::net::FetchResult result;
    result.status = sm::net::FetchStatus::QuotaExceeded;
    const sm::ManifestItem item =
        sm::FetchRecord(QString::fromUtf8(url), sm::ItemKind::File, QString(), result);
    return {item.url, item.kind, item.cause, item.fetchStatus};
}

// The command the terminal form puts into a cancelled run's report.
QString FinishCommand(const QString& folder)
{
    // ShellWord adds quotes just where they are needed: /c/000/h/ stays bare, while a folder with
    // a blank comes out in single quotes.
    return QStringLiteral("sitemirror-cli --continue ") + sm::ShellWord(folder);
}

// Whatever is not set here keeps its default, and the cases depend on that: a cancelled report
// without a copy folder, for instance, reads `No copy was made.`
Report Make(RunResult result, std::chrono::milliseconds elapsed)
{
    Report report;
    report.result = result;
    report.elapsed = elapsed;
    return report;
}

} // namespace

TEST(ReportTest, LinesForEachOutcome)
{
    // No download counts are set, so the pages line ends after `3 listed` and there are no lines
    // for files, bytes or a copy.
    Report listed = Make(RunResult::Done, 420ms);
    listed.pagesListed = 3;

    Report complete = Make(RunResult::Done, 12300ms);
    complete.pagesListed = 31;
    // The order of the numbers matters: pages saved and failed, then files fetched, not modified,
    // reused, failed and skipped, then bytes written. Here that gives 31 saved, 42 fetched, 12
    // reused, 5 skipped and 1536 bytes, shown as 1.5 KiB.
    complete.download = ManifestCounts{31, 0, 42, 0, 12, 0, 5, 1536};
    complete.copyFolder = QStringLiteral("/c/000/h/");

    Report incomplete = complete;
    // 12 * 1048576 + 300000 is 12882912 bytes, or 12.29 MiB, which is shown as 12.3 MiB.
    incomplete.download = ManifestCounts{30, 1, 40, 0, 12, 2, 5, 12 * 1024 * 1024 + 300000};
    // The second address is percent-encoded here but expected in readable form, as ペ.gif, in the
    // report.
    incomplete.failures = {
        Failure("http://h/missing.html", "HTTP 404 Not Found"),
        Failure("http://h/%E3%83%9A.gif", "connection refused"),
        Failure("http://h/big.png", "too large"),
    };
    Report oneFailure = incomplete;
    // The counts still say one page and two files failed, yet the expected heading is `1 item
    // failed`: the heading counts this list, not the download counts.
    oneFailure.failures.resize(1);

    // A refresh: the files the server says are unchanged are told apart from those fetched.
    Report refreshed = complete;
    // The 3 files fetched and the 39 not modified are reported as one sum, `42 fetched (39 not
    // modified)`.
    refreshed.download = ManifestCounts{31, 0, 3, 39, 12, 0, 0, 2048};

    Report failed = Make(RunResult::Failed, 100ms);

    Report cancelledInDownload = Make(RunResult::Cancelled, 125s);
    cancelledInDownload.pagesListed = 31;
    cancelledInDownload.copyFolder = QStringLiteral("/c/000/h/");
    cancelledInDownload.finishCommand = FinishCommand(cancelledInDownload.copyFolder);

    Report cancelledInCrawl = Make(RunResult::Cancelled, 2500ms);

    // The folder is set but no finish command, so the report names the partial copy and gives no
    // next step.
    Report failedWritingTheCopy = Make(RunResult::Failed, 61s);
    failedWritingTheCopy.pagesListed = 4;
    failedWritingTheCopy.copyFolder = QStringLiteral("/c/000/h/");
    failedWritingTheCopy.failures = {
        Failure("http://h/a.html", "cannot write /c/000/h/a.html: No space left on device")};

    struct Case {
        const char* name;
        Report report;
        QStringList lines;
    } cases[] = {
        {"list only", listed, {"Finished in 0.42 s.", "Pages: 3 listed."}},
        {"complete copy",
         complete,
         {"Finished in 12.3 s.", "Pages: 31 listed, 31 saved, 0 failed.",
          "Files: 42 fetched, 12 reused from this run, 0 failed, 5 skipped.",
          "Written: 1.5 KiB.", "Copy: /c/000/h/"}},
        {"incomplete copy",
         incomplete,
         {"Finished in 12.3 s; 3 items failed.", "Pages: 31 listed, 30 saved, 1 failed.",
          "Files: 40 fetched, 12 reused from this run, 2 failed, 5 skipped.",
          "Written: 12.3 MiB.", "Copy: /c/000/h/",
          "!failed: http://h/missing.html (HTTP 404 Not Found)",
          QStringLiteral("!failed: http://h/ペ.gif (connection refused)"),
          "!failed: http://h/big.png (too large)"}},
        {"one failure",
         oneFailure,
         {"Finished in 12.3 s; 1 item failed.", "Pages: 31 listed, 30 saved, 1 failed.",
          "Files: 40 fetched, 12 reused from this run, 2 failed, 5 skipped.",
          "Written: 12.3 MiB.", "Copy: /c/000/h/",
          "!failed: http://h/missing.html (HTTP 404 Not Found)"}},
        {"refreshed copy",
         refreshed,
         {"Finished in 12.3 s.", "Pages: 31 listed, 31 saved, 0 failed.",
          "Files: 42 fetched (39 not modified), 12 reused from this run, 0 failed, 0 skipped.",
          "Written: 2.0 KiB.", "Copy: /c/000/h/"}},
        {"start page not read", failed, {"Failed after 0.10 s."}},
        {"cancelled in the download",
         cancelledInDownload,
         {"Cancelled after 2 min 05 s.", "Pages: 31 listed.", "Partial copy: /c/000/h/",
          ">To finish the copy: sitemirror-cli --continue /c/000/h/"}},
        {"cancelled in the crawl", cancelledInCrawl, {"Cancelled after 2.50 s.",
                                                      "No copy was made."}},
        {"error while writing",
         failedWritingTheCopy,
         {"Failed after 1 min 01 s.", "Pages: 4 listed.", "Partial copy: /c/000/h/",
          "!failed: http://h/a.html (cannot write /c/000/h/a.html: No space left on device)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lines(c.report), c.lines) << c.name;
}

TEST(ReportTest, SizesAndTimesInHumanForm)
{
    // Units change by the rounded number: 1048575 bytes are 1023.999 KiB, which would print as
    // 1024.0 KiB, so 1.0 MiB is expected. The last row shows that TiB is the largest unit, its
    // number simply growing. The LL suffixes keep the products and shifts from overflowing an int.
    const struct {
        qint64 bytes;
        const char* text;
    } sizes[] = {
        {0, "0 bytes"},           {1, "1 byte"},
        {1023, "1023 bytes"},     {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},        {1024 * 1024 - 1, "1.0 MiB"},
        {1024 * 1024, "1.0 MiB"}, {5LL * 1024 * 1024 * 1024, "5.0 GiB"},
        {3LL << 40, "3.0 TiB"},   {5000LL << 40, "5000.0 TiB"},
    };
    for (const auto& s : sizes)
        EXPECT_EQ(sm::HumanSize(s.bytes), QString::fromUtf8(s.text)) << s.bytes;

    // The pairs sit on both sides of each change of form, which is decided after rounding. 9994 ms
    // gives 9.99 s, but 9995 ms gives 10.0 s with one decimal. 59950 ms would round to 60.0 s, so
    // it becomes 1 min 00 s, and 3599500 ms rounds to 3600 s and so becomes 1 h 00 min.
    const struct {
        std::chrono::milliseconds elapsed;
        const char* text;
    } times[] = {
        {0ms, "0.00 s"},          {420ms, "0.42 s"},       {9994ms, "9.99 s"},
        {9995ms, "10.0 s"},       {59949ms, "59.9 s"},     {59950ms, "1 min 00 s"},
        {125s, "2 min 05 s"},     {3599499ms, "59 min 59 s"}, {3599500ms, "1 h 00 min"},
        {3720s, "1 h 02 min"},    {100h, "100 h 00 min"},
    };
    for (const auto& t : times)
        EXPECT_EQ(sm::HumanDuration(t.elapsed), QString::fromUtf8(t.text))
            << t.elapsed.count();
}

TEST(ReportTest, ExitStatusOfAReport)
{
    Report incomplete = Make(RunResult::Done, 1s);
    incomplete.failures = {Failure("http://h/x.gif", "timed out")};
    // Failed items decide the status just for a run that is done. With the same list, a failed run
    // still gives 1 and a cancelled one 130, the shell's usual 128 plus 2 for SIGINT.
    Report failedWithItems = Make(RunResult::Failed, 1s);
    failedWithItems.failures = incomplete.failures;
    Report cancelledWithItems = Make(RunResult::Cancelled, 1s);
    cancelledWithItems.failures = incomplete.failures;

    EXPECT_EQ(sm::cli::ExitStatusOf(Make(RunResult::Done, 1s)), 0);
    EXPECT_EQ(sm::cli::ExitStatusOf(incomplete), 3);
    EXPECT_EQ(sm::cli::ExitStatusOf(failedWithItems), 1);
    EXPECT_EQ(sm::cli::ExitStatusOf(cancelledWithItems), 130);
}

// Finishing a copy counts what it fetched and what it kept from the earlier run, and says when
// nothing was missing; a quota's items are one line, other failures keep theirs; after a
// cancel the command that finishes the copy is given, its folder quoted for the shell.
TEST(ReportTest, ContinueQuotaAndTheNextStep)
{
    using sm::CopyMode;
    Report complete = Make(RunResult::Done, 300ms);
    complete.mode = CopyMode::Continue;
    complete.pagesListed = 3;
    // The ninth number is the pages kept from the earlier run. In Continue mode the fourth, 2, is
    // shown as files kept and is not added to those fetched, as it is for a refresh. Nothing
    // fetched and nothing failed brings the line saying that nothing was missing.
    complete.download = ManifestCounts{3, 0, 0, 2, 0, 0, 0, 0, 3};
    complete.copyFolder = QStringLiteral("/c/000/h/");

    Report finished = complete;
    // Of the 3 pages saved 2 were kept, so one was fetched, along with 4 files; the line about
    // nothing missing must therefore be absent.
    finished.download = ManifestCounts{3, 0, 4, 6, 1, 0, 0, 4096, 2};

    Report quota = Make(RunResult::Done, 2s);
    quota.pagesListed = 1;
    // The 185 failed files are the 404 and the 184 quota items added below. 3500 bytes are 3.4
    // KiB; the 3800 received, 3.7 KiB, appear separately in the quota line.
    quota.download = ManifestCounts{1, 0, 3, 0, 0, 185, 0, 3500};
    quota.copyFolder = QStringLiteral("/c/000/h/");
    quota.quotaBytes = 4096;
    quota.incompleteExitStatus = 3;
    quota.bytesReceived = 3800;
    quota.failures.append(Failure("http://h/gone.png", "HTTP 404 Not Found"));
    // All 184 entries share one address, and the report still says 184 items: it counts entries,
    // not distinct addresses.
    for (int i = 0; i < 184; ++i)
        quota.failures.append(LeftByQuota("http://h/big.png"));
    Report onlyQuota = quota;
    // This removes the 404, which must have been appended first. With quota items alone, the
    // heading says the quota stopped the copy instead of counting failed items.
    onlyQuota.failures.removeFirst();

    Report cancelled = Make(RunResult::Cancelled, 4s);
    cancelled.pagesListed = 2;
    cancelled.copyFolder = QStringLiteral("/home/me/my copies/000/h/");
    cancelled.finishCommand = FinishCommand(cancelled.copyFolder);
    Report cancelledQuote = cancelled;
    cancelledQuote.copyFolder = QStringLiteral("/it's/000/h/");
    // The command has to be built again, because the copied one still names the old folder. A
    // quote inside a quoted word ends the word, adds an escaped quote and opens it again, so
    // `it's` becomes `it'\''s`; the line for the partial copy shows the folder unquoted.
    cancelledQuote.finishCommand = FinishCommand(cancelledQuote.copyFolder);

    const struct {
        const char* name;
        Report report;
        QStringList lines;
    } cases[] = {
        {"continue, nothing missing",
         complete,
         {"Finished in 0.30 s.", "Pages: 3 listed, 3 saved (3 kept from the earlier run), 0 failed.",
          "Files: 0 fetched, 2 kept from the earlier run, 0 reused from this run, 0 failed, "
          "0 skipped.",
          "Written: 0 bytes.", "Nothing was missing: the copy was complete already.",
          "Copy: /c/000/h/"}},
        {"continue, some fetched",
         finished,
         {"Finished in 0.30 s.", "Pages: 3 listed, 3 saved (2 kept from the earlier run), 0 failed.",
          "Files: 4 fetched, 6 kept from the earlier run, 1 reused from this run, 0 failed, "
          "0 skipped.",
          "Written: 4.0 KiB.", "Copy: /c/000/h/"}},
        {"quota and a failure",
         quota,
         {"Finished in 2.00 s; 1 item failed.", "Pages: 1 listed, 1 saved, 0 failed.",
          "Files: 3 fetched, 0 reused from this run, 185 failed, 0 skipped.",
          "Written: 3.4 KiB.", "Copy: /c/000/h/",
          "!failed: http://h/gone.png (HTTP 404 Not Found)",
          "!The quota of 4.0 KiB was reached: 3.7 KiB arrived, 184 items left out; the copy is "
          "incomplete (exit status 3)."}},
        {"quota alone",
         onlyQuota,
         {"Finished in 2.00 s; the quota stopped the copy.", "Pages: 1 listed, 1 saved, 0 failed.",
          "Files: 3 fetched, 0 reused from this run, 185 failed, 0 skipped.",
          "Written: 3.4 KiB.", "Copy: /c/000/h/",
          "!The quota of 4.0 KiB was reached: 3.7 KiB arrived, 184 items left out; the copy is "
          "incomplete (exit status 3)."}},
        {"cancelled, a folder with a blank",
         cancelled,
         {"Cancelled after 4.00 s.", "Pages: 2 listed.", "Partial copy: /home/me/my copies/000/h/",
          ">To finish the copy: sitemirror-cli --continue '/home/me/my copies/000/h/'"}},
        {"cancelled, a folder with a quote",
         cancelledQuote,
         {"Cancelled after 4.00 s.", "Pages: 2 listed.", "Partial copy: /it's/000/h/",
          ">To finish the copy: sitemirror-cli --continue '/it'\\''s/000/h/'"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lines(c.report), c.lines) << c.name;
    // The quota line prints its exit status from a field of the report, so this checks that the
    // status the program ends with is the same 3.
    EXPECT_EQ(sm::cli::ExitStatusOf(onlyQuota), 3);
}
