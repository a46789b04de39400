// Code pages: round trips of Japanese text, the bytes each Japanese code page writes, byte-order
// marks, characters a code page cannot hold, charset names, the ANSI code page.
#include "runtime/CodePages.h"
#include "runtime/Error.h"

#include <gtest/gtest.h>

#include <clocale>
#include <langinfo.h>
#include <thread>
#include <vector>

#include "support/TestText.h"

using namespace sm::codepage;

namespace {

using sm::test::U;

// The bytes of a string literal, NULs included.
template <size_t N>
QByteArray B(const char (&bytes)[N])
{
    return QByteArray(bytes, int(N - 1));
}

const QString kJapanese = QString::fromUtf8(
    "日本語のページ：カタカナ「ペ」、ひらがな、漢字（高橋）と ASCII 123 ~ \\ &amp;\r\n二行目。");

} // namespace

TEST(CodePages, JapaneseTextRoundTrips)
{
    for (const int cp : {932, 20932, 51932, 50220, 50221, 50222, 65001, 1200, 1201}) {
        for (const bool bom : {false, true}) {
            const QByteArray bytes = Encode(kJapanese, cp, bom, Unmappable::CharRef);
            EXPECT_FALSE(bytes.contains("&#")) << cp; // nothing needed a character reference
            EXPECT_EQ(bytes.startsWith(ByteOrderMark(cp)) && !ByteOrderMark(cp).isEmpty(),
                      bom && (cp == 65001 || cp == 1200 || cp == 1201))
                << cp;
            EXPECT_EQ(Decode(bytes, cp), kJapanese) << cp << (bom ? " with BOM" : "");
        }
        EXPECT_TRUE(CanEncode(kJapanese, cp)) << cp;
    }
}

TEST(CodePages, BytesOfEachJapaneseCodePage)
{
    struct Case {
        int codePage;
        QByteArray bytes; // of "日ペ"
    };
    const Case cases[] = {
        {932, B("\x93\xFA\x83\x79")},
        {20932, B("\xC6\xFC\xA5\xDA")},
        {51932, B("\xC6\xFC\xA5\xDA")},
        {50220, B("\x1B$B\x46\x7C\x25\x5A\x1B(B")},
        {65001, B("\xE6\x97\xA5\xE3\x83\x9A")},
        {1200, B("\xE5\x65\xDA\x30")},
        {1201, B("\x65\xE5\x30\xDA")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(U("日ペ"), c.codePage, false, Unmappable::CharRef).toHex(' '),
                  c.bytes.toHex(' '))
            << c.codePage;
        EXPECT_EQ(Decode(c.bytes, c.codePage), U("日ペ")) << c.codePage;
    }
}

TEST(CodePages, Windows31JHasTheMicrosoftExtensions)
{
    // NEC row 13 (①), the IBM extension (髙), the full-width tilde and not sign, and a
    // backslash and tilde that stay ASCII.
    const QString text = U("①髙～￢\\~");
    const QByteArray bytes = B("\x87\x40\xFB\xFC\x81\x60\x81\xCA\x5C\x7E");
    EXPECT_EQ(Encode(text, 932, false, Unmappable::CharRef).toHex(' '), bytes.toHex(' '));
    EXPECT_EQ(Decode(bytes, 932), text);
    // The same characters in EUC-JP.
    EXPECT_EQ(Decode(Encode(U("①髙"), 51932, false, Unmappable::CharRef), 51932), U("①髙"));
}

TEST(CodePages, ByteOrderMarks)
{
    EXPECT_EQ(ByteOrderMark(65001), B("\xEF\xBB\xBF"));
    EXPECT_EQ(ByteOrderMark(1200), B("\xFF\xFE"));
    EXPECT_EQ(ByteOrderMark(1201), B("\xFE\xFF"));
    for (const int cp : {932, 51932, 50220, 65000, 1252})
        EXPECT_TRUE(ByteOrderMark(cp).isEmpty()) << cp;

    // Decoding skips the code page's own mark at the very start, and only there.
    EXPECT_EQ(Decode(B("\xEF\xBB\xBF" "abc"), 65001), U("abc"));
    EXPECT_EQ(Decode(B("\xFF\xFE" "a\0"), 1200), U("a"));
    EXPECT_EQ(Decode(B("\xFE\xFF\0a"), 1201), U("a"));
    EXPECT_EQ(Decode(B("a\xEF\xBB\xBF"), 65001), U("a") + QChar(0xFEFF));
    EXPECT_EQ(Decode(B("\xFE\xFF" "a\0"), 1200), QString(QChar(0xFFFE)) + u'a'); // the other order is text
    EXPECT_EQ(Encode(U("a"), 932, true, Unmappable::CharRef), B("a")); // no mark for 932
    EXPECT_EQ(Encode(QString(), 65001, true, Unmappable::CharRef), B("\xEF\xBB\xBF"));

    // Which mark bytes start with: only a whole one at the very start counts.
    const struct {
        QByteArray bytes;
        int codePage;
    } marks[] = {
        {B("\xEF\xBB\xBF" "a{}"), 65001}, {B("\xEF\xBB\xBF"), 65001}, {B("\xFF\xFE" "a\0"), 1200},
        {B("\xFE\xFF\0a"), 1201},        {B("\xEF\xBB" "a"), 0},        {B("a\xEF\xBB\xBF"), 0},
        {B("\xFF"), 0},                    {QByteArray(), 0},
    };
    for (const auto& m : marks)
        EXPECT_EQ(FromByteOrderMark(m.bytes), m.codePage) << m.bytes.toHex().toStdString();
}

