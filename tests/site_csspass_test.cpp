// The style sheet pass of the download command against a loopback site: which url() of a saved
// sheet is fetched and pointed at its local file, and that nothing else of the sheet changes.
#include "site/MirrorRules.h"
#include "site/SiteMirror.h"
#include "support/FolderTest.h"
#include "support/RecordingProgress.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sm::test::RecordingProgress;
using sm::test::Route;

const QByteArray kPng("\x89PNG\r\n\x1a\n-png-body", 17);
const QByteArray kGif("GIF89a-gif-body");

// A site on loopback whose style sheet lies at /css/style.css and is saved under the save root
// at css/style.css; the start page lies in /dir/.
class CssPass : public sm::test::FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        host = QString::fromStdString(server.base()) + QLatin1Char('/');
        sourceDir = host + QStringLiteral("dir/");
        saveDir = dir.path() + QStringLiteral("/site/");
        otherDir = saveDir + QStringLiteral("OtherFilesFolder/");
        cssUrl = host + QStringLiteral("css/style.css");
        cssFile = saveDir + QStringLiteral("css/style.css");
        ASSERT_TRUE(QDir().mkpath(saveDir + QStringLiteral("css")));
    }

    void addImage(const std::string& path, const QByteArray& body, const char* type = "image/png")
    {
        Route r;
        r.path = path;
        r.contentType = type;
        r.body = body.toStdString();
        server.add(r);
    }

    void writeSheet(const QByteArray& bytes) { write(cssFile, bytes); }
    QByteArray sheet() const { return read(cssFile).value_or(QByteArray()); }
    QByteArray saved(const QString& relative) const
    {
        return read(saveDir + relative).value_or(QByteArray());
    }
    bool exists(const QString& relative) const { return QFileInfo::exists(saveDir + relative); }

    int run(sm::ProgressReporter* progress = nullptr)
    {
        sm::net::Session session;
        sm::SiteSettings site;
        site.FProtocol = QStringLiteral("http");
        site.FSiteHostDir = host;
        site.FSiteSourceDir = sourceDir;
        site.FSiteTopDir = QStringLiteral("/dir/");
        site.FBaseSaveDir = saveDir;
        site.FOtherFilesDir = otherDir;
        site.FDefaultFileName = QStringLiteral("index.html");
        return sm::ProcessCssFile(session, site, extensions, cssUrl, cssFile, progress);
    }

    QString host, sourceDir, saveDir, otherDir, cssUrl, cssFile;
    QStringList extensions = sm::CheckListExtensions().mid(0, sm::kTickedAtStart);
};

