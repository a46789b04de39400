// Link resolution against the document a link stands in.
#include "urls/UrlOps.h"

#include "runtime/Error.h"
#include "support/TestText.h"
#include "urls/UrlPath.h"

#include <gtest/gtest.h>

namespace {

using sm::ResolveLinkUrl;

const QString kHost = QStringLiteral("http://host/");

struct LinkCase {
    const char* base;
    const char* link;
    const char* result;
};

TEST(ResolveLinkUrl, LinkForms)
{
    const char* page = "http://host/dir/page.html";
    const LinkCase cases[] = {
        {page, "", ""},
        {page, "http://host/img/a.png", "http://host/img/a.png"},
        {page, "//cdn/lib.js", "http://cdn/lib.js"},
        {page, "/img/a.png", "http://host/img/a.png"},
        {page, "./img/a.png", "http://host/dir/img/a.png"},
        {page, "../img/a.png", "http://host/img/a.png"},
        {page, "../../img/a.png", ""},
        {page, "https://other/x.png", "https://other/x.png"},
        {page, "page.php?u=https://other/", "page.php?u=https://other/"},
        {page, "#top", "#top"},
        {page, "img/a.png", "http://host/dir/img/a.png"},
        {page, "?page=2", "http://host/dir/?page=2"},
        {page, "sub/../a.png", "http://host/dir/sub/../a.png"},
        // A link of another scheme resolves to nothing: it stays as written.
        {page, "javascript:void(0)", ""},
        {page, "about:blank", ""},
        {page, "about:blank#top", ""},
        {page, "about:img/a.png", ""},
        {page, "about:/img/a.png", ""},
        // "about:" inside a path is part of the path.
        {page, "img/about:blank", "http://host/dir/img/about:blank"},
        {page, "HTTP://HOST/a.png", "HTTP://HOST/a.png"},
        // A link that begins with the site host directory is taken before any marker goes.
        {page, "http://host/about:x", "http://host/about:x"},
        // A folder base URL.
        {"http://host/dir/", "img/a.png", "http://host/dir/img/a.png"},
        {"http://host/dir/", "../a.png", "http://host/a.png"},
        // A style sheet on another host: relative links follow it, "../" links leave the site.
        {"http://cdn/css/site.css", "img/bg.png", "http://cdn/css/img/bg.png"},
        {"http://cdn/css/site.css", "../img/bg.png", ""},
        // The host check of a climb ignores case.
        {"HTTP://HOST/dir/page.html", "../a.png", "HTTP://HOST/a.png"},
        // However far a link climbs, it resolves to nothing rather than failing.
        {page, "../../../../../../x.png", ""},
        {"", "img/a.png", ""},
    };
    for (const LinkCase& c : cases) {
        EXPECT_EQ(ResolveLinkUrl(QStringLiteral("http"), kHost, QString::fromUtf8(c.base),
                                 QString::fromUtf8(c.link)),
                  QString::fromUtf8(c.result))
            << c.base << " + " << c.link;
    }
}

// Whatever the scheme of a link other than http(s), it names no page or file of the site; the
// URL parser's reading of the scheme decides, not the first characters as written.
TEST(ResolveLinkUrl, LinksOfOtherSchemesResolveToNothing)
{
    const QString page = QStringLiteral("http://host/dir/page.html");
    const char* const otherSchemes[] = {
        "about:blank",
        "ABOUT:BLANK",
        "about:srcdoc",
        "javascript:void(0)",
        "JavaScript:go('a.html')",
        " \t javascript:x()",
        "java\nscript:x()",
        "java\tscript:x()",
        "data:image/png;base64,iVBORw0KGgo=",
        "DATA:text/html,<p>x</p>",
        "blob:http://host/0b8a-11",
        "mailto:someone@example.org",
        "tel:+15550100",
        "ftp://files.example.org/a.zip",
        "file:///etc/hosts",
        "urn:isbn:0451450523",
        "git+ssh://host/repo.git",
        "x-app.v1:open",
        "c:page.html",
    };
    for (const char* link : otherSchemes) {
        EXPECT_TRUE(sm::HasOtherScheme(QString::fromUtf8(link))) << link;
        EXPECT_EQ(ResolveLinkUrl(QStringLiteral("http"), kHost, page, QString::fromUtf8(link)),
                  QString())
            << link;
    }

    // No scheme, or a web one: resolved as before.
    const LinkCase webLinks[] = {
        {"", "http://other/a.png", "http://other/a.png"},
        {"", "HTTPS://other/a.png", "HTTPS://other/a.png"},
        {"", " https://other/a.png", " https://other/a.png"},
        {"", "img/a:b.png", "http://host/dir/img/a:b.png"},
        {"", "./mailto:x.html", "http://host/dir/mailto:x.html"},
        {"", "1x:y.png", "http://host/dir/1x:y.png"},
        {"", "a_b:c.png", "http://host/dir/a_b:c.png"},
        {"", "page.php?next=about:blank", "http://host/dir/page.php?next=about:blank"},
        {"", "#about:blank", "#about:blank"},
        {"", "/about:blank", "http://host/about:blank"},
    };
    for (const LinkCase& c : webLinks) {
        const QString link = QString::fromUtf8(c.link);
        EXPECT_FALSE(sm::HasOtherScheme(link)) << c.link;
        EXPECT_EQ(ResolveLinkUrl(QStringLiteral("http"), kHost, page, link),
                  QString::fromUtf8(c.result))
            << c.link;
    }
}

// The characters that no URL of the copy holds raw come back escaped, whichever rule applies.
TEST(ResolveLinkUrl, RawRefusedCharactersComeBackEscaped)
{
    const char* page = "http://host/dir/page.html";
    const LinkCase cases[] = {
        {page, "a|b.png", "http://host/dir/a%7Cb.png"},
        {page, "q\"x<y>.png", "http://host/dir/q%22x%3Cy%3E.png"},
        {page, "http://host/x|y.png", "http://host/x%7Cy.png"},
        {page, "//cdn/a<b>.js", "http://cdn/a%3Cb%3E.js"},
        {page, "/d|e/f.png", "http://host/d%7Ce/f.png"},
        {page, "../up|1.png", "http://host/up%7C1.png"},
        {page, "p.php?q=<1>|2", "http://host/dir/p.php?q=%3C1%3E%7C2"},
        // The fragment is neither fetched nor named a file from: it stays as written.
        {page, "#a|b", "#a|b"},
        {page, "a|b.svg#c<d>", "http://host/dir/a%7Cb.svg#c<d>"},
        // An escape stays the escape it is; "%" itself is no refused character.
        {page, "a%7cb%25.png", "http://host/dir/a%7cb%25.png"},
    };
    for (const LinkCase& c : cases) {
        EXPECT_EQ(ResolveLinkUrl(QStringLiteral("http"), kHost, QString::fromUtf8(c.base),
                                 QString::fromUtf8(c.link)),
                  QString::fromUtf8(c.result))
            << c.link;
    }
}

TEST(DecodeUrlForFileName, KeepsTheEscapesOfRefusedCharacters)
{
    const struct {
        const char* url;
        const char* decoded;
    } cases[] = {
        {"http://host/a%7Cb.png", "http://host/a%7Cb.png"},
        {"http://host/a%7cb.png", "http://host/a%7Cb.png"},
        {"http://host/%22q%22%3c%3E.png", "http://host/%22q%22%3C%3E.png"},
        {"http://host/%E3%83%9A%7C%20x.png", "http://host/\xE3\x83\x9A%7C x.png"},
        {"http://host/a%20b.png", "http://host/a b.png"},
        {"http://host/a%2Fb%7C", "http://host/a/b%7C"},
        {"http://host/100%7Cx%", "http://host/100%7Cx"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sm::DecodeUrlForFileName(QString::fromUtf8(c.url)), QString::fromUtf8(c.decoded))
            << c.url;
}

TEST(ResolveLinkUrl, SchemeMayCarryItsColon)
{
    const QString page = QStringLiteral("http://host/dir/page.html");
    EXPECT_EQ(ResolveLinkUrl(QStringLiteral("https:"), kHost, page, QStringLiteral("//cdn/a.js")),
              QStringLiteral("https://cdn/a.js"));
    EXPECT_EQ(ResolveLinkUrl(QStringLiteral("https"), kHost, page, QStringLiteral("//cdn/a.js")),
              QStringLiteral("https://cdn/a.js"));
}

TEST(ResolveLinkUrl, BaseUrlThatThePathRulesRefuse)
{
    const QString bad = QStringLiteral("http://host/dir/a<b.html");
    const QString tooLong = QStringLiteral("http://host/") + QString(250, QLatin1Char('x'));
    const QString http = QStringLiteral("http");

    // Only the rules that take the directory part of the base URL fail.
    for (const char* link : {"./a.png", "../a.png", "a.png"}) {
        try {
            ResolveLinkUrl(http, kHost, bad, QString::fromUtf8(link));
            ADD_FAILURE() << "no error for " << link;
        } catch (const sm::Error& e) {
            EXPECT_EQ(e.message(), sm::path::kInvalidCharsMessage) << link;
        }
        try {
            ResolveLinkUrl(http, kHost, tooLong, QString::fromUtf8(link));
            ADD_FAILURE() << "no error for " << link;
        } catch (const sm::Error& e) {
            EXPECT_EQ(e.message(), sm::path::kPathTooLongMessage) << link;
        }
    }
    EXPECT_EQ(ResolveLinkUrl(http, kHost, bad, QStringLiteral("//cdn/x.js")), QStringLiteral("http://cdn/x.js"));
    EXPECT_EQ(ResolveLinkUrl(http, kHost, bad, QStringLiteral("/x.png")), QStringLiteral("http://host/x.png"));
    EXPECT_EQ(ResolveLinkUrl(http, kHost, bad, QStringLiteral("https://o/x")), QStringLiteral("https://o/x"));
    EXPECT_EQ(ResolveLinkUrl(http, kHost, bad, QStringLiteral("#x")), QStringLiteral("#x"));
}

TEST(UrlPieces, FragmentAndLandedUrl)
{
    const struct {
        const char* url;
        const char* cut;
    } cases[] = {
        {"http://host/a.html", "http://host/a.html"},
        {"http://host/a.html#top", "http://host/a.html"},
        {"http://host/a.html?q=1#x#y", "http://host/a.html?q=1"},
        {"#top", ""},
        {"", ""},
    };
    const QString page = QStringLiteral("http://host/listed.html");
    for (const auto& c : cases) {
        const QString url = QString::fromUtf8(c.url);
        EXPECT_EQ(sm::CutAtFragment(url), QString::fromUtf8(c.cut)) << c.url;
        // A fetch that tells no final URL (or only a fragment) landed where it was asked for.
        const QString landed = *c.cut ? QString::fromUtf8(c.cut) : page;
        EXPECT_EQ(sm::LandedUrl(url, page), landed) << c.url;
    }
}

TEST(UrlPieces, LandedUrlOfAFetch)
{
    // Not moved: the page as its caller writes it (a raw character stays raw), up to its
    // fragment. Moved: where the redirects went, without fragment.
    const QString asked = sm::test::U("http://host/ペ.html#top");
    EXPECT_EQ(sm::LandedUrl(std::optional<sm::Url>(), asked), sm::test::U("http://host/ペ.html"));
    EXPECT_EQ(sm::LandedUrl(sm::Url::parse(QStringLiteral("http://Other/b.html#x")), asked),
              QStringLiteral("http://other/b.html"));
}

TEST(UrlPieces, ContainsIgnoringCase)
{
    const struct {
        const char* text;
        const char* part;
        bool found;
    } cases[] = {
        {"JavaScript:void(0)", "javascript:", true},
        {"x.html?go=JAVASCRIPT:1", "javascript:", true},
        {"java-script:", "javascript:", false},
        {"http://HOST/dir/", "http://host/", true},
        {"http://hos/", "http://host/", false},
        {"anything", "", true},
        {"", "a", false},
        // Each UTF-16 unit is compared upper-cased on its own: "\xc3\x9f" does not grow into "SS".
        {"http://STRASSE/", "stra\xc3\x9f" "e", false},
        {"http://\xc3\x84rger/", "\xc3\xa4rger", true},
        // A dotless i upper-cases to I, as the crawl and the page walk both read it.
        {"javascr\xc4\xb1pt:x()", "javascript:", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sm::ContainsIgnoringCase(QString::fromUtf8(c.text), QString::fromUtf8(c.part)),
                  c.found)
            << c.text << " / " << c.part;
    }
}

} // namespace
