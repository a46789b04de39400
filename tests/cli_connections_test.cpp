// --connections against a loopback server that answers late: the server sees as many requests
// at once as the option allows, for a site of pages with images as for bare pages, and not
// only for a moment: through most of the copy.
#include "support/Process.h"
#include "support/SiteServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/TestText.h"

using sm::test::Finished;
using sm::test::HtmlPage;
using sm::test::Route;
using sm::test::RunCli;
using sm::test::SiteServer;

namespace {

constexpr int kDelayMs = 300;

// A start page linking pages pages, each with images images of its own; every answer but
// the start page's comes kDelayMs late.
void ServeSite(SiteServer& server, int pages, int images)
{
    std::string links;
    for (int p = 0; p < pages; ++p)
        links += "<a href=\"p" + std::to_string(p) + ".html\">" + std::to_string(p) + "</a>\n";
    server.addPage("/s/index.html", HtmlPage(links));
    for (int p = 0; p < pages; ++p) {
        std::string body;
        for (int i = 0; i < images; ++i)
            body += "<img src=\"img/p" + std::to_string(p) + "-" + std::to_string(i)
                + ".png\">\n";
        Route page;
        page.path = "/s/p" + std::to_string(p) + ".html";
        page.body = HtmlPage(body);
        page.delayMs = kDelayMs;
        server.add(page);
        for (int i = 0; i < images; ++i) {
            Route image;
            image.path = "/s/img/p" + std::to_string(p) + "-" + std::to_string(i) + ".png";
            image.contentType = "image/png";
            image.body = "\x89PNG" + std::to_string(p * 100 + i);
            image.delayMs = kDelayMs;
            server.add(image);
        }
    }
}

// For each request, how many requests were being answered just before its answer went out
// (itself included), sorted: every answer takes kDelayMs from its arrival.
std::vector<int> InFlightBeforeEachAnswer(const SiteServer& server)
{
    const auto arrivals = server.arrivals();
    const auto delay = std::chrono::milliseconds(kDelayMs);
    std::vector<int> counts;
    for (const auto& arrival : arrivals) {
        const auto moment = arrival + delay - std::chrono::milliseconds(1);
        counts.push_back(int(std::count_if(arrivals.begin(), arrivals.end(), [&](const auto& a) {
            return a <= moment && moment < a + delay;
        })));
    }
    std::sort(counts.begin(), counts.end());
    return counts;
}

} // namespace

TEST(CliConnectionsTest, TheServerSeesAsManyRequestsAtOnceAsAllowed)
{
    const struct {
        const char* name;
        int pages;
        int images;
        int connections;
    } cases[] = {
        {"pages with images, 10", 40, 2, 10},
        {"pages with images, 16", 80, 2, 16},
        {"bare pages, 10", 40, 0, 10},
        {"pages with images, 3", 20, 2, 3},
    };
    for (const auto& c : cases) {
        SiteServer server;
        ServeSite(server, c.pages, c.images);
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        const Finished run =
            RunCli({"-q", "-l", "1", "--connections", QString::number(c.connections), "-o",
                    out.path(), server.url("/s/index.html")});
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err.toStdString();
        // The crawl reads the pages, the download takes them from memory and fetches the images.
        EXPECT_EQ(server.requests().size(), size_t(1 + c.pages + c.pages * c.images)) << c.name;
        EXPECT_EQ(server.maxConcurrent(), c.connections) << c.name;
        // Most answers went out while the connections were nearly all busy: the files of the
        // pages loaded ahead keep them so, not the pages alone. Two thirds leaves room for a
        // slow machine (a sanitizer build on two cores saw 11 of 16) and still fails the old
        // limit, where the images of three loaded pages kept 16 connections at about 6.
        const std::vector<int> inFlight = InFlightBeforeEachAnswer(server);
        ASSERT_FALSE(inFlight.empty());
        EXPECT_GE(inFlight[inFlight.size() / 2], c.connections * 2 / 3) << c.name;
    }
}
