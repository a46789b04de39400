// The browser pass of the download, with the real chromium: what a page's scripts ask for (an
// inserted image, a background set by script, fetch()ed JSON, an image below the fold that a
// script loads only once it is scrolled into view)
// comes into the copy where the page's relative reference finds it from disk, its body handed
// over by the browser; the copy without the pass is as before; the snapshot form saves the text
// a script built, without scripts; a killed renderer is reported and the run goes on.
#include "browser/Browser.h"
#include "site/CopyCheck.h"
#include "site/SiteMirror.h"
#include "site/View.h"
#include "support/FolderTest.h"
#include "support/Process.h"

#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <functional>

using namespace sm;
using sm::test::FileBytes;
using sm::test::HtmlPage;
using sm::test::SiteServer;

namespace {

const QStringList kExtensions = {".gif", ".jpg", ".png", ".bmp", ".ico", ".css", ".js", ".txt"};

std::string Png(const std::string& tag)
{
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHw"
                                  "AFBQIAX8jx0gAAAABJRU5ErkJggg==")
               .toStdString()
        + tag;
}

browser::LaunchOptions TestLaunch()
{
    browser::LaunchOptions options;
    options.executable = browser::FindChromium().value_or(QString());
    options.sandbox = geteuid() == 0 ? browser::Sandbox::Off : browser::Sandbox::On;
    options.tabs = 4;
    return options;
}

class PumpView : public NullView {
public:
    std::function<void()> onMessages;
    void processMessages() override
    {
        NullView::processMessages();
        if (onMessages)
            onMessages();
    }
};

// A file the pages' scripts ask for, the page that asks, and where it lands in the copy.
struct ScriptFile {
    const char* page;
    const char* file; // server path, and its path in the copy below the save root
    std::string body;
    const char* type;
};

const ScriptFile kScriptFiles[] = {
    {"/s/inserted.html", "/s/img/inserted.png", Png("inserted"), "image/png"},
    {"/s/background.html", "/s/img/back.png", Png("back"), "image/png"},
    {"/s/fetch.html", "/s/data/items.json", R"({"text":"fetched text"})", "application/json"},
    {"/s/lazy.html", "/s/img/lazy.png", Png("lazy"), "image/png"},
};

class BrowserPassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        if (!browser::FindChromium())
            GTEST_SKIP() << "no chromium on this machine";
        server.addPage("/s/index.html",
                       HtmlPage("<a href=\"inserted.html\">1</a> <a href=\"background.html\">2</a>"
                                " <a href=\"fetch.html\">3</a> <a href=\"lazy.html\">4</a>"
                                " <a href=\"built.html\">5</a>"));
        server.addPage("/s/inserted.html",
                       HtmlPage("<script>const i = document.createElement('img');"
                                " i.src = 'img/inserted.png'; document.body.append(i);</script>"));
        server.addPage("/s/background.html",
                       HtmlPage("<p>back</p><script>document.body.style.backgroundImage ="
                                " 'url(img/back.png)';</script>"));
        server.addPage("/s/fetch.html",
                       HtmlPage("<p id=\"out\"></p><script>fetch('data/items.json?v=2')"
                                ".then(r => r.json()).then(j => {"
                                " document.getElementById('out').textContent = j.text; });"
                                "</script>"));
        server.addPage("/s/lazy.html",
                       HtmlPage("<div style=\"height:6000px\">tall</div>"
                                "<img id=\"lazy\"><script>"
                                "new IntersectionObserver((es, o) => es.forEach(e => {"
                                " if (e.isIntersecting) { e.target.src = 'img/lazy.png';"
                                " o.disconnect(); } })).observe(document.getElementById('lazy'));"
                                "</script>"));
        server.addPage("/s/built.html",
                       HtmlPage("<div id=\"t\"></div><script>document.getElementById('t')"
                                ".innerHTML = '<p class=\"made\">built by script</p>';</script>"));
        for (const ScriptFile& f : kScriptFiles)
            server.addPage(f.file, f.body, f.type);
        mirror.options.saveParent = out.path() + "/";
    }

    QString root() const { return server.copyRoot(out.path()); }

    // Lists the site from its start page and downloads it, with the browser when one is given.
    void Copy(browser::Browser* browser, PageForm form = PageForm::AsServed)
    {
        mirror.options.browser = browser;
        mirror.options.pageForm = form;
        mirror.MakeList(server.url("/s/index.html"), 1);
        ASSERT_EQ(mirror.FListLinkPages.count(), 6);
        ASSERT_TRUE(mirror.Download(kExtensions));
    }

    SiteServer server;
    QTemporaryDir out;
    PumpView view;
    SiteMirror mirror{view};
};

} // namespace

