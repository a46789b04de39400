/*
 * Drives DownloadToStream, DownloadFile and GetRedirectUrl against a loopback HTTP server and
 * checks both their results and what they leave in memory and on disk. A test registers routes on
 * the inherited server, makes calls with URLs from server.url(), then looks at the folder through
 * entries() and read() and at the server's log through hits() and requestHeader(). The last
 * argument of both download calls picks the accepted kind: true for HTML only, false for anything
 * but HTML. A failed or refused transfer has to return false, while a body that cannot be put in
 * its file has to throw sm::Error. Environment variables, the file size limit and the umask belong
 * to the whole process, so tests that touch them put them back.
 */
#include "net/Fetch.h"
#include "runtime/Error.h"
#include "support/FolderTest.h"
#include "support/SiteServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>

using sm::test::Route;
using sm::test::SiteServer;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // A null value removes the variable for the scope. The name is kept as a bare pointer and must
    // outlive the object; the value may be a temporary, because setenv copies it.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // Copied into a string at once, since the setenv or unsetenv below may invalidate what
        // getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    // Empty optional means the variable was not set, which the destructor restores by removing it;
    // a variable set to an empty string comes back as an empty string.
    std::optional<std::string> m_old;
};

// Lowers the file size limit of the process for one scope; a write past it fails with EFBIG.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // The default action of SIGXFSZ ends the process; with the signal ignored, the write
        // returns an error that the code under test can handle.
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_old;
        // Only the soft limit goes down. The hard limit stays, so an unprivileged process can
        // raise the soft one again in the destructor.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // The limit goes back before the signal handler, so that no write meets the lowered limit
    // while SIGXFSZ can end the process.
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }

private:
    rlimit m_old {};
    void (*m_oldSignal)(int) = SIG_DFL;
};

class FetchTest : public sm::test::FolderTest {
protected:
    // Call this before the fetches it is meant for. Half a second keeps tests of silent servers
    // quick.
    static void shortTimeouts()
    {
        sm::net::Settings().connectTimeoutMs = 500;
        sm::net::Settings().inactivityTimeoutMs = 500;
    }
};

TEST_F(FetchTest, ErrorStatusGivesFalseWithNothingStoredOrWritten)
{
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        Route route;
        route.path = "/fail";
        route.status = status;
        // A type that is accepted when HTML is not wanted, so the status alone can be the reason
        // for the failure.
        route.contentType = "image/png";
        route.body = "error page body";
        server.add(route);

        QByteArray stream;
        EXPECT_FALSE(sm::net::DownloadToStream(server.url("/fail"), stream, false));
        EXPECT_TRUE(stream.isEmpty());
        EXPECT_FALSE(sm::net::DownloadFile(server.url("/fail"), path("fail.png"), false));
        // The folder has to be wholly empty, which also rules out a partly written file under
        // another name.
        EXPECT_TRUE(entries().isEmpty()) << entries().join(", ").toStdString();
    }
    // An unknown path is a 404 too.
    EXPECT_FALSE(sm::net::DownloadFile(server.url("/nothing.png"), path("n.png"), false));
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(FetchTest, ContentTypeDecidesBetweenPagesAndFiles)
{
    // The prefix has 13 characters and 247 more follow, 260 in all. The table expects 259
    // characters to be accepted and 260 to be refused.
    const std::string longType = "text/html; x=" + std::string(260 - 13, 'a'); // 260 characters
    // The rows pin down a case-sensitive comparison of the start of the type: "TEXT/HTML" counts
    // as not HTML. A missing type or one of 260 characters or more is refused whichever kind is
    // asked for; the last row has 8 + 252 + 1 = 261.
    struct Case {
        std::string contentType; // empty: no Content-Type header at all
        bool htmlOnly;
        bool read;
    } cases[] = {
        {"text/html", true, true},
        {"text/html", false, false},
        {"text/html; charset=UTF-8", true, true},
        {"text/html; charset=UTF-8", false, false},
        {"TEXT/HTML", true, false},
        {"TEXT/HTML", false, true},
        {"image/png", true, false},
        {"image/png", false, true},
        {"text/htm", true, false}, // shorter than the nine characters compared
        {"text/htm", false, true},
        {"", true, false},
        {"", false, false},
        {longType.substr(0, 259), true, true},
        {longType, true, false},
        {"text/css" + std::string(252, ' ') + "x", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type \"" + c.contentType + "\" htmlOnly " + std::to_string(c.htmlOnly));
        server.addPage("/item", "BODY", c.contentType);

        QByteArray stream;
        EXPECT_EQ(sm::net::DownloadToStream(server.url("/item"), stream, c.htmlOnly), c.read);
        EXPECT_EQ(stream, c.read ? QByteArray("BODY") : QByteArray());

        const QString file = path("item");
        // A refused download leaves an existing file alone, so the file of an earlier row would
        // otherwise be taken for the result of this one.
        QFile::remove(file);
        EXPECT_EQ(sm::net::DownloadFile(server.url("/item"), file, c.htmlOnly), c.read);
        EXPECT_EQ(read(file), c.read ? std::optional<QByteArray>("BODY") : std::nullopt);
    }
}

