// The list of fetch outcomes against real fetches from a loopback server: each status a fetch
// ends with has the words the report shows and the kind the session acts on, seen from outside
// as the requests the server gets: tried again while tries are left, remembered for the run or
// asked for again.
#include "net/FetchOutcomes.h"
#include "net/Session.h"
#include "runtime/Cancel.h"
#include "support/FolderTest.h"
#include "support/SiteServer.h"
#include "support/TestUrl.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sm::net {
// Failure messages name statuses and kinds.
void PrintTo(FetchStatus status, std::ostream* os)
{
    *os << OutcomeOf(status).name;
}
void PrintTo(FetchKind kind, std::ostream* os)
{
    const char* const names[] = {"success", "failure", "local", "quota", "cancelled"};
    *os << names[static_cast<int>(kind)];
}
} // namespace sm::net

using sm::CancelToken;
using sm::net::Accept;
using sm::net::FetchKind;
using sm::net::FetchResult;
using sm::net::FetchStatus;
using sm::net::Session;
using sm::net::SessionSettings;
using sm::test::Route;
using sm::test::UrlOf;

namespace {

class OutcomesTest : public sm::test::FolderTest {};

// Where a case's fetch goes.
enum class Target {
    File,        // a file in the test folder
    UnderAFile,  // a file under a plain file, which cannot be made
};

TEST_F(OutcomesTest, EachStatusHasItsWordsAndItsKindActsOnTheServer)
{
    write(path("plain"), "a file, not a folder");
    const struct {
        const char* name;
        int status;              // of the route
        const char* contentType; // of the route
        Target target;
        qint64 quotaBytes;       // of the session; 0: none
        bool cancelled;          // the session's token is set before the fetch
        FetchStatus expected;
        const char* cause;       // the cause as the report shows it; a prefix for "cannot write"
        FetchKind kind;
        int hitsAfterFirst;      // requests the server saw after the first ask (two tries)
        int hitsAfterSecond;     // and after the same URL was asked for again, into another file
    } cases[] = {
        {"fetched", 200, "image/gif", Target::File, 0, false, FetchStatus::Ok, "fetched",
         FetchKind::Success, 1, 2},
        {"not found", 404, "image/gif", Target::File, 0, false, FetchStatus::HttpError,
         "HTTP 404 Not Found", FetchKind::Failure, 1, 1},
        {"server error, tried again", 503, "image/gif", Target::File, 0, false,
         FetchStatus::HttpError, "HTTP 503 Service Unavailable", FetchKind::Failure, 2, 2},
        {"a page where a file was wanted", 200, "text/html", Target::File, 0, false,
         FetchStatus::Refused, "refused: Content-Type text/html", FetchKind::Failure, 1, 1},
        {"no Content-Type", 200, "", Target::File, 0, false, FetchStatus::Refused,
         "refused: no Content-Type", FetchKind::Failure, 1, 1},
        {"file not written", 200, "image/gif", Target::UnderAFile, 0, false,
         FetchStatus::WriteFailed, "cannot write ", FetchKind::Local, 1, 2},
        {"past the quota", 200, "image/gif", Target::File, 100, false,
         FetchStatus::QuotaExceeded, "quota exceeded", FetchKind::Quota, 1, 1},
        {"cancelled", 200, "image/gif", Target::File, 0, true, FetchStatus::Cancelled,
         "cancelled", FetchKind::Cancelled, 0, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = "/item" + std::to_string(n++) + ".gif";
        Route route;
        route.path = url;
        route.status = c.status;
        route.contentType = c.contentType;
        route.body = std::string(2000, 'g');
        server.add(route);

        SessionSettings settings;
        settings.tries = 2;
        settings.retryPauseMs = 50;
        settings.quotaBytes = c.quotaBytes;
        Session session(settings);
        CancelToken token;
        if (c.cancelled)
            token.cancel();
        session.setCancelToken(&token);

        const QString target = c.target == Target::UnderAFile
            ? path("plain/" + QString::number(n) + ".gif")
            : path(QString::number(n) + ".gif");
        const FetchResult result = session.DownloadFile(UrlOf(server.url(url)), target, Accept::NotHtml);
        EXPECT_EQ(result.status, c.expected);
        EXPECT_EQ(result.kind(), c.kind);
        EXPECT_EQ(sm::net::OutcomeOf(result.status).kind, c.kind);
        if (c.expected == FetchStatus::WriteFailed)
            EXPECT_TRUE(result.cause().startsWith(QLatin1String(c.cause) + target))
                << result.cause().toStdString();
        else
            EXPECT_EQ(result.cause(), QLatin1String(c.cause));
        EXPECT_EQ(server.hits(url), c.hitsAfterFirst);

        const FetchResult again = session.DownloadFile(UrlOf(
            server.url(url)), target + QStringLiteral(".again"), Accept::NotHtml);
        EXPECT_EQ(again.status, c.expected);
        EXPECT_EQ(server.hits(url), c.hitsAfterSecond);
        session.setCancelToken(nullptr);
    }
}

// Failures that may pass are tried again; those that would give the same answer are not. A
// server error counts only by its HTTP status.
TEST_F(OutcomesTest, PassingFailuresAreTriedAgainAndLastingOnesAreNot)
{
    const struct {
        const char* name;
        FetchStatus status;
        int httpStatus;
        bool worthAnotherTry;
    } cases[] = {
        {"first server error", FetchStatus::HttpError, 500, true},
        {"last server error", FetchStatus::HttpError, 599, true},
        {"past the server errors", FetchStatus::HttpError, 600, false},
        {"client error", FetchStatus::HttpError, 499, false},
        {"a time-out, whatever the status", FetchStatus::TimedOut, 0, true},
        {"a refused type, whatever the status", FetchStatus::Refused, 503, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sm::net::IsWorthAnotherTry(c.status, c.httpStatus), c.worthAnotherTry)
            << c.name;

    // The same through the session: a cut connection is asked for once per try.
    Route cut;
    cut.path = "/cut.jpg";
    cut.contentType = "image/jpeg";
    cut.body = std::string(100000, 'j');
    cut.fault = Route::Fault::CutMidBody;
    server.add(cut);
    SessionSettings settings;
    settings.tries = 3;
    settings.retryPauseMs = 20;
    Session session(settings);
    const FetchResult result =
        session.DownloadFile(UrlOf(server.url("/cut.jpg")), path("cut.jpg"), Accept::NotHtml);
    EXPECT_EQ(result.status, FetchStatus::Connection);
    EXPECT_TRUE(result.cause().startsWith(QLatin1String("connection failed")))
        << result.cause().toStdString();
    EXPECT_EQ(server.hits("/cut.jpg"), 3);
}

} // namespace
