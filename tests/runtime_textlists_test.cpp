// Lines of text and the case-insensitive string list.
#include "runtime/StringList.h"
#include "runtime/TextLines.h"

#include <gtest/gtest.h>

#include "support/TestText.h"

namespace {

using sm::test::U;

} // namespace

TEST(TextLines, SplitAtCrLfCrAndLf)
{
    struct Case {
        QString text;
        QStringList lines;
    };
    // CR LF counts as one break, a lone CR or LF as one each. In "a\r\r\nb" the first CR stands
    // alone and the second pairs with the LF, which leaves one empty line between "a" and "b".
    const Case cases[] = {
        {U(""), {}},
        {U("a"), {U("a")}},
        {U("a\r\nb"), {U("a"), U("b")}},
        {U("a\rb\nc\r\nd"), {U("a"), U("b"), U("c"), U("d")}},
        {U("a\n"), {U("a")}},                   // a final break adds no empty line
        {U("a\r\n\r\n"), {U("a"), U("")}},
        {U("\n"), {U("")}},
        {U("a\n\rb"), {U("a"), U(""), U("b")}}, // LF then CR: two breaks
        {U("a\r\r\nb"), {U("a"), U(""), U("b")}},
        {U("  x  \r\n\ty"), {U("  x  "), U("\ty")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sm::text::SplitLines(c.text), c.lines) << c.text.toStdString();
}

TEST(TextLines, NulEndsTheTextOnlyWhenAsked)
{
    // The NUL sits inside the second line. Stopping there still yields "b" as a line although no
    // break follows it, and "c" and "d" are dropped.
    const QString text = QStringLiteral("a\nb") + QChar(0) + QStringLiteral("c\nd");
    EXPECT_EQ(sm::text::SplitLines(text, true), (QStringList{U("a"), U("b")}));
    // Without the flag a NUL is an ordinary character, so "b", NUL and "c" form one line of three
    // characters.
    EXPECT_EQ(sm::text::SplitLines(text),
              (QStringList{U("a"), QStringLiteral("b") + QChar(0) + QStringLiteral("c"), U("d")}));
    // Nothing precedes the NUL, so the result is an empty list, as for an empty text, and not a
    // list with one empty line.
    EXPECT_EQ(sm::text::SplitLines(QString(QChar(0)) + QStringLiteral("x"), true), QStringList());
}

TEST(TextLines, JoinEndsEveryLineWithCrLf)
{
    EXPECT_EQ(sm::text::JoinLines({U("a"), U("b")}), U("a\r\nb\r\n"));
    // One empty line and no lines at all must stay distinct: the first writes a break, the second
    // writes nothing. This mirrors SplitLines, where "\n" gives one empty line and "" gives none.
    EXPECT_EQ(sm::text::JoinLines({U("")}), U("\r\n"));
    EXPECT_EQ(sm::text::JoinLines({}), U(""));
    // Split then join turns any mix of breaks into CR LF and adds the final one.
    EXPECT_EQ(sm::text::JoinLines(sm::text::SplitLines(U("<html>\n<body>\r</body>\r\n</html>"))),
              U("<html>\r\n<body>\r\n</body>\r\n</html>\r\n"));
}

TEST(TextLines, NormalizeIsSplitThenJoin)
{
    const QString nul(QChar(0));
    // The last text puts a NUL between CR and LF. Read to the end, these are two breaks around a
    // line holding just the NUL; stopped at the NUL, only "a" remains and the result is "a\r\n".
    const QString texts[] = {
        U(""),         U("a"),          U("a\r\nb"),      U("a\rb\nc\r\nd"), U("a\n"),
        U("a\r\n\r\n"), U("\n"),         U("\r"),          U("a\n\rb"),      U("a\r\r\nb"),
        U("x\r"),      U("  x  \r\n\ty"), U("a\nb") + nul + U("c\nd"), nul + U("x"),
        U("a\r") + nul + U("\nb"),
    };
    for (const QString& text : texts) {
        // Both settings run over every text, so NormalizeLines cannot drift from the split and
        // join pair in either mode.
        for (const bool stopAtNul : {false, true})
            EXPECT_EQ(sm::text::NormalizeLines(text, stopAtNul),
                      sm::text::JoinLines(sm::text::SplitLines(text, stopAtNul)))
                << text.toStdString() << " stopAtNul " << stopAtNul;
    }
}

TEST(StringList, MembershipIgnoresCaseAndFindsTheFirstIndex)
{
    sm::StringList list;
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.indexOf(U("x")), -1);

    list.append(U("http://Host/A.html"));
    list.append(U("http://host/b.html"));
    list.append(U("HTTP://HOST/a.HTML")); // a duplicate in other letter case may be appended
    list.append(U("http://host/ÄÖ.html"));
    // An exact duplicate also takes a place of its own, which brings the count to 5, but lookups
    // keep answering 1.
    list.append(U("http://host/b.html"));

    EXPECT_EQ(list.count(), 5);
    EXPECT_EQ(list.at(2), U("HTTP://HOST/a.HTML")); // kept as written, in order
    // Items 0 and 2 are equal when case is ignored, and the earlier one wins.
    EXPECT_EQ(list.indexOf(U("http://host/a.html")), 0);
    EXPECT_EQ(list.indexOf(U("HTTP://HOST/A.HTML")), 0);
    EXPECT_EQ(list.indexOf(U("http://HOST/B.HTML")), 1);
    EXPECT_EQ(list.indexOf(U("http://host/äö.html")), 3);
    EXPECT_TRUE(list.contains(U("http://host/b.HTML")));
    EXPECT_FALSE(list.contains(U("http://host/c.html")));
    // Only letter case is ignored: the trailing blank makes this a different text.
    EXPECT_FALSE(list.contains(U("http://host/b.html ")));
    EXPECT_EQ(list.items(),
              (QStringList{U("http://Host/A.html"), U("http://host/b.html"), U("HTTP://HOST/a.HTML"),
                           U("http://host/ÄÖ.html"), U("http://host/b.html")}));

    // Clearing must also reset whatever lookups rely on. The same text is then not found, and once
    // appended again it is found at 0, not at its earlier place 1.
    list.clear();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(list.contains(U("http://host/b.html")));
    list.append(U("http://host/b.html"));
    EXPECT_EQ(list.indexOf(U("HTTP://host/B.html")), 0);
}

TEST(StringList, NonAsciiTextsMatchByTheirFullUpperCaseForm)
{
    // Some characters change length or become ASCII when raised: the index must find an item
    // by any text whose upper-case form is the same.
    sm::StringList list;
    list.append(U("http://host/stra\u00dfe.html")); // ß raises to SS
    list.append(U("http://host/\u017fum.html"));    // long s raises to S
    list.append(U("http://host/\u00e9t\u00e9.html"));
    // "straße" has six characters and its upper-case form "STRASSE" seven, so comparing character
    // by character or by length would miss this match.
    EXPECT_EQ(list.indexOf(U("HTTP://HOST/STRASSE.HTML")), 0);
    EXPECT_EQ(list.indexOf(U("http://host/strasse.html")), 0);
    EXPECT_EQ(list.indexOf(U("http://host/sum.html")), 1);
    EXPECT_EQ(list.indexOf(U("http://host/\u00c9T\u00c9.html")), 2);
    // Raising case keeps accents: "été" becomes "ÉTÉ", which is not "ETE".
    EXPECT_EQ(list.indexOf(U("http://host/ete.html")), -1);
    list.append(U("http://host/SUM.html")); // equal to item 1: not indexed again
    EXPECT_EQ(list.indexOf(U("http://host/sum.html")), 1);
}

TEST(StringList, ManyEntriesStayFindable)
{
    sm::StringList list;
    // Each page number equals its place in the list, so the expected index below can be read from
    // the name.
    for (int i = 0; i < 20000; ++i)
        list.append(QStringLiteral("http://host/page%1.html").arg(i));
    EXPECT_EQ(list.indexOf(QStringLiteral("HTTP://HOST/PAGE19999.HTML")), 19999);
    EXPECT_EQ(list.indexOf(QStringLiteral("http://host/page0.html")), 0);
    // The loop ends at 19999, so this is the first number that was never appended.
    EXPECT_EQ(list.indexOf(QStringLiteral("http://host/page20000.html")), -1);
}
