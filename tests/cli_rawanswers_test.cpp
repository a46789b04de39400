// The terminal form against answers sent byte for byte by a raw loopback server: images and
// style sheets answered with a 101 nobody asked for, interim answers followed by a stray byte, a
// garbage status line, a 2 MB header line or a gzip body cut short. The program must not die:
// each such item fails with a `failed:` line naming its cause, nothing of it is on disk, the
// rest of the copy is saved, and the run ends with exit 3.
#include "support/Codings.h"
#include "support/FolderTest.h"
#include "support/Process.h"
#include "support/RawServer.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using sm::test::Answer200;
using sm::test::Coding;
using sm::test::Encoded;
using sm::test::FilesBelow;
using sm::test::Finished;
using sm::test::Manifests;
using sm::test::RawServer;
using sm::test::RunCli;

namespace {

// Each row is served and checked twice, as a .png and as a .css. The answer is a function of the
// content type because some rows must send a header that fits the item, while others ignore it.
struct BadAnswer {
    std::string name; // the item's path is /NAME.png or /NAME.css
    std::function<std::string(const std::string& type)> answer;
    std::string cause; // the cause the failed: line names, whole or how it begins
};

std::vector<BadAnswer> BadAnswers()
{
    std::string varied;
    // A generator with a fixed seed gives the same 30000 letters in each run. Letters drawn this
    // evenly from 26 compress poorly, so their gzip form is far longer than 4000 bytes and the cut
    // below really falls inside the data. Repeated text could shrink below that and arrive whole.
    for (unsigned x = 7; varied.size() < 30000;) {
        x = x * 1103515245u + 12345u;
        varied += char('a' + (x >> 16) % 26);
    }
    const std::string cut = Encoded(varied, Coding::Gzip).substr(0, 4000);
    // The inner lambda holds its own copy of the bytes, since it is called long after this
    // argument is gone.
    const auto fixed = [](const std::string& bytes) {
        return [bytes](const std::string&) { return bytes; };
    };
    // The wording is the program's own: the first row sends the reason `X` and is still expected
    // to give this cause.
    const std::string unexpected101 = "unexpected 101 Switching Protocols";
    std::vector<BadAnswer> answers = {
        {"switch-byte", fixed("HTTP/1.1 101 X\r\n\r\nH"), unexpected101},
        {"switch-then-200",
         [](const std::string& type) {
             // A complete, valid 200 follows the 101, and the item must fail all the same: what
             // comes after the switch may not be taken for its answer.
             return "HTTP/1.1 101 Switching Protocols\r\n\r\n" + Answer200(type, "a{color:red}");
         },
         unexpected101},
        {"switch-http10", fixed("HTTP/1.0 101 Switching Protocols\r\n\r\nH"), unexpected101},
        {"switch-then-404",
         fixed("HTTP/1.1 101 Switching Protocols\r\n\r\n"
               "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"),
         unexpected101},
        {"switch-alone", fixed("HTTP/1.1 101 Switching Protocols\r\n\r\n"), unexpected101},
        {"garbage-status", fixed("FOO BAR BAZ\r\n\r\nhello"), "not an HTTP response"},
        {"long-header",
         [](const std::string& type) {
             // The value alone is 2097152 bytes, about twenty times the 100 KiB that the cause
             // names.
             return "HTTP/1.1 200 OK\r\nContent-Type: " + type
                 + "\r\nX-Long: " + std::string(2 * 1024 * 1024, 'a') + "\r\n\r\nbody";
         },
         "a response header line longer than 100 KiB"},
        {"gzip-cut",
         [cut](const std::string& type) {
             // No Content-Length is sent, so no declared size contradicts the short body; only the
             // gzip data itself shows that its end is absent.
             return "HTTP/1.1 200 OK\r\nContent-Type: " + type
                 + "\r\nContent-Encoding: gzip\r\n\r\n" + cut;
         },
         "undecodable body: the gzip data is cut short"},
    };
    // These four rows bring the list to twelve. The single `H` after the blank line begins
    // something that never becomes a status line. 101 is left out here because the rows above
    // expect another cause for it.
    for (const char* interim : {"100", "102", "103", "199"})
        answers.push_back({std::string("interim-") + interim,
                           fixed(std::string("HTTP/1.1 ") + interim + " X\r\n\r\nH"),
                           std::string("no final response after an interim ") + interim});
    return answers;
}

} // namespace

