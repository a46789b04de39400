// The fetch session against the loopback site server: the checks of a fetch, redirects, the
// probe, files and their part files, time-outs, the queue of fetches made ahead, the limit per
// host, cancel, and the run's memory of what arrived and what failed.
#include "net/Session.h"
#include "net/Transfers.h"
#include "support/FolderTest.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/SiteServer.h"
#include "support/TestUrl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>

namespace sm::net {
// Failure messages name the status in words.
void PrintTo(FetchStatus status, std::ostream* os)
{
    FetchResult result;
    result.status = status;
    *os << result.cause().toStdString();
}
void PrintTo(const FetchResult& result, std::ostream* os)
{
    *os << result.cause().toStdString();
}
} // namespace sm::net

using sm::CancelToken;
using sm::net::Accept;
using sm::net::FetchResult;
using sm::net::FetchStatus;
using sm::net::Session;
using sm::net::SessionSettings;
using sm::test::Route;
using sm::test::ScopedEnv;
using sm::test::UrlOf;
using sm::test::SiteServer;
using sm::test::StalledRoute;

namespace {

// Lowers the file size limit of the process for one scope; a write past it fails with EFBIG.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }

private:
    rlimit m_old {};
    void (*m_oldSignal)(int) = SIG_DFL;
};

SessionSettings ShortTimeouts()
{
    SessionSettings settings;
    settings.connectTimeoutMs = 500;
    settings.inactivityTimeoutMs = 500;
    return settings;
}

class SessionTest : public sm::test::FolderTest {
protected:
    // Lets the event loop run until done() holds; fails the test after a generous bound.
    static void waitUntil(const std::function<bool()>& done)
    {
        ASSERT_TRUE(sm::test::WaitUntil(done)) << "the condition never came true";
    }

    bool stream(const QString& url, QByteArray& into, Accept accept)
    {
        return session.DownloadToStream(UrlOf(url), into, accept).ok();
    }
    bool file(const QString& url, const QString& fileName)
    {
        return session.DownloadFile(UrlOf(url), fileName, Accept::NotHtml).ok();
    }

    Session session;
};

TEST_F(SessionTest, ErrorStatusFailsWithItsWordsAndNothingStoredOrWritten)
{
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        Session fresh;
        Route route;
        route.path = "/fail";
        route.status = status;
        route.contentType = "image/png";
        route.body = "error page body";
        server.add(route);

        QByteArray body;
        const FetchResult result = fresh.DownloadToStream(UrlOf(server.url("/fail")), body,
                                                          Accept::NotHtml);
        EXPECT_EQ(result.status, FetchStatus::HttpError);
        EXPECT_EQ(result.httpStatus, status);
        EXPECT_TRUE(body.isEmpty());
        EXPECT_FALSE(fresh.DownloadFile(UrlOf(server.url("/fail")), path("fail.png"), Accept::NotHtml).ok());
        EXPECT_TRUE(entries().isEmpty()) << entries().join(", ").toStdString();
    }
    QByteArray body;
    EXPECT_EQ(session.DownloadToStream(UrlOf(server.url("/nothing.png")), body, Accept::NotHtml).cause(),
              QStringLiteral("HTTP 404 Not Found"));
    EXPECT_FALSE(file(server.url("/nothing.png"), path("n.png")));
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(SessionTest, ContentTypeDecidesBetweenPagesAndFiles)
{
    const std::string longType = "text/html; x=" + std::string(260 - 13, 'a'); // 260 characters
    struct Case {
        std::string contentType; // empty: no Content-Type header at all
        Accept accept;
        bool read;
    } cases[] = {
        {"text/html", Accept::Html, true},
        {"text/html", Accept::NotHtml, false},
        {"text/html; charset=UTF-8", Accept::Html, true},
        {"text/html; charset=UTF-8", Accept::NotHtml, false},
        {"TEXT/HTML", Accept::Html, false},
        {"TEXT/HTML", Accept::NotHtml, true},
        {"image/png", Accept::Html, false},
        {"image/png", Accept::NotHtml, true},
        {"text/htm", Accept::Html, false}, // shorter than the nine characters compared
        {"text/htm", Accept::NotHtml, true},
        {"", Accept::Html, false},
        {"", Accept::NotHtml, false},
        {longType.substr(0, 259), Accept::Html, true},
        {longType, Accept::Html, false},
        {"text/css" + std::string(252, ' ') + "x", Accept::NotHtml, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type \"" + c.contentType + "\" html " + std::to_string(c.accept == Accept::Html));
        server.addPage("/item", "BODY", c.contentType);
        Session fresh; // a refusal is remembered for the session

        QByteArray body;
        const FetchResult result = fresh.DownloadToStream(UrlOf(server.url("/item")), body, c.accept);
        EXPECT_EQ(result.ok(), c.read);
        if (!c.read)
            EXPECT_EQ(result.status, FetchStatus::Refused);
        EXPECT_EQ(body, c.read ? QByteArray("BODY") : QByteArray());

        const QString target = path("item");
        QFile::remove(target);
        EXPECT_EQ(fresh.DownloadFile(UrlOf(server.url("/item")), target, c.accept).ok(), c.read);
        EXPECT_EQ(read(target), c.read ? std::optional<QByteArray>("BODY") : std::nullopt);
    }
}

TEST_F(SessionTest, EmptyBodyIsAWholeBody)
{
    server.addPage("/empty.txt", "", "text/plain");

    QByteArray body("kept");
    EXPECT_TRUE(stream(server.url("/empty.txt"), body, Accept::NotHtml));
    EXPECT_EQ(body, QByteArray("kept"));

    const QString target = path("empty.txt");
    write(target, "old content");
    EXPECT_TRUE(file(server.url("/empty.txt"), target));
    EXPECT_EQ(read(target), QByteArray());
    EXPECT_EQ(entries(), QStringList{"empty.txt"});
}

TEST_F(SessionTest, StreamIsAppendedToNeverClearedOrRewound)
{
    server.addPage("/a.html", "<p>a</p>");
    server.addPage("/b.html", "<p>b</p>");
    QByteArray body("prefix|");
    ASSERT_TRUE(stream(server.url("/a.html"), body, Accept::Html));
    ASSERT_TRUE(stream(server.url("/b.html"), body, Accept::Html));
    EXPECT_FALSE(stream(server.url("/missing.html"), body, Accept::Html));
    EXPECT_EQ(body, QByteArray("prefix|<p>a</p><p>b</p>"));
}

TEST_F(SessionTest, BinaryBodyArrivesByteForByte)
{
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919u) >> 3);
    server.addPage("/blob.bin", bytes, "application/octet-stream");

    QByteArray body;
    ASSERT_TRUE(stream(server.url("/blob.bin"), body, Accept::NotHtml));
    EXPECT_EQ(body.toStdString(), bytes);
    ASSERT_TRUE(file(server.url("/blob.bin"), path("blob.bin")));
    EXPECT_EQ(read(path("blob.bin"))->toStdString(), bytes);
}

