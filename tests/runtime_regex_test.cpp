// Regular expressions: the four patterns the program runs, one-shot groups, and the order and
// termination of next searches.
#include "runtime/Error.h"
#include "runtime/Regex.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/TestText.h"

using namespace sm::regex;

namespace {

using sm::test::U;

// Checks of one-shot matching and of repeated searches. RegMatch does everything in one call and
// fills a list with the whole match at index 0 and the groups after it. RegExpr keeps its pattern,
// options and last match between calls: the pattern and options are set first, exec starts on a
// text, and execNext goes on from the last match until it returns false. AllMatches runs that loop
// for the tests that compare whole sequences of matches.
const QString kGroupPattern = QStringLiteral("\\((.+?)\\)");
// The lazy group grows only until quotes, blanks and ")" fit behind it, so these stay out of the
// value. In "( ''e f.png'' )" the blank after "e" stays in, because no ")" follows it.
const QString kBackgroundPattern = QStringLiteral("\\(\\s*[\"'']*(.*?)[\"'']*\\s*\\)");
// At least one character must stand between the markers. The lazy ".+?" stops at the nearest end
// marker; a greedy one would swallow the text between two blocks.
const QString kAdPattern = QStringLiteral("<\\!-- geoguide start -->.+?<\\!-- geoguide end -->");
const QString kVmlPattern = QStringLiteral("<!\\[if !vml\\]>.+?<!\\[endif\\]>");

// Every match of the expression object over text: (position, matched text).
std::vector<std::pair<int, QString>> AllMatches(RegExpr& re, const QString& text)
{
    std::vector<std::pair<int, QString>> found;
    // The limit of 100 turns a search that never ends into a failed comparison instead of a hang.
    for (bool ok = re.exec(text); ok && found.size() < 100; ok = re.execNext())
        found.emplace_back(re.matchPos(), re.match());
    return found;
}

} // namespace

TEST(Regex, GroupBetweenParentheses)
{
    // The list starts filled to show that a match replaces old content and does not append to it.
    QStringList groups{U("stale")};
    EXPECT_TRUE(RegMatch(kGroupPattern, U("url(a.png)"), None, groups));
    EXPECT_EQ(groups, (QStringList{U("(a.png)"), U("a.png")}));

    EXPECT_TRUE(RegMatch(kGroupPattern, U("x(a)(b)"), None, groups));
    EXPECT_EQ(groups.value(1), U("a")); // lazy: up to the next ")"

    // The group must take the ")" as its one character, and then no ")" is left to close the
    // match. The failure also empties the list filled by the call before.
    EXPECT_FALSE(RegMatch(kGroupPattern, U("url()"), None, groups)); // group 1 needs a character
    EXPECT_TRUE(groups.isEmpty());
    EXPECT_FALSE(RegMatch(kGroupPattern, U("url(a\n)"), None, groups)); // no dot over a break
    EXPECT_TRUE(RegMatch(kGroupPattern, U("url(a\n)"), SingleLine, groups));
}

TEST(Regex, BackgroundValueWithoutBlanksAndQuotes)
{
    struct Case {
        const char* input;
        const char* group;
    };
    // The pattern contains no letters, so "URL(" matches regardless of IgnoreCase. "url()" matches
    // with an empty group here, since ".*?" may take nothing.
    const Case cases[] = {
        {"url( 'img/a.png' )", "img/a.png"},
        {"url(\"img/b.png\")", "img/b.png"},
        {"URL(img/c.png)", "img/c.png"},
        {"url(\n\t'd.png'\r\n)", "d.png"},
        {"url()", ""},
        {"background: #fff url( ''e f.png'' ) no-repeat", "e f.png"},
    };
    for (const Case& c : cases) {
        QStringList groups;
        ASSERT_TRUE(RegMatch(kBackgroundPattern, U(c.input), IgnoreCase | SingleLine, groups)) << c.input;
        // Checked with ASSERT because at(1) below needs two entries.
        ASSERT_EQ(groups.size(), 2) << c.input;
        EXPECT_EQ(groups.at(1), U(c.group)) << c.input;
    }
}

TEST(Regex, UnmatchedGroupsAreEmpty)
{
    QStringList groups;
    EXPECT_TRUE(RegMatch(U("(a)|(b)"), U("xb"), None, groups));
    // Group 1 took no part but keeps its place as an empty text, so an index in the list is still
    // the group number.
    EXPECT_EQ(groups, (QStringList{U("b"), U(""), U("b")}));
}

