// Copies of a generated site from a server that answers every request late, side by side in
// one run: `sitemirror-cli -q -l N` and Wget2 with 6 threads. The site is served by the test
// server in this process (tests/support/SiteServer), which counts the requests and the most
// answers it held back at one time.
//
//   latency_bench [--pages N] [--images N] [--rounds N] [--delay MS] [--deep-delay MS]
//
// Four cases:
//   - every answer 100 ms late, -l 1, a site whose index links every page: with 6 connections
//     the run cannot be shorter than requests x delay / 6 (the bound);
//   - the same with 16 connections (and 16 threads for Wget2): the bound is requests x delay
//     / 16, which only a copy that keeps all 16 busy, files as well as pages, comes near;
//   - the same from a server that writes each answer's head and body in two writes with
//     Nagle's algorithm on (TCP_NODELAY off), as many small and embedded servers do: a client
//     that leaves the head unacknowledged waits a delayed acknowledgement for every body;
//   - every answer 20 ms late, -l 3, a site whose index links every fourth page and each page
//     the next two, so that every level finds new pages (50, 150 and 200 of 200).
// The tools take turns, starting one later each round, each into a fresh folder; the figures
// are medians over the rounds.
//
// Targets: sitemirror at most 1.05 x the bound and at most Wget2's time in the first case, at
// most 1.2 x its bound and at most Wget2's time in the second, at most 1.1 x the bound and
// Wget2's time in the third, at most Wget2's time in the fourth. Exits with 1 when one is missed
// or a run fails or fetches other files than expected.
#include "BenchSupport.h"
#include "support/SiteServer.h"

#include <QTemporaryDir>

#include <functional>

using namespace sm::bench;

