// Style sheet rewriting: only the URLs the resolver answers for change, each written in the form
// of its place, in text and in saved sheets of several encodings.
#include "documents/CssRewrite.h"
#include "documents/CssSyntax.h"
#include "runtime/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/RecordingProgress.h"
#include "support/SavedPage.h"
#include "support/TestText.h"

namespace {

using sm::test::ReadBytes;
using sm::test::RecordingProgress;

using sm::CssAnswer;
using sm::css::Reference;
using sm::test::U;

// ---------------------------------------------------------------------------------------------
// RewriteCssText

// Answers from a table keyed by the value; anything else stays. Records the questions.
struct TableResolver {
    std::map<QString, CssAnswer> answers;
    QStringList asked;
    CssAnswer operator()(const Reference& r)
    {
        asked << r.value;
        const auto it = answers.find(r.value);
        return it == answers.end() ? CssAnswer::keep() : it->second;
    }
};

const QString kRoot = QStringLiteral("/copy/site/");

TEST(RewriteCssText, OnlyTheAnsweredUrlsChangeEachInTheFormItStandsIn)
{
    TableResolver table;
    table.answers = {
        {U("img/a.png"), CssAnswer::localFile(kRoot + U("img/a b.png"))},
        {U("../b.png"), CssAnswer::localFile(kRoot + U("b#1.png"))},
        {U("c.png"), CssAnswer::url(U("http://h/c d\"(1)'.png"))},
        {U("d.png"), CssAnswer::url(U("http://h/d\".png?x='1'"))},
        {U("e.png"), CssAnswer::url(U("http://h/e'.png\nx"))},
        {U("f.css"), CssAnswer::localFile(kRoot + U("css/f.css"))},
    };
    const QString text = U("/* img/a.png */ p { background: url( img/a.png ) , URL('../b.png'); "
                           "cursor: url(c.png), auto; content: url(\"d.png\") url('e.png') "
                           "url(kept.png) }\n@import \"f.css\";");
    const sm::CssTextRewrite out = sm::RewriteCssText(
        text, {kRoot, kRoot + U("page.html")}, 65001, std::ref(table));
    EXPECT_EQ(out.text,
              U("/* img/a.png */ p { background: url( img/a%20b.png ) , URL('b%231.png'); "
                "cursor: url(http://h/c\\ d\\\"\\(1\\)\\'.png), auto; "
                "content: url(\"http://h/d\\\".png?x='1'\") url('http://h/e\\'.png\\a x') "
                "url(kept.png) }\n@import \"css/f.css\";"));
    EXPECT_EQ(out.rewritten, 6);
    EXPECT_EQ(table.asked, QStringList({"img/a.png", "../b.png", "c.png", "d.png", "e.png",
                                        "kept.png", "f.css"}));
}

TEST(RewriteCssText, NothingAnsweredLeavesTheTextAsItWas)
{
    TableResolver table;
    const QString text = U("color: red; list-style: url(a.png) inside");
    const sm::CssTextRewrite out = sm::RewriteCssText(
        text, {kRoot, kRoot + U("page.html")}, 65001, std::ref(table));
    EXPECT_EQ(out.text, text);
    EXPECT_EQ(out.text.constData(), text.constData()) << "the same text, not a copy of it";
    EXPECT_EQ(out.rewritten, 0);
    EXPECT_EQ(table.asked, QStringList({"a.png"}));
}

// A <style> block is raw text in the page: a character the page's code page lacks would be
// written as "&#...;" there, so it is percent-escaped in the link instead.
TEST(RewriteCssText, LinksFitThePagesCodePage)
{
    TableResolver table;
    table.answers = {{U("a"), CssAnswer::localFile(kRoot + U("ペ한.png"))}};
    const auto rewrite = [&](int codePage) {
        return sm::RewriteCssText(U("a{b:url(a)}"), {kRoot, kRoot + U("page.html")}, codePage,
                                  std::ref(table))
            .text;
    };
    EXPECT_EQ(rewrite(932), U("a{b:url(ペ%ED%95%9C.png)}"));
    EXPECT_EQ(rewrite(65001), U("a{b:url(ペ한.png)}"));
}

// ---------------------------------------------------------------------------------------------
// RewriteCssFile

QByteArray Utf16(const QString& text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

// A saved sheet at css/style.css under the save root; its images lie in img/.
class CssFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        saveDir = tmp.path() + U("/site/");
        sheet = saveDir + U("css/style.css");
        ASSERT_TRUE(QDir().mkpath(saveDir + U("css")));
    }

