// The URL value type: parsing, resolving references, host keys. The cases follow the HTML
// standard's URL rules and the reference examples of RFC 3986 that the program meets in pages.
#include "urls/Url.h"

#include <gtest/gtest.h>

namespace {

using sm::Url;

struct ParseCase {
    const char* input;
    const char* text; // nullptr: no URL
};

TEST(Url, ParseTable)
{
    const ParseCase cases[] = {
        // Letter case of scheme and host, never of the path.
        {"HTTP://EXAMPLE.COM/A/b", "http://example.com/A/b"},
        {"http://GOOgoo.com", "http://googoo.com/"},
        // Blanks at either end, tabs and line breaks inside ignored.
        {"  http://example\t.\norg/x  ", "http://example.org/x"},
        // Empty path, query and fragment.
        {"http://h", "http://h/"},
        {"http://h?", "http://h/?"},
        {"http://h/p?q#", "http://h/p?q#"},
        // Characters a request cannot send raw are escaped; escapes that stand are kept as they
        // are, in their letter case.
        {"http://f:21/ b ? d # e ", "http://f:21/%20b%20?%20d%20#%20e"},
        {"http://h/%7e%7E/%2F", "http://h/%7e%7E/%2F"},
        {"http://h/a%zz", "http://h/a%zz"},
        {"http://h/\xe4\xbd\xa0\xe5\xa5\xbd", "http://h/%E4%BD%A0%E5%A5%BD"},
        {"http://h/a\"<>`{}^?q=\"'<>", "http://h/a%22%3C%3E%60%7B%7D%5E?q=%22%27%3C%3E"},
        {"http://h/p#a b\"<>`", "http://h/p#a%20b%22%3C%3E%60"},
        // Dot segments, escaped ones too, never above the root.
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/foo/%2e", "http://h/foo/"},
        {"http://h/foo/%2e%2", "http://h/foo/%2e%2"},
        {"http://h/foo/%2e./%2E%2e/.%2e/%2e.bar", "http://h/%2e.bar"},
        {"http://h/../../x", "http://h/x"},
        {"http://h////../..", "http://h//"},
        {"http://h/foo/bar//..", "http://h/foo/bar/"},
        {"http://h/a/..", "http://h/"},
        // Backslashes are separators in http(s) URLs; slashes before the host are skipped.
        {"http:\\\\h\\a\\b", "http://h/a/b"},
        {"http:h/x", "http://h/x"},
        {"http:///h/x", "http://h/x"},
        // Ports: the default is dropped, leading zeros read as a number.
        {"http://h:80/", "http://h/"},
        {"https://h:443", "https://h/"},
        {"https://h:80/", "https://h:80/"},
        {"http://h:/c", "http://h/c"},
        {"http://h:00000000000000008080/c", "http://h:8080/c"},
        {"http://user:pass@h:21/p", "http://user:pass@h:21/p"},
        {"http://user:@h/", "http://user@h/"},
        // Hosts: escapes decoded, IPv4 numbers in every form, IPv6 in its shortest form,
        // non-ASCII names in their ASCII form.
        {"http://EX%41MPLE.com/", "http://example.com/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://999999999/", "http://59.154.201.255/"},
        {"http://%30%78%63%30%2e%30%32%35%30.01/", "http://192.168.0.1/"},
        {"http://127.0.0.1./", "http://127.0.0.1/"},
        {"http://[1:0::]/", "http://[1::]/"},
        {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
        {"http://[::127.0.0.1]:8080/", "http://[::7f00:1]:8080/"},
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
        {"http://[::1]/", "http://[::1]/"},
        {"http://[ABCD:0:0:0:0:0:0:1]/", "http://[abcd::1]/"},
        {"http://\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xbd\xa0\xe5\xa5\xbd.cn/", "http://xn--6qqa088eba.cn/"},
        // Other schemes parse and keep what they hold.
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        {"JavaScript:alert(1)", "javascript:alert(1)"},
        {"data:text/plain,a b#x", "data:text/plain,a b#x"},
        // No URL.
        {"", nullptr},
        {"   ", nullptr},
        {"page.html", nullptr},
        {"/relative/path", nullptr},
        {"//h/scheme-relative", nullptr},
        {"1http://h/", nullptr},
        {"ht tp://h/", nullptr},
        {"http://", nullptr},
        {"http:///", nullptr},
        {"http://?q", nullptr},
        {"http://a b/", nullptr},
        {"http://a<b/", nullptr},
        {"http://a%20b/", nullptr},
        {"http://h:65536/", nullptr},
        {"http://h:8o/", nullptr},
        {"http://user@/", nullptr},
        {"http://192.168.0.257/", nullptr},
        {"http://1.2.3.4.5/", nullptr},
        {"http://[::1/", nullptr},
        {"http://[www.example.com]/", nullptr},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"http://[1::2::3]/", nullptr},
        {"http://[::1.2.3.256]/", nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.input);
        const std::optional<Url> url = Url::parse(QString::fromUtf8(c.input));
        if (!c.text) {
            EXPECT_FALSE(url.has_value()) << url->text().toStdString();
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->text().toStdString(), c.text);
        // The text of a URL reads back as the same URL.
        const std::optional<Url> again = Url::parse(url->text());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->text(), url->text());
    }
}