TEST_F(SessionTest, RawAndEncodedPathsReachTheSameFile)
{
    server.addPage("/img/ペ 1.png", "kana", "image/png");
    for (const char* path : {"/img/ペ 1.png", "/img/%E3%83%9A%201.png", "/img/ペ%201.png"}) {
        SCOPED_TRACE(path);
        QByteArray body;
        EXPECT_TRUE(stream(server.url(path), body, Accept::NotHtml));
        EXPECT_EQ(body, QByteArray("kana"));
    }
    EXPECT_EQ(server.hits("/img/ペ 1.png"), 3);
}

TEST_F(SessionTest, RedirectChainEndingInAnImageIsFollowed)
{
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    Route first;
    first.path = "/old/pic";
    first.status = 301;
    first.body = "<a href=/moved>moved</a>"; // a redirect's own body is never kept
    first.headers = {{"Location", "/step/two"}};
    server.add(first);
    server.addRedirect("/step/two", "three", 302); // relative to /step/
    server.addRedirect("/step/three", server.base() + "/step/four?x=1", 307);
    server.addRedirect("/step/four", "/img/pic.png", 308);
    server.addPage("/img/pic.png", png, "image/png");

    QByteArray body;
    const FetchResult result = session.DownloadToStream(UrlOf(server.url("/old/pic")), body,
                                                        Accept::NotHtml);
    ASSERT_TRUE(result.ok()) << result.cause().toStdString();
    EXPECT_EQ(body.toStdString(), png);
    EXPECT_EQ(result.finalUrl, UrlOf(server.url("/img/pic.png")));
    ASSERT_TRUE(file(server.url("/old/pic"), path("pic.png")));
    EXPECT_EQ(read(path("pic.png"))->toStdString(), png);
    EXPECT_EQ(server.hits("/step/three"), 2);
    EXPECT_EQ(server.hits("/img/pic.png"), 2);

    // The type test is made on the response at the end of the chain.
    QByteArray page;
    EXPECT_FALSE(stream(server.url("/old/pic"), page, Accept::Html));
    EXPECT_TRUE(page.isEmpty());
}

