// The style sheet pass of the download command against a loopback site: which url() of a saved
// sheet is fetched and pointed at its local file, and that nothing else of the sheet changes.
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
        return sm::ProcessCssFile(session, QStringLiteral("http"), host, sourceDir, QStringLiteral("/dir/"),
                                  saveDir, otherDir, cssUrl, cssFile, progress);
    }

    QString host, sourceDir, saveDir, otherDir, cssUrl, cssFile;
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
        {"not an image extension", "div{background-image: url(/img/a.svg)}"},
        {"empty url()", "div{background-image: url()}"},
        {"a data URL", "div{background: url(data:image/png;base64,iVBO;Rw0K) no-repeat}"},
        {"a place in a document", "div{filter: url(#shadow)}"},
        {"a climb out of the site", "div{background-image: url(../../a.png)}"},
        {"another host, not drawn into the copy",
         "div{background-image: url(http://other.invalid/img/a.png)}"},
        {"an @import is not followed", "@import url(/img/a.png);"},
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

TEST_F(CssPass, CountsRewrittenLinksEvenWhenTheFetchFails)
{
    addImage("/img/ok.png", kPng);
    writeSheet("a{background:url(/img/ok.png)}"
               "b{background:url(/img/missing.png)}"
               "c{background:url(http://other.invalid/img/x.png)}");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(sheet(),
              QByteArray("a{background:url(../img/ok.png)}"
                         "b{background:url(../img/missing.png)}"
                         "c{background:url(http://other.invalid/img/x.png)}"));
    EXPECT_EQ(server.hits("/img/missing.png"), 1);
    EXPECT_FALSE(exists(QStringLiteral("img/missing.png")));
    EXPECT_EQ(server.hits("/img/ok.png"), 1);
}

TEST_F(CssPass, ReportsProgressReferenceByReference)
{
    addImage("/img/a.png", kPng);
    writeSheet("a{color:red}b{background:url(/img/a.png)}c{background:url(x.svg)}");
    RecordingProgress progress;
    EXPECT_EQ(run(&progress), 1);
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
