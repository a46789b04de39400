// The headless browser client against the real chromium and a loopback site: every request a
// page makes is reported with its type and status, lazy content after scrolling, bodies handed
// over, the snapshot without scripts, a killed renderer reported with the tab reused, and no
// process left once the client has gone.
#include "browser/Browser.h"
#include "support/Process.h"
#include "support/SiteServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <map>

using sm::browser::Browser;
using sm::browser::LaunchOptions;
using sm::browser::Request;
using sm::browser::Sandbox;
using sm::browser::Visit;
using sm::browser::VisitOptions;
using sm::test::HtmlPage;
using sm::test::SiteServer;

namespace {

// Root can run chromium only without its sandbox; the tests say so, as a user must.
LaunchOptions TestLaunch(int tabs = 2)
{
    LaunchOptions options;
    options.executable = sm::browser::FindChromium().value_or(QString());
    options.sandbox = geteuid() == 0 ? Sandbox::Off : Sandbox::On;
    options.tabs = tabs;
    return options;
}

// Queues the pages together and blocks until they are done. Each callback writes to the slot of
// its own index, so the results follow the order of urls whatever order the visits end in.
std::vector<Visit> VisitAll(Browser& browser, const QStringList& urls, const VisitOptions& options)
{
    // Sized up front: the callbacks hold a reference to this local vector, so it must not be
    // resized, and the wait below has to come before the return.
    std::vector<Visit> visits(size_t(urls.size()));
    for (int i = 0; i < urls.size(); ++i)
        browser.queue(urls.at(i), options, [&visits, i](Visit&& v) { visits[size_t(i)] = std::move(v); });
    browser.waitUntilDone(nullptr);
    return visits;
}

// Matches by the end of the url, so the same call works for http and file pages; a url with a
// query after the name would not match. The pointer leads into visit.requests, so the visit must
// outlive it.
const Request* Find(const Visit& visit, const QString& suffix)
{
    for (const Request& r : visit.requests)
        if (r.url.endsWith(suffix))
            return &r;
    return nullptr;
}

// A process that still runs: one that ended and waits to be reaped (by PID 1, once its
// parent went) runs nothing and holds no memory.
bool ProcessRuns(int pid)
{
    // A process that has been reaped has no stat file, so the failed open counts as not running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself hold spaces or a ')', so the last one is searched for. In
    // "42 (chrome) Z 1" it is at index 10, and the state letter is at 12, hence close + 2. With no
    // ')' the result is -1 and the answer is false.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// A valid PNG of one pixel, ending in tag so that each image differs.
std::string Png(const std::string& tag)
{
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")
        .toStdString() + tag;
}

// The tall div pushes the lazy image far below the first view, so it is wanted only after
// scrolling. The other files are asked for by the script itself, and #out stays empty until the
// JSON has arrived.
const char kScriptPage[] = R"(<div id="out"></div><div style="height:5000px"></div>
<img loading="lazy" src="lazy.png">
<script>
const img = document.createElement('img'); img.src = 'inserted.png'; document.body.appendChild(img);
document.body.style.backgroundImage = 'url(back.png)';
fetch('data.json').then(r => r.json()).then(j => {
  document.getElementById('out').textContent = j.text; });
</script>)";

class BrowserClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test launches with the
        // empty executable path that TestLaunch falls back to.
        if (!sm::browser::FindChromium())
            GTEST_SKIP() << "no chromium on this machine";
        server.addPage("/p/index.html", HtmlPage(kScriptPage));
        // The path doubles as the image's tag, so a body handed over for the wrong url would fail
        // the comparison.
        for (const char* name : {"/p/lazy.png", "/p/inserted.png", "/p/back.png"})
            server.addPage(name, Png(name), "image/png");
        server.addPage("/p/data.json", R"({"text":"built by script"})", "application/json");
        server.addPage("/p/plain.html", HtmlPage("<p>plain</p>"));
    }
    // A new fixture is built for each test, so hit counts start afresh and pages added by one test
    // do not reach another.
    SiteServer server;
};

} // namespace