TEST_F(SessionTest, RedirectsThatLeadNowhereFail)
{
    server.addRedirect("/loop", "/loop");
    server.addRedirect("/no-location", "");
    server.addRedirect("/to-ftp", "ftp://127.0.0.1/file.png");
    const struct {
        const char* start;
        FetchStatus status;
    } cases[] = {
        {"/loop", FetchStatus::TooManyRedirects},
        {"/no-location", FetchStatus::BadRedirect},
        {"/to-ftp", FetchStatus::BadRedirect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        QByteArray body;
        EXPECT_EQ(session.DownloadToStream(UrlOf(server.url(c.start)), body, Accept::NotHtml).status,
                  c.status);
        EXPECT_FALSE(file(server.url(c.start), path("x.png")));
        EXPECT_TRUE(entries().isEmpty());
    }
    EXPECT_LT(server.hits("/loop"), 50); // the chain is cut off, not followed forever
}

TEST_F(SessionTest, ConnectionCutMidBodyLeavesTheOldFile)
{
    Route route;
    route.path = "/big.jpg";
    route.contentType = "image/jpeg";
    route.body = std::string(200000, 'j');
    route.fault = Route::Fault::CutMidBody;
    server.add(route);

    const QString target = path("big.jpg");
    write(target, "old picture");
    EXPECT_EQ(session.DownloadFile(UrlOf(server.url("/big.jpg")), target, Accept::NotHtml).status,
              FetchStatus::Connection);
    EXPECT_EQ(read(target), QByteArray("old picture"));
    EXPECT_EQ(entries(), QStringList{"big.jpg"});
}

TEST_F(SessionTest, SilentServerFailsAfterTheTimeOut)
{
    Session quick(ShortTimeouts());
    server.add(StalledRoute("/stall.css", "text/css", "late body", 20000));
    Route mute = StalledRoute("/mute.css", "text/css", "late body", 20000);
    mute.fault = Route::Fault::NoResponse;
    server.add(mute);

    for (const char* where : {"/stall.css", "/mute.css"}) {
        SCOPED_TRACE(where);
        const QString target = path("style.css");
        write(target, "old style");
        QElapsedTimer timer;
        timer.start();
        const FetchResult result = quick.DownloadFile(UrlOf(server.url(where)), target, Accept::NotHtml);
        EXPECT_EQ(result.status, FetchStatus::TimedOut);
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(read(target), QByteArray("old style"));
        EXPECT_EQ(entries(), QStringList{"style.css"});
    }
    const QString mutePage = server.url("/mute");
    EXPECT_EQ(quick.GetRedirectUrl(UrlOf(mutePage)).text(), mutePage);
}

// The total time limit holds for the whole fetch: a chain of redirects whose answers each come
// well within it fails once the chain as a whole takes longer, and the end is never asked for.
TEST_F(SessionTest, TheTotalTimeLimitCoversEveryHopOfAFetch)
{
    constexpr int kHops = 8;
    constexpr int kHopDelayMs = 250;
    for (int i = 1; i <= kHops; ++i) {
        Route hop;
        hop.path = "/hop/" + std::to_string(i);
        hop.status = 302;
        hop.headers = {{"Location", "/hop/" + std::to_string(i + 1)}};
        hop.delayMs = kHopDelayMs;
        server.add(hop);
    }
    server.addPage("/hop/" + std::to_string(kHops + 1), "<p>the end</p>");

    const struct {
        const char* start;
        qint64 limitMs;
        FetchStatus status;
    } cases[] = {
        {"/hop/8", 700, FetchStatus::Ok},       // one slow hop alone stays within the limit
        {"/hop/1", 0, FetchStatus::Ok},         // no limit: the whole chain is followed
        {"/hop/1", 700, FetchStatus::TimedOut}, // every hop within it, the chain not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " limit " + std::to_string(c.limitMs));
        server.clearLog();
        SessionSettings settings;
        settings.totalTimeoutMs = c.limitMs;
        Session limited(settings);
        QByteArray body;
        const FetchResult result = limited.DownloadToStream(UrlOf(server.url(c.start)), body,
                                                            Accept::Html);
        EXPECT_EQ(result.status, c.status);
        if (c.status == FetchStatus::Ok) {
            EXPECT_EQ(body, QByteArray("<p>the end</p>"));
            EXPECT_EQ(server.hits("/hop/9"), 1);
        } else {
            EXPECT_EQ(result.cause(), QStringLiteral("timed out: took longer than 0.7 s"));
            EXPECT_TRUE(body.isEmpty());
            EXPECT_EQ(server.hits("/hop/9"), 0);
        }
    }
}

// A file that is read whole afterwards (a style sheet) keeps to the limit of a body in memory as
// well, also when it was asked for ahead as a file that is only kept; a kept file keeps to its
// own limit alone.
TEST_F(SessionTest, AFileReadWholeKeepsToTheLimitOfABodyInMemory)
{
    SessionSettings settings;
    settings.maxBodyBytes = 1000;
    settings.maxFileBytes = 100000;
    Session limited(settings);
    server.addPage("/kept.css", std::string(5000, 'k'), "text/css");
    server.addPage("/read.css", std::string(5000, 'r'), "text/css");
    server.addPage("/small.css", std::string(1000, 's'), "text/css");

    EXPECT_TRUE(
        limited.DownloadFile(UrlOf(server.url("/kept.css")), path("kept.css"), Accept::NotHtml).ok());
    limited.fetchAheadToFile(UrlOf(server.url("/read.css")), path("read.css"), Accept::NotHtml);
    EXPECT_EQ(limited.DownloadFile(UrlOf(server.url("/read.css")), path("read.css"), Accept::NotHtml, {},
                                   sm::net::FileUse::ReadWhole)
                  .status,
              FetchStatus::TooLarge);
    EXPECT_TRUE(limited.DownloadFile(UrlOf(server.url("/small.css")), path("small.css"), Accept::NotHtml,
                                     {}, sm::net::FileUse::ReadWhole)
                    .ok());
    limited.dropFilesAhead();
    EXPECT_EQ(entries(), QStringList({"kept.css", "small.css"}));
}

// A file fetched ahead with the use it is taken with is taken as it came; one fetched ahead
// under the other use is asked for again and the one ahead goes, so that nothing stays held.
TEST_F(SessionTest, AFileFetchedAheadIsTakenOnlyUnderItsOwnUse)
{
    server.addPage("/same.css", "a{}", "text/css");
    server.addPage("/other.css", "b{}", "text/css");
    session.fetchAheadToFile(UrlOf(server.url("/same.css")), path("same.css"), Accept::NotHtml,
                             sm::net::FileUse::ReadWhole);
    session.fetchAheadToFile(UrlOf(server.url("/other.css")), path("other.css"), Accept::NotHtml);
    waitUntil([&] { return session.inFlight() == 0; });
    EXPECT_EQ(session.held(), 2);

    for (const char* name : {"same", "other"}) {
        SCOPED_TRACE(name);
        const QString file = path(QString::fromLatin1(name) + QStringLiteral(".css"));
        const std::string route = "/" + std::string(name) + ".css";
        EXPECT_TRUE(session
                        .DownloadFile(UrlOf(server.url(route)), file, Accept::NotHtml, {},
                                      sm::net::FileUse::ReadWhole)
                        .ok());
        EXPECT_EQ(read(file), QByteArray(name == std::string("same") ? "a{}" : "b{}"));
    }
    EXPECT_EQ(server.hits("/same.css"), 1);
    EXPECT_EQ(server.hits("/other.css"), 2);
    EXPECT_EQ(session.held(), 0);
    EXPECT_EQ(entries(), QStringList({"other.css", "same.css"}));
}

// The body that crosses the quota fails; after it nothing more is taken, not even what would
// still fit in the room its last bytes left.
TEST_F(SessionTest, OnceABodyCrossesTheQuotaNothingMoreIsTaken)
{
    SessionSettings settings;
    settings.quotaBytes = 10000;
    Session limited(settings);
    server.addPage("/a.bin", std::string(6000, 'a'), "application/octet-stream");
    server.addPage("/b.bin", std::string(6000, 'b'), "application/octet-stream");
    server.addPage("/c.bin", "c", "application/octet-stream");
    server.addPage("/page.html", "<p>small</p>");

    EXPECT_TRUE(limited.DownloadFile(UrlOf(server.url("/a.bin")), path("a.bin"), Accept::NotHtml).ok());
    const FetchResult crossing =
        limited.DownloadFile(UrlOf(server.url("/b.bin")), path("b.bin"), Accept::NotHtml);
    EXPECT_EQ(crossing.status, FetchStatus::QuotaExceeded);
    EXPECT_EQ(crossing.cause(), "quota exceeded");
    EXPECT_EQ(limited.DownloadFile(UrlOf(server.url("/c.bin")), path("c.bin"), Accept::NotHtml).status,
              FetchStatus::QuotaExceeded);
    QByteArray body;
    EXPECT_EQ(limited.DownloadToStream(UrlOf(server.url("/page.html")), body, Accept::Html).status,
              FetchStatus::QuotaExceeded);
    EXPECT_TRUE(body.isEmpty());
    EXPECT_EQ(server.hits("/c.bin") + server.hits("/page.html"), 0);
    EXPECT_EQ(entries(), QStringList{"a.bin"});
    EXPECT_LE(limited.counts().bytesReceived, settings.quotaBytes);
}

TEST_F(SessionTest, FilesThatCannotBeWrittenFailNamingTheFileAndLeaveTheOldOne)
{
    server.addPage("/pic.gif", "GIF89a", "image/gif");
    server.addPage("/large.bin", std::string(400000, 'L'), "application/octet-stream");

    const QString missing = path("no/such/folder/pic.gif");
    FetchResult result = session.DownloadFile(UrlOf(server.url("/pic.gif")), missing, Accept::NotHtml);
    EXPECT_EQ(result.status, FetchStatus::WriteFailed);
    // The file named once, then the system's words.
    EXPECT_EQ(result.cause(),
              QStringLiteral("cannot write ") + missing + QStringLiteral(": ")
                  + QString::fromLocal8Bit(std::strerror(ENOENT)));
    // A response that is refused anyway never gets as far as the file.
    EXPECT_EQ(session.DownloadFile(UrlOf(server.url("/absent.gif")), missing, Accept::NotHtml).status,
              FetchStatus::HttpError);

    write(path("plain"), "a file, not a folder");
    EXPECT_EQ(session.DownloadFile(UrlOf(server.url("/pic.gif")), path("plain/pic.gif"), Accept::NotHtml)
                  .status,
              FetchStatus::WriteFailed);

    const QString large = path("large.bin");
    write(large, "old");
    {
        ScopedFileSizeLimit limit(64 * 1024); // the writes fail part-way through the body
        EXPECT_EQ(session.DownloadFile(UrlOf(server.url("/large.bin")), large, Accept::NotHtml).status,
                  FetchStatus::WriteFailed);
    }
    EXPECT_EQ(read(large), QByteArray("old"));

    // A folder where the file should go: the whole body arrives, then it cannot take the place.
    ASSERT_TRUE(QDir().mkdir(path("taken.gif")));
    EXPECT_EQ(session.DownloadFile(UrlOf(server.url("/pic.gif")), path("taken.gif"), Accept::NotHtml)
                  .status,
              FetchStatus::WriteFailed);
    EXPECT_TRUE(QFileInfo(path("taken.gif")).isDir());
    EXPECT_EQ(entries(), QStringList({"large.bin", "plain", "taken.gif"}));
    // A file that could not be written says nothing about the URL: it is asked for again.
    EXPECT_TRUE(file(server.url("/pic.gif"), path("pic.gif")));
}

TEST_F(SessionTest, NewFilesGetTheUsualModeAndReplacedFilesKeepTheirs)
{
    server.addPage("/a.png", "PNG", "image/png");
    const mode_t mask = ::umask(022);
    ::umask(mask);

    const QString fresh = path("fresh.png");
    ASSERT_TRUE(file(server.url("/a.png"), fresh));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    const QString kept = path("kept.png");
    write(kept, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0640), 0);
    ASSERT_TRUE(file(server.url("/a.png"), kept));
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(read(kept), QByteArray("PNG"));
}