namespace {

struct Case {
    std::string name;
    SiteShape shape;
    int depth = 1;
    int delayMs = 100;
    bool checkBound = false;
    int connections = 6; // sitemirror's --connections and Wget2's threads
    double boundFactor = 1.05; // sitemirror's time at most this times the bound
    sm::test::SocketDelay socket = sm::test::SocketDelay::NoDelay;
};

struct Figures {
    std::vector<double> seconds, requests, mostAtOnce;
};

// The decoded paths of the requests the server saw.
std::set<std::string> Paths(const std::vector<std::string>& requests)
{
    return std::set<std::string>(requests.begin(), requests.end());
}

void RunCase(const Case& c, int rounds, const std::string& wget2, const std::string& work,
             Targets& targets)
{
    const Site site(c.shape);
    sm::test::SiteServer server(c.socket);
    site.visitFiles([&](const SiteFile& file) {
        sm::test::Route route;
        route.path = file.path;
        route.contentType = file.contentType;
        route.body = file.body;
        route.delayMs = c.delayMs;
        server.add(route);
    });
    const std::string url = server.base() + kIndexPath;
    const std::set<std::string> expected = site.pathsWithin(c.depth);
    std::printf("\n%s: %d pages x %d images, -l %d, every answer %d ms late; %zu pages, %zu files "
                "to fetch\n",
                c.name.c_str(), c.shape.pages, c.shape.images, c.depth, c.delayMs,
                site.pagePathsWithin(c.depth).size(), expected.size());

    struct Tool {
        std::string name;
        std::function<std::vector<std::string>(const std::string& dir)> command;
    };
    const std::vector<Tool> tools = {
        {"sitemirror",
         [&](const std::string& dir) {
             return c.connections == 6
                 ? SitemirrorCommand(url, c.depth, dir)
                 : SitemirrorCommandWithConnections(url, c.depth, dir, c.connections);
         }},
        {"wget2",
         [&](const std::string& dir) {
             return Wget2Command(wget2, url, c.depth, dir, c.connections);
         }},
    };
    std::map<std::string, Figures> figures;
    for (int round = 0; round < rounds; ++round) {
        std::printf("  round %d:", round + 1);
        for (std::size_t t = 0; t < tools.size(); ++t) {
            const Tool& tool = tools[(t + std::size_t(round)) % tools.size()];
            const std::string dir = work + "/copy-" + tool.name;
            QDir().mkpath(QString::fromStdString(dir));
            server.clearLog();
            const RunResult run = RunProcess(tool.command(dir), "/dev/null", work + "/errors");
            const std::vector<std::string> requests = server.requests();
            QDir(QString::fromStdString(dir)).removeRecursively();
            std::printf(" %s %.2f s", tool.name.c_str(), run.seconds);
            std::fflush(stdout);
            if (run.exitCode != 0 || Paths(requests) != expected) {
                targets.fail(c.name + " " + tool.name + " round " + std::to_string(round + 1)
                             + ": exit " + std::to_string(run.exitCode) + ", "
                             + std::to_string(requests.size()) + " requests for "
                             + std::to_string(Paths(requests).size()) + " paths ("
                             + std::to_string(expected.size()) + " expected)\n" + run.errors);
                continue;
            }
            Figures& f = figures[tool.name];
            f.seconds.push_back(run.seconds);
            f.requests.push_back(double(requests.size()));
            f.mostAtOnce.push_back(server.maxConcurrent());
        }
        std::printf("\n");
    }

    std::printf("  %-11s %9s %9s %15s\n", "medians", "wall s", "requests", "most at once");
    for (const Tool& tool : tools) {
        const Figures& f = figures[tool.name];
        if (!f.seconds.empty())
            std::printf("  %-11s %9.2f %9.0f %15.0f\n", tool.name.c_str(), Median(f.seconds),
                        Median(f.requests), Median(f.mostAtOnce));
    }
    const Figures& ours = figures["sitemirror"];
    const Figures& theirs = figures["wget2"];
    if (ours.seconds.empty() || theirs.seconds.empty())
        return; // the failure is recorded already
    if (c.checkBound) {
        const double bound = Median(ours.requests) * c.delayMs / 1000.0 / c.connections;
        std::printf("  bound for %d connections: %.0f requests x %d ms / %d = %.2f s\n",
                    c.connections, Median(ours.requests), c.delayMs, c.connections, bound);
        targets.check(c.name + " wall time sitemirror / bound", Median(ours.seconds) / bound,
                      Targets::Bound::AtMost, c.boundFactor, "x");
    }
    targets.check(c.name + " wall time sitemirror / wget2",
                  Median(ours.seconds) / Median(theirs.seconds), Targets::Bound::AtMost, 1.0, "x");
}

} // namespace

int main(int argc, char** argv)
{
    const int pages = std::max(1, IntArgument(argc, argv, "--pages", 200));
    const int images = std::max(0, IntArgument(argc, argv, "--images", 3));
    const int rounds = std::max(1, IntArgument(argc, argv, "--rounds", 3));
    std::map<std::string, std::string> programs;
    if (!RequirePrograms(programs, {"wget2"}))
        return 1;
    QTemporaryDir tmp;
    std::printf("latency_bench: %d rounds\n", rounds);

    Case wide;
    wide.name = "slow server";
    wide.shape = {pages, images, 1, 3};
    wide.depth = 1;
    wide.delayMs = std::max(1, IntArgument(argc, argv, "--delay", 100));
    wide.checkBound = true;
    Case many = wide;
    many.name = "slow server, 16 connections";
    many.connections = 16;
    many.boundFactor = 1.2;
    // The same site from a server that writes an answer's head and body apart with Nagle's
    // algorithm on: each body waits for the client to acknowledge the head.
    Case nagle = wide;
    nagle.name = "slow server, head and body apart";
    nagle.socket = sm::test::SocketDelay::Nagle;
    nagle.boundFactor = 1.1;
    Case deep;
    deep.name = "deep site";
    deep.shape = {pages, images, 4, 2};
    deep.depth = 3;
    deep.delayMs = std::max(1, IntArgument(argc, argv, "--deep-delay", 20));
    Targets targets;
    for (const Case& c : {wide, many, nagle, deep})
        RunCase(c, rounds, programs["wget2"], tmp.path().toStdString(), targets);
    return targets.finish();
}
