// Code page detection and the HTML document loader.
#include "documents/HtmlDocument.h"
#include "documents/HtmlLoader.h"
#include "runtime/CodePages.h"
#include "support/SiteServer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

using namespace sm;

namespace {

// A distinctive ANSI code page, so that a fallback to it is visible.
constexpr int kAnsi = 1250;

// Scope guard that the code page tests hold as a local for their whole body, so the ANSI page is
// 1250 whatever the machine uses. The destructor sets 0, not the value found before, so an inner
// guard would end the override of an outer one.
class AnsiOverride {
public:
    AnsiOverride() { codepage::SetAnsiCodePageOverride(kAnsi); }
    ~AnsiOverride() { codepage::SetAnsiCodePageOverride(0); }
};

// Steps from the body up to its parent before serialising, so the head is part of the result. The
// check for the title in DecodesEveryEncoding depends on that.
QString RootMarkup(const html::Document& doc)
{
    return doc.body().parentElement().outerHTML();
}

int CountTag(const html::Document& doc, const QString& tag)
{
    return doc.all().tags(tag).length();
}

// The Japanese lines that every encoding fixture holds (the symbols that the code page has).
const QString kSentence1 = QStringLiteral("日本語のページです。ひらがな、カタカナ、漢字を含みます。");
const QString kSentence2 = QStringLiteral("東京都の天気は晴れ、気温は二十度です。明日は雨が降るでしょう。");
const QString kSymbols = QStringLiteral("記号：※〒★♪");
// Expected directly after kSymbols, with nothing between, and only in fixtures whose row sets
// cp932Symbols.
const QString kCp932Symbols = QStringLiteral("～①髙");

// One fixture with the results of two separate steps: detection on the raw bytes, and the full
// load. The two numbers may differ, as for EUC-JP, which is detected as 51932 but reported by the
// loader as 20932.
struct EncodingCase {
    const char* fixture;
    int detected; // DetectStreamCodePage
    int loaded;   // the code page the loader reports
    bool cp932Symbols;
};

// Both the detection test and the decoding test walk this table. A new fixture therefore also
// needs the exact doctype, the title, both sentences and the symbols that DecodesEveryEncoding
// looks for.
const EncodingCase kEncodingCases[] = {
    {"encodings/shift_jis.html", 932, 932, true},
    {"encodings/shift_jis_meta.html", 932, 932, true},
    {"encodings/euc_jp.html", 51932, 20932, false},
    {"encodings/euc_jp_meta.html", 51932, 20932, false},
    {"encodings/iso_2022_jp.html", 50220, 50220, false},
    {"encodings/utf8.html", 65001, 65001, true},
    {"encodings/utf8_bom.html", 65001, 65001, true},
    {"encodings/utf8_meta.html", 65001, 65001, true},
    {"encodings/utf16le_bom.html", 1200, 1200, true},
};

} // namespace

TEST(DetectStreamCodePage, JapaneseAndUnicodeFixtures)
{
    // No row expects 1250, so a fixture that only fell back to ANSI cannot pass. On a machine
    // whose own page is 932, such a fallback would look like a correct Shift_JIS result.
    AnsiOverride ansi;
    for (const EncodingCase& c : kEncodingCases) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(DetectStreamCodePage(kDetectHtml, test::ReadFixture(c.fixture)), c.detected);
    }
}