TEST_F(SessionTest, OnlyWebUrlsAreFetched)
{
    const QString local = path("local.txt");
    write(local, "local bytes");
    for (const QString& url : {QString(), QStringLiteral("not a url"),
                               QStringLiteral("ftp://127.0.0.1/a.png"),
                               QUrl::fromLocalFile(local).toString()}) {
        SCOPED_TRACE(url.toStdString());
        // A text that holds no URL at all never reaches the session: there is no URL to ask.
        const std::optional<sm::Url> parsed = sm::Url::parse(url);
        if (!parsed) {
            EXPECT_TRUE(url.isEmpty() || url == QStringLiteral("not a url"));
            continue;
        }
        QByteArray body;
        EXPECT_EQ(session.DownloadToStream(UrlOf(url), body, Accept::NotHtml).status,
                  FetchStatus::NotWebUrl);
        EXPECT_TRUE(body.isEmpty());
        EXPECT_EQ(session.GetRedirectUrl(UrlOf(url)).text(), url);
    }
}

TEST_F(SessionTest, RequestsCarryTheAgentAndNoCookiesOrCredentials)
{
    Route cookie;
    cookie.path = "/login.html";
    cookie.headers = {{"Set-Cookie", "session=abc; Path=/"}};
    cookie.body = "<p>hi</p>";
    server.add(cookie);
    server.addPage("/next.html", "<p>next</p>");

    QByteArray body;
    ASSERT_TRUE(stream(server.url("/login.html"), body, Accept::Html));
    const QString withUser = server.url("/next.html").replace("http://", "http://user:pw@");
    ASSERT_TRUE(stream(withUser, body, Accept::Html));
    EXPECT_EQ(server.requestHeader("/next.html", "User-Agent"), "MyApp");
    EXPECT_EQ(server.requestHeader("/next.html", "Cookie"), "");
    EXPECT_EQ(server.requestHeader("/next.html", "Authorization"), "");
    EXPECT_EQ(server.requestHeader("/next.html", "Accept-Encoding"), "identity");

    SessionSettings other;
    other.userAgent = QStringLiteral("Another/2.0");
    Session agent(other);
    ASSERT_TRUE(agent.DownloadToStream(UrlOf(server.url("/login.html")), body, Accept::Html).ok());
    EXPECT_EQ(server.requestHeader("/login.html", "User-Agent"), "Another/2.0");
}

// No HTTP cache: a new session always asks the server. Within one session a page body that
// arrived is given again from memory (the download after the crawl), and a file body is not.
TEST_F(SessionTest, EachSessionAsksTheServerAndRemembersItsPages)
{
    Route page;
    page.path = "/cached.html";
    page.body = "<p>v1</p>";
    page.headers = {{"Cache-Control", "max-age=3600"}, {"ETag", "\"v1\""}};
    server.add(page);
    QByteArray first;
    ASSERT_TRUE(stream(server.url("/cached.html"), first, Accept::Html));
    QByteArray again;
    const FetchResult remembered = session.DownloadToStream(UrlOf(server.url("/cached.html")), again,
                                                            Accept::Html);
    ASSERT_TRUE(remembered.ok());
    EXPECT_TRUE(remembered.fromMemory);
    EXPECT_EQ(again, QByteArray("<p>v1</p>"));
    EXPECT_EQ(server.hits("/cached.html"), 1);

    page.body = "<p>v2</p>";
    server.add(page);
    Session next;
    QByteArray second;
    ASSERT_TRUE(next.DownloadToStream(UrlOf(server.url("/cached.html")), second, Accept::Html).ok());
    EXPECT_EQ(second, QByteArray("<p>v2</p>"));
    EXPECT_EQ(server.hits("/cached.html"), 2);
    EXPECT_EQ(server.requestHeader("/cached.html", "If-None-Match"), "");
}

// A page forgotten once taken leaves the memory: it is asked for again, and another page kept
// beside it is still given from memory.
TEST_F(SessionTest, AForgottenPageIsAskedForAgain)
{
    server.addPage("/a.html", "<p>a</p>");
    server.addPage("/b.html", "<p>b</p>");
    QByteArray body;
    ASSERT_TRUE(stream(server.url("/a.html"), body, Accept::Html));
    ASSERT_TRUE(stream(server.url("/b.html"), body, Accept::Html));
    session.forgetPage(UrlOf(server.url("/a.html")));
    session.forgetPage(UrlOf(server.url("/never.html"))); // nothing kept: nothing happens

    QByteArray a;
    const FetchResult again = session.DownloadToStream(UrlOf(server.url("/a.html")), a, Accept::Html);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again.fromMemory);
    EXPECT_EQ(a, QByteArray("<p>a</p>"));
    EXPECT_EQ(server.hits("/a.html"), 2);
    QByteArray b;
    EXPECT_TRUE(session.DownloadToStream(UrlOf(server.url("/b.html")), b, Accept::Html).fromMemory);
    EXPECT_EQ(server.hits("/b.html"), 1);
}

TEST_F(SessionTest, ProbeAcceptsOnlyTheUrlWithASlash)
{
    const std::string self = server.base() + "/dir/";
    const std::string longPath = "/" + std::string(300, 'd');
    const std::string edgePath = "/" + std::string(258 - server.base().size() - 1, 'e');
    struct Case {
        std::string path;
        std::string location;
        int status;
        bool followed;
    } cases[] = {
        {"/dir", self, 301, true},
        {"/dir", self, 200, true}, // the status is not looked at
        {"/dir", "/dir/", 301, false},
        {"/dir", server.base() + "/DIR/", 301, false},
        {"/dir", self + "?a=1", 301, false},
        {"/dir", "http://localhost:" + std::to_string(server.port()) + "/dir/", 301, false},
        {"/dir", server.base() + "/dir", 301, false},
        {"/dir", "", 301, false},
        {edgePath, server.base() + edgePath + "/", 301, true},              // 259 characters
        {edgePath + "e", server.base() + edgePath + "e/", 301, false},      // 260 characters
        {longPath, server.base() + longPath + "/", 301, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " -> " + c.location);
        Route route;
        route.path = c.path;
        route.status = c.status;
        route.contentType.clear();
        if (!c.location.empty())
            route.headers = {{"Location", c.location}};
        server.add(route);
        server.addPage(c.path + "/", "<p>target</p>");
        Session fresh; // each URL is probed once per session
        const QString url = server.url(c.path);
        EXPECT_EQ(fresh.GetRedirectUrl(UrlOf(url)).text(), c.followed ? url + "/" : url);
    }
    EXPECT_EQ(server.hits("/dir/"), 0); // the probe never follows

    server.clearLog();
    EXPECT_EQ(session.GetRedirectUrl(UrlOf(server.url("/dir"))).text(), server.url("/dir"));
    EXPECT_EQ(session.GetRedirectUrl(UrlOf(server.url("/dir"))).text(), server.url("/dir"));
    EXPECT_EQ(server.hits("/dir"), 1);
}

