// The fetch of a page through the session and its load into a document.
#include "site/PageFetch.h"

#include "documents/HtmlDocument.h"
#include "net/Session.h"
#include "runtime/CodePages.h"
#include "support/SiteServer.h"
#include "support/TestUrl.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

using namespace sm;
using sm::test::UrlOf;

namespace {

// A distinctive ANSI code page, so that a fallback to it is visible.
constexpr int kAnsi = 1250;

class AnsiOverride {
public:
    AnsiOverride() { codepage::SetAnsiCodePageOverride(kAnsi); }
    ~AnsiOverride() { codepage::SetAnsiCodePageOverride(0); }
};

QString RootMarkup(const html::Document& doc)
{
    return doc.body().parentElement().outerHTML();
}

const QString kSentence1 = QStringLiteral("日本語のページです。ひらがな、カタカナ、漢字を含みます。");

} // namespace

TEST(LoadHtmlDocument, FetchesAndLoadsAPage)
{
    AnsiOverride ansi;
    test::SiteServer server;
    server.addPage("/sjis.html", test::ReadFixture("encodings/shift_jis.html").toStdString(),
                   "text/html; charset=Shift_JIS");
    html::Document doc;
    QString doctype;
    int cp = 0;
    net::Session session;
    ASSERT_TRUE(LoadHtmlDocument(session, UrlOf(server.url("/sjis.html")), doc, doctype, cp));
    EXPECT_EQ(cp, 932);
    EXPECT_EQ(doctype, QStringLiteral("<!DOCTYPE html>"));
    EXPECT_TRUE(RootMarkup(doc).contains(kSentence1 + QStringLiteral("</p>")));
}

TEST(LoadHtmlDocument, FailedFetchLeavesOutValuesAlone)
{
    AnsiOverride ansi;
    test::SiteServer server;
    test::Route missing;
    missing.path = "/missing.html";
    missing.status = 404;
    missing.body = "<!DOCTYPE html><html><body>not found</body></html>";
    server.add(missing);
    server.addPage("/page.xhtml", "<!DOCTYPE html><html><body>x</body></html>",
                   "application/xhtml+xml");
    test::Route untyped;
    untyped.path = "/untyped.html";
    untyped.contentType = "";
    untyped.body = "<!DOCTYPE html><html><body>x</body></html>";
    server.add(untyped);

    net::Session session;
    for (const char* path : {"/missing.html", "/page.xhtml", "/untyped.html"}) {
        SCOPED_TRACE(path);
        html::Document doc;
        QString doctype = QStringLiteral("keep me");
        int cp = 4242;
        PageLoad load;
        EXPECT_FALSE(LoadHtmlDocument(session, UrlOf(server.url(path)), doc, doctype, cp, &load));
        EXPECT_FALSE(load.fetch.ok());
        EXPECT_EQ(load.failure, load.fetch.cause());
        EXPECT_EQ(doctype, QStringLiteral("keep me"));
        EXPECT_EQ(cp, 4242);
    }
}

// What the session tells of a URL names it by its Url; the command gets back the text its page
// list and manifest write, which the Url may write otherwise.
TEST(UrlsAsWritten, GivesBackTheTextAUrlWasParsedFrom)
{
    UrlsAsWritten written;
    const QString raw = QString::fromUtf8("http://Host/ペ page.html");
    const std::optional<Url> url = written.parse(raw);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->text(), QStringLiteral("http://host/%E3%83%9A%20page.html"));
    EXPECT_EQ(written.textOf(*url), raw);
    EXPECT_EQ(written.textOf(UrlOf(QStringLiteral("http://host/%E3%83%9A%20page.html"))), raw);

    // A URL parsed elsewhere, or one whose text is its own, is named by its own text.
    EXPECT_EQ(written.textOf(UrlOf(QStringLiteral("http://host/other.html"))),
              QStringLiteral("http://host/other.html"));
    const QString plain = QStringLiteral("http://host/plain.html");
    EXPECT_EQ(written.textOf(*written.parse(plain)), plain);
    EXPECT_FALSE(written.parse(QStringLiteral("no url")).has_value());
}
