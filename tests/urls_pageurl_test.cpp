// Page URL normalisation: the query split, percent-decoding and the two page URL forms.
#include "urls/UrlOps.h"

#include "runtime/CodePages.h"
#include "runtime/Error.h"
#include "urls/UrlPath.h"
#include <QStringList>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using sm::DecodeUrl;
using sm::MakePageUrl;
using sm::SplitUrlParams;

const QString kIndex = QStringLiteral("index.html");

struct SplitCase {
    const char* in;
    const char* urlOut;
    const char* queryOut;
};

TEST(SplitUrlParams, CutsTheQueryAndTheAboutMarkers)
{
    const SplitCase cases[] = {
        {"http://host/a.php?x=1&y=2", "http://host/a.php", "?x=1&y=2"},
        {"http://host/a.php?x=1#top", "http://host/a.php?#top", "x=1"},
        {"http://host/a.php?", "http://host/a.php?", ""},
        {"http://host/a.php", "http://host/a.php", ""},
        {"about:page.html", "page.html", ""},
        {"ABOUT:BLANK#top", "#top", ""},
        {"\"http://host/a.php?x=1", "http://host/a.php", "?x=1"},
        // Only the first marker of each kind goes.
        {"about:blankabout:blankx.html", "blankx.html", ""},
        {"About:about:x.html", "about:x.html", ""},
        // The query is removed where it first stands, ignoring case.
        {"http://host/X=1/a.php?x=1", "http://host//a.php?x=1", "x=1"},
        {"", "", ""},
    };
    for (const SplitCase& c : cases) {
        QString url = QString::fromUtf8(c.in);
        QString query = QStringLiteral("stale");
        SplitUrlParams(url, query);
        EXPECT_EQ(url, QString::fromUtf8(c.urlOut)) << c.in;
        EXPECT_EQ(query, QString::fromUtf8(c.queryOut)) << c.in;
    }
}

