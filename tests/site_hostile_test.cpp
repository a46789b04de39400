// The two commands against a hostile server: a body that drips, stalls, never ends, is huge,
// nests too deep, moves elsewhere or comes compressed unasked. Each such item fails alone, in
// time, with flat memory and nothing of it on disk, while the rest of the copy is saved; the
// quota fails the item that crosses it, and a cancel ends a transfer in flight.
#include "net/Session.h"
#include "site/Manifest.h"
#include "site/SiteMirror.h"
#include "site/View.h"
#include "support/FolderTest.h"
#include "support/Memory.h"
#include "support/SavedPage.h"
#include "support/SiteServer.h"
#include "support/TestText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace sm;
using sm::test::Attributes;
using sm::test::FilesBelow;
using sm::test::MemoryRise;
using sm::test::ReadBytes;
using sm::test::Route;
using sm::test::SiteServer;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QStringList kExtensions = {".png", ".css"};

// Limits short enough that every item ends within a few seconds.
net::SessionSettings ShortLimits()
{
    net::SessionSettings s;
    s.connectTimeoutMs = 1000;
    s.inactivityTimeoutMs = 500;
    s.minRateBytesPerSecond = 1024;
    s.minRateWindowMs = 1000;
    s.totalTimeoutMs = 3000;
    s.maxBodyBytes = 4 * kMiB; // a page nested 200 000 levels deep takes 2.2 MB
    s.maxFileBytes = 8 * kMiB;
    return s;
}

// The time within which an item that a limit other than the total one ends must be done: under
// ShortLimits' 3 s total, so that an item only that limit stopped misses it, with room to spare
// on a loaded machine.
constexpr int kPromptMs = 2900;

// The cause the run record gives for url, or "(not failed)".
QString CauseOf(const RunRecord& record, const QString& url)
{
    for (const RunRecord::Failure& failure : record.failures)
        if (failure.url == url)
            return failure.cause;
    return QStringLiteral("(not failed)");
}

QStringList FailedUrls(const RunRecord& record)
{
    QStringList urls;
    for (const RunRecord::Failure& failure : record.failures)
        urls.append(failure.url);
    return urls;
}

Route Png(const std::string& path, const std::string& body)
{
    Route route;
    route.path = path;
    route.contentType = "image/png";
    route.body = body;
    return route;
}

// A small site on loopback whose start page links a good image and one hostile item, copied by
// the make-list command (depth 2, so the crawl reads a hostile page too) and the download.
class HostileCopy {
public:
    HostileCopy()
    {
        mirror.options.fetchSettings = ShortLimits();
        mirror.options.saveParent = out.path() + "/";
        server.add(Png("/good.png", "a good picture"));
    }

    // Serves the start page with the markup before the good image, runs both commands, and
    // measures them.
    void run(const std::string& markup, int depth = 2)
    {
        server.addPage("/index.html",
                       "<html><body>" + markup + "<img src=\"good.png\"></body></html>");
        MemoryRise rise;
        QElapsedTimer timer;
        timer.start();
        mirror.MakeList(server.url("/index.html"), depth);
        downloaded = mirror.Download(kExtensions);
        tookMs = timer.elapsed();
        memoryRise = rise.bytes();
    }

    QString root() const { return server.copyRoot(out.path()); }
    QString index() const { return root() + "index.html"; }
    QStringList files() const { return FilesBelow(out.path()); }
    // The copy's files as files() gives them: the start page, the good image, the redirect
    // pages, the copy's manifest, and those given.
    QStringList expectedFiles(const QStringList& more) const
    {
        QStringList files;
        const QString copy = "000/" + server.copyFolderName() + "/";
        for (const QString& name : QStringList{"index.html", "good.png", "jump_downloadpage.html",
                                               "jump_originalwebpage.html", ManifestFileName()}
                 + more)
            files.append(copy + name);
        files.sort();
        return files;
    }

    SiteServer server;
    QTemporaryDir out;
    NullView view;
    SiteMirror mirror{view};
    bool downloaded = false;
    qint64 tookMs = 0;
    qint64 memoryRise = 0;
};

