// Whole copies of a generated site served by nginx on loopback, side by side in one run:
// `sitemirror-cli -q -l N`, Wget2 with 6 threads and GNU Wget for reference (-r -l N -k -p
// without robots.txt; Wget2 needs another form for it, see Wget2Command), and curl fetching
// alone, 6 at a time, every URL that sitemirror fetched.
//
//   site_download_bench [--pages N] [--images N] [--rounds N] [--depths 1,2]
//                       [--page-bytes 1024,6500] [--peer OTHER-SITEMIRROR-CLI]
//
// The site (BenchSupport.h): the index links every other page, each page has its images, the
// style sheet and links to the next three pages, so -l 1 copies the even pages and -l 2 all.
// Each page size of --page-bytes is a site of its own: pages of about 1 KiB (a heading, the
// images and the links), and pages of about 6.5 KB that add five paragraphs of text, as an
// article has. --peer runs another build of sitemirror-cli beside this one (an earlier
// commit, say), so that the two are compared in the same run; it has no targets.
// The tools take turns within a round, starting one later each round, and each writes into a
// fresh folder; the figures are medians over the rounds. nginx's request log gives each run's
// requests and proves that every tool fetched the same files.
//
// Targets for each page size and depth: sitemirror's wall time at most Wget2's and at most
// 1.15x curl's (Wget2 itself runs at 1.1-1.2x curl here); its CPU time per request (user +
// system) at most Wget2's; its peak memory under 64 MiB. GNU Wget is shown for reference. Exits
// with 1 when one is missed or a run fails or fetches other files than expected.
#include "BenchSupport.h"

#include <QTemporaryDir>

#include <functional>

using namespace sm::bench;

namespace {

std::map<std::string, std::string> programs;
std::string peerCli; // --peer: another sitemirror-cli run beside this build's, without targets

// A copy command by its tool: the command line that copies url with depth link levels into
// the fresh folder dir.
struct Tool {
    std::string name;
    std::function<std::vector<std::string>(const std::string& url, int depth,
                                           const std::string& dir)>
        command;
};

// A curl config that fetches every request of the list once more, each into a file of its
// own under dir (the path of the URL, numbered when a URL comes again).
void WriteCurlConfig(const std::vector<LoggedRequest>& requests, const std::string& base,
                     const std::string& dir)
{
    std::ofstream config(dir + "/urls.curl");
    config << "create-dirs\n";
    std::map<std::string, int> seen;
    for (const LoggedRequest& r : requests) {
        std::string path = r.uri.substr(0, r.uri.find('?'));
        if (path.empty() || path.back() == '/')
            path += "index.html";
        if (const int n = seen[path]++)
            path += "." + std::to_string(n);
        config << "url = " << CurlQuoted(base + r.uri) << "\noutput = "
               << CurlQuoted(dir + "/files" + path) << "\n";
    }
}

struct Figures {
    std::vector<double> seconds, cpuSeconds, cpuPerRequest, requests;
    long peakKiB = 0;
};

// "6.5 KB": the mean size of the site's pages, the index aside.
std::string SizeText(const Site& site)
{
    double bytes = 0;
    int pages = 0;
    site.visitFiles([&](const SiteFile& file) {
        if (file.contentType == "text/html" && file.path != kIndexPath) {
            bytes += double(file.body.size());
            ++pages;
        }
    });
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KB", pages ? bytes / pages / 1000 : 0.0);
    return text;
}

// Every depth of one site shape, its site served by an nginx of its own.
void RunShape(const SiteShape& shape, const std::vector<int>& depths, int rounds,
              Targets& targets)
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/www";
    const Site site(shape);
    site.write(root);
    const std::unique_ptr<Nginx> nginx = StartNginx(programs["nginx"], root, tmp.path());
    if (!nginx) {
        targets.fail("nginx did not start");
        return;
    }
    const std::string url = nginx->url(kIndexPath);
    const std::string work = tmp.path().toStdString();
    std::printf("\nsite_download_bench: %d pages of %s x %d images on %s, %d rounds\n",
                shape.pages, SizeText(site).c_str(), shape.images, url.c_str(), rounds);

