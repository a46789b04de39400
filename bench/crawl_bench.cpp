// The make-list command on a generated site: `sitemirror-cli --list-only -l 3 URL` against a
// loopback site of 6 000 pages, against the same fetches made alone (the server's request log
// replayed with DownloadToStream in this process).
//
//   crawl_bench [--pages N] [--rounds N] [--children N]
//
// The site is a tree wide enough that the three levels of links are fetched page by page
// (1 + 77 + 5 922 fetches: every page), so that the command measures the crawl and not the
// start of a process: the start alone
// (`sitemirror-cli --version`) must be under a twentieth of the command's time, or the figure
// says nothing and the run fails. (The program's start grew from about 11 ms to 15 ms with
// tcmalloc, which carves a span of memory into blocks for each size at its first use: a
// thousand more page faults. At 4 000 pages that was 0.064 of the command.)
//
// Target: command time at most 1.3 x the time of its fetches alone. Beside it the parts that
// are not the crawl's own work are timed alone: loading the fetched pages into documents (the
// crawl overlaps it with the next page's fetch). Prints the figures; exits with 1 when the
// command fails, lists a wrong number of pages or misses the target.
#include "BenchSupport.h"
#include "documents/HtmlDocument.h"
#include "documents/HtmlLoader.h"
#include "net/Session.h"
#include "site/SiteMirror.h"
#include "site/View.h"
#include "support/SiteServer.h"
#include "support/TestUrl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each page links to its children (a tree from page 0: with 77 children the first three levels
// of links hold 1 + 77 + 5929 pages), to the start page, to its parent and to two pages of the
// navigation; it has a style sheet, a few images and some text.
int children = 77;

std::string PagePath(int index)
{
    return index == 0 ? std::string("/site/index.html")
                      : "/site/p" + std::to_string(index) + ".html";
}

std::string MakePage(int index, int pages)
{
    std::string body;
    body.reserve(8192);
    body += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Page ";
    body += std::to_string(index);
    body += "</title>\n<link rel=\"stylesheet\" href=\"css/site.css\">\n"
            "<script src=\"js/site.js\"></script></head>\n<body>\n<div class=\"nav\">"
            "<a href=\"index.html\">Home</a> <a href=\"p1.html\">One</a> "
            "<a href=\"p2.html#top\">Two</a> <a href=\"javascript:void(0)\">Menu</a></div>\n";
    if (index > 0)
        body += "<p><a href=\"" + PagePath((index - 1) / children).substr(6) + "\">Up</a></p>\n";
    body += "<ul>\n";
    for (int c = 1; c <= children; ++c) {
        const int child = index * children + c;
        if (child >= pages)
            break;
        body += "<li><a href=\"" + PagePath(child).substr(6) + "\">Page " + std::to_string(child)
                + "</a> <img src=\"img/i" + std::to_string(c) + ".png\" alt=\"\"></li>\n";
    }
    body += "</ul>\n";
    for (int p = 0; p < 12; ++p)
        body += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                "tempor incididunt ut labore et dolore magna aliqua. <b>Ut enim</b> ad minim "
                "veniam, quis nostrud exercitation ullamco laboris.</p>\n";
    body += "<p><a href=\"http://elsewhere.invalid/x.html\">elsewhere</a></p>\n</body></html>\n";
    return body;
}

// Counts the pages the command walks.
class CountingView : public sm::NullView {
public:
    int walked = 0;
    void listPageStarted(const QString&) override { ++walked; }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int pages = std::max(1, sm::bench::IntArgument(argc, argv, "--pages", 6000));
    const int rounds = std::max(1, sm::bench::IntArgument(argc, argv, "--rounds", 3));
    children = std::max(1, sm::bench::IntArgument(argc, argv, "--children", children));

    sm::test::SiteServer server;
    for (int i = 0; i < pages; ++i)
        server.addPage(PagePath(i), MakePage(i, pages));
    const QString start = server.url(PagePath(0));

    std::printf("crawl_bench: %d pages, depth 3, %d rounds\n", pages, rounds);