// One hostile item: how the server serves it, how the start page links it, and what becomes of
// it.
struct HostileItem {
    const char* name;
    std::function<void(SiteServer&)> serve;
    std::string markup;   // its first element is of the kind that links the failing item
    std::string failing;  // the path that fails; empty: nothing fails
    const char* cause;    // how the cause of its failure begins
    int requests;         // at most this many requests reach the failing path
    int withinMs;         // both commands end within this
    QStringList saved;    // files besides the start page, its image and the redirect pages
    std::function<void(HostileCopy&)> check; // what else must hold
};

Route Hostile(const std::string& path, const std::string& type, Route::Fault fault,
              const std::string& body = std::string())
{
    Route route;
    route.path = path;
    route.contentType = type;
    route.fault = fault;
    route.body = body;
    return route;
}

Route Gzipped(Route route)
{
    route.coding = Route::Coding::Gzip;
    return route;
}

// A file fails once in the run: the fetch ahead that failed is the answer. A page is asked for
// once by each command, which makes its own session.
constexpr int kFileOnce = 1;
constexpr int kPageOnce = 2;

std::vector<HostileItem> Items()
{
    const std::string png("\x89PNG\r\n\x1a\n" "pixels", 14);
    std::string longName = "/";
    for (int i = 0; i < 90; ++i)
        longName += "\xE3\x83\x9A"; // ペ: 90 characters, 270 bytes in UTF-8
    longName += ".png";
    return {
        {"an image sent one byte every 100 ms, for ever",
         [](SiteServer& s) { s.add(Hostile("/drip.png", "image/png", Route::Fault::Drip)); },
         "<img src=\"drip.png\">", "/drip.png", "too slow", kFileOnce, kPromptMs},
        {"an image fast enough, but past the total time",
         [](SiteServer& s) {
             Route r =
                 Hostile("/slow.png", "image/png", Route::Fault::Drip, std::string(kMiB, 's'));
             r.dripMs = 20;
             r.dripBytes = 64; // 3.2 kB/s: above the minimum rate
             s.add(r);
         },
         "<img src=\"slow.png\">", "/slow.png", "timed out: took longer than 3 s", kFileOnce, 6000},
        {"an image that stalls after its headers",
         [](SiteServer& s) {
             s.add(Hostile("/stall.png", "image/png", Route::Fault::Stall, "late picture"));
         },
         "<img src=\"stall.png\">", "/stall.png", "timed out: nothing received", kFileOnce,
         kPromptMs},
        {"an image whose body never ends",
         [](SiteServer& s) { s.add(Hostile("/endless.png", "image/png", Route::Fault::Endless)); },
         "<img src=\"endless.png\">", "/endless.png", "too large", kFileOnce, kPromptMs},
        {"a listed page whose body never ends",
         [](SiteServer& s) {
             s.add(Hostile("/endless.html", "text/html", Route::Fault::Endless, "<p>more</p>\n"));
         },
         "<a href=\"endless.html\">on and on</a>", "/endless.html", "too large", kPageOnce,
         kPromptMs},
        {"a huge page that says its length",
         [](SiteServer& s) {
             s.addHugePage("/huge.html", 512 * kMiB, SiteServer::Length::Announced);
         },
         "<a href=\"huge.html\">huge</a>", "/huge.html", "too large", kPageOnce, kPromptMs},
        {"a huge page sent chunked",
         [](SiteServer& s) {
             s.addHugePage("/chunked.html", 512 * kMiB, SiteServer::Length::Chunked);
         },
         "<a href=\"chunked.html\">huge</a>", "/chunked.html", "too large", kPageOnce, kPromptMs},
        {"a style sheet larger than what is read into memory",
         [](SiteServer& s) {
             s.addHugePage("/huge.css", 6 * kMiB, SiteServer::Length::Announced, "text/css");
         },
         "<link rel=\"stylesheet\" href=\"huge.css\">", "/huge.css", "too large", kFileOnce,
         kPromptMs},
        {"a page nested 200 000 levels deep",
         [](SiteServer& s) { s.addDeepPage("/deep.html", 200000); },
         "<a href=\"deep.html\">deep</a>", "/deep.html",
         "The page is nested deeper than 4096 levels.", kPageOnce, 5000},
        {"a small gzip body that unpacks past the limit",
         [](SiteServer& s) {
             s.add(Gzipped(Hostile("/bomb.html", "text/html", Route::Fault::None,
                                   "<p>" + std::string(16 * kMiB, ' ') + "</p>")));
         },
         "<a href=\"bomb.html\">bomb</a>", "/bomb.html", "too large", kPageOnce, kPromptMs},
        {"an image that says it is gzip and is not",
         [](SiteServer& s) {
             Route r = Png("/broken.png", "never compressed");
             r.headers.emplace_back("Content-Encoding", "gzip");
             s.add(r);
         },
         "<img src=\"broken.png\">", "/broken.png", "undecodable body", kFileOnce, kPromptMs},
        {"an image whose redirects loop",
         [](SiteServer& s) { s.addRedirect("/loop.png", "/loop.png"); },
         "<img src=\"loop.png\">", "/loop.png", "too many redirects", 21, kPromptMs},
        {"an image whose folder would have to be where a file is",
         [](SiteServer& s) {
             s.add(Png("/a.png", "a picture"));
             s.add(Png("/a.png/b.png", "a picture below it"));
         },
         "<img src=\"a.png\"><img src=\"a.png/b.png\">", "/a.png/b.png", "cannot write",
         kFileOnce, kPromptMs, {"a.png"}},
        {"an image whose name is too long for the disk in UTF-8",
         [longName](SiteServer& s) { s.add(Png(longName, "a picture with a long name")); },
         "<img src=\"" + longName.substr(1) + "\">", longName, "cannot write", kFileOnce,
         kPromptMs},
        {"an image whose name holds a control character",
         [](SiteServer& s) { s.add(Png("/bell\x07.png", "a picture with a bell")); },
         // Not fetched, and reported with its cause.
         "<img src=\"bell%07.png\">", "/bell%07.png",
         "its decoded name holds a character that no file name may hold (%07)", 0, kPromptMs, {},
         [](HostileCopy& c) {
             EXPECT_EQ(Attributes(c.index(), 65001, "IMG", "src"),
                       QStringList({c.server.url("/bell%07.png"), "good.png"}));
             EXPECT_EQ(c.server.hits("/bell\x07.png"), 0);
         }},
        {"a page that redirects elsewhere",
         [](SiteServer& s) {
             s.addRedirect("/moved.html", "/elsewhere/landed.html");
             s.addPage("/elsewhere/landed.html", "<html><body><img src=\"pic.png\"></body></html>");
             s.add(Png("/elsewhere/pic.png", "the picture where the page landed"));
             s.add(Png("/pic.png", "the wrong picture"));
         },
         "<a href=\"moved.html\">moved</a>", "", "", 0, kPromptMs,
         {"moved.html", "elsewhere/pic.png"},
         [](HostileCopy& c) {
             EXPECT_EQ(Attributes(c.root() + "moved.html", 65001, "IMG", "src"),
                       QStringList{"elsewhere/pic.png"});
             EXPECT_EQ(ReadBytes(c.root() + "elsewhere/pic.png"),
                       QByteArray("the picture where the page landed"));
             EXPECT_EQ(c.server.hits("/pic.png"), 0);
         }},
        {"a page and an image sent gzip-compressed unasked",
         [png](SiteServer& s) {
             s.add(Gzipped(Hostile("/gz.html", "text/html", Route::Fault::None,
                                   "<html><body><p>came compressed</p></body></html>")));
             s.add(Gzipped(Png("/gz.png", png)));
         },
         "<a href=\"gz.html\"><img src=\"gz.png\"></a>", "", "", 0, kPromptMs,
         {"gz.html", "gz.png"},
         [png](HostileCopy& c) {
             EXPECT_TRUE(ReadBytes(c.root() + "gz.html").contains("<p>came compressed</p>"));
             EXPECT_EQ(ReadBytes(c.root() + "gz.png").toStdString(), png);
             EXPECT_EQ(Attributes(c.index(), 65001, "IMG", "src"),
                       QStringList({"gz.png", "good.png"}));
         }},
    };
}

