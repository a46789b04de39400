// The make-list command against loopback sites: the site settings, which links become pages,
// the level passes, what the view is told, failures and cancel.
#include "net/Session.h"
#include "runtime/CodePages.h"
#include "runtime/Error.h"
#include "site/SiteMirror.h"
#include "support/RecordingView.h"
#include "support/SiteServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/TestText.h"

using namespace sm;
using sm::test::HtmlPage;
using sm::test::RecordingView;
using sm::test::Route;
using sm::test::SiteServer;

namespace {

constexpr auto kListPage = test::ViewEvent::Started::ListPage;

std::string Frameset(const std::vector<std::string>& sources)
{
    std::string frames;
    for (const std::string& src : sources)
        frames += "<frame src=\"" + src + "\">";
    return "<html><head><title>f</title></head><frameset cols=\"50%,50%\">" + frames
           + "</frameset></html>\n";
}

class CrawlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mirror.options.fetchSettings.connectTimeoutMs = 3000;
        mirror.options.fetchSettings.inactivityTimeoutMs = 3000;
        ASSERT_TRUE(out.isValid());
        mirror.options.saveParent = out.path() + "/";
    }

    QString url(const std::string& path) const { return server.url(path); }
    QStringList urls(const std::vector<std::string>& paths) const
    {
        QStringList result;
        for (const std::string& p : paths)
            result << server.url(p);
        return result;
    }
    QStringList listed() const { return mirror.FListLinkPages.items(); }

    // Runs the command, failing the test when it throws.
    void makeList(const QString& start, int depth)
    {
        try {
            mirror.MakeList(start, depth);
        } catch (const Error& e) {
            FAIL() << "MakeList threw: " << e.message().toStdString();
        }
    }

    void expectIdleView()
    {
        EXPECT_EQ(view.progressPosition(), 0);
        EXPECT_EQ(view.status(StatusLine::Page), QString());
        EXPECT_EQ(view.status(StatusLine::File), QString());
    }

    SiteServer server;
    QTemporaryDir out;
    RecordingView view;
    SiteMirror mirror{view};
};

// ---------------------------------------------------------------------------------------------
// Site settings

struct SettingsCase {
    const char* text;
    const char* baseSourceUrl;
    const char* protocol;
    const char* siteHostDir;
    const char* siteTopDir;
    const char* siteSourceDir;
    const char* host; // the folder under "000"
};