TEST_F(BrowserPassTest, ScriptRequestsLandWhereThePageFindsThemFromDisk)
{
    browser::Browser browser(TestLaunch());
    ASSERT_EQ(browser.start(), std::nullopt);
    Copy(&browser);
    for (const ScriptFile& f : kScriptFiles) {
        SCOPED_TRACE(f.file);
        EXPECT_EQ(FileBytes(root() + QString::fromLatin1(f.file + 1)),
                  QByteArray::fromStdString(f.body));
        // The browser handed the body over: the server was asked once, by the browser.
        EXPECT_EQ(server.hits(f.file), 1);
    }
    EXPECT_EQ(mirror.record().browser.pages, 6);
    EXPECT_EQ(mirror.record().browser.taken, 4);
    EXPECT_EQ(mirror.record().browser.handedOver, 4);
    EXPECT_EQ(mirror.record().browser.fetched, 0);
    EXPECT_TRUE(mirror.record().failures.isEmpty());

    // From disk every page shows whole, but for what the browser's own file:// rules refuse:
    // fetch() from a file page, named as such.
    browser::Browser checker(TestLaunch());
    ASSERT_EQ(checker.start(), std::nullopt);
    const std::optional<CopyCheck> check = CheckCopy(checker, root(), nullptr);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->pages, 6);
    QStringList lines;
    for (const CopyProblem& problem : check->problems)
        lines << ProblemLine(problem);
    ASSERT_EQ(check->problems.size(), 1u) << lines.join('\n').toStdString();
    EXPECT_EQ(check->problems[0].page, "s/fetch.html");
    EXPECT_EQ(check->problems[0].kind, CopyProblemKind::FileRules);
    EXPECT_EQ(check->problems[0].target, "s/data/items.json");
    EXPECT_EQ(check->problems[0].detail, "CorsDisabledScheme");
}

TEST_F(BrowserPassTest, WithoutTheBrowserTheScriptFilesStayOut)
{
    Copy(nullptr);
    for (const ScriptFile& f : kScriptFiles) {
        SCOPED_TRACE(f.file);
        EXPECT_FALSE(QFile::exists(root() + QString::fromLatin1(f.file + 1)));
        EXPECT_EQ(server.hits(f.file), 0);
    }
    EXPECT_TRUE(QFile::exists(root() + "s/built.html"));
    EXPECT_EQ(mirror.record().browser.pages, 0);
}

TEST_F(BrowserPassTest, CheckListStillDecides)
{
    // .png unticked: the images the scripts ask for stay on the web like those of the markup.
    browser::Browser browser(TestLaunch());
    ASSERT_EQ(browser.start(), std::nullopt);
    mirror.options.browser = &browser;
    mirror.MakeList(server.url("/s/index.html"), 1);
    ASSERT_TRUE(mirror.Download({".gif", ".css"}));
    EXPECT_FALSE(QFile::exists(root() + "s/img/inserted.png"));
    EXPECT_FALSE(QFile::exists(root() + "s/img/lazy.png"));
    // JSON has no item on the check list: what the page needed of it comes, as a requisite.
    EXPECT_TRUE(QFile::exists(root() + "s/data/items.json"));
}

TEST_F(BrowserPassTest, SnapshotSavesTheScriptBuiltTextWithoutScripts)
{
    browser::Browser browser(TestLaunch());
    ASSERT_EQ(browser.start(), std::nullopt);
    Copy(&browser, PageForm::Snapshot);
    const std::optional<QByteArray> saved = FileBytes(root() + "s/built.html");
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->contains("<p class=\"made\">built by script</p>")) << saved->toStdString();
    EXPECT_FALSE(saved->contains("<script"));
    // Its links are rewritten as for any page.
    const std::optional<QByteArray> index = FileBytes(root() + "s/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_TRUE(index->contains("href=\"built.html\"")) << index->toStdString();
    EXPECT_FALSE(index->contains("http://127.0.0.1"));

    // Without the snapshot the page is saved as served: its script, and no text yet.
    QTemporaryDir other;
    SiteMirror plain{view};
    plain.options.saveParent = other.path() + "/";
    plain.options.browser = &browser;
    plain.MakeList(server.url("/s/built.html"), 0);
    ASSERT_TRUE(plain.Download(kExtensions));
    const std::optional<QByteArray> served = FileBytes(server.copyRoot(other.path()) + "s/built.html");
    ASSERT_TRUE(served.has_value());
    EXPECT_TRUE(served->contains("<script"));
    EXPECT_FALSE(served->contains("<div id=\"t\"><p"));
}