// The tag and attribute of the element the markup starts with.
std::pair<QString, QString> LinkingAttribute(const std::string& markup)
{
    if (markup.rfind("<a ", 0) == 0)
        return {QStringLiteral("A"), QStringLiteral("href")};
    if (markup.rfind("<link ", 0) == 0)
        return {QStringLiteral("LINK"), QStringLiteral("href")};
    return {QStringLiteral("IMG"), QStringLiteral("src")};
}

TEST(HostileServer, EachItemFailsAloneInTimeWithFlatMemoryAndNothingOfItOnDisk)
{
    for (const HostileItem& item : Items()) {
        SCOPED_TRACE(item.name);
        HostileCopy copy;
        item.serve(copy.server);
        copy.run(item.markup);
        ASSERT_TRUE(copy.downloaded);
        EXPECT_LT(copy.tookMs, item.withinMs);
        EXPECT_LT(copy.memoryRise, 64 * kMiB);

        const RunRecord& record = copy.mirror.record();
        if (!item.failing.empty()) {
            const QString url = copy.server.url(item.failing);
            const QString cause = CauseOf(record, url);
            EXPECT_TRUE(cause.startsWith(QString::fromUtf8(item.cause))) << cause.toStdString();
            EXPECT_EQ(FailedUrls(record), QStringList{url});
            EXPECT_LE(copy.server.hits(item.failing), item.requests);
            // Linked on the web, never as a relative link to a file the copy lacks.
            const auto [tag, attr] = LinkingAttribute(item.markup);
            const QStringList links = Attributes(copy.index(), 65001, tag, attr);
            EXPECT_TRUE(links.contains(url)) << links.join(" ").toStdString();
        } else {
            EXPECT_EQ(FailedUrls(record), QStringList());
        }
        EXPECT_EQ(copy.files(), copy.expectedFiles(item.saved));
        EXPECT_EQ(ReadBytes(copy.root() + "good.png"), QByteArray("a good picture"));
        EXPECT_EQ(Attributes(copy.index(), 65001, "IMG", "src").last(), "good.png");
        if (item.check)
            item.check(copy);
    }
}