TEST(DecodeUrl, DecodesEscapesAndKeepsRawCharacters)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://host/%E6%97%A5.html", "http://host/日.html"},
        {"a%20b+c", "a b+c"},
        {"%u65E5", "日"},
        {"100%", "100"},
        {"%zz", "%zz"},
        {"", ""},
        // A character that was never percent-encoded stays whole.
        {"http://host/ペ%20x.html", "http://host/ペ x.html"},
        {"日本/%E3%83%9A", "日本/ペ"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DecodeUrl(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(DisplayUrl, DecodesButKeepsControlCharactersEscaped)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://host/%E6%97%A5%20x.html", "http://host/日 x.html"},
        {"http://host/a%00b.png", "http://host/a%00b.png"},
        {"http://host/a%0Ab%0d%09%7F%1F.html", "http://host/a%0Ab%0D%09%7F%1F.html"},
        {"http://host/%2e%2e%2fup.png", "http://host/../up.png"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sm::DisplayUrl(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

struct PageCase {
    const char* url;
    const char* crawl;
    const char* download;
};

// The field splitter decodes in the ANSI code page; these cases hold Japanese text.
struct Utf8AnsiCodePage {
    Utf8AnsiCodePage() { sm::codepage::SetAnsiCodePageOverride(65001); }
    ~Utf8AnsiCodePage() { sm::codepage::SetAnsiCodePageOverride(0); }
};

// None of these URLs reaches the probe: each has a query, an extension or a closing "/".
TEST(MakePageUrl, CrawlAndDownloadForms)
{
    Utf8AnsiCodePage utf8;
    const PageCase cases[] = {
        {"http://host/dir/", "http://host/dir/", "http://host/dir/index.html"},
        {"http://host/dir/page.html", "http://host/dir/page.html", "http://host/dir/page.html"},
        {"http://host/?p=123", "http://host/?p=123", "http://host/p=123.html"},
        {"http://host/?p=123&lang=en", "http://host/?p=123", "http://host/p=123.html"},
        {"http://host/?page_id=7", "http://host/?page_id=7", "http://host/page_id=7.html"},
        {"http://host/?p=a:b", "http://host/?p=a:b", "http://host/p=ab.html"},
        {"http://host/?p=1+2", "http://host/?p=1 2", "http://host/p=1 2.html"},
        {"http://host/modules.php?name=Forums&file=viewtopic&t=5",
         "http://host/modules.php?name=Forums&file=viewtopic&t=5",
         "http://host/modules.phpname=Forums&file=viewtopic&t=5.html"},
        {"http://host/cgi-bin/view.cgi?id=3", "http://host/cgi-bin/view.cgi?id=3",
         "http://host/cgi-bin/view.cgiid=3.html"},
        {"http://host/page.php?x=1", "http://host/page.php", "http://host/page.php.html"},
        {"http://host/?x=1", "http://host/", "http://host/index.html"},
        {"http://host/page.html#top", "http://host/page.html", "http://host/page.html"},
        {"http://host.test", "http://host.test", "http://host.test"},
        // "viewtopic" counts only in the query.
        {"http://host/viewtopic.php?t=5", "http://host/viewtopic.php", "http://host/viewtopic.php.html"},
        // The ".cgi" rule ignores the case of ASCII letters and keeps the query up to a "#".
        {"http://host/view.CGI?id=3", "http://host/view.CGI?id=3", "http://host/view.CGIid=3.html"},
        {"http://host/view.cgi?id=3%23x", "http://host/view.cgi?id=3", "http://host/view.cgiid=3.html"},
        // The kept query is the decoded one.
        {"http://host/?p=%E6%97%A5", "http://host/?p=日", "http://host/p=日.html"},
        {"about:blankhttp://host/?page_id=2", "http://host/?page_id=2", "http://host/page_id=2.html"},
    };
    for (const PageCase& c : cases) {
        const QString url = QString::fromUtf8(c.url);
        EXPECT_EQ(MakePageUrl(url, false, QString()), QString::fromUtf8(c.crawl)) << c.url;
        EXPECT_EQ(MakePageUrl(url, true, kIndex), QString::fromUtf8(c.download)) << c.url;
    }
}

// A probe that answers from a table and records what it was asked.
struct TableProbe {
    std::map<QString, QString> answers;
    QStringList asked;
    sm::RedirectProbe probe()
    {
        return [this](const QString& url) {
            asked << url;
            const auto it = answers.find(url);
            return it == answers.end() ? url : it->second;
        };
    }
};

TEST(MakePageUrl, DownloadFormProbesForTheFolderForm)
{
    TableProbe table;
    table.answers = {{"http://host/dir", "http://host/dir/"}};
    const sm::RedirectProbe probe = table.probe();

    EXPECT_EQ(MakePageUrl("http://host/dir", true, kIndex, probe), "http://host/dir/index.html");
    // An answer that is the URL itself (no redirect, another one, no server) is the file form.
    EXPECT_EQ(MakePageUrl("http://host/plain", true, kIndex, probe), "http://host/plain.html");
    // A fragment is cut before the probe.
    EXPECT_EQ(MakePageUrl("http://host/dir#top", true, kIndex, probe), "http://host/dir/index.html");
    EXPECT_EQ(table.asked, QStringList({"http://host/dir", "http://host/plain", "http://host/dir"}));
    // Without a probe the URL counts as not redirected.
    EXPECT_EQ(MakePageUrl("http://host/dir", true, kIndex), "http://host/dir.html");
}

TEST(MakePageUrl, NoProbeWithoutDefaultName)
{
    TableProbe table;
    table.answers = {{"http://host/dir", "http://host/dir/"}};
    const sm::RedirectProbe probe = table.probe();

    EXPECT_EQ(MakePageUrl("http://host/dir", false, QString(), probe), "http://host/dir");
    EXPECT_EQ(MakePageUrl("http://host/dir#x", false, QString(), probe), "http://host/dir");
    EXPECT_EQ(MakePageUrl("http://host/dir", true, QString(), probe), "http://host/dir");
    EXPECT_EQ(MakePageUrl("http://host/dir?x=1", true, kIndex, probe), "http://host/dir.html");
    EXPECT_EQ(MakePageUrl("http://host/dir/", true, kIndex, probe), "http://host/dir/index.html");
    EXPECT_TRUE(table.asked.isEmpty());
}

TEST(MakePageUrl, FailuresPassToTheCaller)
{
    // An encoded "%" before text that is no escape makes the field splitter fail.
    EXPECT_THROW(MakePageUrl(QStringLiteral("http://host/?p=%25zz"), false, QString()), sm::Error);
    EXPECT_THROW(MakePageUrl(QStringLiteral("http://host/?p=%25zz"), true, kIndex), sm::Error);
    // Without a query the extension lookup refuses invalid path characters, in both forms.
    try {
        MakePageUrl(QStringLiteral("http://host/a<b"), false, QString());
        ADD_FAILURE() << "no error for an invalid character";
    } catch (const sm::Error& e) {
        EXPECT_EQ(e.message(), sm::path::kInvalidCharsMessage);
    }
    EXPECT_THROW(MakePageUrl(QStringLiteral("http://host/a|b"), true, kIndex), sm::Error);
}

} // namespace