TEST_F(CssPass, MissingFileGivesZeroAndDoesNothing)
{
    RecordingProgress progress;
    EXPECT_EQ(run(&progress), 0);
    EXPECT_FALSE(QFileInfo::exists(cssFile));
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CssPass, SheetsWithoutARewritableImageStayByteForByte)
{
    addImage("/img/a.png", kPng);
    addImage("/img/a.svg", "<svg/>", "image/svg+xml");
    struct Case {
        const char* name;
        QByteArray sheet;
    };
    const std::vector<Case> cases = {
        {"no image at all", "/* plain */\nbody {\n  color: #333;\n}\n\ta { color : red }  trailing"},
        {"empty url()", "div{background-image: url()}"},
        {"a data URL", "div{background: url(data:image/png;base64,iVBO;Rw0K) no-repeat}"},
        {"a place in a document", "div{filter: url(#shadow)}"},
        {"a climb out of the site", "div{background-image: url(../../a.png)}"},
        {"another host, not drawn into the copy",
         "div{background-image: url(http://other.invalid/img/a.png)}"},
        {"a url() in a comment", "/* div{background: url(/img/a.png)} */"},
    };
    for (const Case& c : cases) {
        writeSheet(c.sheet);
        EXPECT_EQ(run(), 0) << c.name;
        EXPECT_EQ(sheet(), c.sheet) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(exists(QStringLiteral("img/a.png")));
}

// Every url() of the sheet is seen, in any property or at-rule and in any letter case; only
// the URL inside the parentheses changes, its quotes and blanks stay.
TEST_F(CssPass, RewritesEveryImageUrlAndFetchesIt)
{
    addImage("/img/a.PNG", kPng);
    addImage("/img/b.gif", kGif, "image/gif");
    addImage("/img/c.png", kPng);
    addImage("/img/d.png", kPng);
    addImage("/css/e.jpg", "jpeg-body", "image/jpeg");
    const QByteArray source = QByteArray("/* site */\n"
                                        "body {\n"
                                        "  color: #333;\n"
                                        "  BACKGROUND-IMAGE: URL('../img/a.PNG');\n"
                                        "}\n"
                                        ".hero{background:url( \"")
        + host.toUtf8()
        + QByteArray("img/b.gif\" ) no-repeat}\n"
                     ".many{background:rgba(0,0,0,.5) url(/img/c.png), url(/img/d.png)}\n"
                     "@font-face{src:url(e.jpg)}\n"
                     "trailing text");
    writeSheet(source);

    EXPECT_EQ(run(), 5);

    const QByteArray expected = "/* site */\n"
                                "body {\n"
                                "  color: #333;\n"
                                "  BACKGROUND-IMAGE: URL('../img/a.PNG');\n"
                                "}\n"
                                ".hero{background:url( \"../img/b.gif\" ) no-repeat}\n"
                                ".many{background:rgba(0,0,0,.5) url(../img/c.png), url(../img/d.png)}\n"
                                "@font-face{src:url(e.jpg)}\n"
                                "trailing text";
    EXPECT_EQ(sheet(), expected);
    EXPECT_EQ(saved(QStringLiteral("img/a.PNG")), kPng);
    EXPECT_EQ(saved(QStringLiteral("img/b.gif")), kGif);
    EXPECT_EQ(saved(QStringLiteral("img/c.png")), kPng);
    EXPECT_EQ(saved(QStringLiteral("img/d.png")), kPng);
    EXPECT_EQ(saved(QStringLiteral("css/e.jpg")), QByteArray("jpeg-body"));
    for (const char* path : {"/img/a.PNG", "/img/b.gif", "/img/c.png", "/img/d.png", "/css/e.jpg"})
        EXPECT_EQ(server.hits(path), 1) << path;
}

// The session fetches the image once; both links are rewritten and counted.
TEST_F(CssPass, SameImageTwiceIsFetchedOnceAndCountedTwice)
{
    addImage("/img/a.png", kPng);
    writeSheet("a{background:url(/img/a.png)}\nb{background:url(/img/a.png)}\n");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(server.hits("/img/a.png"), 1);
    EXPECT_EQ(sheet(),
              QByteArray("a{background:url(../img/a.png)}\nb{background:url(../img/a.png)}\n"));
}

// What the copy does not hold is linked on the web, never as a relative link to a missing file:
// a failed fetch, a type the extension list leaves out (an unticked check-list item, a media
// file). A URL that is absolute already stays as written.
TEST_F(CssPass, WhatStaysOnTheWebIsWrittenAbsolute)
{
    addImage("/img/ok.png", kPng);
    addImage("/img/a.pdf", "%PDF", "application/pdf");
    writeSheet("a{background:url(/img/ok.png)}"
               "b{background:url(/img/missing.png)}"
               "c{background:url(http://other.invalid/img/x.png)}"
               "d{background:url(a.pdf)}"
               "e{background:url('clip.mp4')}");
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(sheet(), QByteArray("a{background:url(../img/ok.png)}"
                                  "b{background:url(")
                           + host.toUtf8()
                           + QByteArray("img/missing.png)}"
                                        "c{background:url(http://other.invalid/img/x.png)}"
                                        "d{background:url(")
                           + host.toUtf8()
                           + QByteArray("css/a.pdf)}"
                                        "e{background:url('")
                           + host.toUtf8() + QByteArray("css/clip.mp4')}"));
    EXPECT_EQ(server.hits("/img/missing.png"), 1);
    EXPECT_FALSE(exists(QStringLiteral("img/missing.png")));
    EXPECT_EQ(server.hits("/img/ok.png"), 1);
    EXPECT_EQ(server.hits("/css/a.pdf"), 0);
}

// The check list keeps its meaning: an unticked image type stays on the web; a type it has no
// item for (fonts, present-day images) is fetched as the page's need.
TEST_F(CssPass, TheExtensionListDecidesForItsItemsAndRequisitesComeAnyway)
{
    addImage("/img/a.png", kPng);
    addImage("/img/b.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml");
    addImage("/fonts/f.woff2", "wOF2", "font/woff2");
    extensions = {QStringLiteral(".css")};
    writeSheet("a{background:url(/img/a.png)}b{background:url(/img/b.svg)}"
               "@font-face{font-family:F;src:url(/fonts/f.woff2) format('woff2')}");
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(sheet(), QByteArray("a{background:url(") + host.toUtf8()
                           + QByteArray("img/a.png)}b{background:url(../img/b.svg)}"
                                        "@font-face{font-family:F;src:url(../fonts/f.woff2) "
                                        "format('woff2')}"));
    EXPECT_EQ(server.hits("/img/a.png"), 0);
    EXPECT_EQ(saved(QStringLiteral("img/b.svg")), QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>"));
    EXPECT_EQ(saved(QStringLiteral("fonts/f.woff2")), QByteArray("wOF2"));
}

// An @import is fetched, linked and passed in its turn, whatever the depth of the chain; a
// sheet that imports one already on the way is linked to it, and nothing loops.
TEST_F(CssPass, ImportChainsAreFollowedOnceEachWithoutLooping)
{
    addImage("/img/deep.png", kPng);
    Route b;
    b.path = "/css/b.css";
    b.contentType = "text/css";
    b.body = "@import \"sub/c.css\";\nb{color:blue}";
    server.add(b);
    Route c;
    c.path = "/css/sub/c.css";
    c.contentType = "text/css";
    c.body = "@import url(../style.css);\nc{background:url(../../img/deep.png)}";
    server.add(c);
    Route self; // the sheet itself, imported back by c.css
    self.path = "/css/style.css";
    self.contentType = "text/css";
    self.body = "never fetched again";
    server.add(self);
    writeSheet("@import url(b.css);\na{color:red}");

    EXPECT_EQ(run(), 1);
    EXPECT_EQ(sheet(), QByteArray("@import url(b.css);\na{color:red}"));
    EXPECT_EQ(saved(QStringLiteral("css/b.css")), QByteArray("@import \"sub/c.css\";\nb{color:blue}"));
    EXPECT_EQ(saved(QStringLiteral("css/sub/c.css")),
              QByteArray("@import url(../style.css);\nc{background:url(../../img/deep.png)}"));
    EXPECT_EQ(saved(QStringLiteral("img/deep.png")), kPng);
    EXPECT_EQ(server.hits("/css/b.css"), 1);
    EXPECT_EQ(server.hits("/css/sub/c.css"), 1);
    EXPECT_EQ(server.hits("/css/style.css"), 0);
}

TEST_F(CssPass, ReportsProgressReferenceByReference)
{
    addImage("/img/a.png", kPng);
    writeSheet("a{color:red}b{background:url(/img/a.png)}c{background:url(x.svg)}");
    RecordingProgress progress;
    EXPECT_EQ(run(&progress), 2); // x.svg is not there: linked on the web
    const std::vector<std::string> expected = {"pos 0", "range 0 2", "pos 1", "pos 2"};
    EXPECT_EQ(progress.calls, expected);
}

// A percent-encoded image name is stored under its decoded name, and the link written into the
// sheet decodes back to that name.
TEST_F(CssPass, EncodedImageNamesAreSavedDecodedAndLinkedBack)
{
    addImage("/img/a b.png", kPng);
    addImage("/img/ページ.png", kGif, "image/gif");
    writeSheet("a{background:url(../img/a%20b.png)}\n"
               "b{background:url(../img/%E3%83%9A%E3%83%BC%E3%82%B8.png)}\n");
    EXPECT_EQ(run(), 2);

    EXPECT_EQ(saved(QStringLiteral("img/a b.png")), kPng);
    EXPECT_EQ(saved(QStringLiteral("img/ページ.png")), kGif);
    const QString onDisk[] = {saveDir + QStringLiteral("img/a b.png"),
                              saveDir + QStringLiteral("img/ページ.png")};

    const QString written = QString::fromUtf8(sheet());
    const QRegularExpression urlRe(QStringLiteral(R"(url\(([^)]*)\))"));
    QStringList links;
    for (auto it = urlRe.globalMatch(written); it.hasNext();)
        links << it.next().captured(1);
    ASSERT_EQ(links.size(), 2) << written.toStdString();
    const QDir cssDir(saveDir + QStringLiteral("css"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(links[i].contains(QLatin1Char(' '))) << links[i].toStdString();
        const QString decoded = QUrl::fromPercentEncoding(links[i].toUtf8());
        EXPECT_EQ(QDir::cleanPath(cssDir.filePath(decoded)), onDisk[i]) << links[i].toStdString();
    }
}

} // namespace