struct PartsCase {
    const char* input;
    const char* scheme;
    bool http;
    const char* host;
    int port;
    const char* path;
    const char* query;    // nullptr: none
    const char* fragment; // nullptr: none
    const char* withoutFragment;
};

TEST(Url, Parts)
{
    const PartsCase cases[] = {
        {"http://Example.com/a/b.html?x=1#top", "http", true, "example.com", 80, "/a/b.html", "x=1",
         "top", "http://example.com/a/b.html?x=1"},
        {"https://h:8443/?#", "https", true, "h", 8443, "/", "", "", "https://h:8443/?"},
        {"https://h", "https", true, "h", 443, "/", nullptr, nullptr, "https://h/"},
        {"http://[::1]:81/p", "http", true, "[::1]", 81, "/p", nullptr, nullptr, "http://[::1]:81/p"},
        {"mailto:a@b?subject=x#f", "mailto", false, "", 0, "a@b", "subject=x", "f", "mailto:a@b?subject=x"},
    };
    for (const PartsCase& c : cases) {
        SCOPED_TRACE(c.input);
        const std::optional<Url> url = Url::parse(QString::fromUtf8(c.input));
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->scheme().toStdString(), c.scheme);
        EXPECT_EQ(url->isHttp(), c.http);
        EXPECT_EQ(url->host().toStdString(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path().toStdString(), c.path);
        EXPECT_EQ(url->query().has_value(), c.query != nullptr);
        if (c.query && url->query())
            EXPECT_EQ(url->query()->toStdString(), c.query);
        EXPECT_EQ(url->fragment().has_value(), c.fragment != nullptr);
        if (c.fragment && url->fragment())
            EXPECT_EQ(url->fragment()->toStdString(), c.fragment);
        EXPECT_EQ(url->withoutFragment().text().toStdString(), c.withoutFragment);
        EXPECT_FALSE(url->withoutFragment().fragment().has_value());
    }
    // The path a file is named from: no query, no fragment.
    EXPECT_EQ(Url::parse(QStringLiteral("http://h/a/b.png?x=1#f"))->withoutQuery().text(),
              QStringLiteral("http://h/a/b.png"));
    EXPECT_EQ(Url::parse(QStringLiteral("http://h/a?"))->withoutQuery().text(),
              QStringLiteral("http://h/a"));
    // User name and password go, the rest stays as it is.
    const struct {
        const char* input;
        const char* without;
    } credentials[] = {
        {"http://user:pass@h:21/p?q#f", "http://h:21/p?q#f"},
        {"https://user@H/", "https://h/"},
        {"http://h/p", "http://h/p"},
    };
    for (const auto& c : credentials)
        EXPECT_EQ(Url::parse(QString::fromUtf8(c.input))->withoutUserInfo().text().toStdString(),
                  c.without)
            << c.input;
    // A port written as the default one is not kept as written.
    EXPECT_FALSE(Url::parse(QStringLiteral("http://h:80/"))->explicitPort().has_value());
    EXPECT_EQ(Url::parse(QStringLiteral("http://h:8080/"))->explicitPort(), 8080);
}

struct ResolveCase {
    const char* base;
    const char* reference;
    const char* result; // nullptr: no URL
};

