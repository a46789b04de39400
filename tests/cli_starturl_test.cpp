// The start URL as a user gives it to the terminal form: typed raw or pasted from an address bar
// (percent-encoded), both ask the server for the same page, and the page is saved under its
// decoded name.
#include "support/FolderTest.h"
#include "support/Process.h"
#include "support/SiteServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/TestText.h"

using sm::test::FileBytes;
using sm::test::Finished;
using sm::test::HtmlPage;
using sm::test::RunCli;
using sm::test::SiteServer;
using sm::test::U;

namespace {

struct StartCase {
    const char* name;
    const char* given;   // what follows http://127.0.0.1:PORT on the command line
    const char* target;  // the request target the server must see
    const char* route;   // the decoded path the page is served at
    const char* saved;   // the page's file below the copy's save root
};

const StartCase kStartCases[] = {
    {"encoded blank", "/a%20b.html", "/a%20b.html", "/a b.html", "a b.html"},
    {"raw blank", "/a b.html", "/a%20b.html", "/a b.html", "a b.html"},
    {"encoded Japanese", "/%E6%97%A5.html", "/%E6%97%A5.html", "/日.html", "日.html"},
    {"raw Japanese", "/日.html", "/%E6%97%A5.html", "/日.html", "日.html"},
    // Escape digits in either case name the same byte; the request carries them upper case.
    {"lower-case escape digits", "/%e6%97%a5.html", "/%E6%97%A5.html", "/日.html", "日.html"},
    {"encoded folder and raw name", "/d%C3%A9/p q.html", "/d%C3%A9/p%20q.html", "/dé/p q.html",
     "dé/p q.html"},
    {"percent at the end of a name", "/100%.html", "/100%25.html", "/100%.html", "100%.html"},
    {"percent before non-digits", "/50%zz.html", "/50%25zz.html", "/50%zz.html", "50%zz.html"},
    {"percent before one digit", "/x%4.html", "/x%254.html", "/x%4.html", "x%4.html"},
    {"an encoded percent sign", "/a%2520b.html", "/a%2520b.html", "/a%20b.html", "a%20b.html"},
};

} // namespace

TEST(CliStartUrl, EncodedAndRawStartUrlsAskForTheSamePage)
{
    for (const StartCase& c : kStartCases) {
        SiteServer server;
        const std::string marker = std::string("page of case ") + c.name;
        server.addPage(c.route, HtmlPage("<p>" + marker + "</p>"));
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());

        const QString start = QString::fromStdString(server.base()) + U(c.given);
        const Finished run = RunCli({"-l", "0", "-o", out.path(), start});
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err.toStdString();

        std::vector<std::string> pages = server.requestTargets();
        pages.erase(std::remove(pages.begin(), pages.end(), std::string("/robots.txt")),
                    pages.end());
        if (pages.empty()) {
            ADD_FAILURE() << c.name << ": the page was never asked for";
            continue;
        }
        EXPECT_EQ(pages.front(), c.target) << c.name;
        EXPECT_TRUE(std::all_of(pages.begin(), pages.end(),
                                [&](const std::string& t) { return t == c.target; }))
            << c.name << ": " << ::testing::PrintToString(pages);

        const auto saved = FileBytes(server.copyRoot(out.path()) + U(c.saved));
        EXPECT_TRUE(saved.has_value() && saved->contains(QByteArray::fromStdString(marker)))
            << c.name << ": " << run.err.toStdString();
    }
}

// The manifest keeps the start URL encoded; a later run given the copy folder reads it back and
// must ask for the same page, not for its escapes encoded once more.
TEST(CliStartUrl, ARunFromTheCopyFolderAsksForTheStartPageAsTheFirstRunDid)
{
    SiteServer server;
    server.addPage("/日本/ページ.html", HtmlPage("<p>start</p>"));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const Finished first =
        RunCli({"-l", "0", "-o", out.path(), QString::fromStdString(server.base()) + U("/日本/ページ.html")});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const std::vector<std::string> firstTargets = server.requestTargets();
    ASSERT_FALSE(firstTargets.empty());
    const std::string target = "/%E6%97%A5%E6%9C%AC/%E3%83%9A%E3%83%BC%E3%82%B8.html";
    EXPECT_EQ(firstTargets.front(), target);

    // A refresh asks for the start page again; finishing a whole copy needs nothing more of it,
    // and may ask for nothing at all.
    const std::pair<const char*, bool> modes[] = {{"--update", true}, {"--continue", false}};
    for (const auto& [mode, asksAgain] : modes) {
        server.clearLog();
        const Finished again = RunCli({mode, server.copyRoot(out.path())});
        EXPECT_EQ(again.exitCode, 0) << mode << ": " << again.err.toStdString();
        const std::vector<std::string> targets = server.requestTargets();
        if (asksAgain)
            EXPECT_FALSE(targets.empty()) << mode;
        EXPECT_TRUE(std::all_of(targets.begin(), targets.end(),
                                [&](const std::string& t) { return t == target; }))
            << mode << ": " << ::testing::PrintToString(targets);
        EXPECT_FALSE(again.err.contains("failed:")) << mode << ": " << again.err.toStdString();
    }
}
