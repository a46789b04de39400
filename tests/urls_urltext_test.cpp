// URL text operations: parse, rebuild and encode; percent-decoding and its raw-keeping form;
// the query of a URL; the HTTP field splitter as its two kinds of caller use it.
#include "runtime/CodePages.h"
#include "runtime/Error.h"
#include "urls/UrlText.h"

#include <gtest/gtest.h>

#include "support/TestText.h"

using namespace sm::uri;

namespace {

using sm::test::ErrorOf;
using sm::test::U;

// Sets the ANSI code page for one test and clears it afterwards.
class AnsiPage {
public:
    explicit AnsiPage(int codePage) { sm::codepage::SetAnsiCodePageOverride(codePage); }
    ~AnsiPage() { sm::codepage::SetAnsiCodePageOverride(0); }
};

const QString kFffd(QChar(0xFFFD));

} // namespace

TEST(UrlParse, CutsEveryField)
{
    struct Case {
        const char* url;
        const char* protocol;
        const char* username;
        const char* password;
        const char* host;
        const char* port;
        const char* path;
        const char* document;
        const char* params;
        const char* bookmark;
    };
    const Case cases[] = {
        {"http://user:pw@Host.example:8080/dir/sub/page.html?x=1&y=2#frag", "http", "user", "pw",
         "Host.example", "8080", "/dir/sub/", "page.html", "x=1&y=2", "frag"},
        {"HTTP://host", "HTTP", "", "", "host", "", "/", "", "", ""},
        {"http://host/a.html#top", "http", "", "", "host", "", "/", "a.html", "", "top"},
        {"http://host/a.php?x=1#top", "http", "", "", "host", "", "/", "a.php", "x=1", "top"},
        // A "#" before the first "?" stays in the document; the query runs from that "?".
        {"http://host/a#b?c", "http", "", "", "host", "", "/", "a#b", "c", ""},
        {"http://host?x=1", "http", "", "", "host", "", "/", "", "x=1", ""},
        // Backslashes after the scheme's ":" and before the query are slashes; the query keeps
        // its own.
        {"http://host\\dir\\a.html?q=a\\b", "http", "", "", "host", "", "/dir/", "a.html",
         "q=a\\b", ""},
        {"http:\\/host/a", "", "", "", "", "", "http:\\/host/", "a", "", ""},
        // The user part runs to the last "@"; a password without a user name goes.
        {"http://a@b@host/", "http", "a@b", "", "host", "", "/", "", "", ""},
        {"http://:secret@host/", "http", "", "", "host", "", "/", "", "", ""},
        {"http://[::1]:8080/x", "http", "", "", "[::1]", "8080", "/", "x", "", ""},
        // No "://": a relative reference.
        {"dir/sub/page.html?x", "", "", "", "", "", "dir/sub/", "page.html", "x", ""},
        {"page.html", "", "", "", "", "", "", "page.html", "", ""},
    };
    for (const Case& c : cases) {
        const Uri uri = Parse(U(c.url));
        EXPECT_EQ(uri.protocol, U(c.protocol)) << c.url;
        EXPECT_EQ(uri.username, U(c.username)) << c.url;
        EXPECT_EQ(uri.password, U(c.password)) << c.url;
        EXPECT_EQ(uri.host, U(c.host)) << c.url;
        EXPECT_EQ(uri.port, U(c.port)) << c.url;
        EXPECT_EQ(uri.path, U(c.path)) << c.url;
        EXPECT_EQ(uri.document, U(c.document)) << c.url;
        EXPECT_EQ(uri.params, U(c.params)) << c.url;
        EXPECT_EQ(uri.bookmark, U(c.bookmark)) << c.url;
    }
}

TEST(UrlParse, BackslashesRightAfterTheSchemeStay)
{
    // The two characters after the first ":" are kept when both are slashes or backslashes, so
    // "http:\\host" has no "://" and no scheme; the later backslashes turn into slashes.
    const Uri uri = Parse(QStringLiteral("http:\\\\host\\dir\\a.html"));
    EXPECT_EQ(uri.protocol, QString());
    EXPECT_EQ(uri.path, QStringLiteral("http:\\\\host/dir/"));
    EXPECT_EQ(ErrorOf([&] { Rebuild(uri); }), QStringLiteral("Protocol field is empty"));
    // Before the first ":" nothing changes.
    EXPECT_EQ(Parse(QStringLiteral("a\\b/c")).path, QStringLiteral("a\\b/"));
}

