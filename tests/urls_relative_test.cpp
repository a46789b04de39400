// Relative links between local files, and how they are written into pages and style sheets.
#include "urls/UrlOps.h"

#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using sm::EncodeLocalLink;
using sm::LinkContext;
using sm::MakeRelativePath;

const QString kRoot = QStringLiteral("/app/000/host/");

struct RelCase {
    const char* from;
    const char* to;
    const char* result;
};

TEST(MakeRelativePath, LinksBetweenFilesOfTheCopy)
{
    const RelCase cases[] = {
        {"/app/000/host/dir/page.html", "/app/000/host/dir/img/a.png", "img/a.png"},
        {"/app/000/host/dir/page.html", "/app/000/host/css/s.css", "../css/s.css"},
        {"/app/000/host/dir/sub/page.html", "/app/000/host/img/a.png", "../../img/a.png"},
        {"/app/000/host/dir/page.html", "/app/000/host/OtherFilesFolder/jquery.js",
         "../OtherFilesFolder/jquery.js"},
        {"/app/000/host/index.html", "/app/000/host/index.html", "index.html"},
        {"/app/000/host/dir/a/b/c.css", "/app/000/host/dir/x/y.png", "../../x/y.png"},
        {"/app/000/host/jump_downloadpage.html", "/app/000/host/dir/index.html", "dir/index.html"},
        {"/app/000/host/dir/page.html", "/app/000/host/dir/", ""},
        // A to-file outside the save root comes back whole.
        {"/app/000/host/dir/page.html", "/mnt/x/y.png", "/mnt/x/y.png"},
        {"/app/000/host/dir/page.html", "", ""},
        {"/anywhere/else.html", "", ""},
        // The from-file's folder is matched at the start of the to-file only.
        {"/app/000/host/dir/page.html", "/app/000/host/x/app/000/host/dir/a.png",
         "../x/app/000/host/dir/a.png"},
    };
    for (const RelCase& c : cases) {
        EXPECT_EQ(MakeRelativePath(kRoot, QString::fromUtf8(c.from), QString::fromUtf8(c.to)),
                  QString::fromUtf8(c.result))
            << c.from << " -> " << c.to;
    }
}

TEST(MakeRelativePath, FromFileOutsideTheSaveRootKeepsTheWholeToFile)
{
    const QString to = QStringLiteral("/app/000/host/img/a.png");
    // Another folder, the file system's top, and the save root in other letter case: no climb
    // can reach a folder that holds the to-file, so the to-file comes back as it is.
    for (const char* from : {"/elsewhere/page.html", "/page.html", "/APP/000/host/dir/page.html",
                             "page.html", ""}) {
        EXPECT_EQ(MakeRelativePath(kRoot, QString::fromUtf8(from), to), to) << from;
    }
    // A save root that is not the one of the files.
    EXPECT_EQ(MakeRelativePath(QStringLiteral("/other/000/host/"),
                               QStringLiteral("/app/000/host/dir/page.html"), to),
              to);
}

struct EncodeCase {
    const char* relative;
    const char* html;
    const char* css;
    const char* srcSet; // a URL in a srcset list, where a blank or a comma would end it
};

TEST(EncodeLocalLink, EscapesWhatABrowserWouldReadDifferently)
{
    const EncodeCase cases[] = {
        {"img/a b.png", "img/a b.png", "img/a%20b.png", "img/a%20b.png"},
        {"img/100%.png", "img/100%25.png", "img/100%25.png", "img/100%25.png"},
        {"img/a#1.png", "img/a%231.png", "img/a%231.png", "img/a%231.png"},
        {"a.phpx=1?y.html", "a.phpx=1%3Fy.html", "a.phpx=1%3Fy.html", "a.phpx=1%3Fy.html"},
        {"../画像/ペ.png", "../画像/ペ.png", "../画像/ペ.png", "../画像/ペ.png"},
        {"img/%E3%83%9A.png", "img/%25E3%2583%259A.png", "img/%25E3%2583%259A.png",
         "img/%25E3%2583%259A.png"},
        {"a(1)'q\".png", "a(1)'q\".png", "a%281%29%27q%22.png", "a(1)'q\".png"},
        {"a\tb.png", "a%09b.png", "a%09b.png", "a%09b.png"},
        {" a.png ", "%20a.png%20", "%20a.png%20", "%20a.png%20"},
        {"../css/s.css", "../css/s.css", "../css/s.css", "../css/s.css"},
        {"img/a,b c.png", "img/a,b c.png", "img/a,b%20c.png", "img/a%2Cb%20c.png"},
        {"", "", "", ""},
    };
    for (const EncodeCase& c : cases) {
        const QString relative = QString::fromUtf8(c.relative);
        EXPECT_EQ(EncodeLocalLink(relative, LinkContext::HtmlAttribute), QString::fromUtf8(c.html))
            << c.relative;
        EXPECT_EQ(EncodeLocalLink(relative, LinkContext::CssUrl), QString::fromUtf8(c.css))
            << c.relative;
        EXPECT_EQ(EncodeLocalLink(relative, LinkContext::SrcSet), QString::fromUtf8(c.srcSet))
            << c.relative;
    }
}

// A URL parser reading the written link from a page on disk reaches the file it names.
TEST(EncodeLocalLink, DecodesBackToTheFileName)
{
    const QUrl page = QUrl::fromLocalFile(QStringLiteral("/copy/dir/page.html"));
    for (const char* name : {"a b.png", "100%.png", "a#1.png", "x?y=1.html", "ペ 日本.png",
                             "%41.png", "../up/a(1).png", "a,b c.png"}) {
        const QString relative = QString::fromUtf8(name);
        const QString expected = QDir::cleanPath(QStringLiteral("/copy/dir/") + relative);
        for (LinkContext context :
             {LinkContext::HtmlAttribute, LinkContext::CssUrl, LinkContext::SrcSet}) {
            const QUrl link(EncodeLocalLink(relative, context));
            EXPECT_EQ(page.resolved(link).toLocalFile(), expected) << name;
        }
    }
}

} // namespace