    qint64 bestCommand = -1;
    qint64 bestInProcess = -1;
    qint64 bestFetches = -1;
    qint64 bestLoads = -1;
    qint64 bestStart = -1;
    std::size_t fetches = 0;
    int walked = 0;
    for (int round = 0; round < rounds; ++round) {
        // The command as a user runs it.
        server.clearLog();
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral(SM_CLI_PATH),
                      {QStringLiteral("--list-only"), QStringLiteral("-l"), QStringLiteral("3"),
                       start});
        const bool finished = process.waitForFinished(600000);
        const qint64 commandMs = timer.elapsed();
        const QByteArray out = process.readAllStandardOutput();
        const std::vector<std::string> log = server.requests();
        const int listed = int(out.count('\n'));
        if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
            || listed != pages) {
            std::printf("the command failed (exit %d, %d pages listed)\n%s\n", process.exitCode(),
                        listed, process.readAllStandardError().constData());
            return 1;
        }
        fetches = log.size();

        // The start of the program alone.
        QProcess bare;
        timer.restart();
        bare.start(QStringLiteral(SM_CLI_PATH), {QStringLiteral("--version")});
        if (!bare.waitForFinished(60000) || bare.exitCode() != 0) {
            std::printf("sitemirror-cli --version failed\n");
            return 1;
        }
        const qint64 startMs = timer.elapsed();

        // The same command in this process, without the program start.
        server.clearLog();
        CountingView view;
        sm::SiteMirror mirror(view);
        timer.restart();
        mirror.MakeList(start, 3);
        const qint64 inProcessMs = timer.elapsed();
        walked = view.walked;

        // The fetches alone, in the order the command made them.
        std::vector<QByteArray> bodies;
        bodies.reserve(log.size());
        timer.restart();
        sm::net::Session session;
        for (const std::string& path : log) {
            QByteArray stream;
            if (!session.DownloadToStream(sm::test::UrlOf(server.url(path)), stream, sm::net::Accept::Html).ok()) {
                std::printf("replayed fetch of %s failed\n", path.c_str());
                return 1;
            }
            bodies.push_back(std::move(stream));
        }
        const qint64 fetchMs = timer.elapsed();

        // Detecting, decoding and parsing the same bodies, without the network.
        timer.restart();
        for (const QByteArray& body : bodies) {
            sm::html::Document doc;
            QString doctypeLine;
            int codePage = 0;
            sm::LoadHtmlFromBytes(body, doc, doctypeLine, codePage);
        }
        const qint64 loadMs = timer.elapsed();

        std::printf("  round %d: command %lld ms, in process %lld ms (%d listed, %d walked), "
                    "start alone %lld ms; alone: %zu fetches %lld ms, loading them %lld ms\n",
                    round + 1, static_cast<long long>(commandMs),
                    static_cast<long long>(inProcessMs), mirror.FListLinkPages.count(), walked,
                    static_cast<long long>(startMs), log.size(),
                    static_cast<long long>(fetchMs), static_cast<long long>(loadMs));
        if (bestCommand < 0 || commandMs < bestCommand)
            bestCommand = commandMs;
        if (bestInProcess < 0 || inProcessMs < bestInProcess)
            bestInProcess = inProcessMs;
        if (bestFetches < 0 || fetchMs < bestFetches)
            bestFetches = fetchMs;
        if (bestLoads < 0 || loadMs < bestLoads)
            bestLoads = loadMs;
        if (bestStart < 0 || startMs < bestStart)
            bestStart = startMs;
    }

    const double ratio = bestFetches > 0 ? double(bestCommand) / double(bestFetches) : 0.0;
    std::printf("best: command %lld ms (in process %lld ms), %zu fetches alone %lld ms: "
                "%.2f x (target <= 1.30 x): %s\n",
                static_cast<long long>(bestCommand), static_cast<long long>(bestInProcess),
                fetches, static_cast<long long>(bestFetches), ratio,
                ratio <= 1.3 ? "met" : "missed");
    // Fetching and loading one after the other would take their sum; the crawl fetches the next
    // page while it reads one.
    std::printf("  fetches %lld ms + loading %lld ms one after the other: %.2f x the fetches\n",
                static_cast<long long>(bestFetches), static_cast<long long>(bestLoads),
                bestFetches > 0 ? double(bestFetches + bestLoads) / double(bestFetches) : 0.0);
    // The figure above is the crawl's only while the start is a small part of the command.
    const double startShare = bestCommand > 0 ? double(bestStart) / double(bestCommand) : 1.0;
    std::printf("  the start alone %lld ms: %.3f of the command (must be under 0.05): %s\n",
                static_cast<long long>(bestStart), startShare,
                startShare < 0.05 ? "met" : "missed");
    // A missed target is a failure for scripts/bench.sh.
    return ratio <= 1.3 && startShare < 0.05 ? 0 : 1;
}