    void writeSheet(const QByteArray& bytes)
    {
        QFile f(sheet);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // Each value that names an image is pointed at img/ + the value.
    sm::CssFileRewrite run(sm::ProgressReporter* progress = nullptr)
    {
        return sm::RewriteCssFile(
            saveDir, sheet,
            [&](const Reference& r) {
                asked << r.value;
                if (!r.value.endsWith(U(".png")))
                    return CssAnswer::keep();
                return CssAnswer::localFile(saveDir + U("img/") + r.value.section(u'/', -1));
            },
            progress);
    }

    QTemporaryDir tmp;
    QString saveDir, sheet;
    QStringList asked;
};

TEST_F(CssFile, EveryByteStaysButTheUrls)
{
    // Comments, strings, a data URL with ";", "data" in a font name, rules after the last ";",
    // odd blanks and line ends, and no line break at the end.
    const QByteArray source =
        "/* url(a.png); { } */\r\n"
        "body{font-family:\"MyData Sans\";background:url(data:image/png;base64,AA==) , "
        "url( a.png )}\n"
        "  .x { content: \"}\" ; background : url('../up/b.png') no-repeat,url(\"c.png\") }"
        "\r.y{cursor:url(keep.cur),auto}trailing";
    const QByteArray expected =
        "/* url(a.png); { } */\r\n"
        "body{font-family:\"MyData Sans\";background:url(data:image/png;base64,AA==) , "
        "url( ../img/a.png )}\n"
        "  .x { content: \"}\" ; background : url('../img/b.png') no-repeat,url(\"../img/c.png\") }"
        "\r.y{cursor:url(keep.cur),auto}trailing";
    writeSheet(source);
    const sm::CssFileRewrite result = run();
    EXPECT_EQ(ReadBytes(sheet), expected);
    EXPECT_EQ(result.rewritten, 3);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(asked, QStringList({"a.png", "../up/b.png", "c.png", "keep.cur"}));
}

// The sheet is read in its own encoding and keeps it, its mark and its @charset rule; a link
// holds only characters the written sheet carries intact.
TEST_F(CssFile, KeepsTheSheetsEncoding)
{
    struct Case {
        const char* name;
        QByteArray sheet;
        QByteArray expected;
    };
    const QByteArray bom("\xEF\xBB\xBF");
    // "±" is 81 7D in Shift_JIS, whose trail byte is "}". ED 40 is a NEC-selected IBM extension
    // that decodes to U+7E8A, which Shift_JIS writes as FA 5C: it must stay ED 40. 0xFF reads
    // as nothing at all.
    const QByteArray sjisRest(
        "/* \x82\xb1\x82\xea\x82\xcd\xED\x40 \xFF */\n"
        "a{content:\"\x81\x7d\";background:url(/img/%E3%83%9A.png) , url(/img/%ED%95%9C.png)}");
    const std::vector<Case> cases = {
        {"UTF-8 with a byte-order mark",
         bom + "a{font-family:\"\xEF\xBC\xAD\xEF\xBC\xB3\";background:url(\xE3\x83\x9A.png)}",
         bom + "a{font-family:\"\xEF\xBC\xAD\xEF\xBC\xB3\";background:url(../img/\xE3\x83\x9A.png)}"},
        {"Shift_JIS named by @charset", "@charset \"Shift_JIS\";\n" + sjisRest,
         "@charset \"Shift_JIS\";\n"
         "/* \x82\xb1\x82\xea\x82\xcd\xED\x40 \xFF */\n"
         "a{content:\"\x81\x7d\";background:url(../img/\x83\x79.png) , url(../img/%ED%95%9C.png)}"},
        {"undeclared: every non-ASCII character of a link is escaped",
         "a{b:url(\xE3\x83\x9A.png)}/* \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
         "\xE3\x82\xB3\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88 */",
         "a{b:url(../img/%E3%83%9A.png)}/* \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
         "\xE3\x82\xB3\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88 */"},
        {"UTF-16LE with a byte-order mark",
         "\xFF\xFE" + Utf16(U("a{b:\"ペ\";c:url(x/ペ.png)}"), QStringConverter::Utf16LE),
         "\xFF\xFE" + Utf16(U("a{b:\"ペ\";c:url(../img/ペ.png)}"), QStringConverter::Utf16LE)},
    };
    for (const Case& c : cases) {
        asked.clear();
        writeSheet(c.sheet);
        // The Shift_JIS sheet names its images percent-encoded; the resolver gets them as
        // written, and answers with the decoded file names.
        const sm::CssFileRewrite result = sm::RewriteCssFile(
            saveDir, sheet,
            [&](const Reference& r) {
                return CssAnswer::localFile(saveDir + U("img/")
                                            + QUrl::fromPercentEncoding(r.value.toUtf8())
                                                  .section(u'/', -1));
            });
        EXPECT_EQ(ReadBytes(sheet).toHex(' ').toStdString(), c.expected.toHex(' ').toStdString()) << c.name;
        EXPECT_TRUE(result.written) << c.name;
    }
}

TEST_F(CssFile, UnchangedBytesAreNotWrittenAtAll)
{
    struct Case {
        const char* name;
        QByteArray sheet;
    };
    const std::vector<Case> cases = {
        {"no reference", "/* plain */ body { color: #333 }"},
        {"nothing answered", "a{background:url(b.svg)}"},
        {"the answer is the link already written", "a{background:url(../img/b.png)}"},
    };
    for (const Case& c : cases) {
        writeSheet(c.sheet);
        {
            // An old time, so that a rewrite within the same second would still show.
            QFile f(sheet);
            ASSERT_TRUE(f.open(QIODevice::Append));
            ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000),
                                      QFileDevice::FileModificationTime));
        }
        struct stat before {};
        ASSERT_EQ(stat(QFile::encodeName(sheet).constData(), &before), 0);
        const sm::CssFileRewrite result = run();
        struct stat after {};
        ASSERT_EQ(stat(QFile::encodeName(sheet).constData(), &after), 0);
        EXPECT_FALSE(result.written) << c.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(after.st_mtime, before.st_mtime) << c.name;
        EXPECT_EQ(ReadBytes(sheet), c.sheet) << c.name;
    }
}