TEST(SiteSettingsTest, DerivedFromTheStartText)
{
    const SettingsCase cases[] = {
        {"http://example.test/dir/page.html", "http://example.test/dir/page.html", "http",
         "http://example.test/", "/dir/", "http://example.test/dir/", "example.test"},
        // the site root
        {"http://example.test/index.html", "http://example.test/index.html", "http",
         "http://example.test/", "", "http://example.test/", "example.test"},
        // no path at all: the rebuilt URL ends in "/"
        {"http://example.test", "http://example.test/", "http", "http://example.test/", "",
         "http://example.test/", "example.test"},
        // no final "/" and no extension: a page named dir in the root
        {"http://example.test/dir", "http://example.test/dir", "http", "http://example.test/", "",
         "http://example.test/", "example.test"},
        // only the first folder is the top folder
        {"http://example.test/dir/sub/page.html", "http://example.test/dir/sub/page.html", "http",
         "http://example.test/", "/dir/", "http://example.test/dir/sub/", "example.test"},
        // the default port goes
        {"http://example.test:80/x.html", "http://example.test/x.html", "http",
         "http://example.test/", "", "http://example.test/", "example.test"},
        {"https://example.test:443/a/", "https://example.test/a/", "https",
         "https://example.test/", "/a/", "https://example.test/a/", "example.test"},
        // another port stays in the URL, in the host prefix and in the save folder, so two sites
        // on one host never share a copy
        {"http://example.test:8080/dir/x.html", "http://example.test:8080/dir/x.html", "http",
         "http://example.test:8080/", "/dir/", "http://example.test:8080/dir/",
         "example.test+8080"},
        {"http://example.test:9090/dir/x.html", "http://example.test:9090/dir/x.html", "http",
         "http://example.test:9090/", "/dir/", "http://example.test:9090/dir/",
         "example.test+9090"},
        {"HTTPS://example.test:8443/", "HTTPS://example.test:8443/", "HTTPS",
         "HTTPS://example.test:8443/", "", "HTTPS://example.test:8443/", "example.test+8443"},
        // fragment, user name and password are dropped
        {"http://user:secret@example.test/dir/page.html#part", "http://example.test/dir/page.html",
         "http", "http://example.test/", "/dir/", "http://example.test/dir/", "example.test"},
        // a blank is encoded in the URL and decoded in the top folder
        {"http://example.test/a b/page.html", "http://example.test/a%20b/page.html", "http",
         "http://example.test/", "/a b/", "http://example.test/a%20b/", "example.test"},
        // the crawl form of the query
        {"http://example.test/?p=12&lang=en", "http://example.test/?p=12", "http",
         "http://example.test/", "", "http://example.test/", "example.test"},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.text);
        const SiteSettings s = DeriveSiteSettings(QString::fromUtf8(c.text), QStringLiteral("P/"));
        EXPECT_EQ(s.FBaseSourceUrl, QString::fromUtf8(c.baseSourceUrl));
        EXPECT_EQ(s.FProtocol, QString::fromUtf8(c.protocol));
        EXPECT_EQ(s.FSiteHostDir, QString::fromUtf8(c.siteHostDir));
        EXPECT_EQ(s.FSiteTopDir, QString::fromUtf8(c.siteTopDir));
        EXPECT_EQ(s.FSiteSourceDir, QString::fromUtf8(c.siteSourceDir));
        const QString saveDir = QStringLiteral("P/000/") + QString::fromUtf8(c.host) + u'/';
        EXPECT_EQ(s.FBaseSaveDir, saveDir);
        EXPECT_EQ(s.FOtherFilesDir, saveDir + QStringLiteral("OtherFilesFolder/"));
        EXPECT_EQ(s.FDefaultFileName, QStringLiteral("index.html"));
    }
}

// The top folder is decoded byte by byte in the ANSI code page, not as UTF-8.
TEST(SiteSettingsTest, NonAsciiTopFolderIsReadInTheAnsiCodePage)
{
    struct Restore {
        ~Restore() { codepage::SetAnsiCodePageOverride(0); }
    } restore;
    const QString start = QStringLiteral("http://example.test/ページ/index.html");
    const QString encoded =
        QStringLiteral("http://example.test/%E3%83%9A%E3%83%BC%E3%82%B8/index.html");

    codepage::SetAnsiCodePageOverride(1252);
    SiteSettings s = DeriveSiteSettings(start, QStringLiteral("P/"));
    EXPECT_EQ(s.FBaseSourceUrl, encoded);
    EXPECT_EQ(s.FSiteSourceDir, QStringLiteral("http://example.test/%E3%83%9A%E3%83%BC%E3%82%B8/"));
    // E3 83 9A E3 83 BC E3 82 B8 as Windows-1252 text
    EXPECT_EQ(s.FSiteTopDir, QStringLiteral("/\u00E3\u0192\u0161\u00E3\u0192\u00BC\u00E3\u201A\u00B8/"));

    codepage::SetAnsiCodePageOverride(65001);
    s = DeriveSiteSettings(start, QStringLiteral("P/"));
    EXPECT_EQ(s.FSiteTopDir, QStringLiteral("/ページ/"));
}

TEST(SiteSettingsTest, GetSiteTopDir)
{
    EXPECT_EQ(GetSiteTopDir(QStringLiteral("/")), QString());
    EXPECT_EQ(GetSiteTopDir(QStringLiteral("/dir/")), QStringLiteral("/dir/"));
    EXPECT_EQ(GetSiteTopDir(QStringLiteral("/dir/sub/")), QStringLiteral("/dir/"));
    EXPECT_EQ(GetSiteTopDir(QStringLiteral("/a+b/")), QStringLiteral("/a b/"));
}

