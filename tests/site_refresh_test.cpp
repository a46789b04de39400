// Refreshing a copy in this process, against a loopback site that knows ETag and 304: a page
// the server answers 304 for is replayed from the plan its manifest keeps, not read (the count
// of pages read tells), and the copy still comes out as a full reading would make it: changed
// pages and files written, new pages found, failed files never making the copy worse, links to
// pages gone made absolute, an old manifest without plans refreshed as before and planned.
#include "net/Session.h"
#include "site/Manifest.h"
#include "site/PagePlan.h"
#include "site/SiteMirror.h"
#include "site/View.h"
#include "support/FolderTest.h"
#include "support/SiteServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

using namespace sm;
using sm::test::FilesBelow;
using sm::test::HtmlPage;
using sm::test::Manifests;
using sm::test::Route;
using sm::test::SiteServer;

namespace {

const QStringList kExtensions = {".gif", ".jpg", ".png", ".css", ".js"};

struct FileState {
    QByteArray digest;
    qint64 modifiedMs = 0;
    bool operator==(const FileState& other) const
    {
        return digest == other.digest && modifiedMs == other.modifiedMs;
    }
};

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file of a copy but its manifest, with its digest and the time it was last written.
std::map<QString, FileState> Files(const QString& root)
{
    std::map<QString, FileState> files;
    for (const QString& name : FilesBelow(root, Manifests::Skipped)) {
        const QString path = QDir(root).filePath(name);
        files[name] = {QCryptographicHash::hash(Bytes(path), QCryptographicHash::Sha1),
                       QFileInfo(path).lastModified().toMSecsSinceEpoch()};
    }
    return files;
}

// The names of the files whose bytes or time differ between two states, and of those added.
QStringList Written(const std::map<QString, FileState>& before,
                    const std::map<QString, FileState>& after)
{
    QStringList written;
    for (const auto& [name, state] : after) {
        const auto old = before.find(name);
        if (old == before.end() || !(old->second == state))
            written << name;
    }
    return written;
}

void Sql(const QString& file, const QStringList& statements)
{
    static int connections = 0;
    const QString name = QStringLiteral("refresh-sql-%1").arg(++connections);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
        }
    }
    QSqlDatabase::removeDatabase(name);
}

class RefreshTest : public ::testing::Test {
public: // the change table's steps call the site's setters
    // index links a, b and z; z links b back; a holds an image and the style sheet, whose
    // background image is a file too; b holds an image in a srcset.
    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        page("/site/index.html",
             "<a href=\"a.html\">a</a> <a href=\"b.html#top\">b</a> <a href=\"z.html\">z</a>"
             " <img src=\"img/one.png\"> <a href=\"https://example.invalid/\">away</a>",
             1);
        page("/site/a.html",
             "<link rel=\"stylesheet\" href=\"style.css\"><p>a</p> <img src=\"img/two.png\">"
             " <div style=\"background: url(img/three.png)\">x</div>",
             1);
        page("/site/b.html", "<p>b</p> <picture><source srcset=\"img/four.png 2x\"><img src=\"img/one.png\"></picture>", 1);
        page("/site/z.html", "<p>z</p> <a href=\"b.html\">back to b</a>", 1);
        file("/site/img/one.png", "image/png", "one", 1);
        file("/site/img/two.png", "image/png", "two", 1);
        file("/site/img/three.png", "image/png", "three", 1);
        file("/site/img/four.png", "image/png", "four", 1);
        file("/site/img/back.png", "image/png", "back", 1);
        file("/site/style.css", "text/css", "body { background: url(img/back.png) }", 1);
    }

    void page(const std::string& path, const std::string& body, int version)
    {
        // Padded, a page is large enough to be read on a pool thread as soon as it arrives.
        const std::string padding =
            padPages ? "<!-- " + std::string(3000, 'x') + " -->" : std::string();
        file(path, "text/html", HtmlPage(body + padding), version);
    }
    bool padPages = false;
    void file(const std::string& path, const std::string& type, const std::string& body,
              int version)
    {
        Route route;
        route.path = path;
        route.contentType = type;
        route.body = type == "image/png" ? "\x89PNG" + body : body;
        route.etag = "\"" + path + "-" + std::to_string(version) + "\"";
        server.add(route);
    }
    void gone(const std::string& path)
    {
        Route route;
        route.path = path;
        route.status = 404;
        route.body = "gone";
        server.add(route);
    }

    struct Run {
        long pagesRead = 0;
        long sheetsRead = 0;
        QStringList listed;
        RunRecord record;
    };
    // One run as the terminal makes it: the list, then the download, on one session.
    Run run(CopyMode mode, int depth = 1)
    {
        NullView view;
        SiteMirror mirror(view);
        mirror.options.saveParent = parent;
        mirror.options.copyMode = mode;
        mirror.options.fetchSettings.connectTimeoutMs = 3000;
        mirror.options.fetchSettings.inactivityTimeoutMs = 3000;
        const long before = PagesRead();
        const long sheetsBefore = SheetsRead();
        net::Session session(mirror.options.fetchSettings);
        mirror.MakeList(server.url("/site/index.html"), depth, session);
        EXPECT_TRUE(mirror.Download(kExtensions, session));
        Run done;
        done.pagesRead = PagesRead() - before;
        done.sheetsRead = SheetsRead() - sheetsBefore;
        done.listed = mirror.FListLinkPages.items();
        done.record = mirror.record();
        return done;
    }
    // A first copy, then a wait, so that a later write shows in the times.
    Run first(int depth = 1)
    {
        const Run made = run(CopyMode::Fresh, depth);
        QThread::msleep(20);
        server.clearLog();
        return made;
    }

    QString root() const { return server.copyRoot(parent); }
    QByteArray saved(const QString& name) const { return Bytes(root() + name); }
    std::string url(const std::string& path) const { return server.url(path).toStdString(); }

    SiteServer server;
    QTemporaryDir out;
    QString parent = out.path() + "/"; // the folder that holds the copy's "000"
};