// Success with zero bytes differs by destination: a stream gains nothing and keeps its content,
// while a file is replaced by an empty one.
TEST_F(FetchTest, EmptyBodyIsAWholeBody)
{
    server.addPage("/empty.txt", "", "text/plain");

    QByteArray stream("kept");
    EXPECT_TRUE(sm::net::DownloadToStream(server.url("/empty.txt"), stream, false));
    EXPECT_EQ(stream, QByteArray("kept"));

    const QString file = path("empty.txt");
    write(file, "old content");
    EXPECT_TRUE(sm::net::DownloadFile(server.url("/empty.txt"), file, false));
    // read() gives no value for a missing file, so this asks for a file that exists and holds
    // nothing.
    EXPECT_EQ(read(file), QByteArray());
    EXPECT_EQ(entries(), QStringList{"empty.txt"});
}

TEST_F(FetchTest, StreamIsAppendedToNeverClearedOrRewound)
{
    server.addPage("/a.html", "<p>a</p>");
    server.addPage("/b.html", "<p>b</p>");
    QByteArray stream("prefix|");
    ASSERT_TRUE(sm::net::DownloadToStream(server.url("/a.html"), stream, true));
    ASSERT_TRUE(sm::net::DownloadToStream(server.url("/b.html"), stream, true));
    // The failed fetch comes last to show that its error page is not appended to what the stream
    // already holds.
    EXPECT_FALSE(sm::net::DownloadToStream(server.url("/missing.html"), stream, true));
    EXPECT_EQ(stream, QByteArray("prefix|<p>a</p><p>b</p>"));
}

TEST_F(FetchTest, BinaryBodyArrivesByteForByte)
{
    std::string body(300000, '\0');
    // At i = 8k the byte is 7919k modulo 256, and 7919 is odd, so every byte value occurs, zeros
    // and line ends included. For i = 1, 7919 >> 3 is 989, stored as 0xDD. Text conversion or
    // stopping at a zero byte would show up.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7919u) >> 3);
    server.addPage("/blob.bin", body, "application/octet-stream");

    QByteArray stream;
    ASSERT_TRUE(sm::net::DownloadToStream(server.url("/blob.bin"), stream, false));
    EXPECT_EQ(stream.toStdString(), body);
    ASSERT_TRUE(sm::net::DownloadFile(server.url("/blob.bin"), path("blob.bin"), false));
    EXPECT_EQ(read(path("blob.bin"))->toStdString(), body);
}

TEST_F(FetchTest, RawAndEncodedPathsReachTheSameFile)
{
    server.addPage("/img/ペ 1.png", "kana", "image/png");
    // Raw, fully encoded and mixed spellings. Characters that need encoding get it, but an
    // existing %20 must not turn into %2520.
    for (const char* path : {"/img/ペ 1.png", "/img/%E3%83%9A%201.png", "/img/ペ%201.png"}) {
        SCOPED_TRACE(path);
        QByteArray stream;
        EXPECT_TRUE(sm::net::DownloadToStream(server.url(path), stream, false));
        EXPECT_EQ(stream, QByteArray("kana"));
    }
    EXPECT_EQ(server.hits("/img/ペ 1.png"), 3);
}

