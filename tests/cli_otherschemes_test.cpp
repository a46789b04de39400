// Links of another scheme than http(s) (about:, javascript:, data:, blob:, mailto:, tel: ...)
// stay in the saved page exactly as written, in every slot that holds a link, and nothing is
// asked of the server for them.
#include "support/FolderTest.h"
#include "support/Process.h"
#include "support/SiteServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/TestText.h"

using sm::test::FileBytes;
using sm::test::Finished;
using sm::test::HtmlPage;
using sm::test::RunCli;
using sm::test::SiteServer;

TEST(CliOtherSchemes, StayAsWrittenInEverySlotAndAreNeverFetched)
{
    // Each is written into the page as it stands and must be found in the saved page so.
    const char* const markup[] = {
        "<iframe src=\"about:blank\" width=\"20\"></iframe>",
        "<iframe data-src=\"about:srcdoc\"></iframe>",
        "<a href=\"mailto:someone@example.org\">mail</a>",
        "<a href=\"tel:+15550100\">call</a>",
        "<a href=\"javascript:void(0)\">nothing</a>",
        "<a href=\"about:page.html\">about page</a>",
        "<a href=\"mailto:x@y.html\">mail page</a>",
        "<a href=\"ftp://files.example.org/a.zip\">ftp</a>",
        "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" alt=\"data\">",
        "<img src=\"blob:http://127.0.0.1/0b8a-11\" alt=\"blob\">",
        "<img data-src=\"about:blank\" src=\"ok.png\" alt=\"lazy\">",
        "<picture><source srcset=\"about:blank 1x, big.png 2x\"><img src=\"ok.png\"></picture>",
        "<link rel=\"stylesheet\" href=\"about:blank\">",
        "<link rel=\"icon\" href=\"data:,\">",
        "<script src=\"about:blank\"></script>",
        "<object data=\"about:blank\"></object>",
        "<embed src=\"javascript:void(0)\">",
        "<video poster=\"about:blank\" src=\"blob:http://127.0.0.1/v\"></video>",
        "<table background=\"about:blank\"><tr><td>t</td></tr></table>",
        "<input type=\"image\" src=\"about:blank\" alt=\"go\">",
        "<p style=\"background: url(about:blank)\">styled</p>",
        "<p style=\"background-image: url('javascript:x')\">styled</p>",
    };
    std::string body;
    for (const char* piece : markup)
        body += piece;
    body += "<style>div { background: url(about:blank) } b { background: url(ok.png) }</style>";

    SiteServer server;
    server.addPage("/site/index.html", HtmlPage(body));
    server.addPage("/site/ok.png", "ok picture", "image/png");
    server.addPage("/site/big.png", "big picture", "image/png");
    // Where the old resolution took some of them: a copy must never ask for these.
    server.addPage("/site/", HtmlPage("<p>folder</p>"));
    server.addPage("/site/page.html", HtmlPage("<p>page</p>"));
    server.addPage("/site/mailto:x@y.html", HtmlPage("<p>mail page</p>"));

    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const Finished run =
        RunCli({"-l", "2", "-e", ".png", "-o", out.path(), server.url("/site/index.html")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();

    const auto saved = FileBytes(server.copyRoot(out.path()) + "site/index.html");
    ASSERT_TRUE(saved.has_value());
    for (const char* piece : markup) {
        // The start tag of each piece, as written (what follows it, the saved page may write
        // its own way: a <tbody>, an end tag).
        const std::string text(piece);
        const std::string open = text.substr(0, text.find('>') + 1);
        EXPECT_TRUE(saved->contains(QByteArray::fromStdString(open)))
            << open << "\nin\n" << saved->toStdString();
    }
    EXPECT_TRUE(saved->contains("url(about:blank)")) << saved->toStdString();
    // The real files next to them came in and are linked locally.
    EXPECT_EQ(FileBytes(server.copyRoot(out.path()) + "site/ok.png"), QByteArray("ok picture"));
    EXPECT_EQ(FileBytes(server.copyRoot(out.path()) + "site/big.png"), QByteArray("big picture"));

    const std::vector<std::string> asked = server.requests();
    for (const char* never : {"/site/", "/site/page.html", "/site/mailto:x@y.html"})
        EXPECT_EQ(std::count(asked.begin(), asked.end(), std::string(never)), 0)
            << never << " was asked for";
    for (const std::string& request : asked)
        EXPECT_EQ(request.find(':'), std::string::npos) << request << " was asked for";
}