TEST(Url, ResolveTable)
{
    const char* rfc = "http://a/b/c/d;p?q";
    const char* page = "http://example.org/foo/bar?x#y";
    const ResolveCase cases[] = {
        // The reference examples of RFC 3986, as the HTML standard reads them.
        {rfc, "g", "http://a/b/c/g"},
        {rfc, "./g", "http://a/b/c/g"},
        {rfc, "g/", "http://a/b/c/g/"},
        {rfc, "/g", "http://a/g"},
        {rfc, "//g", "http://g/"},
        {rfc, "?y", "http://a/b/c/d;p?y"},
        {rfc, "g?y", "http://a/b/c/g?y"},
        {rfc, "#s", "http://a/b/c/d;p?q#s"},
        {rfc, "g#s", "http://a/b/c/g#s"},
        {rfc, ";x", "http://a/b/c/;x"},
        {rfc, "", "http://a/b/c/d;p?q"},
        {rfc, ".", "http://a/b/c/"},
        {rfc, "./", "http://a/b/c/"},
        {rfc, "..", "http://a/b/"},
        {rfc, "../", "http://a/b/"},
        {rfc, "../g", "http://a/b/g"},
        {rfc, "../..", "http://a/"},
        {rfc, "../../g", "http://a/g"},
        {rfc, "../../../g", "http://a/g"},
        {rfc, "../../../../g", "http://a/g"},
        {rfc, "/./g", "http://a/g"},
        {rfc, "/../g", "http://a/g"},
        {rfc, "g.", "http://a/b/c/g."},
        {rfc, ".g", "http://a/b/c/.g"},
        {rfc, "g..", "http://a/b/c/g.."},
        {rfc, "..g", "http://a/b/c/..g"},
        {rfc, "./../g", "http://a/b/g"},
        {rfc, "./g/.", "http://a/b/c/g/"},
        {rfc, "g/./h", "http://a/b/c/g/h"},
        {rfc, "g/../h", "http://a/b/c/h"},
        {rfc, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {rfc, "g;x=1/../y", "http://a/b/c/y"},
        {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
        {rfc, "g#s/../x", "http://a/b/c/g#s/../x"},
        {rfc, "http:g", "http://a/b/c/g"},
        // Empty, query-only and fragment-only references keep what they do not replace.
        {page, "", "http://example.org/foo/bar?x"},
        {page, "  ", "http://example.org/foo/bar?x"},
        {page, "?", "http://example.org/foo/bar?"},
        {page, "?q=a b", "http://example.org/foo/bar?q=a%20b"},
        {page, "#", "http://example.org/foo/bar?x#"},
        {page, "#f", "http://example.org/foo/bar?x#f"},
        // Scheme-relative and same-scheme forms, backslashes as separators.
        {page, "//other:8080/x", "http://other:8080/x"},
        {page, "\\\\server\\file", "http://server/file"},
        {page, "/\\server/file", "http://server/file"},
        {page, "\\a\\b", "http://example.org/a/b"},
        {page, "http:/example.com/", "http://example.org/example.com/"},
        {page, "http:example.com/", "http://example.org/foo/example.com/"},
        {page, "http::@c:29", "http://example.org/foo/:@c:29"},
        {"https://example.org/", "//h", "https://h/"},
        // Absolute references stand alone.
        {page, "https://Other.example/A", "https://other.example/A"},
        {page, "HTTPS:other.example", "https://other.example/"},
        {page, "mailto:a@b", "mailto:a@b"},
        {page, "javascript:void(0)", "javascript:void(0)"},
        // Escapes kept, raw characters escaped, dot segments resolved.
        {page, "a%2Fb/%7e c", "http://example.org/foo/a%2Fb/%7e%20c"},
        {page, "sub/../a.png", "http://example.org/foo/a.png"},
        {page, "%2e%2e/up", "http://example.org/up"},
        {"http://h/", "../../x", "http://h/x"},
        {"http://h", "a", "http://h/a"},
        // Nothing: a host no URL may have; a relative reference against another scheme.
        {page, "//a b/", nullptr},
        {page, "http://h:99999/", nullptr},
        {page, "//", nullptr},
        {"mailto:a@b", "x", nullptr},
        {"mailto:a@b", "#f", "mailto:a@b#f"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        const std::optional<Url> base = Url::parse(QString::fromUtf8(c.base));
        ASSERT_TRUE(base.has_value());
        const std::optional<Url> url = base->resolve(QString::fromUtf8(c.reference));
        if (!c.result) {
            EXPECT_FALSE(url.has_value()) << url->text().toStdString();
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->text().toStdString(), c.result);
    }
}

struct HostKeyCase {
    const char* a;
    const char* b;
    bool same;
};

TEST(Url, HostKeys)
{
    const HostKeyCase cases[] = {
        {"HTTP://Example.COM:80/a", "http://example.com/b?q", true},
        {"http://example.com/", "https://example.com/", false},
        {"http://example.com/", "http://example.com:8080/", false},
        {"https://example.com:443/", "https://EXAMPLE.com/x", true},
        {"http://[::1]:8080/", "http://[0:0::1]:8080/y", true},
        {"http://127.0.0.1/", "http://0x7f.0.0.1/", true},
        {"http://127.0.0.1/", "http://[::1]/", false},
        {"http://user@h/", "http://h/", true},
        {"http://a.example/", "http://b.example/", false},
    };
    for (const HostKeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const auto a = Url::parse(QString::fromUtf8(c.a));
        const auto b = Url::parse(QString::fromUtf8(c.b));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->hostKey() == b->hostKey(), c.same);
    }
    const sm::HostKey key = Url::parse(QStringLiteral("https://[::1]:8443/p"))->hostKey();
    EXPECT_EQ(key.scheme, QStringLiteral("https"));
    EXPECT_EQ(key.host, QStringLiteral("[::1]"));
    EXPECT_EQ(key.port, 8443);
}

} // namespace