TEST_F(FetchTest, RedirectChainEndingInAnImageIsFollowed)
{
    // The length is given because the literal holds zero bytes; without it the string would end
    // after the first 8 of its 16 bytes.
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

    QByteArray stream;
    ASSERT_TRUE(sm::net::DownloadToStream(server.url("/old/pic"), stream, false));
    EXPECT_EQ(stream.toStdString(), png);
    ASSERT_TRUE(sm::net::DownloadFile(server.url("/old/pic"), path("pic.png"), false));
    EXPECT_EQ(read(path("pic.png"))->toStdString(), png);
    // One hit for the stream and one for the file: the second download walks the whole chain
    // again.
    EXPECT_EQ(server.hits("/step/three"), 2);
    EXPECT_EQ(server.hits("/img/pic.png"), 2);

    // The type test is made on the response at the end of the chain.
    QByteArray page;
    EXPECT_FALSE(sm::net::DownloadToStream(server.url("/old/pic"), page, true));
    EXPECT_TRUE(page.isEmpty());
}

// Three dead ends: a page that redirects to itself, a redirect with an empty target, and a target
// that is not a web URL.
TEST_F(FetchTest, RedirectsThatLeadNowhereFail)
{
    server.addRedirect("/loop", "/loop");
    server.addRedirect("/no-location", "");
    server.addRedirect("/to-ftp", "ftp://127.0.0.1/file.png");
    for (const char* start : {"/loop", "/no-location", "/to-ftp"}) {
        SCOPED_TRACE(start);
        QByteArray stream;
        EXPECT_FALSE(sm::net::DownloadToStream(server.url(start), stream, false));
        EXPECT_FALSE(sm::net::DownloadFile(server.url(start), path("x.png"), false));
        EXPECT_TRUE(entries().isEmpty());
    }
    // Both download calls run into the loop, so the bound covers two chains together.
    EXPECT_LT(server.hits("/loop"), 50); // the chain is cut off, not followed forever
}

TEST_F(FetchTest, ConnectionCutMidBodyLeavesTheOldFile)
{
    Route route;
    route.path = "/big.jpg";
    route.contentType = "image/jpeg";
    route.body = std::string(200000, 'j');
    // The headers are acceptable and the break comes only once the body is under way, so the old
    // file survives only if it is not touched before the new body is complete.
    route.fault = Route::Fault::CutMidBody;
    server.add(route);

    QByteArray stream;
    EXPECT_FALSE(sm::net::DownloadToStream(server.url("/big.jpg"), stream, false));

    const QString file = path("big.jpg");
    write(file, "old picture");
    EXPECT_FALSE(sm::net::DownloadFile(server.url("/big.jpg"), file, false));
    EXPECT_EQ(read(file), QByteArray("old picture"));
    EXPECT_EQ(entries(), QStringList{"big.jpg"});
}

// The two routes go silent at different points: the stalled one withholds its body, the mute one
// does not answer at all.
TEST_F(FetchTest, SilentServerFailsAfterTheTimeOut)
{
    shortTimeouts();
    Route stall;
    stall.path = "/stall.css";
    stall.contentType = "text/css";
    stall.body = "body { }";
    stall.fault = Route::Fault::Stall;
    // Forty times the 500 ms time-outs, so a client that simply waited for the server could not
    // pass.
    stall.stallMs = 20000;
    server.add(stall);
    Route mute = stall;
    mute.path = "/mute.css";
    mute.fault = Route::Fault::NoResponse;
    server.add(mute);

    for (const char* where : {"/stall.css", "/mute.css"}) {
        SCOPED_TRACE(where);
        const QString file = path("style.css");
        write(file, "old style");
        QByteArray stream;
        EXPECT_FALSE(sm::net::DownloadToStream(server.url(where), stream, false));
        EXPECT_FALSE(sm::net::DownloadFile(server.url(where), file, false));
        EXPECT_EQ(read(file), QByteArray("old style"));
        EXPECT_EQ(entries(), QStringList{"style.css"});
    }
    const QString mutePage = server.url("/mute");
    EXPECT_EQ(sm::net::GetRedirectUrl(mutePage), mutePage);
}