TEST_F(BrowserPassTest, KilledRendererIsReportedAndTheRunGoesOn)
{
    server.addPage("/s/poll.json", "{}", "application/json");
    server.addPage("/s/busy.html",
                   HtmlPage("<p>busy</p><script>setInterval(() => fetch('poll.json'), 40)</script>"
                            "<a href=\"inserted.html\">next</a>"));
    browser::Browser browser(TestLaunch());
    ASSERT_EQ(browser.start(), std::nullopt);
    int killed = 0;
    view.onMessages = [&] {
        if (killed > 0 || server.hits("/s/poll.json") < 3)
            return;
        for (const int id : browser.processIds()) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(id));
            if (cmdline.open(QIODevice::ReadOnly)
                && cmdline.readAll().contains("--type=renderer")) {
                ::kill(id, SIGKILL);
                ++killed;
            }
        }
    };
    mirror.options.browser = &browser;
    mirror.MakeList(server.url("/s/busy.html"), 1);
    ASSERT_EQ(mirror.FListLinkPages.count(), 2);
    ASSERT_TRUE(mirror.Download(kExtensions));
    ASSERT_GT(killed, 0);
    bool reported = false;
    for (const RunRecord::Failure& f : mirror.record().failures)
        reported = reported
            || (f.url == server.url("/s/busy.html")
                && f.cause == "in the browser: the page's renderer crashed");
    EXPECT_TRUE(reported);
    EXPECT_TRUE(QFile::exists(root() + "s/busy.html"));
    EXPECT_TRUE(QFile::exists(root() + "s/inserted.html"));
}

TEST_F(BrowserPassTest, BasedPageFindsItsFilesFromDiskWithoutItsBase)
{
    // The page's scripts resolve against its <base>; the saved page has none, so what they
    // name relative to it goes where that name leads from the page's own folder.
    server.addPage("/s/deep/based.html",
                   "<!DOCTYPE html><html><head><base href=\"/s/\"></head><body>"
                   "<script>const i = document.createElement('img'); i.src = 'img/based.png';"
                   " document.body.append(i);</script></body></html>");
    server.addPage("/s/img/based.png", Png("based"), "image/png");
    browser::Browser browser(TestLaunch());
    ASSERT_EQ(browser.start(), std::nullopt);
    mirror.options.browser = &browser;
    mirror.MakeList(server.url("/s/deep/based.html"), 0);
    ASSERT_TRUE(mirror.Download(kExtensions));
    EXPECT_EQ(FileBytes(root() + "s/deep/img/based.png"), QByteArray::fromStdString(Png("based")));
    EXPECT_FALSE(QFile::exists(root() + "s/img/based.png"));
    const std::optional<CopyCheck> check = CheckCopy(browser, root(), nullptr);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->pages, 1);
    EXPECT_TRUE(check->problems.empty())
        << (check->problems.empty() ? "" : ProblemLine(check->problems[0]).toStdString());
}

TEST_F(BrowserPassTest, OtherHostsAndTheQuotaRuleAsForTheMarkup)
{
    SiteServer cdn;
    const std::string picture = Png("cdn") + std::string(4000, 'x');
    cdn.addPage("/c/pic.png", picture, "image/png");
    server.addPage("/s/cdn.html",
                   HtmlPage("<script>const i = document.createElement('img'); i.src = '"
                            + cdn.base() + "/c/pic.png'; document.body.append(i);</script>"));
    const QString spanned = "OtherFilesFolder/" + cdn.copyFolderName() + "/c/pic.png";
    struct Case {
        const char* name;
        HostSpan hosts;
        qint64 quota;
        bool taken;
        const char* cause; // of the failure recorded for the picture, or null
    };
    const Case cases[] = {
        {"start host only", HostSpan::StartHostOnly, 0, false, nullptr},
        {"any host", HostSpan::AnyHost, 0, true, nullptr},
        {"any host past the quota", HostSpan::AnyHost, 2000, false, "quota exceeded"},
    };
    browser::Browser browser(TestLaunch());
    ASSERT_EQ(browser.start(), std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir copyDir;
        SiteMirror run{view};
        run.options.saveParent = copyDir.path() + "/";
        run.options.browser = &browser;
        run.options.hosts = c.hosts;
        run.options.fetchSettings.quotaBytes = c.quota;
        run.MakeList(server.url("/s/cdn.html"), 0);
        ASSERT_TRUE(run.Download(kExtensions));
        const QString copyRoot = server.copyRoot(copyDir.path());
        EXPECT_TRUE(QFile::exists(copyRoot + "s/cdn.html"));
        if (c.taken)
            EXPECT_EQ(FileBytes(copyRoot + spanned), QByteArray::fromStdString(picture));
        else
            EXPECT_FALSE(QFile::exists(copyRoot + spanned));
        QString cause;
        for (const RunRecord::Failure& f : run.record().failures)
            if (f.url == cdn.url("/c/pic.png"))
                cause = f.cause;
        EXPECT_EQ(cause, c.cause ? QString::fromLatin1(c.cause) : QString());
    }
}