// Nothing changed: no page is read, every request is conditional, nothing is written, and the
// list is the one the first run made. A second refresh stays the same.
TEST_F(RefreshTest, NothingChangedReadsNoPageAndWritesNothing)
{
    const Run made = first();
    ASSERT_GT(made.pagesRead, 0); // the counts count
    ASSERT_EQ(made.sheetsRead, 1);
    ASSERT_EQ(made.listed.size(), 4);
    const auto before = Files(root());
    ASSERT_EQ(before.size(), 12u); // 4 pages, 6 files, 2 redirect pages

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const Run refresh = run(CopyMode::Update);
        EXPECT_EQ(refresh.pagesRead, 0);
        EXPECT_EQ(refresh.sheetsRead, 0);
        EXPECT_EQ(refresh.listed, made.listed);
        EXPECT_EQ(server.conditionalRequests(), server.requests());
        EXPECT_EQ(server.requests().size(), 10u); // each page and file once
        EXPECT_EQ(refresh.record.pagesSaved, 4);
        EXPECT_EQ(refresh.record.filesNotModified, 6);
        EXPECT_EQ(refresh.record.filesFetched, 0);
        const QStringList written = Written(before, Files(root()));
        for (const QString& name : written)
            EXPECT_TRUE(name.startsWith("jump_")) << name.toStdString();
        server.clearLog();
    }
}