// Start texts that end the command with an error before anything is fetched.
TEST_F(CrawlTest, BadStartTextThrowsAndLeavesTheListEmpty)
{
    server.addPage("/page.html", HtmlPage(""));
    const QString longPath = QString(260, u'a');
    const struct {
        QString text;
        QString message;
    } cases[] = {
        {QStringLiteral("127.0.0.1/page.html"), QStringLiteral("Protocol field is empty")},
        {QString(), QStringLiteral("Protocol field is empty")},
        {QStringLiteral("http:///page.html"), QStringLiteral("Host field is empty")},
        {url("/") + longPath + QStringLiteral(".html"), QStringLiteral("指定されたパスが長すぎます")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A list left from an earlier run is cleared first.
        mirror.FListLinkPages.append(url("/page.html"));
        view.clear();
        try {
            mirror.MakeList(c.text, 1);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_TRUE(mirror.FListLinkPages.isEmpty());
        EXPECT_EQ(view.pageCount(), QStringLiteral("started"));
        EXPECT_TRUE(view.pageList().isEmpty());
        EXPECT_TRUE(view.failures().empty());
    }
    EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Levels

// Depth 0 reads frames and inline frames only; the frame page is read at once and its own
// inline frame is listed, while anchors and LINK elements are left alone.
TEST_F(CrawlTest, DepthZeroListsStartPageWithItsFramesOnly)
{
    server.addPage("/site/index.html",
                   Frameset({"left.html", "http://elsewhere.invalid/site/x.html"}));
    server.addPage("/site/left.html", HtmlPage("<iframe src=\"inner.html\"></iframe>"
                                           "<iframe src=\"http://elsewhere.invalid/y.html\"></iframe>"
                                           "<a href=\"a.html\">a</a>"
                                           "<link rel=\"next\" href=\"next.html\">"));
    server.addPage("/site/inner.html", HtmlPage("<a href=\"deep.html\">d</a>"));

    makeList(url("/site/index.html"), 0);

    EXPECT_EQ(listed(), urls({"/site/index.html", "/site/left.html", "/site/inner.html"}));
    EXPECT_EQ(server.hits("/site/inner.html"), 0);
    EXPECT_EQ(view.pageCounts(), QStringList({"started", "3"}));
    EXPECT_EQ(view.pageList(), listed());
    EXPECT_TRUE(view.failures().empty());
    expectIdleView();
}

// Every pass walks the page, but it is fetched and read once per command.
TEST_F(CrawlTest, DepthThreeOnOnePageWalksItFourTimesFetchesItOnceAndListsItOnce)
{
    server.addPage("/only.html", HtmlPage("<p>nothing to follow</p>"));

    makeList(url("/only.html"), 3);

    EXPECT_EQ(server.hits("/only.html"), 1);
    EXPECT_EQ(listed(), urls({"/only.html"}));
    EXPECT_EQ(view.pageCounts(), QStringList({"started", "1", "1", "1", "1"}));
    EXPECT_EQ(view.startedUrls(kListPage).size(), 4);
    expectIdleView();
}

// Frames (also frames of frames) are read at once in the same pass; a frame that points back
// at a listed page is not read again. An inline frame waits for the next pass.
TEST_F(CrawlTest, FrameReadAtOnceInlineFrameInTheNextPass)
{
    server.addPage("/site/index.html", Frameset({"f.html"}));
    server.addPage("/site/f.html", Frameset({"index.html", "g.html"}));
    server.addPage("/site/g.html", HtmlPage("<iframe src=\"i.html\"></iframe>"));
    server.addPage("/site/i.html", HtmlPage("<a href=\"j.html\">j</a>"));

    makeList(url("/site/index.html"), 0);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/site/index.html", "/site/f.html",
                                                           "/site/g.html"}));
    EXPECT_EQ(listed(), urls({"/site/index.html", "/site/f.html", "/site/g.html", "/site/i.html"}));

    server.clearLog();
    makeList(url("/site/index.html"), 1);
    // Level 0 as above; level 1 walks the four listed pages again from what the first reading
    // kept (index.html's frame is already listed and so is not read at once this time), and
    // fetches only the page it had not read.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"/site/index.html", "/site/f.html", "/site/g.html",
                                        "/site/i.html"}));
    EXPECT_EQ(listed(), urls({"/site/index.html", "/site/f.html", "/site/g.html", "/site/i.html",
                              "/site/j.html"}));
}

