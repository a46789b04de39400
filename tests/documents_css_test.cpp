// Style sheet rewriting: the cut form, and the background image pass against a loopback site.
#include "documents/CssRewrite.h"
#include "net/Session.h"
#include "runtime/CodePages.h"
#include "runtime/Progress.h"
#include "support/SiteServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sm::test::Route;
using sm::test::SiteServer;

// ---------------------------------------------------------------------------------------------
// SplitCssText

TEST(SplitCssText, CutsTheOneLineExampleIntoFiveEntries)
{
    QStringList lines;
    const int n = sm::SplitCssText(
        QStringLiteral("body { color: #333; background: url(img/bg.png) no-repeat } a{color:red}"),
        lines);
    const QStringList expected = {
        QStringLiteral("body{"),
        QStringLiteral("    color: #333;"),
        QStringLiteral("    background: url(img/bg.png) no-repeat}"),
        QStringLiteral("a{"),
        QStringLiteral("    color:red\r\n}"),
    };
    EXPECT_EQ(n, 5);
    EXPECT_EQ(lines, expected);
}

TEST(SplitCssText, DropsDeclarationsThatHoldData)
{
    QStringList lines;
    const int n = sm::SplitCssText(
        QStringLiteral("a{background:url(data:image/png;base64,iVBORw0K) no-repeat;"
                       "font-family:\"MyDATA Sans\";color:red}"),
        lines);
    // The data URL is cut at its own semicolon: its head goes, its remainder is a line.
    const QStringList expected = {
        QStringLiteral("a{"),
        QStringLiteral("    base64,iVBORw0K) no-repeat;"),
        QStringLiteral("    color:red}"),
    };
    EXPECT_EQ(n, 3);
    EXPECT_EQ(lines, expected);
}

