// The browser pass on a generated site served by nginx on loopback: the same copy made by
// `sitemirror-cli -l 2` with and without --browser (4 tabs), taking turns within each round,
// each into a fresh folder; the figures are medians over the rounds.
//
//   browser_pass_bench [--pages N] [--images N] [--rounds N] [--tabs N]
//
// Targets: --browser adds at most 0.1 s a page to the run's wall time (measured against the
// copy without it in the same round), and the browser's processes together stay under 1 GiB of
// proportional set size (PSS, from /proc/PID/smaps_rollup, sampled while the copy runs; their
// summed RSS would count shared pages once per process). Each image is asked of the server once
// (nginx's request log): the copy takes the body the browser received. The copy without --browser runs no
// browser code: its figure is the peer of the first target, and site_download_bench holds it
// to Wget2 and curl.
#include "BenchSupport.h"
#include "runtime/Processes.h"

#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace sm::bench;

namespace {

// The PSS in KiB of every process below this one except the copy program itself: the browser
// and its helpers.
long BrowserPssKiB()
{
    const std::vector<sm::ProcessEntry> all = sm::ListProcesses();
    std::set<int> below {int(::getpid())};
    for (bool grew = true; grew;) {
        grew = false;
        for (const sm::ProcessEntry& p : all)
            if (!below.count(p.id) && below.count(p.parent)) {
                below.insert(p.id);
                grew = true;
            }
    }
    long total = 0;
    for (const sm::ProcessEntry& p : all) {
        if (!below.count(p.id) || p.id == ::getpid() || p.name == QLatin1String("sitemirror-cli") || p.state == 'Z')
            continue;
        std::ifstream rollup("/proc/" + std::to_string(p.id) + "/smaps_rollup");
        std::string key;
        long value = 0;
        std::string unit;
        std::string line;
        while (std::getline(rollup, line)) {
            std::istringstream in(line);
            if (in >> key >> value >> unit && key == "Pss:") {
                total += value;
                break;
            }
        }
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    SiteShape shape;
    shape.pages = IntArgument(argc, argv, "--pages", 200);
    shape.images = IntArgument(argc, argv, "--images", 4);
    const int rounds = IntArgument(argc, argv, "--rounds", 3);
    const int tabs = IntArgument(argc, argv, "--tabs", 4);
    std::map<std::string, std::string> programs;
    if (!RequirePrograms(programs, {"nginx", "chromium"}))
        return 1;

    QTemporaryDir work;
    const Site site(shape);
    site.write(work.path() + "/site");
    const auto nginx = StartNginx(programs["nginx"], work.path() + "/site", work.path());
    if (!nginx)
        return 1;
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx->port()) + kIndexPath;
    const int pages = int(site.pagePathsWithin(2).size());

    std::printf("browser_pass_bench: %d pages, %d images each, %d rounds, %d tabs\n", pages,
                shape.images, rounds, tabs);
    Targets targets;
    std::vector<double> plain, browsed;
    long peakPss = 0;
    std::string passLine;
    // Requests the server answered, by run kind; and the most times one image of a page was
    // asked for in a run with the browser (the browser's bodies are handed over, so once; the
    // style sheet's images the browser itself asks for again from page to page).
    std::vector<double> plainRequests, browsedRequests;
    int mostAsksForAnImage = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool withBrowser = (turn + round) % 2 == 1;
            const QString dir = work.path() + QStringLiteral("/copy-%1-%2").arg(round).arg(turn);
            QDir().mkpath(dir);
            std::vector<std::string> command = {SM_CLI_PATH, "-l", "2", "-o", dir.toStdString()};
            if (withBrowser) {
                command.insert(command.end(), {"--browser", "--tabs", std::to_string(tabs)});
                if (::geteuid() == 0)
                    command.push_back("--browser-no-sandbox");
            }
            command.push_back(url);
            std::atomic<bool> running {true};
            std::atomic<long> peak {0};
            std::thread sampler([&] {
                while (running) {
                    peak = std::max(peak.load(), BrowserPssKiB());
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
            nginx->takeRequests(); // what came before this run
            const RunResult r = RunProcess(command, "/dev/null", (dir + "/stderr.txt").toStdString());
            running = false;
            sampler.join();
            const std::vector<LoggedRequest> requests = nginx->takeRequests();
            (withBrowser ? browsedRequests : plainRequests).push_back(double(requests.size()));
            if (withBrowser) {
                std::map<std::string, int> asks;
                for (const LoggedRequest& q : requests)
                    if (q.uri.rfind("/img/p", 0) == 0) // the pages' own images
                        mostAsksForAnImage = std::max(mostAsksForAnImage, ++asks[q.uri]);
            }
            if (r.exitCode != 0) {
                targets.fail("copy " + std::string(withBrowser ? "with" : "without")
                             + " --browser exited " + std::to_string(r.exitCode) + ": " + r.errors);
                continue;
            }
            (withBrowser ? browsed : plain).push_back(r.seconds);
            if (withBrowser) {
                peakPss = std::max(peakPss, peak.load());
                const std::size_t at = r.errors.find("Browser: ");
                if (at != std::string::npos)
                    passLine = r.errors.substr(at, r.errors.find('\n', at) - at);
            }
        }
    }
    if (plain.empty() || browsed.empty())
        return targets.finish();
    const double plainS = Median(plain);
    const double browsedS = Median(browsed);
    std::printf("  copy without --browser %.2f s, with %.2f s (medians)\n", plainS, browsedS);
    if (!passLine.empty())
        std::printf("  %s\n", passLine.c_str());
    std::printf("  requests the server answered: %.0f without --browser, %.0f with (the pages "
                "twice: the copy's and the browser's)\n",
                Median(plainRequests), Median(browsedRequests));
    targets.check("most requests for one page image with --browser", mostAsksForAnImage,
                  Targets::Bound::AtMost, 1);
    targets.check("added wall time a page with --browser", (browsedS - plainS) / pages,
                  Targets::Bound::AtMost, 0.1, " s");
    targets.check("browser processes' peak PSS", double(peakPss) / 1024, Targets::Bound::Below,
                  1024, " MiB");
    return targets.finish();
}