// What the view is told through a run of two passes.
TEST_F(CrawlTest, ReportsEachPassToTheView)
{
    server.addPage("/site/index.html",
                   HtmlPage("<a href=\"b.html\">b</a><a href=\"%E3%83%9A.html\">pe</a>"));

    makeList(url("/site/index.html"), 1);

    const QString start = url("/site/index.html");
    EXPECT_EQ(listed(), (QStringList{start, url("/site/b.html"), url("/site/%E3%83%9A.html")}));
    EXPECT_EQ(view.startedUrls(kListPage), (QStringList{start, start}));
    // A crawl tells of the pages it reads and of nothing else on the status lines.
    EXPECT_EQ(view.statusTexts(StatusLine::Page), (QStringList{start, start}));
    EXPECT_EQ(view.statusTexts(StatusLine::File), QStringList());
    EXPECT_EQ(view.progressRanges(), (std::vector<std::pair<int, int>>{{0, 1}, {0, 1}}));
    // start of the command, then per pass 0 and the walked page, then the end
    EXPECT_EQ(view.progressPositions(), (std::vector<int>{0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(view.pageCounts(), (QStringList{"started", "1", "3"}));
    // The display is cleared first, then shows each pass's list decoded.
    const std::vector<QStringList> shown = view.pageLists();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(shown[0].isEmpty());
    EXPECT_EQ(shown[1], QStringList{start});
    EXPECT_EQ(shown[2], (QStringList{start, url("/site/b.html"), url("/site/ペ.html")}));
    EXPECT_GT(view.processMessagesCount(), 0);
    expectIdleView();
}

// A page that fails after the first pass is passed over.
TEST_F(CrawlTest, FailingPageAfterTheFirstPassIsIgnored)
{
    server.addPage("/site/index.html", HtmlPage("<a href=\"missing.html\">m</a><a href=\"b.html\">b</a>"));
    server.addPage("/site/b.html", HtmlPage("<a href=\"c.html\">c</a>"));

    makeList(url("/site/index.html"), 2);

    EXPECT_EQ(server.hits("/site/missing.html"), 1);
    EXPECT_EQ(listed(), urls({"/site/index.html", "/site/missing.html", "/site/b.html",
                              "/site/c.html"}));
    EXPECT_TRUE(view.failures().empty());
    EXPECT_EQ(view.pageCount(), QStringLiteral("4"));
}

// ---------------------------------------------------------------------------------------------
// Which links become pages (depth 1: the start page's anchors and LINK elements are read in
// the second pass, and what they add is not fetched).

struct LinkCase {
    const char* name;
    std::string body;                   // body of /site/index.html
    std::vector<std::string> expected;  // listed after the start page
};

TEST_F(CrawlTest, WhichLinksAreListed)
{
    const LinkCase cases[] = {
        {"javascript in any letter case, anywhere",
         "<a href=\"javascript:void(0)\">1</a><a href=\"JavaScript:go()\">2</a>"
         "<a href=\"JAVASCRIPT:x\">3</a><a href=\"sub/?go=jaVaScript:1\">4</a>"
         "<a href=\"ok.html\">5</a>",
         {"/site/ok.html"}},
        {"fragments",
         "<a href=\"#top\">1</a><a href=\"#\">2</a><a href=\"\">3</a>"
         "<a href=\"page.html#sec\">4</a><a href=\"page.html#other\">5</a>"
         // the crawl form keeps the fragment of a dropped query ("?#sec"); the link is cut
         "<a href=\"?x=5#sec\">6</a>",
         {"/site/page.html", "/site/?"}},
        {"outside the start folder",
         "<a href=\"../other.html\">1</a><a href=\"/other.html\">2</a>"
         "<a href=\"http://elsewhere.invalid/site/x.html\">3</a><a href=\"in.html\">4</a>",
         {"/site/in.html"}},
        {"letter case only",
         "<a href=\"Page.html\">1</a><a href=\"PAGE.HTML\">2</a><a href=\"INDEX.html\">3</a>"
         "<a href=\"page.Html\">4</a>",
         {"/site/Page.html"}},
        {"page extensions",
         "<a href=\"pic.jpg\">1</a><a href=\"doc.pdf\">2</a><a href=\"a.HTM\">3</a>"
         "<a href=\"b.php\">4</a><a href=\"c.asp\">5</a><a href=\"d.ASPX\">6</a>"
         "<a href=\"sub/\">7</a><a href=\"noext\">8</a><a href=\"/site/root.html\">9</a>",
         {"/site/a.HTM", "/site/b.php", "/site/c.asp", "/site/d.ASPX", "/site/sub/",
          "/site/noext", "/site/root.html"}},
        {"LINK elements",
         "<link rel=\"stylesheet\" href=\"style.css\"><link rel=\"next\" href=\"chapter2\">"
         "<link rel=\"alternate\" href=\"../feed\">",
         {"/site/chapter2"}},
        {"queries in the crawl form",
         "<a href=\"list.php?x=1\">1</a><a href=\"list.php?x=2\">2</a>"
         "<a href=\"./?p=5&amp;lang=en\">3</a>",
         {"/site/list.php", "/site/?p=5"}},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.addPage("/site/index.html", HtmlPage(c.body));
        makeList(url("/site/index.html"), 1);
        std::vector<std::string> all{"/site/index.html"};
        all.insert(all.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(listed(), urls(all));
        EXPECT_TRUE(view.failures().empty());
    }
}

// The frame test asks only for the host prefix, so a frame may lie above the start folder.
TEST_F(CrawlTest, FrameAboveTheStartFolderIsListedAndRead)
{
    server.addPage("/site/index.html",
                   Frameset({"../other.html", "http://elsewhere.invalid/x.html"}));
    server.addPage("/other.html", HtmlPage("<iframe src=\"/site/framed.html\"></iframe>"));

    makeList(url("/site/index.html"), 0);

    EXPECT_EQ(listed(), urls({"/site/index.html", "/other.html", "/site/framed.html"}));
    EXPECT_EQ(server.hits("/other.html"), 1);
}

// A frame is listed for being on the site's server, not for holding its address: a frame on
// another server (another port of the same address) whose path holds the site's address is
// left alone.
TEST_F(CrawlTest, FrameOnAnotherServerNamingTheSiteIsNotListed)
{
    SiteServer other;
    const std::string naming = other.url("/go/").toStdString() + url("/x.html").toStdString();
    server.addPage("/site/index.html", Frameset({naming, "inside.html"}));
    server.addPage("/site/inside.html", HtmlPage("<p>in</p>"));

    makeList(url("/site/index.html"), 0);

    EXPECT_EQ(listed(), urls({"/site/index.html", "/site/inside.html"}));
}

// ---------------------------------------------------------------------------------------------
// Failures and cancel

TEST_F(CrawlTest, StartPageThatCannotBeReadIsReportedAndEndsTheRun)
{
    struct FailCase {
        const char* name;
        Route route;
        int code;
        const char* detail; // how the cause begins
    };
    const FailCase cases[] = {
        {"not found", Route{"/start.html", 404, "text/html", HtmlPage("gone")}, -2, "HTTP 404"},
        {"server error", Route{"/start.html", 500, "text/html", HtmlPage("oops")}, -2, "HTTP 500"},
        {"not html", Route{"/start.html", 200, "text/plain", "just text"}, -2,
         "refused: Content-Type text/plain"},
        {"no content type", Route{"/start.html", 200, "", HtmlPage("")}, -2,
         "refused: no Content-Type"},
        // the walk fails: an inline frame whose address holds a control character (a double
        // quote does not: the link is asked for with it escaped)
        {"walk fails", Route{"/start.html", 200, "text/html", HtmlPage("<iframe src='x&#1;y.html'></iframe>")},
         -1, "the page's links could not be read"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.add(c.route);
        view.clear();
        makeList(url("/start.html"), 2);
        ASSERT_EQ(view.failures().size(), 1u);
        const test::ShownFailure shown = view.failures()[0];
        EXPECT_EQ(static_cast<int>(shown.status), c.code);
        // The cause says why the start page could not be read.
        EXPECT_TRUE(shown.cause.startsWith(QString::fromUtf8(c.detail)))
            << shown.cause.toStdString();
        EXPECT_TRUE(mirror.FListLinkPages.isEmpty());
        EXPECT_TRUE(mirror.FIsCancel);
        EXPECT_TRUE(view.pageList().isEmpty());
        EXPECT_EQ(view.pageCount(), QStringLiteral("dropped"));
        // only the start page was tried, in the first pass only
        EXPECT_EQ(view.startedUrls(kListPage).size(), 1);
        expectIdleView();
    }
}

TEST_F(CrawlTest, CancelDuringTheSecondPassEmptiesTheList)
{
    server.addPage("/site/index.html", HtmlPage("<a href=\"a.html\">a</a><a href=\"b.html\">b</a>"));
    server.addPage("/site/a.html", HtmlPage("<a href=\"c.html\">c</a>"));
    server.addPage("/site/b.html", HtmlPage(""));
    // Press cancel at the first message processing of the second pass.
    view.onProcessMessages = [this](int) {
        if (view.progressRanges().size() == 2)
            mirror.FIsCancel.cancel();
    };

    makeList(url("/site/index.html"), 2);

    EXPECT_TRUE(mirror.FListLinkPages.isEmpty());
    EXPECT_TRUE(view.pageList().isEmpty());
    EXPECT_EQ(view.pageCount(), QStringLiteral("dropped"));
    EXPECT_EQ(server.hits("/site/index.html"), 1);
    EXPECT_EQ(server.hits("/site/a.html"), 0);
    EXPECT_EQ(view.progressRanges().size(), 2u);
    EXPECT_TRUE(view.failures().empty());
    expectIdleView();

    // The next run starts afresh.
    view.onProcessMessages = nullptr;
    makeList(url("/site/index.html"), 1);
    EXPECT_FALSE(mirror.FIsCancel);
    EXPECT_EQ(listed(), urls({"/site/index.html", "/site/a.html", "/site/b.html"}));
}

// Cancel while a frame page is walked stops that walk and the walk of the page holding it.
TEST_F(CrawlTest, CancelInsideAFramePageStopsTheHoldingPage)
{
    server.addPage("/site/index.html", Frameset({"f1.html", "f2.html"}));
    server.addPage("/site/f1.html", HtmlPage("<iframe src=\"x.html\"></iframe><iframe src=\"y.html\"></iframe>"));
    server.addPage("/site/f2.html", HtmlPage(""));
    view.onProcessMessages = [this](int) {
        if (server.hits("/site/f1.html") == 1)
            mirror.FIsCancel.cancel();
    };

    makeList(url("/site/index.html"), 1);

    EXPECT_EQ(server.hits("/site/f1.html"), 1);
    EXPECT_EQ(server.hits("/site/f2.html"), 0);
    EXPECT_TRUE(mirror.FListLinkPages.isEmpty());
    EXPECT_EQ(view.pageCount(), QStringLiteral("dropped"));
    // Cancel is not a failure of the start page.
    EXPECT_TRUE(view.failures().empty());
}

// The collector on its own: what it returns and what it appends.
TEST_F(CrawlTest, CollectPageLinksResults)
{
    server.addPage("/site/plain.html", HtmlPage("<p>no links</p>"));
    server.addPage("/site/frames.html", Frameset({"plain.html"}));
    const SiteSettings s = DeriveSiteSettings(url("/site/plain.html"), mirror.options.saveParent);
    const SiteMirror::LinkScope scope{s.FProtocol, s.FSiteHostDir, s.FSiteSourceDir};

    StringList list;
    net::Session session;
    EXPECT_EQ(mirror.CollectPageLinks(session, scope, url("/site/missing.html"), list, 1),
              PageStatus::NotLoaded);
    EXPECT_TRUE(list.isEmpty()); // not even the page itself

    // The page's own URL (without fragment) is listed first.
    EXPECT_EQ(mirror.CollectPageLinks(session, scope, url("/site/frames.html#x"), list, 1),
              PageStatus::Done);
    EXPECT_EQ(list.items(), urls({"/site/frames.html", "/site/plain.html"}));
    EXPECT_EQ(server.hits("/site/plain.html"), 1);
}

} // namespace
