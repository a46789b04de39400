// Fetches made ahead of their use (Prefetch) and the memory of a download run (DownloadRun),
// against the loopback site server.
#include "net/Fetch.h"
#include "runtime/Error.h"
#include "support/FolderTest.h"
#include "support/SiteServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using sm::net::DownloadFile;
using sm::net::DownloadRun;
using sm::net::DownloadToStream;
using sm::net::Prefetch;
using sm::test::Route;
using sm::test::SiteServer;

namespace {

class PrefetchTest : public sm::test::FolderTest {
protected:
    // Lets the event loop run until done() holds; fails the test after a generous bound.
    static void waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            ASSERT_LT(timer.elapsed(), 20000) << "the condition never came true";
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    static Prefetch::Options eager(const bool* cancel = nullptr)
    {
        return {Prefetch::Pace::Eager, 4, 4, cancel};
    }
};

// A body fetched ahead is taken by the first ordinary call with the same URL and flag only;
// a call with the other flag, and any later call, asks the server.
TEST_F(PrefetchTest, APrefetchedBodyIsUsedOnce)
{
    server.addPage("/a.html", "<p>a</p>");
    server.addPage("/b.html", "<p>b</p>");
    Prefetch ahead(eager());
    ahead.stream(server.url("/a.html"), true);
    ahead.stream(server.url("/b.html"), true);
    waitUntil([&] { return ahead.inFlight() == 0; });
    EXPECT_EQ(server.hits("/a.html"), 1);
    EXPECT_EQ(ahead.held(), 2);

    QByteArray stream("head:");
    ASSERT_TRUE(DownloadToStream(server.url("/a.html"), stream, true));
    EXPECT_EQ(stream, QByteArray("head:<p>a</p>")); // appended, as an ordinary fetch does
    EXPECT_EQ(server.hits("/a.html"), 1);

    QByteArray again;
    ASSERT_TRUE(DownloadToStream(server.url("/a.html"), again, true));
    EXPECT_EQ(again, QByteArray("<p>a</p>"));
    EXPECT_EQ(server.hits("/a.html"), 2);

    // The HTML-only flag is part of what is matched: this call is an ordinary one (and the
    // answer, being HTML, is refused).
    QByteArray other;
    EXPECT_FALSE(DownloadToStream(server.url("/b.html"), other, false));
    EXPECT_EQ(server.hits("/b.html"), 2);
    EXPECT_EQ(ahead.held(), 1);
}

// Taking an entry drops the ones asked for before it: they will not be taken in order any more.
TEST_F(PrefetchTest, TakingAnEntryDropsTheOnesAskedForBeforeIt)
{
    server.addPage("/1.html", "1");
    server.addPage("/2.html", "2");
    server.addPage("/3.html", "3");
    Prefetch ahead(eager());
    for (const char* page : {"/1.html", "/2.html", "/3.html"})
        ahead.stream(server.url(page), true);
    waitUntil([&] { return ahead.inFlight() == 0; });

    QByteArray stream;
    ASSERT_TRUE(DownloadToStream(server.url("/2.html"), stream, true));
    EXPECT_EQ(ahead.held(), 1); // only 3.html is left
    QByteArray first;
    ASSERT_TRUE(DownloadToStream(server.url("/1.html"), first, true));
    EXPECT_EQ(server.hits("/1.html"), 2);
    QByteArray third;
    ASSERT_TRUE(DownloadToStream(server.url("/3.html"), third, true));
    EXPECT_EQ(server.hits("/3.html"), 1);
}

// A file fetched ahead stays out of the way until the ordinary call takes it: the old file
// keeps its bytes until then, and the folder holds nothing else.
TEST_F(PrefetchTest, APrefetchedFileReplacesItsTargetOnlyWhenTaken)
{
    server.addPage("/pic.png", "new picture", "image/png");
    const QString target = path("pic.png");
    write(target, "old picture");
    Prefetch ahead(eager());
    ahead.file(server.url("/pic.png"), target, false);
    waitUntil([&] { return ahead.inFlight() == 0; });
    EXPECT_EQ(read(target), QByteArray("old picture"));
    EXPECT_EQ(entries(), QStringList{"pic.png"});

    ASSERT_TRUE(DownloadFile(server.url("/pic.png"), target, false));
    EXPECT_EQ(read(target), QByteArray("new picture"));
    EXPECT_EQ(server.hits("/pic.png"), 1);
    EXPECT_EQ(entries(), QStringList{"pic.png"});
}

// The target's folder may be made after the file was asked for, as the page walk does.
TEST_F(PrefetchTest, AFileMayBeFetchedAheadOfItsFolder)
{
    server.addPage("/img/dot.gif", "GIF89a", "image/gif");
    const QString target = path("site/img/dot.gif");
    Prefetch ahead(eager());
    ahead.file(server.url("/img/dot.gif"), target, false);
    waitUntil([&] { return ahead.inFlight() == 0; });
    EXPECT_TRUE(entries().isEmpty());

    ASSERT_TRUE(QDir().mkpath(path("site/img")));
    ASSERT_TRUE(DownloadFile(server.url("/img/dot.gif"), target, false));
    EXPECT_EQ(read(target), QByteArray("GIF89a"));
    EXPECT_EQ(server.hits("/img/dot.gif"), 1);
    EXPECT_EQ(entries("site/img"), QStringList{"dot.gif"});
}

// A refused answer is the answer: the ordinary call returns false without asking again. Any
// other failure makes the ordinary call fetch as if nothing had been fetched ahead.
TEST_F(PrefetchTest, FailedPrefetchesFallBackToAnOrdinaryFetch)
{
    sm::net::Settings().connectTimeoutMs = 3000;
    sm::net::Settings().inactivityTimeoutMs = 3000;
    Route cut;
    cut.path = "/cut.jpg";
    cut.contentType = "image/jpeg";
    cut.body = std::string(100000, 'j');
    cut.fault = Route::Fault::CutMidBody;
    server.add(cut);
    server.addPage("/page.html", "<p>a page</p>"); // HTML, so refused for a file
    const QString cutFile = path("cut.jpg");
    const QString pageFile = path("page.png");

    {
        Prefetch ahead(eager());
        ahead.file(server.url("/cut.jpg"), cutFile, false);
        ahead.stream(server.url("/cut.jpg"), false);
        ahead.file(server.url("/missing.png"), path("missing.png"), false);
        ahead.file(server.url("/page.html"), pageFile, false);
        waitUntil([&] { return ahead.inFlight() == 0; });
        EXPECT_EQ(server.hits("/cut.jpg"), 2);
        EXPECT_TRUE(entries().isEmpty());

        // The server now answers in full; the broken prefetches are fetched again.
        cut.fault = Route::Fault::None;
        server.add(cut);
        ASSERT_TRUE(DownloadFile(server.url("/cut.jpg"), cutFile, false));
        EXPECT_EQ(read(cutFile)->size(), 100000);
        QByteArray stream;
        ASSERT_TRUE(DownloadToStream(server.url("/cut.jpg"), stream, false));
        EXPECT_EQ(stream.size(), 100000);
        EXPECT_EQ(server.hits("/cut.jpg"), 4);

        EXPECT_FALSE(DownloadFile(server.url("/missing.png"), path("missing.png"), false));
        EXPECT_FALSE(DownloadFile(server.url("/page.html"), pageFile, false));
        EXPECT_EQ(server.hits("/missing.png"), 1);
        EXPECT_EQ(server.hits("/page.html"), 1);
    }
    EXPECT_EQ(entries(), QStringList{"cut.jpg"});
}

// A file that could not be made ahead is fetched by the ordinary call, which reports the file
// problem as it always does.
TEST_F(PrefetchTest, AFileThatCannotBeMadeAheadIsLeftToTheOrdinaryCall)
{
    server.addPage("/pic.gif", "GIF89a", "image/gif");
    write(path("plain"), "a file, not a folder");
    const QString target = path("plain/pic.gif");
    Prefetch ahead(eager());
    ahead.file(server.url("/pic.gif"), target, false);
    waitUntil([&] { return ahead.inFlight() == 0; });
    EXPECT_THROW(DownloadFile(server.url("/pic.gif"), target, false), sm::Error);
    EXPECT_EQ(server.hits("/pic.gif"), 2);
    EXPECT_EQ(entries(), QStringList{"plain"});
}

// Within a run a URL that arrived in a file is not fetched into it again while the file is as
// it was left; another file, a changed file, another URL in between and a new run all fetch.
TEST_F(PrefetchTest, ARunFetchesAUrlIntoTheSameFileOnce)
{
    server.addPage("/a.png", "picture a", "image/png");
    server.addPage("/b.png", "picture b", "image/png");
    const QString one = path("one.png");
    const QString two = path("two.png");
    const QString a = server.url("/a.png");
    {
        DownloadRun run;
        ASSERT_TRUE(DownloadFile(a, one, false));
        ASSERT_TRUE(DownloadFile(a, one, false));
        EXPECT_EQ(server.hits("/a.png"), 1);

        ASSERT_TRUE(DownloadFile(a, two, false));
        EXPECT_EQ(server.hits("/a.png"), 2);

        write(one, "changed since");
        ASSERT_TRUE(DownloadFile(a, one, false));
        EXPECT_EQ(read(one), QByteArray("picture a"));
        EXPECT_EQ(server.hits("/a.png"), 3);

        QFile::remove(two);
        ASSERT_TRUE(DownloadFile(a, two, false));
        EXPECT_EQ(server.hits("/a.png"), 4);

        // b.png arrived in one.png last: a.png is fetched into it again.
        ASSERT_TRUE(DownloadFile(server.url("/b.png"), one, false));
        ASSERT_TRUE(DownloadFile(a, one, false));
        EXPECT_EQ(read(one), QByteArray("picture a"));
        EXPECT_EQ(server.hits("/a.png"), 5);

        // Nothing is fetched ahead for a pair the run would not fetch.
        Prefetch ahead(eager());
        ahead.file(a, one, false);
        EXPECT_EQ(ahead.held(), 0);
        ahead.file(a, path("three.png"), false);
        EXPECT_EQ(ahead.held(), 1);
        waitUntil([&] { return ahead.inFlight() == 0; });
    }
    ASSERT_TRUE(DownloadFile(a, one, false));
    EXPECT_EQ(server.hits("/a.png"), 7); // three.png was fetched ahead, then a new run
}

// What is left when the scope ends is dropped: no target appears, an old one keeps its bytes,
// a transfer under way is aborted, and no part file stays behind.
TEST_F(PrefetchTest, ScopeEndDropsWhatWasNotTaken)
{
    server.addPage("/x.png", "x", "image/png");
    server.addPage("/y.html", "<p>y</p>");
    Route stall; // headers at once, the body only when the server stops
    stall.path = "/big.bin";
    stall.contentType = "application/octet-stream";
    stall.body = std::string(100000, 'b');
    stall.fault = Route::Fault::Stall;
    stall.stallMs = 60000;
    server.add(stall);
    write(path("old.png"), "old");
    {
        Prefetch ahead({Prefetch::Pace::Eager, 8, 8, nullptr});
        ahead.file(server.url("/x.png"), path("x.png"), false);
        ahead.file(server.url("/x.png"), path("old.png"), false);
        ahead.file(server.url("/x.png"), path("later/x.png"), false);
        ahead.stream(server.url("/y.html"), true);
        ahead.file(server.url("/big.bin"), path("big.bin"), false);
        waitUntil([&] { return server.hits("/big.bin") == 1 && ahead.inFlight() == 1; });
        EXPECT_EQ(ahead.held(), 5);
    }
    EXPECT_EQ(entries(), QStringList{"old.png"});
    EXPECT_EQ(read(path("old.png")), QByteArray("old"));

    // Nothing of the scope is left to take.
    QByteArray stream;
    ASSERT_TRUE(DownloadToStream(server.url("/y.html"), stream, true));
    EXPECT_EQ(server.hits("/y.html"), 2);
}

// With the cancel flag set nothing more is asked for or started, and advance() aborts the
// fetches in flight.
TEST_F(PrefetchTest, CancelAbortsWhatIsInFlight)
{
    Route stall;
    stall.path = "/stall.png";
    stall.contentType = "image/png";
    stall.body = "never mind";
    stall.fault = Route::Fault::Stall;
    stall.stallMs = 60000;
    server.add(stall);
    stall.path = "/stall.html";
    stall.contentType = "text/html";
    server.add(stall);
    server.addPage("/after.html", "<p>after</p>");

    bool cancel = false;
    Prefetch ahead({Prefetch::Pace::Eager, 4, 2, &cancel});
    ahead.file(server.url("/stall.png"), path("stall.png"), false);
    ahead.stream(server.url("/stall.html"), true);
    ahead.stream(server.url("/after.html"), true);
    waitUntil([&] { return server.hits("/stall.png") == 1 && server.hits("/stall.html") == 1; });
    EXPECT_EQ(ahead.inFlight(), 2);
    EXPECT_EQ(server.hits("/after.html"), 0); // two at a time

    cancel = true;
    ahead.stream(server.url("/y.html"), true);
    EXPECT_EQ(ahead.held(), 3);
    ahead.advance();
    EXPECT_EQ(ahead.inFlight(), 0);
    EXPECT_EQ(ahead.held(), 0);
    EXPECT_TRUE(entries().isEmpty());

    // The next ordinary fetch is an ordinary one, and nothing more was started.
    QByteArray stream;
    ASSERT_TRUE(DownloadToStream(server.url("/after.html"), stream, true));
    EXPECT_EQ(server.hits("/after.html"), 1);
}

// A paced scope starts nothing before advance(), then one fetch at a time in the order asked
// for. After a fetch that the caller was kept waiting for, the next one waits for advance().
TEST_F(PrefetchTest, APacedScopeFetchesOneAfterTheOtherFromAdvanceOn)
{
    for (const char* page : {"/p1.html", "/p2.html", "/p4.html"})
        server.addPage(page, page);
    Route slow;
    slow.path = "/p3.html";
    slow.body = "<p>slow</p>";
    slow.fault = Route::Fault::Stall;
    slow.stallMs = 400;
    server.add(slow);

    Prefetch ahead({Prefetch::Pace::Paced, 4, 1, nullptr});
    for (const char* page : {"/p1.html", "/p2.html", "/p3.html", "/p4.html"})
        ahead.stream(server.url(page), true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().empty());

    ahead.advance();
    // p1, p2 and p3 follow one another; p3 is still on its way when its call comes.
    waitUntil([&] { return server.hits("/p3.html") == 1; });
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"/p1.html", "/p2.html", "/p3.html"}));
    QByteArray stream;
    for (const char* page : {"/p1.html", "/p2.html", "/p3.html"})
        ASSERT_TRUE(DownloadToStream(server.url(page), stream, true));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.hits("/p4.html"), 0);

    ahead.advance();
    waitUntil([&] { return ahead.inFlight() == 0; });
    ASSERT_TRUE(DownloadToStream(server.url("/p4.html"), stream, true));
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"/p1.html", "/p2.html", "/p3.html", "/p4.html"}));
}

} // namespace