TEST(CodePages, UnicodeCodePagesHoldEveryCharacter)
{
    for (const int cp : {65001, 65000, 1200, 1201, 12000, 12001, 54936})
        EXPECT_TRUE(IsUnicode(cp)) << cp;
    for (const int cp : {932, 51932, 50220, 1252, 20127, 0})
        EXPECT_FALSE(IsUnicode(cp)) << cp;
}

TEST(CodePages, UnmappableCharactersBecomeCharacterReferences)
{
    // "😀" lies outside every code page but the Unicode ones; it is one code point.
    EXPECT_EQ(Encode(U("a😀ŵb"), 932, false, Unmappable::CharRef), QByteArray("a&#128512;&#373;b"));
    EXPECT_EQ(Encode(U("é€"), 20127, false, Unmappable::CharRef), QByteArray("&#233;&#8364;"));
    EXPECT_EQ(Encode(U("€ŵ"), 1252, false, Unmappable::CharRef), QByteArray("\x80&#373;"));
    // In ISO-2022-JP the reference is written in ASCII between the escapes.
    const QByteArray jis = Encode(U("日😀本"), 50220, false, Unmappable::CharRef);
    EXPECT_TRUE(jis.contains("&#128512;"));
    EXPECT_EQ(Decode(jis, 50220), U("日&#128512;本"));
    // JIS X 0208 lacks the IBM extensions, so 髙 is a reference there and no damaged byte pair.
    EXPECT_EQ(Decode(Encode(U("髙橋"), 50220, false, Unmappable::CharRef), 50220), U("&#39641;橋"));
    // Half-width katakana are not written in ISO-2022-JP forms that browsers cannot read.
    EXPECT_EQ(Decode(Encode(U("ｱ"), 50222, false, Unmappable::CharRef), 50222), U("&#65393;"));
    // The Unicode code pages hold everything.
    EXPECT_EQ(Encode(U("😀"), 65001, false, Unmappable::CharRef), B("\xF0\x9F\x98\x80"));
    EXPECT_EQ(Encode(U("😀"), 1200, false, Unmappable::CharRef), B("\x3D\xD8\x00\xDE"));

    EXPECT_FALSE(CanEncode(U("ŵ"), 932));
    EXPECT_FALSE(CanEncode(U("日😀"), 51932));
    EXPECT_TRUE(CanEncode(U("日😀"), 65001));
    EXPECT_TRUE(CanEncode(QString(), 932));

    // Substitution writes "?" per character.
    EXPECT_EQ(Encode(U("a😀ŵb"), 932, false, Unmappable::Substitute), QByteArray("a??b"));
    // After a substitution the converter is as good as new for a character-reference write.
    EXPECT_EQ(Encode(U("ŵ"), 932, false, Unmappable::CharRef), QByteArray("&#373;"));
}