TEST_F(SessionTest, ServerThatIsGoneIsRefusedConnection)
{
    const QString url = sm::test::ClosedPortUrl("/dir");
    EXPECT_EQ(session.GetRedirectUrl(UrlOf(url)).text(), url);
    QByteArray body;
    const FetchResult result = session.DownloadToStream(UrlOf(url), body, Accept::Html);
    EXPECT_EQ(result.status, FetchStatus::ConnectionRefused);
    EXPECT_EQ(result.cause(), QStringLiteral("connection refused"));
}

TEST_F(SessionTest, ProxyComesFromTheEnvironmentAndLoopbackBypassesIt)
{
    // The proxy is a second loopback server. 0.0.0.0 is this machine but not a loopback name,
    // so a request for it goes through the proxy; port 1 answers nothing if it does not.
    SiteServer proxy;
    proxy.addPage("http://0.0.0.0:1/via-proxy.html", "<p>proxied</p>");
    server.addPage("/direct.html", "<p>direct</p>");
    ScopedEnv http("http_proxy", (proxy.base() + "/").c_str());
    ScopedEnv upper("HTTP_PROXY", nullptr);
    ScopedEnv all("all_proxy", nullptr);
    ScopedEnv none("no_proxy", nullptr);
    ScopedEnv noneUpper("NO_PROXY", nullptr);
    Session proxied;

    QByteArray direct;
    EXPECT_TRUE(proxied.DownloadToStream(UrlOf(server.url("/direct.html")), direct, Accept::Html).ok());
    EXPECT_EQ(direct, QByteArray("<p>direct</p>"));
    EXPECT_EQ(server.hits("/direct.html"), 1);

    QByteArray body;
    EXPECT_TRUE(
        proxied.DownloadToStream(UrlOf("http://0.0.0.0:1/via-proxy.html"), body, Accept::Html).ok());
    EXPECT_EQ(body, QByteArray("<p>proxied</p>"));
    EXPECT_EQ(proxy.hits("/direct.html"), 0);
}

// --- fetches made ahead ----------------------------------------------------------------------

// A body fetched ahead is taken by the later call with the same URL and kind; a call of the
// other kind asks the server.
TEST_F(SessionTest, ABodyFetchedAheadIsTakenByTheLaterCall)
{
    server.addPage("/a.html", "<p>a</p>");
    server.addPage("/b.html", "<p>b</p>");
    session.fetchAhead(UrlOf(server.url("/a.html")), Accept::Html);
    session.fetchAhead(UrlOf(server.url("/b.html")), Accept::Html);
    session.fetchAhead(UrlOf(server.url("/a.html")), Accept::Html); // already waiting
    waitUntil([&] { return session.inFlight() == 0; });
    EXPECT_EQ(server.hits("/a.html"), 1);
    EXPECT_EQ(session.held(), 2);

    QByteArray body("head:");
    ASSERT_TRUE(stream(server.url("/a.html"), body, Accept::Html));
    EXPECT_EQ(body, QByteArray("head:<p>a</p>")); // appended, as an ordinary fetch does
    EXPECT_EQ(server.hits("/a.html"), 1);
    EXPECT_EQ(session.held(), 1);

    QByteArray other;
    EXPECT_FALSE(stream(server.url("/b.html"), other, Accept::NotHtml)); // refused: it is HTML
    EXPECT_EQ(server.hits("/b.html"), 2);
    EXPECT_EQ(session.held(), 1);
}

// The owner hears of a body fetched ahead as soon as it is whole, and of one the session holds
// already as soon as it is asked for ahead, so that it can start on either before taking it.
TEST_F(SessionTest, TheArrivalOfABodyAheadIsToldBeforeItIsTaken)
{
    server.addPage("/a.html", "<p>a</p>");
    server.addRedirect("/old.html", "/a.html");
    std::vector<std::pair<QString, QByteArray>> told;
    session.setArrival([&](const sm::Url& url, const std::optional<sm::Url>& finalUrl,
                           const QByteArray& body) {
        told.emplace_back(url.text() + QStringLiteral(" -> ") + finalUrl.value_or(url).text(), body);
    });
    const QString old = server.url("/old.html");
    const QString landed = server.url("/a.html");

    session.fetchAhead(UrlOf(old), Accept::Html);
    waitUntil([&] { return session.inFlight() == 0; });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, old + QStringLiteral(" -> ") + landed);
    EXPECT_EQ(told[0].second, QByteArray("<p>a</p>"));

    QByteArray body;
    ASSERT_TRUE(stream(old, body, Accept::Html));
    EXPECT_EQ(told.size(), 1u); // taking it tells nothing more

    session.fetchAhead(UrlOf(old), Accept::Html); // held from memory now: told at once
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], told[0]);
    EXPECT_EQ(server.hits("/a.html"), 1);
    EXPECT_EQ(session.held(), 0);
}

// A file fetched ahead stays out of the way until the later call takes it: the old file keeps
// its bytes until then, and the folder holds nothing else. Its folder may come later.
TEST_F(SessionTest, AFileFetchedAheadReplacesItsTargetOnlyWhenTaken)
{
    server.addPage("/pic.png", "new picture", "image/png");
    server.addPage("/img/dot.gif", "GIF89a", "image/gif");
    const QString target = path("pic.png");
    write(target, "old picture");
    const QString later = path("site/img/dot.gif");
    session.fetchAheadToFile(UrlOf(server.url("/pic.png")), target, Accept::NotHtml);
    session.fetchAheadToFile(UrlOf(server.url("/img/dot.gif")), later, Accept::NotHtml);
    waitUntil([&] { return session.inFlight() == 0; });
    EXPECT_EQ(read(target), QByteArray("old picture"));
    EXPECT_EQ(entries(), QStringList{"pic.png"});

    ASSERT_TRUE(file(server.url("/pic.png"), target));
    EXPECT_EQ(read(target), QByteArray("new picture"));
    ASSERT_TRUE(QDir().mkpath(path("site/img")));
    ASSERT_TRUE(file(server.url("/img/dot.gif"), later));
    EXPECT_EQ(read(later), QByteArray("GIF89a"));
    EXPECT_EQ(server.hits("/pic.png"), 1);
    EXPECT_EQ(server.hits("/img/dot.gif"), 1);
    EXPECT_EQ(entries(), QStringList({"pic.png", "site"}));
    EXPECT_EQ(entries("site/img"), QStringList{"dot.gif"});
}