TEST(SplitCssText, EdgeCases)
{
    struct Case {
        const char* name;
        QString text;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"empty text", QString(), {}},
        {"blanks and controls trimmed, line break inside a piece kept",
         QStringLiteral(" \t\x01h1,\nh2\x02 {  b : c ; \r\n}"),
         {QStringLiteral("h1,\nh2{"), QStringLiteral("    b : c;"), QStringLiteral("    }")}},
        {"nested block closes on a line of its own",
         QStringLiteral("@media print{a{x:y}}"),
         {QStringLiteral("@media print{"), QStringLiteral("a{"), QStringLiteral("    x:y\r\n}"),
          QStringLiteral("    \r\n}")}},
        {"text after the last delimiter is dropped",
         QStringLiteral("x;y{z"), {QStringLiteral("    x;"), QStringLiteral("y{")}},
        {"a brace with no delimiter before it", QStringLiteral("}"), {QStringLiteral("    \r\n}")}},
        {"delimiters inside comments and strings cut too",
         QStringLiteral("/* a; b */p{content:\"}\"}"),
         {QStringLiteral("    /* a;"), QStringLiteral("b */p{"),
          QStringLiteral("    content:\"\r\n}"), QStringLiteral("    \"\r\n}")}},
    };
    for (const Case& c : cases) {
        QStringList lines = {QStringLiteral("left over")};
        const int n = sm::SplitCssText(c.text, lines);
        EXPECT_EQ(lines, c.expected) << c.name;
        EXPECT_EQ(n, c.expected.size()) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// ProcessCssFile

class RecordingProgress : public sm::ProgressReporter {
public:
    void setProgressRange(int minimum, int maximum) override
    {
        calls.push_back("range " + std::to_string(minimum) + " " + std::to_string(maximum));
    }
    void setProgressPosition(int position) override
    {
        calls.push_back("pos " + std::to_string(position));
    }
    std::vector<std::string> calls;
};

QByteArray ReadAll(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QByteArray Utf16(const QString& text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

const QByteArray kPng("\x89PNG\r\n\x1a\n-png-body", 17);
const QByteArray kGif("GIF89a-gif-body");

// A site on loopback whose style sheet lies at /css/style.css and is saved under the save root
// at css/style.css; the start page lies in /dir/.
class CssPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        host = QString::fromStdString(server.base()) + QLatin1Char('/');
        sourceDir = host + QStringLiteral("dir/");
        saveDir = tmp.path() + QStringLiteral("/site/");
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

    void writeSheet(const QByteArray& bytes)
    {
        QFile f(cssFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    int run(sm::ProgressReporter* progress = nullptr)
    {
        sm::net::Session session;
        return sm::ProcessCssFile(session, QStringLiteral("http"), host, sourceDir, QStringLiteral("/dir/"),
                                  saveDir, otherDir, cssUrl, cssFile, progress);
    }

    QString saved(const QString& relative) const { return saveDir + relative; }

    SiteServer server;
    QTemporaryDir tmp;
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
    addImage("/css/a.png", kPng);
    addImage("/img/a.svg", "<svg/>", "image/svg+xml");
    struct Case {
        const char* name;
        QByteArray sheet;
    };
    const std::vector<Case> cases = {
        {"no image at all", "/* plain */\nbody {\n  color: #333;\n}\n\ta { color : red }  trailing"},
        {"rgba() before url(): the first parenthesised part is captured",
         "div{background: rgba(0,0,0,.5) url(a.png) no-repeat;}"},
        {"BACKGROUND in capitals", "div{BACKGROUND: url(/img/a.png)}"},
        {"URL in capitals", "div{background: URL(/img/a.png)}"},
        {"not an image extension", "div{background-image: url(/img/a.svg)}"},
        {"empty url()", "div{background-image: url()}"},
        {"a climb out of the site", "div{background-image: url(../../a.png)}"},
        {"another host, not drawn into the copy",
         "div{background-image: url(http://other.invalid/img/a.png)}"},
        {"url() only in a declaration without background",
         "@font-face{src:url(/img/a.png)}"},
    };
    for (const Case& c : cases) {
        writeSheet(c.sheet);
        EXPECT_EQ(run(), 0) << c.name;
        EXPECT_EQ(ReadAll(cssFile), c.sheet) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(QFileInfo::exists(saved(QStringLiteral("img/a.png"))));
    EXPECT_FALSE(QFileInfo::exists(saved(QStringLiteral("css/a.png"))));
}

TEST_F(CssPass, RewritesBackgroundImagesAndFetchesThem)
{
    addImage("/img/a.PNG", kPng);
    addImage("/img/b.gif", kGif, "image/gif");
    addImage("/img/c.png", kPng);
    const QByteArray sheet = QByteArray("/* site */\n"
                                        "body {\n"
                                        "  color: #333;\n"
                                        "  background-image: url('../img/a.PNG');\n"
                                        "}\n"
                                        ".hero{background:url( \"")
        + host.toUtf8()
        + QByteArray("img/b.gif\" ) no-repeat}\n"
                     ".twice{background:url(/img/c.png), url(/img/c.png)}\n"
                     "trailing text");
    writeSheet(sheet);

    EXPECT_EQ(run(), 3);

    // Only the captured value is replaced, and only its first occurrence; the quotes and
    // blanks around it stay.
    const QByteArray expected = "/* site */\nbody{\r\n"
                                "    color: #333;\r\n"
                                "    background-image: url('../img/a.PNG');\r\n"
                                "    }\r\n"
                                ".hero{\r\n"
                                "    background:url( \"../img/b.gif\" ) no-repeat\r\n}\r\n"
                                ".twice{\r\n"
                                "    background:url(../img/c.png), url(/img/c.png)\r\n}\r\n";
    EXPECT_EQ(ReadAll(cssFile), expected);
    EXPECT_EQ(ReadAll(saved(QStringLiteral("img/a.PNG"))), kPng);
    EXPECT_EQ(ReadAll(saved(QStringLiteral("img/b.gif"))), kGif);
    EXPECT_EQ(ReadAll(saved(QStringLiteral("img/c.png"))), kPng);
    EXPECT_EQ(server.hits("/img/a.PNG"), 1);
    EXPECT_EQ(server.hits("/img/b.gif"), 1);
    EXPECT_EQ(server.hits("/img/c.png"), 1);
}

// The session fetches the image once; both lines are rewritten and counted.
TEST_F(CssPass, SameImageTwiceIsFetchedOnceAndCountedTwice)
{
    addImage("/img/a.png", kPng);
    writeSheet("a{background:url(/img/a.png)}\nb{background:url(/img/a.png)}\n");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(server.hits("/img/a.png"), 1);
    EXPECT_EQ(ReadAll(cssFile), QByteArray("a{\r\n    background:url(../img/a.png)\r\n}\r\n"
                                           "b{\r\n    background:url(../img/a.png)\r\n}\r\n"));
}

TEST_F(CssPass, CountsRewrittenLinesEvenWhenTheFetchFails)
{
    addImage("/img/ok.png", kPng);
    writeSheet("a{background:url(/img/ok.png)}"
               "b{background:url(/img/missing.png)}"
               "c{background:url(http://other.invalid/img/x.png)}"
               "d{background:rgba(1,2,3,.5) url(/img/ok.png)}");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(ReadAll(cssFile),
              QByteArray("a{\r\n    background:url(../img/ok.png)\r\n}\r\n"
                         "b{\r\n    background:url(../img/missing.png)\r\n}\r\n"
                         "c{\r\n    background:url(http://other.invalid/img/x.png)\r\n}\r\n"
                         "d{\r\n    background:rgba(1,2,3,.5) url(/img/ok.png)\r\n}\r\n"));
    EXPECT_EQ(server.hits("/img/missing.png"), 1);
    EXPECT_FALSE(QFileInfo::exists(saved(QStringLiteral("img/missing.png"))));
    EXPECT_EQ(server.hits("/img/ok.png"), 1);
}

TEST_F(CssPass, ReportsProgressLineByLine)
{
    addImage("/img/a.png", kPng);
    writeSheet("a{color:red}b{background:url(/img/a.png)}");
    RecordingProgress progress;
    EXPECT_EQ(run(&progress), 1);
    const std::vector<std::string> expected = {"pos 0", "range 0 4", "pos 1",
                                               "pos 2", "pos 3", "pos 4"};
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

    const QString onDisk[] = {saved(QStringLiteral("img/a b.png")),
                              saved(QStringLiteral("img/ページ.png"))};
    EXPECT_EQ(ReadAll(onDisk[0]), kPng);
    EXPECT_EQ(ReadAll(onDisk[1]), kGif);

    const QString written = QString::fromUtf8(ReadAll(cssFile));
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

// A link holds only characters that the written sheet carries intact: in a sheet whose encoding
// is declared, what its code page cannot hold is percent-escaped; in an undeclared sheet, which
// a browser reads in the encoding of the linking page, every non-ASCII character is.
TEST_F(CssPass, LinksFitTheSheetsEncoding)
{
    addImage("/img/ペ.png", kPng);
    addImage("/img/한.png", kGif, "image/gif");
    const QByteArray rules("a{background:url(/img/%E3%83%9A.png)}b{background:url(/img/%ED%95%9C.png)}");
    struct Case {
        const char* name;
        QByteArray sheet;
        QByteArray expected;
    };
    const std::vector<Case> cases = {
        {"Shift_JIS named by @charset", "@charset \"Shift_JIS\";" + rules,
         "@charset \"Shift_JIS\";\r\n"
         "a{\r\n    background:url(../img/\x83\x79.png)\r\n}\r\n"
         "b{\r\n    background:url(../img/%ED%95%9C.png)\r\n}\r\n"},
        {"UTF-8 named by @charset", "@charset \"utf-8\";" + rules,
         "@charset \"utf-8\";\r\n"
         "a{\r\n    background:url(../img/\xE3\x83\x9A.png)\r\n}\r\n"
         "b{\r\n    background:url(../img/\xED\x95\x9C.png)\r\n}\r\n"},
        {"undeclared", rules,
         "a{\r\n    background:url(../img/%E3%83%9A.png)\r\n}\r\n"
         "b{\r\n    background:url(../img/%ED%95%9C.png)\r\n}\r\n"},
    };
    for (const Case& c : cases) {
        writeSheet(c.sheet);
        EXPECT_EQ(run(), 2) << c.name;
        EXPECT_EQ(ReadAll(cssFile), c.expected) << c.name;
    }
    EXPECT_EQ(ReadAll(saved(QStringLiteral("img/ペ.png"))), kPng);
    EXPECT_EQ(ReadAll(saved(QStringLiteral("img/한.png"))), kGif);
}

// The sheet is read in its own encoding and written back in it, so that text the ANSI code page
// cannot hold survives; a second pass over the written file reads it the same way.
TEST_F(CssPass, KeepsTheSheetsOwnEncoding)
{
    addImage("/img/a.png", kPng);
    const QString source =
        QStringLiteral("body{font-family:\"ＭＳ ゴシック\";content:\"±\";background:url(/img/a.png)}");
    const QString cut = QStringLiteral("body{\r\n"
                                       "    font-family:\"ＭＳ ゴシック\";\r\n"
                                       "    content:\"±\";\r\n"
                                       "    background:url(../img/a.png)}\r\n");
    // The same texts in Shift_JIS; "±" is 81 7D, whose trail byte is "}".
    const QByteArray sjisSource("body{font-family:\"\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e\";"
                                "content:\"\x81\x7d\";background:url(/img/a.png)}");
    const QByteArray sjisCut("body{\r\n"
                             "    font-family:\"\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e\";\r\n"
                             "    content:\"\x81\x7d\";\r\n"
                             "    background:url(../img/a.png)}\r\n");
    struct Case {
        const char* name;
        QByteArray sheet;
        QByteArray expected;
    };
    const QByteArray utf8Bom("\xEF\xBB\xBF");
    const QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    const std::vector<Case> cases = {
        {"UTF-8 with BOM", utf8Bom + source.toUtf8(), utf8Bom + cut.toUtf8()},
        {"UTF-16LE with BOM", le + Utf16(source, QStringConverter::Utf16LE),
         le + Utf16(cut, QStringConverter::Utf16LE)},
        {"UTF-16BE with BOM", be + Utf16(source, QStringConverter::Utf16BE),
         be + Utf16(cut, QStringConverter::Utf16BE)},
        {"Shift_JIS named by @charset", QByteArray("@charset \"Shift_JIS\";\n") + sjisSource,
         QByteArray("@charset \"Shift_JIS\";\r\n") + sjisCut},
        {"UTF-8 with BOM and an @charset rule",
         utf8Bom + QByteArray("@charset \"UTF-8\";") + source.toUtf8(),
         utf8Bom + QByteArray("@charset \"UTF-8\";\r\n") + cut.toUtf8()},
    };
    sm::codepage::SetAnsiCodePageOverride(1252);
    for (const Case& c : cases) {
        writeSheet(c.sheet);
        EXPECT_EQ(run(), 1) << c.name;
        EXPECT_EQ(ReadAll(cssFile), c.expected) << c.name;
        EXPECT_EQ(run(), 1) << c.name << " (second pass)";
        EXPECT_EQ(ReadAll(cssFile), c.expected) << c.name << " (second pass)";
    }
    sm::codepage::SetAnsiCodePageOverride(0);
}

// Without a byte-order mark or an @charset rule the encoding is detected.
TEST_F(CssPass, DetectsTheEncodingOfAnUnmarkedSheet)
{
    addImage("/img/a.png", kPng);
    const QString source = QStringLiteral(
        "/* このスタイルシートは日本語のサイトのための見本です。見出しと本文の書体を決めます。 */"
        "h1{font-family:\"ヒラギノ角ゴ ProN\",\"游ゴシック体\",\"メイリオ\";"
        "background:url(/img/a.png)}");
    const QString cut = QStringLiteral(
        "/* このスタイルシートは日本語のサイトのための見本です。見出しと本文の書体を決めます。 */"
        "h1{\r\n"
        "    font-family:\"ヒラギノ角ゴ ProN\",\"游ゴシック体\",\"メイリオ\";\r\n"
        "    background:url(../img/a.png)}\r\n");
    sm::codepage::SetAnsiCodePageOverride(932); // UTF-8 bytes read as Shift_JIS would not survive
    writeSheet(source.toUtf8());
    EXPECT_EQ(run(), 1);
    sm::codepage::SetAnsiCodePageOverride(0);
    EXPECT_EQ(ReadAll(cssFile), cut.toUtf8());
}

} // namespace