// DownloadFile does not create folders; the caller has to do so first. The response is judged
// before the file is opened, so the same bad target throws for a good response and gives false for
// a 404.
TEST_F(FetchTest, MissingTargetFolderThrowsOnlyForABodyToWrite)
{
    server.addPage("/pic.gif", "GIF89a", "image/gif");
    const QString target = path("no/such/folder/pic.gif");
    EXPECT_THROW(sm::net::DownloadFile(server.url("/pic.gif"), target, false), sm::Error);
    // A response that is refused anyway never gets as far as the file.
    EXPECT_FALSE(sm::net::DownloadFile(server.url("/absent.gif"), target, false));
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(FetchTest, FileThatCannotBeWrittenThrowsAndLeavesTheOldFile)
{
    server.addPage("/pic.gif", "GIF89a", "image/gif");
    server.addPage("/large.bin", std::string(400000, 'L'), "application/octet-stream");

    // A plain file in the place of a folder makes any path below it impossible to create.
    write(path("plain"), "a file, not a folder");
    EXPECT_THROW(sm::net::DownloadFile(server.url("/pic.gif"), path("plain/pic.gif"), false),
                 sm::Error);

    const QString file = path("large.bin");
    write(file, "old");
    {
        // The body has 400000 bytes against a limit of 65536. The limit holds for the whole
        // process, so the block keeps it to this one call.
        ScopedFileSizeLimit limit(64 * 1024); // the writes fail part-way through the body
        EXPECT_THROW(sm::net::DownloadFile(server.url("/large.bin"), file, false), sm::Error);
    }
    EXPECT_EQ(read(file), QByteArray("old"));

    // A folder where the file should go: the whole body arrives, then it cannot take the place.
    ASSERT_TRUE(QDir().mkdir(path("taken.gif")));
    EXPECT_THROW(sm::net::DownloadFile(server.url("/pic.gif"), path("taken.gif"), false),
                 sm::Error);
    EXPECT_TRUE(QFileInfo(path("taken.gif")).isDir());
    // None of the failed downloads may leave a temporary file beside these three names.
    EXPECT_EQ(entries(), QStringList({"large.bin", "plain", "taken.gif"}));
}

TEST_F(FetchTest, NewFilesGetTheUsualModeAndReplacedFilesKeepTheirs)
{
    server.addPage("/a.png", "PNG", "image/png");
    // The umask can only be read by setting it, so the next line puts the old value straight back.
    const mode_t mask = ::umask(022);
    ::umask(mask);

    const QString fresh = path("fresh.png");
    ASSERT_TRUE(sm::net::DownloadFile(server.url("/a.png"), fresh, false));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    // With a mask of 022 this is 0644. A temporary file created with mode 0600 and merely renamed
    // into place would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    const QString kept = path("kept.png");
    write(kept, "old");
    // 0640 differs from the 0644 that a new file gets under the common mask 022, so a mode that
    // was not carried over is noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0640), 0);
    ASSERT_TRUE(sm::net::DownloadFile(server.url("/a.png"), kept, false));
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(read(kept), QByteArray("PNG"));
}

TEST_F(FetchTest, OnlyWebUrlsAreFetched)
{
    // The file really exists, so a client that opened file URLs would deliver its bytes and fail
    // the test.
    const QString local = path("local.txt");
    write(local, "local bytes");
    for (const QString& url : {QString(), QStringLiteral("not a url"),
                               QStringLiteral("ftp://127.0.0.1/a.png"),
                               QUrl::fromLocalFile(local).toString()}) {
        SCOPED_TRACE(url.toStdString());
        QByteArray stream;
        EXPECT_FALSE(sm::net::DownloadToStream(url, stream, false));
        EXPECT_TRUE(stream.isEmpty());
        // The probe hands back what it was given, even an empty string, rather than reporting an
        // error.
        EXPECT_EQ(sm::net::GetRedirectUrl(url), url);
    }
}

TEST_F(FetchTest, RequestsCarryTheAgentAndNoCookies)
{
    Route cookie;
    cookie.path = "/login.html";
    // Path=/ makes the cookie apply to /next.html as well, so a client that stored cookies would
    // send it there.
    cookie.headers = {{"Set-Cookie", "session=abc; Path=/"}};
    cookie.body = "<p>hi</p>";
    server.add(cookie);
    server.addPage("/next.html", "<p>next</p>");

    QByteArray stream;
    ASSERT_TRUE(sm::net::DownloadToStream(server.url("/login.html"), stream, true));
    ASSERT_TRUE(sm::net::DownloadToStream(server.url("/next.html"), stream, true));
    EXPECT_EQ(server.requestHeader("/next.html", "User-Agent"), "MyApp");
    EXPECT_EQ(server.requestHeader("/next.html", "Cookie"), "");
    // Asks for an uncompressed body, so that the bytes received are the ones to store.
    EXPECT_EQ(server.requestHeader("/next.html", "Accept-Encoding"), "identity");
}

TEST_F(FetchTest, EveryFetchGoesToTheServer)
{
    Route page;
    page.path = "/cached.html";
    page.body = "<p>v1</p>";
    // Fresh for an hour and tagged: an HTTP cache could answer the second fetch with v1, or ask
    // with If-None-Match. Neither may happen.
    page.headers = {{"Cache-Control", "max-age=3600"}, {"ETag", "\"v1\""}};
    server.add(page);
    QByteArray first;
    ASSERT_TRUE(sm::net::DownloadToStream(server.url("/cached.html"), first, true));
    page.body = "<p>v2</p>";
    // Adding a route under the same path replaces the earlier one.
    server.add(page);
    QByteArray second;
    ASSERT_TRUE(sm::net::DownloadToStream(server.url("/cached.html"), second, true));
    EXPECT_EQ(second, QByteArray("<p>v2</p>"));
    EXPECT_EQ(server.hits("/cached.html"), 2);
    EXPECT_EQ(server.requestHeader("/cached.html", "If-None-Match"), "");
}

// The probe accepts a Location only if it equals the requested URL plus one slash, character for
// character. A relative form, other letter case, a query or another name for the same host all
// give the original URL back.
TEST_F(FetchTest, ProbeAcceptsOnlyTheUrlWithASlash)
{
    const std::string self = server.base() + "/dir/";
    const std::string longPath = "/" + std::string(300, 'd');
    // Makes the URL 258 characters long, so 259 with the slash. With a base of 22 characters that
    // is one slash and 235 letters. One letter more reaches 260 and is refused.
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
        // The target exists, so a probe that went on to fetch it would be counted in the hits
        // checked after the loop.
        server.addPage(c.path + "/", "<p>target</p>");
        const QString url = server.url(c.path);
        EXPECT_EQ(sm::net::GetRedirectUrl(url), c.followed ? url + "/" : url);
    }
    EXPECT_EQ(server.hits("/dir/"), 0); // the probe never follows
}