TEST(UrlRebuild, DropsDefaultPortsUserAndFragment)
{
    struct Case {
        const char* url;
        const char* rebuilt;
    };
    const Case cases[] = {
        {"http://host:80/x.html", "http://host/x.html"},
        {"HTTP://host:80/x.html", "HTTP://host/x.html"},
        {"https://host:443/", "https://host/"},
        {"Https://host:80/", "Https://host:80/"},
        {"ftp://host:21/f.zip", "ftp://host/f.zip"},
        {"ftp://host:2121/f.zip", "ftp://host:2121/f.zip"},
        {"gopher://host:70/", "gopher://host:70/"},
        {"http://host:8080/dir/a.php?x=1#top", "http://host:8080/dir/a.php?x=1"},
        {"http://user:pw@host/a.html#frag", "http://host/a.html"},
        {"http://host", "http://host/"},
        {"http://host/dir", "http://host/dir"},
        {"http://host:/a", "http://host/a"},
        {"http://host/a.php?", "http://host/a.php"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rebuild(Parse(U(c.url))), U(c.rebuilt)) << c.url;

    EXPECT_EQ(ErrorOf([] { Rebuild(Parse(QString())); }), QStringLiteral("Protocol field is empty"));
    EXPECT_EQ(ErrorOf([] { Rebuild(Parse(QStringLiteral("host/a.html"))); }),
              QStringLiteral("Protocol field is empty"));
    EXPECT_EQ(ErrorOf([] { Rebuild(Parse(QStringLiteral("http:///a.html"))); }),
              QStringLiteral("Host field is empty"));
}

TEST(UrlEncode, PercentEncodesPathDocumentAndQuery)
{
    struct Case {
        const char* url;
        const char* encoded;
    };
    const Case cases[] = {
        {"http://host/a b/c d.html?q=a b+c", "http://host/a%20b/c%20d.html?q=a%20b+c"},
        {"http://host/100%/x+y.html?p=100%", "http://host/100%25/x%2By.html?p=100%25"},
        {"http://host/ペ/日本.html?q=日", "http://host/%E3%83%9A/%E6%97%A5%E6%9C%AC.html?q=%E6%97%A5"},
        {"http://host/😀.png", "http://host/%F0%9F%98%80.png"},
        {"http://host/a.html#frag ment", "http://host/a.html"},
        {"http://host/x?a=\"{}|^[]`<>*", "http://host/x?a=%22%7B%7D%7C%5E%5B%5D%60%3C%3E%2A"},
        {"http://host\\dir\\a b.html", "http://host/dir/a%20b.html"},
        {"http://Host:80/~user/a,b;c=d@e$!'().html", "http://Host/~user/a,b;c=d@e$!'().html"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encode(U(c.url)), U(c.encoded)) << c.url;

    EXPECT_EQ(ErrorOf([] { Encode(QString()); }), QStringLiteral("Protocol field is empty"));
    EXPECT_EQ(ErrorOf([] { Encode(QStringLiteral("www.example.com/a b")); }),
              QStringLiteral("Protocol field is empty"));
}

TEST(UrlEncode, KeepingEscapesEncodesOnlyWhatIsNotEncodedYet)
{
    struct Case {
        const char* url;
        const char* encoded;
    };
    const Case cases[] = {
        {"http://host/a%20b/c d.html", "http://host/a%20b/c%20d.html"},
        {"http://host/%E6%97%A5/日.html", "http://host/%E6%97%A5/%E6%97%A5.html"},
        {"http://host/100%/5%z/7%4.html", "http://host/100%25/5%25z/7%254.html"},
        {"http://host/a%2520b+c.html", "http://host/a%2520b%2Bc.html"},
        {"http://host/x.cgi?q=a%26b c&r=100%&s=日+%2B", "http://host/x.cgi?q=a%26b%20c&r=100%25&s=%E6%97%A5+%2B"},
        {"http://host/%", "http://host/%25"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeKeepingEscapes(U(c.url)), U(c.encoded)) << c.url;
        // Encoding again changes nothing: what came out is all escapes and safe characters.
        EXPECT_EQ(EncodeKeepingEscapes(U(c.encoded)), U(c.encoded)) << c.url;
    }
    EXPECT_EQ(ErrorOf([] { EncodeKeepingEscapes(QString()); }),
              QStringLiteral("Protocol field is empty"));
}

TEST(UrlEncode, CharacterSetsOfPathAndQuery)
{
    const QString unsafe = QStringLiteral("*<>#%\"{}|\\^[]`");
    const QString unsafeEncoded = QStringLiteral("%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60");
    const QString kept = QStringLiteral("azAZ09-._~!$&'()=,;:@/?");
    EXPECT_EQ(PathEncode(unsafe + u'+' + kept), unsafeEncoded + QStringLiteral("%2B") + kept);
    EXPECT_EQ(ParamsEncode(unsafe + u'+' + kept), unsafeEncoded + u'+' + kept);
    QString controls;
    controls += QChar(0x01);
    controls += QChar(0x1F);
    controls += QChar(0x20);
    controls += QChar(0x7F); // DEL is not encoded
    controls += QChar(0x80);
    EXPECT_EQ(PathEncode(controls), QStringLiteral("%01%1F%20") + QChar(0x7F) + QStringLiteral("%C2%80"));
}

TEST(UrlDecode, Table)
{
    struct Case {
        QString input;
        QString decoded;
    };
    const Case cases[] = {
        {U("http://host/%E6%97%A5.html"), U("http://host/日.html")},
        {U("%e6%97%a5"), U("日")},
        {U("a%20b+c"), U("a b+c")},
        {U("%u65E5"), U("日")},
        {U("%U65e5x"), U("日x")},
        {U("%u41"), U("A")},              // fewer than four digits at the end
        {U("%uZZZZx"), U("x")},           // bad digits add nothing; six characters go
        {U("%uD83D"), kFffd},             // a lone surrogate unit
        {U("100%"), U("100")},
        {U("%4"), QString(QChar(0x04))},  // one digit at the end
        {U("%zz"), U("")},
        {U("%zzA"), U("A")},
        {U("%E6%97x"), kFffd + u'x'},     // a cut sequence gives one U+FFFD
        {U("%FF"), kFffd},
        {U("%EF%BB%BFx"), QString(QChar(0xFEFF)) + u'x'},
        {U("ペ"), kFffd},                 // not encoded: only its low byte 0xDA stays
        {U("é"), kFffd},
        {U(""), U("")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URLDecode(c.input), c.decoded) << c.input.toStdString();
}

TEST(UrlDecode, KeepingRawKeepsCharactersThatWereNotEncoded)
{
    struct Case {
        const char* input;
        const char* decoded;
    };
    const Case cases[] = {
        {"ペ", "ペ"},
        {"ペ%E3%83%9A", "ペペ"},
        {"/dir/日本%20語.html", "/dir/日本 語.html"},
        {"é+ü", "é+ü"},
        {"😀%F0%9F%98%80", "😀😀"},
        {"%u65E5%zz", "日"},
        {"100%", "100"},
        {"%E6%97%A5", "日"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URLDecodeKeepingRaw(U(c.input)), U(c.decoded)) << c.input;
    QString lone;
    lone += QChar(0xD800);
    lone += u'a';
    EXPECT_EQ(URLDecodeKeepingRaw(lone), kFffd + u'a');
}

TEST(UrlParams, QueryBetweenQuestionMarkAndHash)
{
    struct Case {
        const char* url;
        const char* params;
    };
    const Case cases[] = {
        {"http://host/a.php?x=1&y=2", "x=1&y=2"},
        {"http://host/a.php?x=1#top", "x=1"},
        {"http://host/a.php?x=1#top#more", "x=1"},
        {"http://host/a.php?", ""},
        {"http://host/a.php", ""},
        {"http://host/a.html#top", ""},
        {"http://host/a.html#top?x=1", "x=1"},
        {"?p=1?q=2", "p=1?q=2"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Params(U(c.url)), U(c.params)) << c.url;
}

TEST(FieldSplitter, QueryFieldsAtHashAndAmpersand)
{
    AnsiPage page(65001);
    FieldSplitOptions query;
    query.separators = QStringLiteral("#&");
    query.leadingBlanks = QStringLiteral(" ");
    struct Case {
        const char* text;
        QStringList fields;
    };
    const Case cases[] = {
        {"?p=123&lang=en", {U("?p=123"), U("lang=en")}},
        {"?p=1+2", {U("?p=1 2")}},
        {"a=%41%42&b=%%&c=%25", {U("a=AB"), U("b=%"), U("c=%")}},
        {"x=1&  y=2#z", {U("x=1"), U("y=2"), U("z")}},
        {"x=1\r\ny=2", {U("x=1"), U("y=2")}},
        {"&a&", {U(""), U("a")}},          // an empty field before a separator counts
        {"a&&b", {U("a"), U(""), U("b")}},
        {"a=\"b&c\"&d", {U("a=\"b&c\""), U("d")}}, // no cut inside double quotes
        {"a=%E6%97%A5", {U("a=日")}},
        {"", {}},
        {"  ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitHttpFields(U(c.text), query), c.fields) << c.text;

    FieldSplitOptions raw = query;
    raw.decode = false;
    EXPECT_EQ(SplitHttpFields(U("a=%zz+1&b"), raw), (QStringList{U("a=%zz+1"), U("b")}));
    raw.stripQuotes = true;
    EXPECT_EQ(SplitHttpFields(U("a=\"b&c\"&d"), raw), (QStringList{U("a=b&c"), U("d")}));
}

TEST(FieldSplitter, PathFieldsAtSlash)
{
    AnsiPage page(65001);
    FieldSplitOptions path;
    path.separators = QStringLiteral("/");
    struct Case {
        const char* text;
        QStringList fields;
    };
    const Case cases[] = {
        // The text before a leading "/" is an empty field; the text after a final "/" is not.
        {"/dir/sub/", {U(""), U("dir"), U("sub")}},
        {"/dir/", {U(""), U("dir")}},
        {"/", {U("")}},
        {"//x", {U(""), U(""), U("x")}},
        {"/a%20b/", {U(""), U("a b")}},
        {"/a+b/", {U(""), U("a b")}},
        {"/%E3%83%9A/", {U(""), U("ペ")}},
        {"/\r\ndir/", {U(""), U("dir")}}, // CR and LF at a field's start are skipped
        {"/ dir/", {U(""), U(" dir")}},   // a blank is not, here
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitHttpFields(U(c.text), path), c.fields) << c.text;
}

TEST(FieldSplitter, DecodesInTheAnsiCodePage)
{
    FieldSplitOptions query;
    query.separators = QStringLiteral("#&");
    query.leadingBlanks = QStringLiteral(" ");
    {
        AnsiPage page(932);
        // Bytes are read in 932 ("日" is 93 FA there); characters outside it become "?".
        EXPECT_EQ(SplitHttpFields(U("a=%93%FA&b=日ŵ"), query), (QStringList{U("a=日"), U("b=日?")}));
    }
    {
        AnsiPage page(1252);
        EXPECT_EQ(SplitHttpFields(U("a=%E9&b=日"), query), (QStringList{U("a=é"), U("b=?")}));
    }
    {
        AnsiPage page(65001);
        EXPECT_EQ(SplitHttpFields(U("a=%E9&b=ŵ"), query), (QStringList{U("a=") + kFffd, U("b=ŵ")}));
    }
}

TEST(FieldSplitter, BadEscapesFailWithTheirPosition)
{
    AnsiPage page(65001);
    FieldSplitOptions query;
    query.separators = QStringLiteral("#&");
    query.leadingBlanks = QStringLiteral(" ");
    const QString message = U("URL 表記用エンコード（%XX）文字列のエラー：位置 - %1");
    struct Case {
        const char* text;
        int position;
    };
    const Case cases[] = {
        {"a=%", 3},      // nothing after "%"
        {"a=%4", 3},     // one character after "%"
        {"a=%zz", 3},    // not hexadecimal
        {"x&ab%4g", 3},  // positions count within the field
        {"%%%", 3},      // "%%" is a "%", the third "%" has no digits
        {"日=%q1", 5},   // positions count bytes of the field in the ANSI code page
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf([&] { SplitHttpFields(U(c.text), query); }), message.arg(c.position))
            << c.text;
}
