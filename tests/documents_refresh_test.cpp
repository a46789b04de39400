// Reading the content of a <meta http-equiv="refresh"> as a browser reads it, and writing
// another URL into it with the rest of the text kept.
#include "documents/MetaRefresh.h"

#include <gtest/gtest.h>

using namespace sm;

namespace {

TEST(MetaRefreshTest, ContentIsReadAsBrowsersReadIt)
{
    const struct {
        const char* content;
        bool refreshes;
        int delay;
        const char* url;
    } cases[] = {
        {"0; url=next.html", true, 0, "next.html"},
        {"0;URL=next.html", true, 0, "next.html"},
        {"  3 ,  Url = 'a b.html'  ", true, 3, "a b.html"},
        {"0; url=\"q.html?x=1;y=2\" trailing", true, 0, "q.html?x=1;y=2"},
        {"0; next.html", true, 0, "next.html"},  // "url=" may be left out
        {"1.5; url=x.html", true, 1, "x.html"}, // the fraction is cut
        {".5; url=x.html", true, 0, "x.html"},
        {"5", true, 5, ""},                      // reloads the page itself
        {"0; url='unclosed.html", true, 0, "unclosed.html"},
        {"0; urlish.html", true, 0, "urlish.html"},
        {"", false, 0, ""},
        {"soon; url=x.html", false, 0, ""},
        {"0x; url=x.html", false, 0, ""},
        {"99999999999; url=x.html", false, 0, ""},
    };
    for (const auto& c : cases) {
        const std::optional<MetaRefresh> refresh = ParseMetaRefresh(QString::fromUtf8(c.content));
        ASSERT_EQ(refresh.has_value(), c.refreshes) << c.content;
        if (!refresh)
            continue;
        EXPECT_EQ(refresh->delay, c.delay) << c.content;
        EXPECT_EQ(refresh->url, QString::fromUtf8(c.url)) << c.content;
    }
}

TEST(MetaRefreshTest, AnotherUrlTakesThePlaceOfTheOldOne)
{
    const struct {
        const char* content;
        const char* written;
    } cases[] = {
        {"0; url=next.html", "0; url=NEW"},
        {"0;URL='next.html' ", "0;URL='NEW' "},
        {"2, \"a.html\"", "2, \"NEW\""},
        {"5", "5"}, // no URL: nothing to replace
    };
    for (const auto& c : cases) {
        const QString content = QString::fromUtf8(c.content);
        const std::optional<MetaRefresh> refresh = ParseMetaRefresh(content);
        ASSERT_TRUE(refresh) << c.content;
        EXPECT_EQ(WithRefreshUrl(content, *refresh, QStringLiteral("NEW")), QString::fromUtf8(c.written))
            << c.content;
    }
}

} // namespace