TEST_F(CssFile, ProgressCountsTheReferences)
{
    writeSheet("a{b:url(1.png)}c{d:url(2.svg) url(3.png)}");
    RecordingProgress progress;
    const sm::CssFileRewrite result = run(&progress);
    EXPECT_EQ(result.rewritten, 2);
    const std::vector<std::string> expected = {"pos 0", "range 0 3", "pos 1", "pos 2", "pos 3"};
    EXPECT_EQ(progress.calls, expected);
}

TEST_F(CssFile, AFileThatCannotBeReadIsAnError)
{
    EXPECT_THROW(sm::RewriteCssFile(saveDir, saveDir + U("missing.css"),
                                    [](const Reference&) { return CssAnswer::keep(); }),
                 sm::Error);
    EXPECT_THROW(sm::ReadCssFileReferences(saveDir + U("missing.css")), sm::Error);
}

// Reading the references alone decodes the sheet as the rewrite does and leaves the file be.
TEST_F(CssFile, ReferencesAreReadInTheSheetsEncodingAndTheFileStays)
{
    const struct {
        const char* name;
        QByteArray sheet;
        QStringList values;
    } cases[] = {
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF" "@import 'a.css';a{b:url(\xE3\x83\x9A.png)}", {U("a.css"), U("ペ.png")}},
        {"Shift_JIS named by @charset", "@charset \"Shift_JIS\";a{b:url(\x83\x79.png)}",
         {U("ペ.png")}},
        {"UTF-16LE with a byte-order mark",
         "\xFF\xFE" + Utf16(U("a{c:url(x/ペ.png)}d{e:url(data:,x)}"), QStringConverter::Utf16LE),
         {U("x/ペ.png")}},
        {"no references", "a{color:red}", {}},
    };
    for (const auto& c : cases) {
        writeSheet(c.sheet);
        QStringList values;
        for (const Reference& r : sm::ReadCssFileReferences(sheet))
            values << r.value;
        EXPECT_EQ(values, c.values) << c.name;
        EXPECT_EQ(ReadBytes(sheet), c.sheet) << c.name;
    }
}

} // namespace