    std::vector<Tool> tools = {
        {"sitemirror", SitemirrorCommand},
        {"wget2",
         [](const std::string& url, int depth, const std::string& dir) {
             return Wget2Command(programs["wget2"], url, depth, dir);
         }},
        {"wget",
         [](const std::string& url, int depth, const std::string& dir) {
             return WgetCommand(programs["wget"], url, depth, dir);
         }},
        // curl reads its URLs from dir/urls.curl, written before the run.
        {"curl",
         [](const std::string&, int, const std::string& dir) {
             return std::vector<std::string>{programs["curl"], "-s", "--parallel",
                                             "--parallel-max", "6", "-K", dir + "/urls.curl"};
         }},
    };
    // Another build of the program, to compare with this one in the same run.
    if (!peerCli.empty()) {
        tools.push_back({"peer", [](const std::string& url, int depth, const std::string& dir) {
                             std::vector<std::string> command = SitemirrorCommand(url, depth, dir);
                             command[0] = peerCli;
                             return command;
                         }});
    }
    for (const int depth : depths) {
        const std::set<std::string> expected = site.pathsWithin(depth);
        const std::string tag = SizeText(site) + " pages, -l " + std::to_string(depth);
        std::printf("\n%s: %zu pages, %zu files to fetch\n", tag.c_str(),
                    site.pagePathsWithin(depth).size(), expected.size());

        // A first run of sitemirror, not counted: it warms the server and the disk, and its
        // requests are curl's list.
        nginx->takeRequests();
        const std::string warmDir = work + "/warm";
        QDir().mkpath(QString::fromStdString(warmDir));
        const RunResult warm
            = RunProcess(SitemirrorCommand(url, depth, warmDir), "/dev/null", work + "/errors");
        const std::vector<LoggedRequest> list = nginx->takeRequests();
        QDir(QString::fromStdString(warmDir)).removeRecursively();
        if (warm.exitCode != 0 || AnsweredUris(list) != expected) {
            targets.fail(tag + " sitemirror: exit " + std::to_string(warm.exitCode) + ", "
                         + Describe(list, expected) + "\n" + warm.errors);
            continue;
        }

        std::map<std::string, Figures> figures;
        for (int round = 0; round < rounds; ++round) {
            std::printf("  round %d:", round + 1);
            for (std::size_t t = 0; t < tools.size(); ++t) {
                const Tool& tool = tools[(t + round) % tools.size()];
                const std::string dir = work + "/copy-" + tool.name + "-" + std::to_string(round);
                QDir().mkpath(QString::fromStdString(dir));
                if (tool.name == "curl")
                    WriteCurlConfig(list, nginx->url(""), dir);
                const RunResult run
                    = RunProcess(tool.command(url, depth, dir), "/dev/null", work + "/errors");
                const std::vector<LoggedRequest> requests = nginx->takeRequests();
                QDir(QString::fromStdString(dir)).removeRecursively();
                std::printf(" %s %.2f s", tool.name.c_str(), run.seconds);
                std::fflush(stdout);

                const bool sameFiles = tool.name == "curl" ? requests.size() == list.size()
                                                           : AnsweredUris(requests) == expected;
                if (run.exitCode != 0 || !sameFiles) {
                    targets.fail(tag + " " + tool.name + " round " + std::to_string(round + 1)
                                 + ": exit " + std::to_string(run.exitCode) + ", "
                                 + Describe(requests, expected) + "\n" + run.errors);
                    continue;
                }
                Figures& f = figures[tool.name];
                f.seconds.push_back(run.seconds);
                f.cpuSeconds.push_back(run.cpuSeconds);
                f.requests.push_back(double(requests.size()));
                f.cpuPerRequest.push_back(run.cpuSeconds / double(requests.size()));
                f.peakKiB = std::max(f.peakKiB, run.peakKiB);
            }
            std::printf("\n");
        }

        const long floorKiB = SpawnFloorKiB();
        std::printf("  %-11s %9s %9s %9s %13s %9s\n", "medians", "wall s", "CPU s", "requests",
                    "CPU ms/req", "peak MiB");
        for (const Tool& tool : tools) {
            const Figures& f = figures[tool.name];
            if (f.seconds.empty())
                continue;
            // A peak at the floor only says that the tool needed no more than that.
            const bool atFloor = f.peakKiB <= floorKiB + 512;
            std::printf("  %-11s %9.2f %9.2f %9.0f %13.3f %3s%6.1f\n", tool.name.c_str(),
                        Median(f.seconds), Median(f.cpuSeconds),
                        Median(f.requests), Median(f.cpuPerRequest) * 1000, atFloor ? "<=" : "",
                        f.peakKiB / 1024.0);
        }
        std::printf("  (a child's peak is never below %.1f MiB, the size of this process)\n",
                    floorKiB / 1024.0);
        const Figures& ours = figures["sitemirror"];
        if (ours.seconds.empty() || figures["wget2"].seconds.empty()
            || figures["wget"].seconds.empty() || figures["curl"].seconds.empty())
            continue; // the failure is recorded already
        targets.check(tag + " wall time sitemirror / wget2",
                      Median(ours.seconds) / Median(figures["wget2"].seconds),
                      Targets::Bound::AtMost, 1.0, "x");
        targets.check(tag + " wall time sitemirror / curl alone",
                      Median(ours.seconds) / Median(figures["curl"].seconds),
                      Targets::Bound::AtMost, 1.15, "x");
        targets.check(tag + " CPU per request sitemirror / wget2",
                      Median(ours.cpuPerRequest) / Median(figures["wget2"].cpuPerRequest),
                      Targets::Bound::AtMost, 1.0, "x");
        targets.check(tag + " peak memory of sitemirror", ours.peakKiB / 1024.0,
                      Targets::Bound::Below, 64.0, "MiB");
    }
}

} // namespace

int main(int argc, char** argv)
{
    SiteShape shape;
    shape.pages = std::max(1, IntArgument(argc, argv, "--pages", 2000));
    shape.images = std::max(0, IntArgument(argc, argv, "--images", 10));
    const int rounds = std::max(1, IntArgument(argc, argv, "--rounds", 3));
    const std::vector<int> depths = IntListArgument(argc, argv, "--depths", "1,2");
    const std::vector<int> pageSizes = IntListArgument(argc, argv, "--page-bytes", "1024,6500");
    peerCli = TextArgument(argc, argv, "--peer", std::string());

    if (!RequirePrograms(programs, {"nginx", "wget", "wget2", "curl"}))
        return 1;
    Targets targets;
    for (const int pageBytes : pageSizes) {
        shape.pageBytes = pageBytes;
        RunShape(shape, depths, rounds, targets);
    }
    return targets.finish();
}