TEST(CliRawAnswers, EachBadAnswerFailsItsItemWithItsCauseAndTheRestIsSaved)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    RawServer server;
    const std::vector<BadAnswer> bad = BadAnswers();
    std::string markup = "<html><head><link rel=\"stylesheet\" href=\"good.css\">";
    for (const BadAnswer& b : bad) {
        markup += "<link rel=\"stylesheet\" href=\"" + b.name + ".css\">";
        server.answer("/" + b.name + ".css", b.answer("text/css"));
        server.answer("/" + b.name + ".png", b.answer("image/png"));
    }
    // Two links lead to pages, so the run needs depth 1 to reach them; switch.html tries the
    // unasked 101 on a page instead of a picture or style sheet.
    markup += "</head><body><a href=\"page.html\">a page</a><a href=\"switch.html\">moved</a>";
    for (const BadAnswer& b : bad)
        markup += "<img src=\"" + b.name + ".png\">";
    markup += "<img src=\"good.png\"></body></html>";
    server.page("/", markup);
    server.page("/page.html", "<html><body><p>a linked page</p></body></html>");
    server.answer("/switch.html", "HTTP/1.1 101 Switching Protocols\r\n\r\n<p>not HTTP</p>");
    // back.png is named nowhere but in this style sheet, so finding it on disk later shows that
    // good.css was still read and followed among the failing ones.
    server.page("/good.css", "body { background: url(back.png) }", "text/css");
    server.page("/back.png", "a background", "image/png");
    server.page("/good.png", "a good picture", "image/png");

    const Finished run = RunCli({"-l", "1", "-o", out.path(), server.url("/")});
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    const QString output = run.out + run.err;
    for (const BadAnswer& b : bad) {
        for (const char* extension : {".png", ".css"}) {
            SCOPED_TRACE(b.name + extension);
            // The text stops before the closing parenthesis, so a row's cause may be just the
            // beginning of what the program prints.
            const QString line = QStringLiteral("failed: ")
                + server.url("/" + b.name + extension) + QStringLiteral(" (")
                + QString::fromStdString(b.cause);
            EXPECT_TRUE(output.contains(line)) << output.toStdString();
            // One request for each item: a bad answer is not asked for again.
            EXPECT_EQ(server.hits("/" + b.name + extension), 1);
        }
    }
    EXPECT_TRUE(output.contains(QStringLiteral("failed: ") + server.url("/switch.html")
                                + QStringLiteral(" (unexpected 101 Switching Protocols)")))
        << output.toStdString();
    // One failed: line each, no more.
    EXPECT_EQ(output.count(QRegularExpression(QStringLiteral("(?m)^failed: "))),
              qsizetype(2 * bad.size() + 1))
        << output.toStdString();

    // The rest of the copy, and nothing of what failed.
    EXPECT_EQ(FilesBelow(server.copyRoot(out.path()), Manifests::Skipped),
              QStringList({"back.png", "good.css", "good.png", "index.html",
                           "jump_downloadpage.html", "jump_originalwebpage.html", "page.html"}));
    // This picture comes last in the markup, after all the failing ones, and its bytes must be its
    // own, with nothing left over from a bad answer.
    EXPECT_EQ(sm::test::FileBytes(server.copyRoot(out.path()) + "good.png"),
              QByteArray("a good picture"));
}

// Without a start page there is no copy that could be incomplete, so the status is 1 and not the 3
// of the test above.
TEST(CliRawAnswers, AStartPageAnswered101EndsTheRunWithItsCause)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    RawServer server;
    server.answer("/", "HTTP/1.1 101 X\r\n\r\nH");
    const Finished run = RunCli({"-l", "0", "-o", out.path(), server.url("/")});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE((run.out + run.err).contains(QStringLiteral("unexpected 101 Switching Protocols")))
        << (run.out + run.err).toStdString();
    // The whole output folder is searched, not just the site's part of it, so a stray file
    // anywhere below it fails the test.
    EXPECT_EQ(FilesBelow(out.path(), Manifests::Skipped), QStringList());
}
