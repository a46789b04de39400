// The rules of robots.txt: which group is ours and which rule decides a path.
#include "site/Robots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sm;

namespace {

const QString kAgent = QStringLiteral("SiteMirror/2.1 (+loopback)");

struct PathCase {
    const char* path;
    bool allowed;
};

struct RulesCase {
    const char* name;
    const char* text;
    std::vector<PathCase> paths;
};

TEST(RobotsRules, WhichGroupAndRuleDecide)
{
    const RulesCase cases[] = {
        {"no text allows everything", "", {{"/", true}, {"/private/a", true}}},
        {"our own group without rules allows all, whatever * says",
         "User-agent: sitemirror\nDisallow:\n\nUser-agent: *\nDisallow: /\n",
         {{"/", true}, {"/a/b.html", true}}},
        {"our own group, written first or last, is the only one read",
         "User-agent: *\nDisallow: /a\n\nUser-agent: SITEMIRROR\nDisallow: /b\n",
         {{"/a/x.html", true}, {"/b/x.html", false}}},
        {"a group naming several agents, ours among them",
         "User-agent: other\nUser-agent: sitemirror\nDisallow: /x\n\nUser-agent: *\nDisallow: /\n",
         {{"/x/y", false}, {"/y", true}}},
        {"no group of ours: the * group",
         "User-agent: other\nDisallow: /\n\nUser-agent: *\nDisallow: /private\n",
         {{"/private/a", false}, {"/privateer", false}, {"/public", true}}},
        {"no group of ours and no *: everything allowed", "User-agent: other\nDisallow: /\n",
         {{"/", true}, {"/a", true}}},
        {"the longest match decides, in either order",
         "User-agent: *\nDisallow: /a\nAllow: /a/b\nAllow: /c\nDisallow: /c/d\n",
         {{"/a/x", false}, {"/a/b/x", true}, {"/c/x", true}, {"/c/d/x", false}}},
        {"Allow wins a tie, in either order",
         "User-agent: *\nDisallow: /a\nAllow: /a\nAllow: /b\nDisallow: /b\n",
         {{"/a/x", true}, {"/b/x", true}}},
        {"* matches any text, a final $ the end",
         "User-agent: *\nDisallow: /*.pdf$\nDisallow: /tmp*/cache\nDisallow: /$\n",
         {{"/docs/a.pdf", false},
          {"/docs/a.pdf?v=2", true},
          {"/docs/a.pdfx", true},
          {"/tmp1/x/cache/y", false},
          {"/tmp/cache", false},
          {"/tmpcache", true},
          {"/", false},
          {"/index.html", true}}},
        {"a query is part of the path matched",
         "User-agent: *\nDisallow: /search?q=\n",
         {{"/search?q=x", false}, {"/search", true}, {"/search?page=1", true}}},
        {"comments, blanks and letter case of the fields",
         "# robots\nUSER-AGENT : *   # everyone\n  disallow: /hidden # not here\nnoise line\n",
         {{"/hidden/a", false}, {"/shown", true}}},
    };
    for (const RulesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RobotsRules rules = RobotsRules::Parse(QByteArray(c.text), kAgent);
        for (const PathCase& p : c.paths) {
            SCOPED_TRACE(p.path);
            EXPECT_EQ(rules.allows(QString::fromLatin1(p.path)), p.allowed);
        }
    }
}

// Whether the rules that apply hold none at all, which lets a caller skip forming the path.
// A URL is judged by the path and query its request sends: escaped, dot segments resolved,
// without its fragment.
TEST(RobotsRules, AUrlIsJudgedByThePathAndQueryItSends)
{
    const RobotsRules rules = RobotsRules::Parse(
        QByteArray("User-agent: *\nDisallow: /private\nDisallow: /*?print\nDisallow: /%E3%83%9A\n"),
        kAgent);
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://h/public/a.html", true},
        {"http://h/private/a.html", false},
        {"http://h/public/../private/a.html", false},
        {"http://h/a.html?print=1", false},
        {"http://h/a.html#?print", true},
        {"http://h/\xE3\x83\x9A.html", false},
        {"http://h/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules.allows(*Url::parse(QString::fromUtf8(c.url))), c.allowed) << c.url;
}

TEST(RobotsRules, AllowsAllOnlyWithoutARule)
{
    const struct {
        const char* text;
        bool allowsAll;
    } cases[] = {
        {"", true},
        {"User-agent: sitemirror\nDisallow:\n\nUser-agent: *\nDisallow: /\n", true},
        {"User-agent: other\nDisallow: /\n", true},
        {"User-agent: *\nDisallow: /private\n", false},
        // A rule that allows is still a rule: another one may be longer.
        {"User-agent: *\nAllow: /\n", false},
    };
    for (const auto& c : cases) {
        const RobotsRules rules = RobotsRules::Parse(QByteArray(c.text), kAgent);
        EXPECT_EQ(rules.allowsAll(), c.allowsAll) << c.text;
        if (rules.allowsAll())
            EXPECT_TRUE(rules.allows(QStringLiteral("/private/a"))) << c.text;
    }
}

TEST(RobotsRules, AgentIsTheProductTokenOfTheUserAgent)
{
    const QByteArray text = "User-agent: mybot\nDisallow: /\n\nUser-agent: *\nDisallow: /x\n";
    struct {
        const char* agent;
        bool rootAllowed;
    } cases[] = {
        {"MyBot/1.0", false},
        {"mybot", false},
        {" MyBot /3", false},
        {"MyBotter/1.0", true}, // another agent: the * group
        {"", true},             // no token names no group
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        const RobotsRules rules = RobotsRules::Parse(text, QString::fromLatin1(c.agent));
        EXPECT_EQ(rules.allows(QStringLiteral("/")), c.rootAllowed);
        EXPECT_FALSE(rules.allows(QStringLiteral("/x")));
    }
}

} // namespace
