// The page list alone, side by side in one run: `sitemirror-cli --list-only -l 3` against
// `wget --spider -r -l 3` on the generated site of site_download_bench, served by nginx on
// loopback. Wget is kept to the pages (-A html) so that both walk the same pages and check no
// images; nginx's request log proves it (Wget asks for every page twice, HEAD then GET).
//
//   spider_bench [--pages N] [--images N] [--rounds N] [--depth N]
//
// The tools take turns, starting one later each round; the figures are medians over the
// rounds. Target: sitemirror's wall time at most Wget's. Exits with 1 when it is missed, a run
// fails, sitemirror lists other pages than the site has within the depth, or a tool asks for
// other files.
#include "BenchSupport.h"

#include <QTemporaryDir>

using namespace sm::bench;

int main(int argc, char** argv)
{
    SiteShape shape;
    shape.pages = std::max(1, IntArgument(argc, argv, "--pages", 2000));
    shape.images = std::max(0, IntArgument(argc, argv, "--images", 10));
    const int rounds = std::max(1, IntArgument(argc, argv, "--rounds", 3));
    const int depth = std::max(0, IntArgument(argc, argv, "--depth", 3));

    std::map<std::string, std::string> programs;
    if (!RequirePrograms(programs, {"nginx", "wget"}))
        return 1;
    QTemporaryDir tmp;
    const std::string work = tmp.path().toStdString();
    const Site site(shape);
    site.write(tmp.path() + "/www");
    const std::unique_ptr<Nginx> nginx
        = StartNginx(programs["nginx"], tmp.path() + "/www", tmp.path());
    if (!nginx)
        return 1;
    const std::string url = nginx->url(kIndexPath);
    const std::set<std::string> expected = site.pagePathsWithin(depth);
    std::printf("spider_bench: %d pages x %d images on %s, -l %d: %zu pages to walk, %d rounds\n",
                shape.pages, shape.images, url.c_str(), depth, expected.size(), rounds);

    const std::string listFile = work + "/list.txt";
    const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
        {"sitemirror", {SM_CLI_PATH, "--list-only", "-l", std::to_string(depth), url}},
        {"wget",
         {programs["wget"], "-q", "--spider", "-r", "-l", std::to_string(depth), "-A", "html", "-e",
          "robots=off", "-P", work + "/wget", url}},
    };
    Targets targets;
    std::map<std::string, std::vector<double>> seconds, requests;
    nginx->takeRequests();
    for (int round = 0; round < rounds; ++round) {
        std::printf("  round %d:", round + 1);
        for (std::size_t t = 0; t < tools.size(); ++t) {
            const auto& [name, command] = tools[(t + std::size_t(round)) % tools.size()];
            QDir().mkpath(QString::fromStdString(work + "/wget"));
            const RunResult run = RunProcess(command, listFile, work + "/errors");
            const std::vector<LoggedRequest> asked = nginx->takeRequests();
            QDir(QString::fromStdString(work + "/wget")).removeRecursively();
            std::printf(" %s %.2f s", name.c_str(), run.seconds);
            std::fflush(stdout);

            int listed = -1;
            if (name == "sitemirror") {
                std::ifstream list(listFile);
                listed = int(std::count(std::istreambuf_iterator<char>(list),
                                        std::istreambuf_iterator<char>(), '\n'));
            }
            if (run.exitCode != 0 || AnsweredUris(asked) != expected
                || (listed >= 0 && listed != int(expected.size()))) {
                targets.fail(
                    name + " round " + std::to_string(round + 1) + ": exit "
                    + std::to_string(run.exitCode) + ", " + Describe(asked, expected)
                    + (listed >= 0 ? ", " + std::to_string(listed) + " listed" : std::string())
                    + "\n" + run.errors);
                continue;
            }
            seconds[name].push_back(run.seconds);
            requests[name].push_back(double(asked.size()));
        }
        std::printf("\n");
    }
    std::printf("  %-11s %9s %9s\n", "medians", "wall s", "requests");
    for (const auto& tool : tools) {
        if (!seconds[tool.first].empty())
            std::printf("  %-11s %9.2f %9.0f\n", tool.first.c_str(), Median(seconds[tool.first]),
                        Median(requests[tool.first]));
    }
    if (!seconds["sitemirror"].empty() && !seconds["wget"].empty())
        targets.check("--list-only -l " + std::to_string(depth)
                          + " wall time sitemirror / wget --spider",
                      Median(seconds["sitemirror"]) / Median(seconds["wget"]),
                      Targets::Bound::AtMost, 1.0, "x");
    return targets.finish();
}