// What changed is fetched and written, and the rest stays as it was, for each kind of change;
// the pages read are those that changed (by the crawl and by the download) and no others.
TEST_F(RefreshTest, EachChangeWritesWhatItMustAndReadsOnlyChangedPages)
{
    struct Case {
        const char* what;
        std::function<void(RefreshTest&)> change;
        int depth;
        QStringList written; // below the copy's site folder, the redirect pages aside
        bool pagesRead;      // whether a page is read at all
        bool sheetRead = false; // whether the style sheet is read
    };
    const Case cases[] = {
        {"a changed page",
         [](RefreshTest& t) {
             t.page("/site/a.html",
                    "<link rel=\"stylesheet\" href=\"style.css\"><p>a, new</p>"
                    " <img src=\"img/two.png\"> <div style=\"background: url(img/three.png)\">x"
                    "</div>",
                    2);
         },
         1, {"site/a.html"}, true},
        {"a changed image under an unchanged page",
         [](RefreshTest& t) { t.file("/site/img/two.png", "image/png", "two, new", 2); }, 1,
         {"site/img/two.png"}, false},
        {"a changed srcset image and a changed style attribute image",
         [](RefreshTest& t) {
             t.file("/site/img/four.png", "image/png", "four, new", 2);
             t.file("/site/img/three.png", "image/png", "three, new", 2);
         },
         1, {"site/img/four.png", "site/img/three.png"}, false},
        {"a changed image that only the style sheet names",
         [](RefreshTest& t) { t.file("/site/img/back.png", "image/png", "back, new", 2); }, 1,
         {"site/img/back.png"}, false},
        {"a linked file that now fails",
         [](RefreshTest& t) { t.gone("/site/img/two.png"); }, 1, {}, false},
        {"a file that only the style sheet names now fails",
         [](RefreshTest& t) { t.gone("/site/img/back.png"); }, 1, {}, false},
        {"a changed style sheet",
         [](RefreshTest& t) {
             t.file("/site/style.css", "text/css", "body { background: url(img/back.png) red }",
                    2);
         },
         1, {"site/style.css"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case on the site as SetUp made it, into a copy of its own.
        SetUp();
        parent = out.path() + "/" + c.what + "/";
        first(c.depth);
        const auto before = Files(root());
        c.change(*this);
        const Run refresh = run(CopyMode::Update, c.depth);
        QStringList written = Written(before, Files(root()));
        written.removeIf([](const QString& name) { return name.startsWith("jump_"); });
        written.sort();
        QStringList expected = c.written;
        expected.sort();
        EXPECT_EQ(written, expected);
        EXPECT_EQ(refresh.pagesRead > 0, c.pagesRead) << refresh.pagesRead;
        EXPECT_EQ(refresh.sheetsRead, c.sheetRead ? 1 : 0);
        // No page is read more than twice: once by the crawl, once by the download.
        EXPECT_LE(refresh.pagesRead, 2 * c.written.size());
        // The earlier copy of what failed is kept, and still linked.
        EXPECT_TRUE(saved("site/a.html").contains("src=\"img/two.png\""));
        EXPECT_TRUE(saved("site/img/two.png").startsWith("\x89PNG"));
        EXPECT_TRUE(saved("site/style.css").contains("url(img/back.png)"));
        EXPECT_TRUE(saved("site/img/back.png").startsWith("\x89PNG"));
        server.clearLog();
    }
}

// The pages of the last level are read by the download alone; large ones as they arrive, on a
// pool thread. Their plans keep the links the crawl follows all the same, so that a refresh one
// level deeper finds the new level's pages without reading the unchanged ones.
TEST_F(RefreshTest, APageReadAsItArrivesKeepsItsLinksForADeeperRefresh)
{
    padPages = true;
    SetUp();
    page("/site/z.html", "<p>z</p> <a href=\"b.html\">back to b</a> <a href=\"deep.html\">deep</a>",
         1);
    page("/site/deep.html", "<p>deep</p>", 1);
    const Run made = first(1);
    ASSERT_EQ(made.listed.size(), 4);

    const Run refresh = run(CopyMode::Update, 2);
    EXPECT_EQ(refresh.listed.size(), 5);
    EXPECT_TRUE(refresh.listed.contains(QString::fromStdString(url("/site/deep.html"))));
    // The new page, and z, whose link to it now leads to a listed page (both by the download):
    // the crawl read none.
    EXPECT_EQ(refresh.pagesRead, 2);
    EXPECT_TRUE(saved("site/deep.html").contains("<p>deep</p>"));
    EXPECT_TRUE(saved("site/z.html").contains("href=\"deep.html\""));
    EXPECT_EQ(server.hits("/site/z.html"), 1);
}

// An unchanged index leads to a changed page, whose new link the crawl follows: the new page
// and its image come into the copy, and the changed page links them.
TEST_F(RefreshTest, APageThatNowLinksANewPageBringsItIn)
{
    const Run made = first(2);
    ASSERT_EQ(made.listed.size(), 4);
    page("/site/b.html",
         "<p>b</p> <picture><source srcset=\"img/four.png 2x\"><img src=\"img/one.png\"></picture> <a href=\"c.html\">c</a>",
         2);
    page("/site/c.html", "<p>c</p> <img src=\"img/five.png\">", 1);
    file("/site/img/five.png", "image/png", "five", 1);
    const auto before = Files(root());

    const Run refresh = run(CopyMode::Update, 2);
    EXPECT_EQ(refresh.listed.size(), 5);
    EXPECT_TRUE(refresh.listed.contains(QString::fromStdString(url("/site/c.html"))));
    EXPECT_TRUE(saved("site/b.html").contains("href=\"c.html\""));
    EXPECT_TRUE(saved("site/c.html").contains("src=\"img/five.png\""));
    EXPECT_EQ(saved("site/img/five.png"), "\x89PNGfive");
    QStringList written = Written(before, Files(root()));
    written.removeIf([](const QString& name) { return name.startsWith("jump_"); });
    written.sort();
    EXPECT_EQ(written, (QStringList{"site/b.html", "site/c.html", "site/img/five.png"}));
    EXPECT_EQ(server.hits("/site/c.html"), 1);
}

// A listed page gone from the server and from the copy is linked on the web from every page
// that links it, whether the page is walked before it (the fix-up) or after (read again); a
// gone page whose earlier copy is there stays linked to that copy, and nothing is read.
TEST_F(RefreshTest, APageThatDisappearedIsLinkedOnTheWeb)
{
    first();
    gone("/site/b.html");
    const Run kept = run(CopyMode::Update);
    EXPECT_EQ(kept.pagesRead, 0);
    EXPECT_EQ(kept.record.pagesFailed, 1);
    EXPECT_TRUE(saved("site/index.html").contains("href=\"b.html#top\""));
    EXPECT_TRUE(saved("site/z.html").contains("href=\"b.html\""));

    ASSERT_TRUE(QFile::remove(root() + "site/b.html"));
    server.clearLog();
    run(CopyMode::Update);
    const std::string b = url("/site/b.html");
    EXPECT_TRUE(saved("site/index.html").contains(("href=\"" + b + "#top\"").c_str()))
        << saved("site/index.html").toStdString();
    EXPECT_TRUE(saved("site/z.html").contains(("href=\"" + b + "\"").c_str()))
        << saved("site/z.html").toStdString();
    EXPECT_FALSE(QFileInfo::exists(root() + "site/b.html"));

    // Back on the server: the pages that linked it on the web link the copy again.
    page("/site/b.html", "<p>b, back</p>", 2);
    run(CopyMode::Update);
    EXPECT_TRUE(saved("site/index.html").contains("href=\"b.html#top\""));
    EXPECT_TRUE(saved("site/z.html").contains("href=\"b.html\""));
    EXPECT_TRUE(saved("site/b.html").contains("b, back"));
}

// The same as the disappearing page above, reached by a refresh: a page whose refresh leads to
// a page is walked on every run, so that its refresh follows what became of the target.
TEST_F(RefreshTest, APageWithARefreshFollowsItsTarget)
{
    page("/site/z.html", "<meta http-equiv=\"refresh\" content=\"0; url=b.html\"><p>z</p>", 1);
    first();
    EXPECT_TRUE(saved("site/z.html").contains("url=b.html")) << saved("site/z.html").toStdString();

    gone("/site/b.html");
    ASSERT_TRUE(QFile::remove(root() + "site/b.html"));
    server.clearLog();
    const Run refreshed = run(CopyMode::Update);
    EXPECT_EQ(refreshed.record.pagesFailed, 1);
    EXPECT_FALSE(QFileInfo::exists(root() + "site/b.html"));
    const std::string b = url("/site/b.html");
    EXPECT_TRUE(saved("site/z.html").contains(("url=" + b).c_str()))
        << saved("site/z.html").toStdString();
}

// Files whose URLs differ by their query alone are saved under names of their own; an
// unchanged page that takes them is not read, and its files keep those names and bytes, also
// when a page walked in the same run takes another form of the same path.
TEST_F(RefreshTest, FilesToldApartByTheirQueryKeepTheirNames)
{
    page("/site/a.html",
         "<link rel=\"stylesheet\" href=\"style.css\"><p>a</p> <img src=\"img/two.png\">"
         " <div style=\"background: url(img/three.png)\">x</div> <img src=\"img/q.png?id=1\">",
         1);
    page("/site/z.html", "<p>z</p> <img src=\"img/q.png?id=2\"> <a href=\"b.html\">back to b</a>",
         1);
    file("/site/img/q.png?id=1", "image/png", "first form", 1);
    file("/site/img/q.png?id=2", "image/png", "second form", 1);
    first();
    const QByteArray z = saved("site/z.html");
    ASSERT_TRUE(saved("site/a.html").contains("src=\"img/q.png\""));
    ASSERT_TRUE(z.contains("src=\"img/q-01.png\"")) << z.toStdString();
    const auto before = Files(root());

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const Run refresh = run(CopyMode::Update);
        EXPECT_EQ(refresh.pagesRead, 0);
        EXPECT_EQ(refresh.record.filesFetched, 0);
        for (const QString& name : Written(before, Files(root())))
            EXPECT_TRUE(name.startsWith("jump_")) << name.toStdString();
        EXPECT_EQ(saved("site/z.html"), z);
        EXPECT_EQ(saved("site/img/q.png"), QByteArray("\x89PNGfirst form"));
        EXPECT_EQ(saved("site/img/q-01.png"), QByteArray("\x89PNGsecond form"));
        server.clearLog();
    }

    // b, walked between the unchanged a and z, now takes the second form: the name a's form
    // holds is not handed to it.
    page("/site/b.html", "<p>b</p> <img src=\"img/q.png?id=2\">", 2);
    run(CopyMode::Update);
    EXPECT_TRUE(saved("site/b.html").contains("src=\"img/q-01.png\""))
        << saved("site/b.html").toStdString();
    EXPECT_EQ(saved("site/img/q.png"), QByteArray("\x89PNGfirst form"));
    EXPECT_EQ(saved("site/img/q-01.png"), QByteArray("\x89PNGsecond form"));
    EXPECT_EQ(saved("site/z.html"), z);
    server.clearLog();

    // The second form changes: only its file is written, under the same name.
    file("/site/img/q.png?id=2", "image/png", "second form, new", 2);
    const Run changed = run(CopyMode::Update);
    EXPECT_EQ(changed.pagesRead, 0);
    EXPECT_EQ(changed.record.filesFetched, 1);
    EXPECT_EQ(saved("site/img/q-01.png"), QByteArray("\x89PNGsecond form, new"));
    EXPECT_EQ(saved("site/img/q.png"), QByteArray("\x89PNGfirst form"));
    EXPECT_EQ(saved("site/z.html"), z);
}

// The list changes while the index does not (another depth): its links to the pages that were
// listed and are no more go to the web, those newly listed to their local files.
TEST_F(RefreshTest, AnUnchangedPageFollowsTheListThatChanged)
{
    const std::string a = url("/site/a.html");
    const struct {
        int firstDepth, thenDepth;
        std::string link; // to a.html, in the refreshed index
    } cases[] = {
        {1, 0, "href=\"" + a + "\""},
        {0, 1, "href=\"a.html\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstDepth);
        parent = out.path() + QStringLiteral("/from%1/").arg(c.firstDepth);
        first(c.firstDepth);
        ASSERT_FALSE(saved("site/index.html").contains(c.link.c_str()));
        const Run refresh = run(CopyMode::Update, c.thenDepth);
        EXPECT_TRUE(saved("site/index.html").contains(c.link.c_str()))
            << saved("site/index.html").toStdString();
        EXPECT_GT(refresh.pagesRead, 0);
        server.clearLog();
    }
}

// A file of an unchanged page that the copy did not hold (it failed the first time) is linked
// on the web; once it comes, the page is read again and links it locally.
TEST_F(RefreshTest, AFileThatArrivesAtLastIsLinkedLocally)
{
    gone("/site/img/two.png");
    first();
    ASSERT_TRUE(saved("site/a.html").contains(("src=\"" + url("/site/img/two.png")).c_str()));
    file("/site/img/two.png", "image/png", "two", 1);
    const Run refresh = run(CopyMode::Update);
    EXPECT_GT(refresh.pagesRead, 0);
    EXPECT_TRUE(saved("site/a.html").contains("src=\"img/two.png\""));
    EXPECT_EQ(saved("site/img/two.png"), "\x89PNGtwo");
}

// A manifest written before plans were kept (version 1, no table of plans) refreshes as before,
// reading its pages, writing nothing, and gains the plans: the next refresh reads none.
TEST_F(RefreshTest, AnOldManifestWithoutPlansRefreshesAndGainsThem)
{
    first();
    const QString manifest = root() + ManifestFileName();
    Sql(manifest, {QStringLiteral("DROP TABLE plans"), QStringLiteral("PRAGMA user_version = 1")});
    const auto before = Files(root());

    const Run old = run(CopyMode::Update);
    EXPECT_GE(old.pagesRead, 4); // every page
    EXPECT_EQ(server.conditionalRequests(), server.requests());
    QStringList written = Written(before, Files(root()));
    written.removeIf([](const QString& name) { return name.startsWith("jump_"); });
    EXPECT_EQ(written, QStringList());
    {
        Manifest opened(root(), ManifestOpen::ExistingOnly);
        EXPECT_EQ(opened.plans().size(), 5); // the 4 pages and the style sheet
    }
    server.clearLog();
    const Run planned = run(CopyMode::Update);
    EXPECT_EQ(planned.pagesRead, 0);
    EXPECT_EQ(planned.sheetsRead, 0);
    EXPECT_EQ(server.conditionalRequests(), server.requests());
}

// Finishing a copy that is whole asks the server nothing and reads no page or sheet; a page
// file missing from the disk is made again from the source the manifest keeps, byte for byte,
// without asking either: only that page is read.
TEST_F(RefreshTest, ContinuingAWholeCopyAsksAndReadsNothing)
{
    first();
    const auto before = Files(root());
    const Run whole = run(CopyMode::Continue);
    EXPECT_EQ(server.requests(), std::vector<std::string>());
    EXPECT_EQ(whole.pagesRead, 0);
    EXPECT_EQ(whole.sheetsRead, 0);
    QStringList written = Written(before, Files(root()));
    written.removeIf([](const QString& name) { return name.startsWith("jump_"); });
    EXPECT_EQ(written, QStringList());

    const QByteArray z = saved("site/z.html");
    ASSERT_TRUE(QFile::remove(root() + "site/z.html"));
    const Run finished = run(CopyMode::Continue);
    EXPECT_EQ(server.requests(), std::vector<std::string>());
    EXPECT_EQ(finished.pagesRead, 1);
    EXPECT_EQ(saved("site/z.html"), z);
}

// A plan goes into the manifest and back as it was; bytes that are not a plan give none.
TEST(PagePlanTest, PacksAndUnpacksAndRefusesWhatIsNoPlan)
{
    PagePlan plan;
    plan.context = QStringLiteral(".png\n.css\nstart host");
    plan.scope = QStringLiteral("http\nhttp://h/\nhttp://h/site/");
    plan.pageFile = QStringLiteral("site/ペ ージ.html");
    plan.codePage = 932;
    plan.crawlKnown = true;
    plan.crawlLinks = {{QStringLiteral("A"), QStringLiteral("http://h/site/a.html")},
                       {QStringLiteral("FRAME"), QStringLiteral("http://h/site/f.html")}};
    plan.pageLinks = {{QStringLiteral("http://h/site/a.html"), true,
                       QStringLiteral("http://h/site/a.html#x"), QString(), QStringLiteral("#x"),
                       QStringLiteral("a.html#x")},
                      {QStringLiteral("http://h/site/x.png"), false, {}, {}, {}, {}}};
    plan.files = {{QStringLiteral("http://h/site/x.png"), QStringLiteral("site/x.png"), {},
                   PagePlan::FileKind::File, true},
                  {QStringLiteral("http://h/s.css"), QStringLiteral("s-01.css"),
                   QStringLiteral("s.css"), PagePlan::FileKind::LinkedSheet, false}};
    const QByteArray packed = plan.pack();
    const std::optional<PagePlan> back = PagePlan::unpack(packed);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, plan);

    QByteArray badKind = packed;
    badKind[badKind.size() - 2] = char(7); // the last file's kind
    const struct {
        const char* what;
        QByteArray bytes;
    } refused[] = {
        {"nothing", QByteArray()},
        {"a page", QByteArray("<html><body>x</body></html>")},
        {"a plan cut short", packed.left(packed.size() - 3)},
        {"a plan with more after it", packed + "x"},
        {"an unknown file kind", badKind},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(PagePlan::unpack(r.bytes));
    }
}

} // namespace