// The rows pin the order of precedence: a byte-order mark comes before a meta, the first meta
// comes before later ones, and the ANSI page is left when neither gives a known label.
TEST(DetectStreamCodePage, ByteOrderMarksAndMetaPrescan)
{
    AnsiOverride ansi;
    // The 1100 spaces put the tag at offset 1100, wholly past the 1024 bytes that are scanned, so
    // its label must have no effect.
    const QByteArray farMeta = QByteArray(1100, ' ') + "<meta charset=\"shift_jis\">";
    // A QByteArray made from a plain literal stops at the first NUL. The two UTF-16 rows hold NULs
    // and so pass their length: a 2-byte mark and two 2-byte characters make 6.
    const struct {
        const char* what;
        QByteArray bytes;
        int expected;
    } cases[] = {
        {"plain ASCII falls back to ANSI", "<html><body>hello</body></html>", kAnsi},
        {"empty input", QByteArray(), kAnsi},
        {"UTF-8 mark wins over meta", "\xEF\xBB\xBF<meta charset=\"shift_jis\">", 65001},
        {"UTF-16BE mark", QByteArray("\xFE\xFF\0<\0p", 6), 1201},
        {"UTF-16LE mark", QByteArray("\xFF\xFE<\0p\0", 6), 1200},
        {"meta charset", "<html><head><meta charset=\"Shift_JIS\"></head>", 932},
        {"meta charset unquoted, upper-case tag", "<META CHARSET=euc-jp>", 51932},
        {"meta charset ISO-2022-JP", "<meta charset='iso-2022-jp'>", 50220},
        {"http-equiv with content",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=EUC-JP\">", 51932},
        {"content after http-equiv, quoted label",
         "<meta content='text/html;charset=\"shift_jis\"' http-equiv=content-type>", 932},
        {"content without http-equiv is ignored",
         "<meta content=\"text/html; charset=shift_jis\">", kAnsi},
        {"comment skipped",
         "<!-- a > b <meta charset=\"euc-jp\"> --><meta charset=\"shift_jis\">", 932},
        {"a comment may close right after its opening", "<!--><meta charset=shift_jis>-->", 932},
        {"latin1 label is windows-1252", "<meta charset=iso-8859-1>", 1252},
        {"label in http-equiv content may stand alone",
         "<meta http-equiv=Content-Type content=\"charset = 'euc-jp'\">", 51932},
        {"meta inside another tag's attribute is no meta",
         "<p title=\"<meta charset=shift_jis>\">text</p>", kAnsi},
        {"a UTF-16 label means UTF-8", "<meta charset=\"utf-16le\">", 65001},
        {"x-user-defined means windows-1252", "<meta charset=\"x-user-defined\">", 1252},
        {"unknown label falls through", "<meta charset=\"no-such-charset\">", kAnsi},
        {"first meta decides", "<meta charset=shift_jis><meta charset=euc-jp>", 932},
        {"meta beyond the first 1024 bytes", farMeta, kAnsi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DetectStreamCodePage(kDetectHtml, c.bytes), c.expected);
    }
}

// This entry point goes by the bytes alone, so a charset named in the text does not count, unlike
// in DetectStreamCodePage.
TEST(DetectTextCodePage, DetectorOnlyWithoutMeta)
{
    AnsiOverride ansi;
    EXPECT_EQ(DetectTextCodePage(test::ReadFixture("encodings/shift_jis.html")), 932);
    EXPECT_EQ(DetectTextCodePage(test::ReadFixture("encodings/euc_jp.html")), 51932);
    EXPECT_EQ(DetectTextCodePage(test::ReadFixture("encodings/utf8.html")), 65001);
    // An ASCII text that names a charset is still ASCII to the detector.
    EXPECT_EQ(DetectTextCodePage("@charset \"shift_jis\"; body { color: red }"), kAnsi);
    EXPECT_EQ(DetectTextCodePage(QByteArray()), kAnsi);
}

TEST(LoadHtmlFromBytes, DecodesEveryEncoding)
{
    AnsiOverride ansi;
    for (const EncodingCase& c : kEncodingCases) {
        SCOPED_TRACE(c.fixture);
        // A fresh document for each fixture, so text from an earlier load cannot satisfy the
        // searches below.
        html::Document doc;
        QString doctype;
        int cp = 0;
        // ASSERT leaves the whole test on a failed load, since the outputs would mean nothing. The
        // EXPECT checks after it let the remaining fixtures run.
        ASSERT_TRUE(LoadHtmlFromBytes(test::ReadFixture(c.fixture), doc, doctype, cp));
        EXPECT_EQ(cp, c.loaded);
        EXPECT_EQ(doctype, QStringLiteral("<!DOCTYPE html>"));
        const QString markup = RootMarkup(doc);
        EXPECT_TRUE(markup.contains(QStringLiteral("<title>日本語のテスト</title>")));
        EXPECT_TRUE(markup.contains(kSentence1));
        EXPECT_TRUE(markup.contains(kSentence2));
        // For a row with cp932Symbols the two strings must stand as one run, ending in ♪～①髙. For
        // the EUC-JP and ISO-2022-JP rows the run need only reach ♪.
        EXPECT_TRUE(markup.contains(kSymbols + (c.cp932Symbols ? kCp932Symbols : QString())));
        EXPECT_FALSE(markup.contains(QChar(0xFEFF))) << "byte-order mark left in the text";
        EXPECT_FALSE(markup.contains(QChar(0xFFFD))) << "undecodable bytes";
    }
}