// What failed ahead is the answer, whatever the failure: the later call does not ask again,
// and neither does any other call for that URL in the session.
TEST_F(SessionTest, AFailureIsRememberedAndNotAskedAgain)
{
    Session quick(ShortTimeouts());
    Route cut;
    cut.path = "/cut.jpg";
    cut.contentType = "image/jpeg";
    cut.body = std::string(100000, 'j');
    cut.fault = Route::Fault::CutMidBody;
    server.add(cut);
    server.add(StalledRoute("/stall.png", "image/png", "late body", 20000));
    server.addPage("/page.html", "<p>a page</p>"); // HTML, so refused for a file

    quick.fetchAheadToFile(UrlOf(server.url("/cut.jpg")), path("cut.jpg"), Accept::NotHtml);
    quick.fetchAheadToFile(UrlOf(server.url("/stall.png")), path("stall.png"), Accept::NotHtml);
    quick.fetchAheadToFile(UrlOf(server.url("/missing.png")), path("missing.png"), Accept::NotHtml);
    quick.fetchAheadToFile(UrlOf(server.url("/page.html")), path("page.png"), Accept::NotHtml);
    waitUntil([&] { return quick.inFlight() == 0; });
    cut.fault = Route::Fault::None; // the server would answer in full now
    server.add(cut);

    const struct {
        const char* url;
        FetchStatus status;
    } cases[] = {
        {"/cut.jpg", FetchStatus::Connection},
        {"/stall.png", FetchStatus::TimedOut},
        {"/missing.png", FetchStatus::HttpError},
        {"/page.html", FetchStatus::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string name = QFileInfo(QString::fromUtf8(c.url)).fileName().toStdString();
        for (const QString& target : {path(QString::fromStdString(name)), path("other")}) {
            const FetchResult result = quick.DownloadFile(UrlOf(server.url(c.url)), target,
                                                          Accept::NotHtml);
            EXPECT_EQ(result.status, c.status);
        }
        EXPECT_EQ(server.hits(c.url), 1);
    }
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_EQ(quick.counts().failed, 8);
}

// A URL that arrived in a file is not fetched into it again while the file is as it was left;
// another file, a changed file, another URL in between and a new session all fetch.
TEST_F(SessionTest, AUrlIsFetchedIntoTheSameFileOnce)
{
    server.addPage("/a.png", "picture a", "image/png");
    server.addPage("/b.png", "picture b", "image/png");
    const QString one = path("one.png");
    const QString two = path("two.png");
    const QString a = server.url("/a.png");
    ASSERT_TRUE(file(a, one));
    const FetchResult again = session.DownloadFile(UrlOf(a), one, Accept::NotHtml);
    EXPECT_TRUE(again.ok() && again.fromMemory);
    EXPECT_EQ(server.hits("/a.png"), 1);

    ASSERT_TRUE(file(a, two));
    EXPECT_EQ(server.hits("/a.png"), 2);

    write(one, "changed since");
    ASSERT_TRUE(file(a, one));
    EXPECT_EQ(read(one), QByteArray("picture a"));
    EXPECT_EQ(server.hits("/a.png"), 3);

    QFile::remove(two);
    ASSERT_TRUE(file(a, two));
    EXPECT_EQ(server.hits("/a.png"), 4);

    // b.png arrived in one.png last: a.png is fetched into it again.
    ASSERT_TRUE(file(server.url("/b.png"), one));
    ASSERT_TRUE(file(a, one));
    EXPECT_EQ(read(one), QByteArray("picture a"));
    EXPECT_EQ(server.hits("/a.png"), 5);

    // Nothing is fetched ahead for a pair the session would not fetch.
    session.fetchAheadToFile(UrlOf(a), one, Accept::NotHtml);
    EXPECT_EQ(session.held(), 0);

    Session next;
    ASSERT_TRUE(next.DownloadFile(UrlOf(a), one, Accept::NotHtml).ok());
    EXPECT_EQ(server.hits("/a.png"), 6);
    EXPECT_EQ(session.counts().fromMemory, 1);
}

// Files dropped before they are taken: one that arrived whole under its own name stays, and
// its owner heard of it as it arrived; no other target appears, an old one keeps its bytes, a
// transfer under way is aborted, and no part file stays behind.
TEST_F(SessionTest, DroppedFilesKeepOnlyWhatArrivedWhole)
{
    server.addPage("/x.png", "x", "image/png");
    server.add(StalledRoute("/big.bin", "application/octet-stream", std::string(100000, 'b'),
                            60000));
    write(path("old.png"), "old");
    QStringList told; // the files the observer heard of, with how they went
    session.setObserver([&](const sm::Url&, const QString& fileName, const FetchResult& result) {
        told << QDir(dir.path()).relativeFilePath(fileName)
                + (result.ok() ? QString() : QStringLiteral(" failed"));
    });
    session.fetchAheadToFile(UrlOf(server.url("/x.png")), path("x.png"), Accept::NotHtml);
    session.fetchAheadToFile(UrlOf(server.url("/x.png")), path("old.png"), Accept::NotHtml);
    session.fetchAheadToFile(UrlOf(server.url("/x.png")), path("later/x.png"), Accept::NotHtml);
    session.fetchAheadToFile(UrlOf(server.url("/big.bin")), path("big.bin"), Accept::NotHtml);
    waitUntil([&] {
        return server.hits("/big.bin") == 1 && session.inFlight() == 1 && !told.isEmpty();
    });
    // Only the one that could take its name is told before anything takes it.
    EXPECT_EQ(told, QStringList{"x.png"});
    EXPECT_EQ(session.held(), 4);
    session.dropFilesAhead();
    EXPECT_EQ(session.held(), 0);
    EXPECT_EQ(session.inFlight(), 0);
    EXPECT_EQ(entries(), (QStringList{"old.png", "x.png"}));
    EXPECT_EQ(read(path("old.png")), QByteArray("old"));
    EXPECT_EQ(read(path("x.png")), QByteArray("x"));
    EXPECT_EQ(told, QStringList{"x.png"});
}

// An abort, or the end of the session, drops what was fetched ahead as dropFilesAhead does: a
// new file that took its name whole stays, an old file keeps its bytes, nothing else is left.
TEST_F(SessionTest, AbortAndTheEndOfTheSessionKeepOnlyWhatArrivedWhole)
{
    server.addPage("/x.png", "x", "image/png");
    server.add(StalledRoute("/big.bin", "application/octet-stream", "late body", 60000));
    write(path("old.png"), "old");
    enum class Ending { Abort, Destroy };
    for (const Ending ending : {Ending::Abort, Ending::Destroy}) {
        SCOPED_TRACE(ending == Ending::Abort ? "abort" : "destroy");
        ASSERT_EQ(entries(), QStringList{"old.png"});
        {
            Session ahead;
            bool toldNew = false;
            ahead.setObserver([&](const sm::Url&, const QString& fileName, const FetchResult& r) {
                toldNew = toldNew || (fileName == path("new.png") && r.ok());
            });
            ahead.fetchAheadToFile(UrlOf(server.url("/x.png")), path("new.png"), Accept::NotHtml);
            ahead.fetchAheadToFile(UrlOf(server.url("/x.png")), path("old.png"), Accept::NotHtml);
            ahead.fetchAheadToFile(UrlOf(server.url("/big.bin")), path("big.bin"), Accept::NotHtml);
            // The new file is placed under its name, and told, before anyone takes it.
            waitUntil([&] { return toldNew && ahead.inFlight() == 1; });
            ASSERT_TRUE(toldNew);
            if (ending == Ending::Abort) {
                ahead.abort();
                EXPECT_EQ(ahead.held(), 0);
                EXPECT_EQ(ahead.inFlight(), 0);
                EXPECT_EQ(entries(), (QStringList{"new.png", "old.png"}));
            }
        }
        EXPECT_EQ(entries(), (QStringList{"new.png", "old.png"}));
        EXPECT_EQ(read(path("new.png")), QByteArray("x"));
        EXPECT_EQ(read(path("old.png")), QByteArray("old"));
        ASSERT_TRUE(QFile::remove(path("new.png")));
    }
}

// --- the queue ---------------------------------------------------------------------------------

// However many fetches are asked for, no more than the limit run at once against one host, and
// the limit is used.
TEST_F(SessionTest, FetchesInFlightKeepToTheLimitPerHost)
{
    for (const int limit : {6, 2}) {
        SCOPED_TRACE(limit);
        server.clearLog();
        SessionSettings settings;
        settings.connectionsPerHost = limit;
        Session limited(settings);
        for (int i = 0; i < 20; ++i) {
            Route slow;
            const std::string name = "slow" + std::to_string(i) + ".png";
            slow.path = "/" + name;
            slow.contentType = "image/png";
            slow.body = "png";
            slow.delayMs = 60;
            server.add(slow);
            limited.fetchAheadToFile(UrlOf(server.url(slow.path)), path(QString::fromStdString(name)),
                                     Accept::NotHtml);
        }
        EXPECT_LE(limited.inFlight(), limit);
        for (int i = 0; i < 20; ++i) {
            const std::string name = "slow" + std::to_string(i) + ".png";
            ASSERT_TRUE(limited.DownloadFile(UrlOf(server.url("/" + name)),
                                             path(QString::fromStdString(name)), Accept::NotHtml)
                            .ok());
            EXPECT_LE(limited.inFlight(), limit);
        }
        EXPECT_EQ(server.maxConcurrent(), limit);
        EXPECT_EQ(int(server.requests().size()), 20);
    }
}

// The connections to a host are kept open and used again, also after a burst of fetches
// has ended and only one fetch (or none) runs: a run opens no more connections to a host than
// it may use at once, however its fetches come and go.
TEST_F(SessionTest, ConnectionsAreKeptForTheFetchesThatFollow)
{
    for (const int limit : {6, 3}) {
        SCOPED_TRACE(limit);
        server.clearLog();
        SessionSettings settings;
        settings.connectionsPerHost = limit;
        Session kept(settings);
        int fetched = 0;
        for (int burst = 0; burst < 4; ++burst) {
            // A burst of fetches ahead, all in flight at once, each taken...
            for (int i = 0; i < limit * 2; ++i) {
                Route slow;
                const std::string name = "b" + std::to_string(burst) + "-" + std::to_string(i);
                slow.path = "/" + name + ".png";
                slow.contentType = "image/png";
                slow.body = "png";
                slow.delayMs = 60;
                server.add(slow);
                kept.fetchAheadToFile(UrlOf(server.url(slow.path)), path(QString::fromStdString(name)),
                                      Accept::NotHtml);
            }
            for (int i = 0; i < limit * 2; ++i) {
                const std::string name = "b" + std::to_string(burst) + "-" + std::to_string(i);
                ASSERT_TRUE(kept.DownloadFile(UrlOf(server.url("/" + name + ".png")),
                                              path(QString::fromStdString(name)), Accept::NotHtml)
                                .ok());
                ++fetched;
            }
            // ...then fetches one at a time, a page and a file.
            const std::string page = "/one" + std::to_string(burst) + ".html";
            server.addPage(page, sm::test::HtmlPage("one"));
            QByteArray body;
            ASSERT_TRUE(kept.DownloadToStream(UrlOf(server.url(page)), body, Accept::Html).ok());
            ++fetched;
        }
        EXPECT_EQ(int(server.requests().size()), fetched);
        EXPECT_EQ(server.maxConcurrent(), limit);
        EXPECT_EQ(server.connections(), limit);
    }
}

// A fetch redirected to another host leaves its place at the first host at once and takes one
// at the new host like any other fetch: it waits while that host is at its limit.
TEST_F(SessionTest, ARedirectToAnotherHostCountsAgainstThatHost)
{
    SiteServer other;
    other.add(StalledRoute("/stall.bin", "application/octet-stream", "late body", 60000));
    other.addPage("/target.html", "<p>over there</p>");
    server.addRedirect("/go", other.url("/target.html").toStdString());
    server.addPage("/free.html", "<p>free</p>");
    SessionSettings settings;
    settings.connectionsPerHost = 1;
    Session limited(settings);

    limited.fetchAheadToFile(UrlOf(other.url("/stall.bin")), path("stall.bin"), Accept::NotHtml);
    waitUntil([&] { return other.hits("/stall.bin") == 1; });
    limited.fetchAhead(UrlOf(server.url("/go")), Accept::Html);
    EXPECT_EQ(limited.inFlight(), 2);
    // Redirected, it waits for the other host's only place.
    waitUntil([&] { return server.hits("/go") == 1 && limited.inFlight() == 1; });
    EXPECT_EQ(other.hits("/target.html"), 0);
    // Its place at the first host is free.
    limited.fetchAhead(UrlOf(server.url("/free.html")), Accept::Html);
    EXPECT_EQ(limited.inFlight(), 2);

    limited.dropFilesAhead(); // the other host's place comes free
    QByteArray body;
    const FetchResult result = limited.DownloadToStream(UrlOf(server.url("/go")), body, Accept::Html);
    ASSERT_TRUE(result.ok()) << result.cause().toStdString();
    EXPECT_EQ(body, QByteArray("<p>over there</p>"));
    EXPECT_EQ(result.finalUrl, UrlOf(other.url("/target.html")));
    QByteArray free;
    EXPECT_TRUE(limited.DownloadToStream(UrlOf(server.url("/free.html")), free, Accept::Html).ok());
    EXPECT_EQ(free, QByteArray("<p>free</p>"));
    EXPECT_EQ(server.hits("/go"), 1);
    EXPECT_EQ(server.hits("/free.html"), 1);
    EXPECT_EQ(other.hits("/target.html"), 1);
    EXPECT_TRUE(entries().isEmpty());
}

// A cancel ends the fetch being waited for and those in flight within a moment, and nothing
// asked for afterwards starts.
TEST_F(SessionTest, CancelAbortsWhatIsInFlightAndStartsNothing)
{
    server.add(StalledRoute("/stall.png", "image/png", "late body", 60000));
    server.add(StalledRoute("/stall.html", "text/html", "late body", 60000));
    server.addPage("/after.html", "<p>after</p>");
    CancelToken cancel;
    session.setCancelToken(&cancel);

    session.fetchAhead(UrlOf(server.url("/stall.html")), Accept::Html);
    QTimer::singleShot(300, [&cancel] { cancel.cancel(); });
    QElapsedTimer timer;
    timer.start();
    const FetchResult result = session.DownloadFile(UrlOf(server.url("/stall.png")), path("stall.png"),
                                                    Accept::NotHtml);
    EXPECT_EQ(result.status, FetchStatus::Cancelled);
    EXPECT_LT(timer.elapsed(), 5000); // far from the 60 s stall
    EXPECT_EQ(session.inFlight(), 0);

    session.fetchAhead(UrlOf(server.url("/after.html")), Accept::Html);
    QByteArray body;
    EXPECT_EQ(session.DownloadToStream(UrlOf(server.url("/after.html")), body, Accept::Html).status,
              FetchStatus::Cancelled);
    EXPECT_EQ(server.hits("/after.html"), 0);
    EXPECT_TRUE(entries().isEmpty());

    // A cancel is no answer about the URL: once the cancel is over, it is asked for.
    cancel.reset();
    EXPECT_TRUE(stream(server.url("/after.html"), body, Accept::Html));
}

// The head keeps every header of a response in one buffer; what a lookup gives back is cut
// out of it again.
TEST(ResponseHeadTest, HeadersAreFoundByTheirNameInAnyCase)
{
    sm::net::detail::ResponseHead head;
    for (const char* line : {"Content-Type: text/html; charset=Shift_JIS", "ETag:\"v1\"",
                             "X-Empty:", "Link: <a.css>;", " rel=preload", "\tas=style",
                             "content-type: text/plain", "no colon here",
                             ": no name"})
        head.addLine(line);
    head.addLine(QByteArrayView("X-Cut: be\0fore", 14));

    const struct {
        const char* name;
        bool present;
        QByteArray value;
    } cases[] = {
        {"content-type", true, "text/html; charset=Shift_JIS"}, // the first of two
        {"ETAG", true, "\"v1\""},
        {"x-empty", true, ""},
        {"Link", true, "<a.css>; rel=preload as=style"}, // folded lines join on
        {"X-Cut", true, "be"},
        {"Last-Modified", false, ""},
        {"no colon here", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        bool present = !c.present;
        EXPECT_EQ(head.value(c.name, &present), c.value) << c.name;
        EXPECT_EQ(present, c.present) << c.name;
    }
}

} // namespace

// A fetch that fails in a way that may pass (a 5xx answer, a time-out, a connection cut) is
// tried again up to the tries of the settings, after a pause that grows with each try; other
// failures are not; a file that never arrives whole leaves the old one as it was.
TEST_F(SessionTest, TriesAgainWhatMayPassWithAGrowingPause)
{
    SessionSettings settings = ShortTimeouts();
    settings.tries = 3;
    settings.retryPauseMs = 150;
    Route busy;
    busy.path = "/busy.png";
    busy.status = 503;
    busy.contentType = "image/png";
    server.add(busy);
    Route busyPage = busy;
    busyPage.path = "/busy.html";
    busyPage.contentType = "text/html";
    server.add(busyPage);
    Route missing = busy;
    missing.path = "/missing.png";
    missing.status = 404;
    server.add(missing);
    Route mute = StalledRoute("/mute.png", "image/png", "late body", 20000);
    mute.fault = Route::Fault::NoResponse;
    server.add(mute);
    Route cut;
    cut.path = "/cut.png";
    cut.contentType = "image/png";
    cut.body = std::string(64 * 1024, 'x');
    cut.fault = Route::Fault::CutMidBody;
    server.add(cut);

    const struct {
        const char* path;
        Accept accept;
        FetchStatus status;
        int hits;
    } cases[] = {
        {"/busy.png", Accept::NotHtml, FetchStatus::HttpError, 3},
        {"/busy.html", Accept::Html, FetchStatus::HttpError, 3},
        {"/missing.png", Accept::NotHtml, FetchStatus::HttpError, 1},
        {"/mute.png", Accept::NotHtml, FetchStatus::TimedOut, 3},
        {"/cut.png", Accept::NotHtml, FetchStatus::Connection, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Session trying(settings);
        const QString target = path("kept.png");
        write(target, "old");
        server.clearLog();
        FetchResult result;
        if (c.accept == Accept::Html) {
            QByteArray body;
            result = trying.DownloadToStream(UrlOf(server.url(c.path)), body, c.accept);
            EXPECT_TRUE(body.isEmpty());
        } else {
            result = trying.DownloadFile(UrlOf(server.url(c.path)), target, c.accept);
        }
        EXPECT_EQ(result.status, c.status) << result.cause().toStdString();
        EXPECT_EQ(server.hits(c.path), c.hits);
        EXPECT_EQ(read(target), QByteArray("old"));
        EXPECT_EQ(entries(), QStringList{"kept.png"}); // no part file left behind
        // Each pause is longer than the one before: 150 ms, then 300 ms at least.
        const auto arrivals = server.arrivals();
        ASSERT_EQ(int(arrivals.size()), c.hits);
        for (int k = 1; k < c.hits; ++k)
            EXPECT_GE(arrivals[size_t(k)] - arrivals[size_t(k) - 1],
                      std::chrono::milliseconds(150 * k))
                << "before try " << k + 1;
    }

    // One try, the default: a 5xx is asked once.
    server.clearLog();
    Session once(ShortTimeouts());
    EXPECT_EQ(once.DownloadFile(UrlOf(server.url("/busy.png")), path("once.png"), Accept::NotHtml).status,
              FetchStatus::HttpError);
    EXPECT_EQ(server.hits("/busy.png"), 1);

    // A server that recovers during the pause gives the file.
    Session recovering(settings);
    server.clearLog();
    Route later = busy;
    later.path = "/later.png";
    server.add(later);
    QTimer::singleShot(60, [&] {
        Route fine = later;
        fine.status = 200;
        fine.body = "\x89PNG fine";
        server.add(fine);
    });
    const FetchResult recovered =
        recovering.DownloadFile(UrlOf(server.url("/later.png")), path("later.png"), Accept::NotHtml);
    EXPECT_EQ(recovered.status, FetchStatus::Ok) << recovered.cause().toStdString();
    EXPECT_EQ(server.hits("/later.png"), 2);
    EXPECT_EQ(read(path("later.png")), QByteArray("\x89PNG fine"));

    // A cancel during a long pause ends the fetch at once, without its next try.
    SessionSettings patient = settings;
    patient.retryPauseMs = 8000;
    Session cancelled(patient);
    QElapsedTimer clock;
    clock.start();
    CancelToken token;
    cancelled.setCancelToken(&token);
    QTimer::singleShot(300, [&token] { token.cancel(); });
    server.clearLog();
    EXPECT_EQ(cancelled.DownloadFile(UrlOf(server.url("/busy.png")), path("busy.png"), Accept::NotHtml)
                  .status,
              FetchStatus::Cancelled);
    EXPECT_EQ(server.hits("/busy.png"), 1);
    EXPECT_LT(clock.elapsed(), 4000);
}