// Bytes past the quota are never taken: the file that crosses it fails and leaves nothing, what
// came before it stays, and nothing more is fetched.
TEST(HostileServer, TheFileThatCrossesTheQuotaFailsAndLeavesNothing)
{
    HostileCopy copy;
    copy.mirror.options.fetchSettings.quotaBytes = 200 * 1024;
    copy.mirror.options.fetchSettings.connectionsPerHost = 1; // one file after the other, in page order
    copy.server.addGenerated("/before.png", 100 * 1024, "image/png");
    copy.server.addGenerated("/big.png", 1 * kMiB, "image/png");
    copy.run("<img src=\"before.png\"><img src=\"big.png\">", 0);
    ASSERT_TRUE(copy.downloaded);
    const QString big = copy.server.url("/big.png");
    const QString good = copy.server.url("/good.png");
    EXPECT_EQ(CauseOf(copy.mirror.record(), big), "quota exceeded");
    EXPECT_EQ(CauseOf(copy.mirror.record(), good), "quota exceeded");
    EXPECT_EQ(FailedUrls(copy.mirror.record()), QStringList({big, good}));
    QStringList files = copy.expectedFiles({"before.png"});
    files.removeAll("000/" + copy.server.copyFolderName() + "/good.png");
    EXPECT_EQ(copy.files(), files);
    EXPECT_EQ(Attributes(copy.index(), 65001, "IMG", "src"),
              QStringList({"before.png", big, good}));
}

// A cancel pressed while a file drips in ends its transfer within a second, and the file is not
// left behind.
TEST(HostileServer, CancelEndsATransferInFlightWithinASecond)
{
    HostileCopy copy;
    // Only the cancel ends the drip in time; the total limit only keeps a failing test short.
    copy.mirror.options.fetchSettings.minRateBytesPerSecond = 0;
    copy.mirror.options.fetchSettings.totalTimeoutMs = 10000;
    copy.server.add(Hostile("/drip.png", "image/png", Route::Fault::Drip));
    QElapsedTimer sinceCancel;
    QTimer cancel;
    cancel.setSingleShot(true);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        copy.mirror.FIsCancel.cancel();
        sinceCancel.start();
    });
    copy.server.addPage("/index.html", "<html><body><img src=\"drip.png\"></body></html>");
    copy.mirror.MakeList(copy.server.url("/index.html"), 0);
    cancel.start(500);
    ASSERT_TRUE(copy.mirror.Download(kExtensions));
    ASSERT_TRUE(sinceCancel.isValid()) << "the download ended before the cancel";
    EXPECT_LT(sinceCancel.elapsed(), 1000);
    EXPECT_TRUE(copy.mirror.FIsCancel);
    EXPECT_EQ(copy.mirror.record().filesSkipped, 1);
    for (const QString& file : copy.files())
        EXPECT_FALSE(file.contains("drip")) << file.toStdString();
}

} // namespace