TEST_F(BrowserClientTest, ReportsEveryRequestWithTypeAndStatusAndHandsOverBodies)
{
    Browser browser(TestLaunch());
    ASSERT_EQ(browser.start(), std::nullopt);
    VisitOptions options;
    // Asked per request: the document's body is declined and the others are wanted, so both
    // outcomes can be checked in one visit.
    options.wantBody = [](const Request& r) { return r.type != QLatin1String("Document"); };
    const std::vector<Visit> visits = VisitAll(browser, {server.url("/p/index.html")}, options);
    ASSERT_EQ(visits.size(), 1u);
    const Visit& visit = visits[0];
    EXPECT_TRUE(visit.loaded) << visit.failure.toStdString();
    // An empty body here means that none was asked for, and the loop then expects the optional to
    // be unset rather than empty.
    struct Case { const char* suffix; const char* type; std::string body; };
    const Case cases[] = {
        {"/p/index.html", "Document", ""},
        {"/p/inserted.png", "Image", Png("/p/inserted.png")},
        {"/p/back.png", "Image", Png("/p/back.png")},
        {"/p/lazy.png", "Image", Png("/p/lazy.png")},
        {"/p/data.json", "Fetch", R"({"text":"built by script"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        const Request* r = Find(visit, QString::fromLatin1(c.suffix));
        // Must be an ASSERT: it ends the test before the lines below read through a null pointer.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, QLatin1String(c.type));
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(r->failure.isEmpty()) << r->failure.toStdString();
        if (!c.body.empty()) {
            ASSERT_TRUE(r->body.has_value());
            EXPECT_EQ(r->body->toStdString(), c.body);
        } else {
            EXPECT_FALSE(r->body.has_value());
        }
    }
}

TEST_F(BrowserClientTest, LazyImageComesOnlyWithScrolling)
{
    Browser browser(TestLaunch(1));
    ASSERT_EQ(browser.start(), std::nullopt);
    VisitOptions still;
    still.scroll = false;
    const Visit unscrolled = VisitAll(browser, {server.url("/p/index.html")}, still)[0];
    ASSERT_TRUE(unscrolled.loaded);
    // Shows that the page's script ran and its requests were recorded, so the lazy image's absence
    // below comes from not scrolling.
    EXPECT_NE(Find(unscrolled, "/p/inserted.png"), nullptr);
    EXPECT_EQ(Find(unscrolled, "/p/lazy.png"), nullptr);
}

TEST_F(BrowserClientTest, SnapshotHoldsScriptBuiltTextWithoutScripts)
{
    Browser browser(TestLaunch(1));
    ASSERT_EQ(browser.start(), std::nullopt);
    VisitOptions options;
    options.snapshot = true;
    const Visit visit = VisitAll(browser, {server.url("/p/index.html")}, options)[0];
    ASSERT_TRUE(visit.dom.has_value());
    EXPECT_TRUE(visit.dom->startsWith("<!DOCTYPE html>")) << visit.dom->left(80).toStdString();
    // The text exists only in data.json, not in the markup, so finding it means the snapshot was
    // taken after the fetch had been answered and its text put in place.
    EXPECT_TRUE(visit.dom->contains("<div id=\"out\">built by script</div>"))
        << visit.dom->toStdString();
    EXPECT_FALSE(visit.dom->contains("<script", Qt::CaseInsensitive));
    EXPECT_TRUE(visit.dom->contains("<meta charset=\"utf-8\">"));
}

TEST_F(BrowserClientTest, KilledRendererIsReportedAndTheTabGoesOn)
{
    server.addPage("/p/hang.html", HtmlPage("<p>hang</p><script>setInterval(() => fetch('data.json'), 50)</script>"));
    Browser browser(TestLaunch(1));
    ASSERT_EQ(browser.start(), std::nullopt);
    VisitOptions options;
    options.quietBoundMs = 20000; // the page never goes quiet: only the crash ends it
    // Stays unset until the callback runs, which tells a visit that was not reported from one
    // reported with default values.
    std::optional<Visit> crashed;
    browser.queue(server.url("/p/hang.html"), options, [&](Visit&& v) { crashed = std::move(v); });
    // Once the page is busy, every renderer of the group goes.
    ASSERT_TRUE(sm::test::WaitUntil([&] { return server.hits("/p/data.json") > 2; }));
    int killed = 0;
    // The ids cover the browser's other processes too, so the command line picks out the
    // renderers. A process that has already ended fails to open and is passed over.
    for (const int id : browser.processIds()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(id));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--type=renderer")) {
            ::kill(id, SIGKILL);
            ++killed;
        }
    }
    // Without a kill the page would simply run into its time bound, and the checks below would not
    // be about a crash.
    ASSERT_GT(killed, 0);
    browser.waitUntilDone(nullptr);
    ASSERT_TRUE(crashed.has_value());
    EXPECT_TRUE(crashed->crashed);
    EXPECT_EQ(crashed->failure, "the page's renderer crashed");
    // The browser was launched with a single tab, so this visit has to run after the crash in the
    // same browser without a new start().
    const Visit next = VisitAll(browser, {server.url("/p/plain.html")}, VisitOptions())[0];
    EXPECT_TRUE(next.loaded) << next.failure.toStdString();
    EXPECT_FALSE(next.crashed);
}

