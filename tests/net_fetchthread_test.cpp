// The transfers run on a fetch thread of their own and end on the session's thread: what may go
// wrong between the two. Bodies still flowing when a fetch is aborted, dropped, cancelled or its
// session ends; many transfers that end in one batch, some of them aborted by another's end;
// the byte count the fetch thread keeps for the quota.
#include "net/Session.h"
#include "net/Transfers.h"
#include "support/FolderTest.h"
#include "support/Process.h"
#include "support/SiteServer.h"
#include "support/TestUrl.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using sm::CancelToken;
using sm::net::Accept;
using sm::net::FetchResult;
using sm::net::FetchStatus;
using sm::net::Session;
using sm::net::SessionSettings;
using sm::net::detail::Multi;
using sm::net::detail::Transfer;
using sm::test::Route;

namespace {

class FetchThreadTest : public sm::test::FolderTest {
protected:
    static void waitUntil(const std::function<bool()>& done)
    {
        ASSERT_TRUE(sm::test::WaitUntil(done)) << "the condition never came true";
    }

    // Runs the event loop for about ms milliseconds.
    static void spin(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    void addEndless(const std::string& path, const std::string& type)
    {
        Route route;
        route.path = path;
        route.contentType = type;
        route.fault = Route::Fault::Endless;
        server.add(route);
    }
};

} // namespace

// Bodies that never end arrive on the fetch thread as fast as it reads them, into a part file
// and into memory; each way of ending them stops them at once: nothing more is counted after
// it, no part file stays, and a file that was there keeps its bytes.
TEST_F(FetchThreadTest, BodiesInFullFlowStopWhenTheirFetchesEnd)
{
    addEndless("/endless.bin", "application/octet-stream");
    addEndless("/endless.html", "text/html");
    write(path("old.bin"), "old");
    enum class Ending { Abort, DropFiles, Cancel, Destroy };
    const struct {
        Ending ending;
        const char* name;
    } cases[] = {
        {Ending::Abort, "abort"},
        {Ending::DropFiles, "drop the files ahead"},
        {Ending::Cancel, "cancel"},
        {Ending::Destroy, "end of the session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearLog();
        CancelToken cancel;
        SessionSettings settings;
        // Bounds what goes to disk should an ending fail to stop the bodies.
        settings.maxFileBytes = 256 * 1024 * 1024;
        auto session = std::make_unique<Session>(settings);
        session->setCancelToken(&cancel);
        const sm::Url endless = sm::test::UrlOf(server.url("/endless.bin"));
        session->fetchAheadToFile(endless, path("new.bin"), Accept::NotHtml);
        session->fetchAheadToFile(endless, path("old.bin"), Accept::NotHtml);
        session->fetchAhead(sm::test::UrlOf(server.url("/endless.html")), Accept::Html);
        // Well into the bodies, with all three flowing.
        waitUntil([&] {
            return session->counts().bytesReceived > 8 * 1024 * 1024
                && server.hits("/endless.bin") == 2 && server.hits("/endless.html") == 1;
        });
        ASSERT_EQ(session->inFlight(), 3);
        switch (c.ending) {
        case Ending::Abort:
            session->abort();
            EXPECT_EQ(session->held(), 0);
            break;
        case Ending::DropFiles:
            session->dropFilesAhead();
            EXPECT_EQ(session->held(), 1); // the page body is not a file
            session->abort();
            break;
        case Ending::Cancel:
            cancel.cancel();
            waitUntil([&] { return session->inFlight() == 0; });
            break;
        case Ending::Destroy:
            session.reset();
            break;
        }
        if (session) {
            EXPECT_EQ(session->inFlight(), 0);
            const qint64 counted = session->counts().bytesReceived;
            spin(150);
            EXPECT_EQ(session->counts().bytesReceived, counted) << "bytes came after the end";
            session.reset();
        }
        EXPECT_EQ(entries(), QStringList{"old.bin"});
        EXPECT_EQ(read(path("old.bin")), QByteArray("old"));
    }
}

// A fetch waited for while a body flows is cancelled within a moment, whichever thread sees the
// cancel first, and the fetch ends as Cancelled with no part file left.
TEST_F(FetchThreadTest, ACancelEndsAWaitedForFetchMidBody)
{
    addEndless("/endless.bin", "application/octet-stream");
    CancelToken cancel;
    Session session;
    session.setCancelToken(&cancel);
    std::thread canceller([&] {
        // Cancels once the body is well under way.
        while (server.hits("/endless.bin") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.cancel();
    });
    QElapsedTimer timer;
    timer.start();
    const FetchResult result =
        session.DownloadFile(sm::test::UrlOf(server.url("/endless.bin")), path("big.bin"),
                             Accept::NotHtml);
    canceller.join();
    EXPECT_EQ(result.status, FetchStatus::Cancelled);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(session.inFlight(), 0);
    EXPECT_TRUE(entries().isEmpty());
}

// Many short fetches, six at a time, end on the fetch thread faster than the session takes
// them: each is told once with its own bytes, and the byte count is the sum of the bodies.
TEST_F(FetchThreadTest, ManyShortFetchesEndTogetherAndEachIsToldOnce)
{
    constexpr int kFiles = 300;
    qint64 expectedBytes = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string body = "file " + std::to_string(i) + std::string(size_t(i % 7), '.');
        server.addPage("/f" + std::to_string(i) + ".png", body, "image/png");
        expectedBytes += qint64(body.size());
    }
    Session session;
    QHash<QString, int> told;
    session.setObserver([&](const sm::Url&, const QString& fileName, const FetchResult& r) {
        EXPECT_TRUE(r.ok()) << r.cause().toStdString();
        ++told[fileName];
    });
    const auto name = [&](int i) { return path(QStringLiteral("f%1.png").arg(i)); };
    const auto url = [&](int i) {
        return sm::test::UrlOf(server.url("/f" + std::to_string(i) + ".png"));
    };
    for (int i = 0; i < kFiles; ++i)
        session.fetchAheadToFile(url(i), name(i), Accept::NotHtml);
    // The session's thread stays away while they run, so that they end in batches.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_TRUE(session.DownloadFile(url(i), name(i), Accept::NotHtml).ok());
        const std::string body = "file " + std::to_string(i) + std::string(size_t(i % 7), '.');
        EXPECT_EQ(read(name(i)), QByteArray::fromStdString(body));
    }
    EXPECT_EQ(told.size(), kFiles);
    for (auto it = told.cbegin(); it != told.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_EQ(session.counts().bytesReceived, expectedBytes);
    EXPECT_EQ(int(server.requests().size()), kFiles);
    EXPECT_EQ(session.inFlight(), 0);
    EXPECT_EQ(entries().size(), kFiles);
}

// Transfers that all ended on the fetch thread before the owner's thread looked are handed
// back in one batch. The first end taken aborts every other one, started or waiting, and
// starts a new transfer: each onEnd runs exactly once, an aborted one with the abort's status
// even when it had ended by itself, and the new transfer runs to its end.
TEST_F(FetchThreadTest, AnEndInABatchMayAbortTheOthersAndStartMore)
{
    constexpr int kTransfers = 16;
    server.addPage("/small.png", "small", "image/png");
    SessionSettings settings;
    Multi multi(settings);
    std::vector<std::unique_ptr<Transfer>> transfers;
    std::vector<int> ends(kTransfers + 1, 0);
    std::vector<FetchStatus> statuses(kTransfers + 1, FetchStatus::Connection);
    int first = -1;
    const auto make = [&](int index) {
        Transfer::Request request;
        request.url = server.url("/small.png").toUtf8();
        auto t = std::make_unique<Transfer>(request);
        t->onEnd = [&, index](Transfer& ended) {
            ++ends[size_t(index)];
            statuses[size_t(index)] = ended.status();
            if (first >= 0)
                return;
            first = index;
            for (int other = 0; other < kTransfers; ++other)
                if (other != index)
                    multi.abort(*transfers[size_t(other)], FetchStatus::Cancelled, "taken back");
            multi.start(*transfers[kTransfers]);
        };
        return t;
    };
    for (int i = 0; i <= kTransfers; ++i)
        transfers.push_back(make(i));
    for (int i = 0; i < kTransfers; ++i)
        multi.start(*transfers[size_t(i)]);
    EXPECT_EQ(multi.running(), kTransfers);
    // Let them end on the fetch thread while this thread does not take them.
    const auto served = [&] { return int(server.requests().size()) >= kTransfers; };
    for (int i = 0; i < 500 && !served(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(served());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    waitUntil([&] { return first >= 0 && ends[kTransfers] == 1; });
    EXPECT_EQ(statuses[size_t(first)], FetchStatus::Ok);
    EXPECT_EQ(statuses[kTransfers], FetchStatus::Ok);
    EXPECT_EQ(transfers[kTransfers]->received(), 5);
    for (int i = 0; i < kTransfers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ends[size_t(i)], 1);
        EXPECT_FALSE(transfers[size_t(i)]->running());
        if (i != first) {
            EXPECT_EQ(statuses[size_t(i)], FetchStatus::Cancelled);
            EXPECT_EQ(transfers[size_t(i)]->detail(), QStringLiteral("taken back"));
        }
    }
    spin(50);
    EXPECT_EQ(multi.running(), 0);
    for (int i = 0; i <= kTransfers; ++i)
        EXPECT_EQ(ends[size_t(i)], 1) << i;
}

// A transfer destroyed while it runs, or while its end waits to be handed back, is aborted
// first: its onEnd runs then, and nothing of it is touched later.
TEST_F(FetchThreadTest, ATransferDestroyedWhileItRunsEndsFirst)
{
    addEndless("/endless.bin", "application/octet-stream");
    server.addPage("/small.png", "small", "image/png");
    SessionSettings settings;
    Multi multi(settings);
    for (const char* route : {"/endless.bin", "/small.png"}) {
        SCOPED_TRACE(route);
        Transfer::Request request;
        request.url = server.url(route).toUtf8();
        auto t = std::make_unique<Transfer>(request);
        std::atomic<qint64> bytes{0}; // counted on the fetch thread
        int ends = 0;
        FetchStatus status = FetchStatus::Ok;
        t->onData = [&bytes](const char*, qint64 size) {
            bytes += size;
            return FetchStatus::Ok;
        };
        t->onEnd = [&](Transfer& ended) {
            ++ends;
            status = ended.status();
        };
        multi.start(*t);
        for (int i = 0; i < 500 && bytes.load() < 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(bytes.load(), 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the small one has ended
        t.reset();
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(status, FetchStatus::Cancelled);
        EXPECT_EQ(multi.running(), 0);
        const qint64 counted = bytes.load();
        spin(100);
        EXPECT_EQ(bytes.load(), counted);
    }
}