// Default-ignorable characters are invisible, not unimportant: a zero-width space marks where a
// line may break, a variation selector picks the emoji form. Where the code page lacks them they
// are written as references like any other character, and CanEncode says so.
TEST(CodePages, DefaultIgnorableCharactersBecomeCharacterReferencesToo)
{
    // U+200B zero-width space, U+00AD soft hyphen, U+200C and U+200D (zero-width non-joiner and
    // joiner), U+FE0F and U+FE00 (variation selectors), U+2060 word joiner, U+E0001 language
    // tag (two UTF-16 units).
    const QString ignorables = QString::fromUtf16(u"\u200B\u00AD\u200C\u200D\uFE0F\uFE00\u2060\U000E0001");
    const QString text = U("a") + ignorables + U("b ❤️");
    struct Case {
        int codePage;
        QByteArray bytes;
    };
    const QByteArray refs("&#8203;&#173;&#8204;&#8205;&#65039;&#65024;&#8288;&#917505;");
    const Case cases[] = {
        {932, "a" + refs + "b &#10084;&#65039;"},
        {51932, "a" + refs + "b &#10084;&#65039;"},
        {50220, "a" + refs + "b &#10084;&#65039;"},
        // windows-1252 holds the soft hyphen itself.
        {1252, "a&#8203;\xAD&#8204;&#8205;&#65039;&#65024;&#8288;&#917505;b &#10084;&#65039;"},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = Encode(text, c.codePage, false, Unmappable::CharRef);
        EXPECT_EQ(bytes, c.bytes) << c.codePage;
        EXPECT_EQ(Decode(bytes, c.codePage), QString::fromLatin1(c.bytes))
            << c.codePage;
        EXPECT_FALSE(CanEncode(QString::fromUtf16(u"\u200B"), c.codePage)) << c.codePage;
    }
    EXPECT_TRUE(CanEncode(QString::fromUtf16(u"\u00AD"), 1252));
    // UTF-8 holds them all and writes them as they are.
    EXPECT_EQ(Encode(text, 65001, false, Unmappable::CharRef), text.toUtf8());
    EXPECT_TRUE(CanEncode(text, 65001));
}

// The bytes of text[i, j) are bytes[byteAt[i], byteAt[j]): what a rewrite that keeps every
// other byte relies on.
TEST(CodePages, DecodeMappedTellsWhereEachCharacterCameFrom)
{
    struct Case {
        const char* name;
        int codePage;
        QByteArray bytes;
        std::vector<qsizetype> byteAt; // empty: a code page with shift states
    };
    const Case cases[] = {
        {"UTF-8 after its byte-order mark", 65001, B("\xEF\xBB\xBF" "a\xC3\xA9\xF0\x9F\x98\x80" "b"),
         {3, 4, 6, 6, 10, 11}},
        {"Shift_JIS with an unreadable byte", 932, B("a\x83\x79\xFF" "b"), {0, 1, 3, 4, 5}},
        {"UTF-16LE after its byte-order mark", 1200, B("\xFF\xFE" "a\0\x3D\xD8\x00\xDE"),
         {2, 4, 4, 8}},
        {"EUC-JP", 51932, B("\xC6\xFC" "x"), {0, 2, 3}},
        {"ISO-2022-JP has shift states", 50220, B("\x1B$B\x46\x7C\x1B(Bx"), {}},
        {"nothing at all", 932, QByteArray(), {0}},
    };
    for (const Case& c : cases) {
        std::vector<qsizetype> byteAt = {99};
        const QString text = DecodeMapped(c.bytes, c.codePage, byteAt);
        EXPECT_EQ(text, Decode(c.bytes, c.codePage)) << c.name;
        EXPECT_EQ(byteAt, c.byteAt) << c.name;
    }
}

TEST(CodePages, UnreadableBytesBecomeReplacementCharacters)
{
    const QString fffd(QChar(0xFFFD));
    EXPECT_EQ(Decode(B("a\xFF" "b"), 65001), U("a") + fffd + U("b"));
    EXPECT_EQ(Decode(B("\x81\x20" "a"), 932), fffd + U(" a")); // the ASCII byte survives
    EXPECT_EQ(Decode(B("\xFD"), 932), fffd);
    EXPECT_EQ(Decode(B("\x81\x8D"), 1252), QString(QChar(0x81)) + QChar(0x8D)); // as Windows reads them
    // ISO-2022-JP written with "ESC ( I" or SO/SI for half-width katakana, and JIS X 0212.
    EXPECT_EQ(Decode(B("\x1B(I\x31\x1B(B"), 50220), U("ｱ"));
    EXPECT_EQ(Decode(B("\x0E\x31\x0F"), 50222), U("ｱ"));
    EXPECT_EQ(Decode(B("\x1B$(D\x30\x21\x1B(B"), 50221), U("丂"));
    EXPECT_EQ(Decode(QByteArray(), 932), QString());
}

TEST(CodePages, UnknownCodePagesFail)
{
    EXPECT_FALSE(IsSupported(12345));
    EXPECT_FALSE(IsSupported(0));
    EXPECT_FALSE(CanEncode(U("a"), 12345));
    EXPECT_THROW(Decode(QByteArray("a"), 12345), sm::Error);
    EXPECT_THROW(Encode(U("a"), 12345, false, Unmappable::CharRef), sm::Error);
}