TEST(Regex, AdvertisingBlocksInOrderAcrossLinesAndCase)
{
    // The second block needs both options: its markers differ in letter case and its content spans
    // lines.
    const QString text = U("<p>one</p><!-- geoguide start -->ad 1<!-- geoguide end -->"
                           "<p>keep</p>\r\n<!-- GEOGUIDE START -->\r\nad\n2\r\n<!-- GeoGuide End -->"
                           "<p>two</p>");
    RegExpr re;
    re.setPattern(kAdPattern);
    re.setOptions(IgnoreCase | SingleLine);
    const auto found = AllMatches(re, text);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].second, U("<!-- geoguide start -->ad 1<!-- geoguide end -->"));
    EXPECT_EQ(found[0].first, text.indexOf(U("<!-- geoguide start")));
    EXPECT_EQ(found[1].second, U("<!-- GEOGUIDE START -->\r\nad\n2\r\n<!-- GeoGuide End -->"));
    EXPECT_EQ(found[1].first, text.indexOf(U("<!-- GEOGUIDE")));
    EXPECT_FALSE(re.execNext()); // stays finished
}

TEST(Regex, VmlBlocksEachToTheirFirstEndMarker)
{
    // The second block is followed directly by a spare end marker, which a greedy pattern would
    // include. Without a start marker of its own it gives no third match.
    const QString text = U("<![if !vml]>x<![endif]>mid<![IF !VML]>y\n<![ENDIF]><![endif]>");
    RegExpr re;
    re.setPattern(kVmlPattern);
    re.setOptions(IgnoreCase | SingleLine);
    const auto found = AllMatches(re, text);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].second, U("<![if !vml]>x<![endif]>"));
    EXPECT_EQ(found[1].second, U("<![IF !VML]>y\n<![ENDIF]>"));
}

TEST(Regex, OptionsTakeEffectWhetherSetBeforeOrAfterThePattern)
{
    const QString text = U("A\nB");
    // Options set after the pattern must still reach the search; a pattern fixed with the options
    // in force at setPattern would fail here.
    RegExpr after;
    after.setPattern(U("a.b"));
    after.setOptions(IgnoreCase | SingleLine);
    EXPECT_TRUE(after.exec(text));
    EXPECT_EQ(after.match(), text);

    RegExpr before;
    before.setOptions(IgnoreCase | SingleLine);
    before.setPattern(U("a.b"));
    EXPECT_TRUE(before.exec(text));

    RegExpr none;
    // Without options "a" does not match "A" and the dot does not match the line break. A failed
    // search leaves an empty match, position -1 and nothing to continue.
    none.setPattern(U("a.b"));
    EXPECT_FALSE(none.exec(text));
    EXPECT_EQ(none.match(), QString());
    EXPECT_EQ(none.matchPos(), -1);
    EXPECT_FALSE(none.execNext());
}

TEST(Regex, NextSearchesDoNotOverlapAndNeverLoopOnEmptyMatches)
{
    RegExpr re;
    // The search resumes at the end of the last match: 0, then 2, and at 4 a single "a" is left.
    // Overlapping searches would also report 1 and 3.
    re.setPattern(U("aa"));
    EXPECT_EQ(AllMatches(re, U("aaaaa")),
              (std::vector<std::pair<int, QString>>{{0, U("aa")}, {2, U("aa")}}));

    // After an empty match the search must move on by a character or it would find the same place
    // forever. In "axxb" it is empty at 0, takes "xx" at 1, and is empty at 3 and at the end, 4.
    re.setPattern(U("x*"));
    EXPECT_EQ(AllMatches(re, U("axxb")),
              (std::vector<std::pair<int, QString>>{{0, U("")}, {1, U("xx")}, {3, U("")}, {4, U("")}}));
    // An empty match before a surrogate pair steps over the whole pair.
    EXPECT_EQ(AllMatches(re, U("😀")), (std::vector<std::pair<int, QString>>{{0, U("")}, {2, U("")}}));

    // A new first search starts over on the new text.
    re.setPattern(U("b"));
    // The "b" at 3 in this text is still unvisited when the next exec replaces it; if the old text
    // survived, the final execNext would find it.
    EXPECT_TRUE(re.exec(U("abcb")));
    EXPECT_TRUE(re.exec(U("xb")));
    EXPECT_EQ(re.matchPos(), 1);
    EXPECT_FALSE(re.execNext());
}

TEST(Regex, BadPatternIsAnError)
{
    QStringList groups;
    EXPECT_THROW(RegMatch(U("(a"), U("a"), None, groups), sm::Error);
    RegExpr re;
    // Setting a malformed pattern does not throw; the error comes from exec, so callers must
    // expect it there.
    re.setPattern(U("[a"));
    EXPECT_THROW(re.exec(U("a")), sm::Error);
}