TEST_F(BrowserClientTest, EndingLeavesNoProcessAndNoProfile)
{
    std::vector<int> ids;
    QString profile;
    {
        Browser browser(TestLaunch(2));
        ASSERT_EQ(browser.start(), std::nullopt);
        VisitAll(browser, {server.url("/p/plain.html")}, VisitOptions());
        ids = browser.processIds();
        ASSERT_GT(ids.size(), 1u); // the browser and its helpers
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(browser.pid()));
        ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
        // Arguments in cmdline are separated by NUL bytes. "--user-data-dir=" is 16 characters
        // long, so mid(16) leaves just the path.
        for (const QByteArray& arg : cmdline.readAll().split('\0'))
            if (arg.startsWith("--user-data-dir="))
                profile = QString::fromLocal8Bit(arg.mid(16));
        // An empty path would make QDir mean the current directory, which exists, and the check
        // after the block would then test the wrong folder.
        ASSERT_FALSE(profile.isEmpty());
        EXPECT_TRUE(QDir(profile).exists());
    }
    EXPECT_FALSE(QDir(profile).exists());
    for (const int id : ids)
        EXPECT_FALSE(ProcessRuns(id)) << id;
}

TEST_F(BrowserClientTest, BlockedWebAndFileRulesAreNamed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile page(dir.filePath("page.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    // Three requests with three outcomes: a file that is not there, an image on the web, and a
    // fetch() of a neighbouring file.
    page.write(("<!DOCTYPE html><img src=\"missing.png\"><img src=\"" + server.base()
                + "/p/back.png\"><script>fetch('data.json')</script>").c_str());
    page.close();
    // This file does exist, so the refused fetch() is due to the browser's rules for file pages
    // and not to a missing target.
    QFile data(dir.filePath("data.json"));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write("{}");
    data.close();
    Browser browser(TestLaunch(1));
    ASSERT_EQ(browser.start(), std::nullopt);
    browser.blockTheWeb();
    const Visit visit =
        VisitAll(browser, {QUrl::fromLocalFile(page.fileName()).toString()}, VisitOptions())[0];
    ASSERT_TRUE(visit.loaded) << visit.failure.toStdString();
    const Request* missing = Find(visit, "/missing.png");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->failure, "net::ERR_FILE_NOT_FOUND");
    const Request* web = Find(visit, "/p/back.png");
    ASSERT_NE(web, nullptr);
    EXPECT_TRUE(web->blocked);
    // The fixture serves this path, so a request that got through would be counted; zero hits show
    // it was stopped before reaching the server.
    EXPECT_EQ(server.hits("/p/back.png"), 0);
    const Request* fetched = Find(visit, "/data.json");
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(fetched->corsReason, "CorsDisabledScheme");
}

TEST_F(BrowserClientTest, KilledBrowserIsStartedAgainForThePagesThatWait)
{
    sm::test::Route slow;
    slow.path = "/p/slow.html";
    slow.body = HtmlPage("<p>slow</p>");
    // Holds the answer back long enough for the kill to land while the page is still loading.
    slow.delayMs = 3000;
    server.add(slow);
    // With one tab the slow page occupies it, and the other two are still waiting when the browser
    // dies.
    Browser browser(TestLaunch(1));
    ASSERT_EQ(browser.start(), std::nullopt);
    const int first = browser.pid();
    std::vector<Visit> visits(3);
    const QStringList urls = {server.url("/p/slow.html"), server.url("/p/plain.html"),
                              server.url("/p/index.html")};
    for (int i = 0; i < urls.size(); ++i)
        browser.queue(urls.at(i), VisitOptions(),
                      [&visits, i](Visit&& v) { visits[size_t(i)] = std::move(v); });
    ASSERT_TRUE(sm::test::WaitUntil([&] { return server.hits("/p/slow.html") > 0; }));
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    browser.waitUntilDone(nullptr);
    // The page under way is reported as failed and not tried again; only those behind it, from
    // index 1, are carried over to the new process.
    EXPECT_FALSE(visits[0].loaded);
    EXPECT_EQ(visits[0].failure, "the browser ended");
    for (size_t i = 1; i < visits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(visits[i].loaded) << visits[i].failure.toStdString();
    }
    EXPECT_TRUE(browser.running());
    // A different pid shows that a new process serves the later pages, while the Browser object
    // and its queue stayed the same.
    EXPECT_NE(browser.pid(), first);
    EXPECT_FALSE(ProcessRuns(first));
}