TEST(LoadHtmlFromBytes, DoctypeLineSearch)
{
    AnsiOverride ansi;
    QByteArray tenLines;
    for (int i = 0; i < 10; ++i)
        tenLines += "<!-- filler -->\n";
    QByteArray elevenLines = tenLines + "<!-- filler -->\n";
    // The expected text is the whole line that holds the doctype, with leading spaces and letter
    // case kept and the line break, CR included, left off.
    const struct {
        const char* what;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"upper case on line 1", "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html>",
         QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">")},
        {"lower case on line 1", "<!doctype html>\r\n<html><body></body></html>",
         QStringLiteral("<!doctype html>")},
        {"more markup on the same line: the whole line",
         "<!DOCTYPE html><html><head><title>t</title></head>\n<body></body></html>",
         QStringLiteral("<!DOCTYPE html><html><head><title>t</title></head>")},
        {"line 11 is still searched", tenLines + "  <!DocType Html>\n<html></html>",
         QStringLiteral("  <!DocType Html>")},
        {"line 12 is too late", elevenLines + "<!DOCTYPE html>\n<html></html>", QString()},
        {"no doctype", "<html><body>x</body></html>", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        html::Document doc;
        // Starts non-empty, so the rows that expect no doctype show that the loader clears the
        // string rather than leaving it alone.
        QString doctype = QStringLiteral("left over");
        int cp = 0;
        ASSERT_TRUE(LoadHtmlFromBytes(c.bytes, doc, doctype, cp));
        EXPECT_EQ(doctype, c.expected);
    }
}

TEST(LoadHtmlFromBytes, ConditionalCommentFixUp)
{
    AnsiOverride ansi;
    html::Document doc;
    QString doctype;
    int cp = 0;
    ASSERT_TRUE(LoadHtmlFromBytes(test::ReadFixture("pages/vml.html"), doc, doctype, cp));
    const QString markup = RootMarkup(doc);

    // Both identical blocks became ordinary conditional comments.
    const QString rewritten = QStringLiteral("<!--[if gte vml 1]><img src=\"one.png\"><![endif]-->");
    // Counts both occurrences, because a replacement that stopped after the first of two identical
    // blocks would still pass a contains check.
    EXPECT_EQ(markup.count(rewritten), 2) << markup.toStdString();
    // The opening marker followed by a line break matched as well.
    EXPECT_TRUE(markup.contains(QStringLiteral("<!--[if gte vml 1]>")
                                + QStringLiteral("\n<img src=\"broken.png\">\n<![endif]-->")))
        << markup.toStdString();
    // Upper-case markers match the expression, but the replacements are case-sensitive: the
    // image stays an element.
    EXPECT_FALSE(markup.contains(QStringLiteral("<!--[if gte vml 1]><img src=\"upper.png\">")));
    // The images in the rewritten blocks are now comment text and not elements, which leaves one
    // IMG. ASSERT is needed because the next line reads item 0.
    ASSERT_EQ(CountTag(doc, QStringLiteral("IMG")), 1);
    EXPECT_EQ(doc.all().tags(QStringLiteral("IMG")).item(0).getAttribute(QStringLiteral("src")).toString(),
              QStringLiteral("upper.png"));
    // The text around the blocks is all there.
    for (const char* word : {"first", "second", "third", "fourth", "last"})
        EXPECT_TRUE(markup.contains(QStringLiteral("<p>%1</p>").arg(QLatin1String(word))));
}

TEST(LoadHtmlFromBytes, NulEndsTheText)
{
    AnsiOverride ansi;
    html::Document doc;
    QString doctype;
    int cp = 0;
    // The length keeps the bytes behind the NUL: 25 before it, the NUL itself and 26 after it make
    // 52. Without it the array would end at the NUL, and the test would pass without the loader
    // having cut anything.
    const QByteArray bytes("<html><body><p>before</p>\0<p>after</p></body></html>", 52);
    ASSERT_TRUE(LoadHtmlFromBytes(bytes, doc, doctype, cp));
    const QString markup = RootMarkup(doc);
    EXPECT_TRUE(markup.contains(QStringLiteral("<p>before</p>")));
    EXPECT_FALSE(markup.contains(QStringLiteral("after")));
}