TEST(CodePages, TheCodePagesOfTheTableAreThere)
{
    std::vector<int> pages = {932,   20932, 51932, 50220, 50221, 50222, 936,   54936, 949,
                              950,   874,   20866, 21866, 10000, 437,   850,   866,   20127,
                              65001, 65000, 1200,  1201};
    for (int cp = 1250; cp <= 1258; ++cp)
        pages.push_back(cp);
    for (int cp = 28591; cp <= 28599; ++cp)
        pages.push_back(cp);
    pages.push_back(28603);
    pages.push_back(28605);
    for (const int cp : pages) {
        EXPECT_TRUE(IsSupported(cp)) << cp;
        EXPECT_EQ(Decode(Encode(U("Az09 <a href=\"x\">"), cp, false, Unmappable::CharRef), cp),
                  U("Az09 <a href=\"x\">"))
            << cp;
    }
    // A few characters that tell the code pages apart.
    EXPECT_EQ(Decode(B("\xE0"), 1251), U("а"));
    EXPECT_EQ(Decode(B("\xC1"), 20866), U("а"));
    EXPECT_EQ(Decode(B("\xA4"), 28605), U("€"));
    EXPECT_EQ(Decode(B("\xA4"), 28591), U("¤"));
    EXPECT_EQ(Decode(B("\x80"), 10000), U("Ä"));
    EXPECT_EQ(Decode(B("\xB0\xA1"), 949), U("가"));
    EXPECT_EQ(Decode(B("\xA4\x40"), 950), U("一"));
    EXPECT_EQ(Decode(B("\xD6\xD0"), 936), U("中"));
    EXPECT_EQ(Decode(B("\x81\x30\x81\x30"), 54936), U("\u0080"));
    EXPECT_EQ(Decode(B("+ZeVnLIqe-"), 65000), U("日本語"));
}

TEST(CodePages, CharsetNames)
{
    struct Case {
        const char* name;
        int codePage;
    };
    const Case cases[] = {
        {"Shift_JIS", 932}, {"shift-jis", 932}, {"SJIS", 932}, {"x-sjis", 932},
        {"Windows-31J", 932}, {"cp932", 932}, {" shift_jis ", 932}, {"MS_Kanji", 932},
        {"EUC-JP", 51932}, {"x-euc-jp", 51932}, {"ISO-2022-JP", 50220},
        {"UTF-8", 65001}, {"utf8", 65001}, {"UTF-16LE", 1200}, {"UTF-16BE", 1201},
        {"utf-16", 1200}, {"GBK", 936}, {"GB2312", 936}, {"GB18030", 54936}, {"Big5", 950},
        {"EUC-KR", 949}, {"windows-1250", 1250}, {"windows-1251", 1251},
        {"WINDOWS-1252", 1252}, {"windows-1258", 1258}, {"windows-874", 874},
        // The HTML standard reads these labels as windows-1252.
        {"ISO-8859-1", 1252}, {"latin1", 1252}, {"US-ASCII", 1252}, {"ascii", 1252},
        {"ISO-8859-2", 28592}, {"ISO-8859-5", 28595}, {"ISO-8859-9", 1254},
        {"ISO-8859-15", 28605}, {"KOI8-R", 20866}, {"KOI8-U", 21866}, {"macintosh", 10000},
        {"IBM866", 866}, {"IBM852", 852}, {"MAC-CYRILLIC", 10007}, {"TIS-620", 874},
        {"UTF-7", 65000},
        // Names ICU knows for one of the converters.
        {"csWindows31J", 932}, {"eucjis", 51932},
        // Unknown names.
        {"", 0}, {"   ", 0}, {"no-such-charset", 0}, {"utf-9", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromCharsetName(U(c.name)), c.codePage) << c.name;
    for (const Case& c : cases) {
        if (c.codePage != 0)
            EXPECT_TRUE(IsSupported(c.codePage)) << c.name;
    }
}

TEST(CodePages, AnsiCodePageFollowsTheLocaleUnlessOverridden)
{
    SetAnsiCodePageOverride(932);
    EXPECT_EQ(AnsiCodePage(), 932);
    SetAnsiCodePageOverride(0);
    const int system = AnsiCodePage();
    EXPECT_TRUE(IsSupported(system));
    const QByteArray codeset(nl_langinfo(CODESET));
    if (codeset == "UTF-8" || codeset == "ANSI_X3.4-1968")
        EXPECT_EQ(system, 65001) << codeset.constData();
}

TEST(CodePages, EachThreadConvertsOnItsOwn)
{
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &good] {
            const int cp = t % 2 == 0 ? 932 : 50220;
            for (int i = 0; i < 200; ++i) {
                const QString text = kJapanese + QString::number(i);
                if (Decode(Encode(text, cp, false, Unmappable::CharRef), cp) == text)
                    ++good[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good, std::vector<int>(4, 200));
}