TEST_F(FetchTest, ProbeOfAServerThatIsGoneGivesTheUrlBack)
{
    QString url;
    {
        // The block ends the server's life before the URL is used, which leaves a well-formed URL
        // with nobody behind it.
        SiteServer gone;
        url = gone.url("/dir");
    }
    EXPECT_EQ(sm::net::GetRedirectUrl(url), url);
    QByteArray stream;
    EXPECT_FALSE(sm::net::DownloadToStream(url, stream, true));
}

TEST_F(FetchTest, ProxyComesFromTheEnvironmentAndLoopbackBypassesIt)
{
    // The proxy is a second loopback server. 0.0.0.0 is this machine but not a loopback name,
    // so a request for it goes through the proxy; port 1 answers nothing if it does not.
    SiteServer proxy;
    // The route is a whole URL because a client puts the full URL, not just the path, in a plain
    // HTTP request to a proxy.
    proxy.addPage("http://0.0.0.0:1/via-proxy.html", "<p>proxied</p>");
    server.addPage("/direct.html", "<p>direct</p>");
    // The temporary string lasts only to the end of this statement, which is enough as the
    // variable holds its own copy.
    ScopedEnv http("http_proxy", (proxy.base() + "/").c_str());
    // The other proxy variables are removed, so that settings of the machine running the test can
    // neither replace this proxy nor exempt the address from it.
    ScopedEnv upper("HTTP_PROXY", nullptr);
    ScopedEnv all("all_proxy", nullptr);
    ScopedEnv none("no_proxy", nullptr);
    ScopedEnv noneUpper("NO_PROXY", nullptr);

    QByteArray direct;
    EXPECT_TRUE(sm::net::DownloadToStream(server.url("/direct.html"), direct, true));
    EXPECT_EQ(direct, QByteArray("<p>direct</p>"));
    EXPECT_EQ(server.hits("/direct.html"), 1);

    QByteArray proxied;
    EXPECT_TRUE(sm::net::DownloadToStream("http://0.0.0.0:1/via-proxy.html", proxied, true));
    EXPECT_EQ(proxied, QByteArray("<p>proxied</p>"));
    // Together with the hit counted on the server, this shows that the loopback request went
    // direct although a proxy was set.
    EXPECT_EQ(proxy.hits("/direct.html"), 0);
}

} // namespace
