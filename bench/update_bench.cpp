// Refreshing a copy, side by side in one run: `sitemirror-cli -q -l 1` copies the generated
// site served by nginx on loopback, then the same command with --update refreshes the copy
// twice: once with nothing changed on the server, once after 10 pages and 20 images got new
// bytes and a new modification time. GNU Wget does the same three runs with
// `-r -l 1 -k -p -N` into a copy of its own.
//
//   update_bench [--pages N] [--images N] [--rounds N] [--late-pages N] [--late-rounds N]
//
// The site (BenchSupport.h) has its index link every page, so -l 1 copies all of them with
// their images and the style sheet. Its files are dated a day back, and a change moves a
// file's time a minute on, so that nginx's ETag and Last-Modified change with it. Each round
// makes fresh copies; the tools take turns at going first. nginx's request log gives every
// request with its validators and status; every file of a copy is stat'ed before and after a
// refresh (inode, size, modification and change time) to tell which were written.
//
// Wget's -N asks with If-Modified-Since and the time of its local file. The pages and the
// style sheet that -k rewrote carry the time of the rewrite, which nginx (if_modified_since
// exact) does not take for a match, so Wget fetches those again on every refresh.
//
// curl sends the very conditional requests of each unchanged refresh again, six at a time:
// what those requests cost alone on this machine, the floor of any refresh that asks about
// every file. A second case refreshes an unchanged copy of a smaller site (--late-pages) from
// the test server in this process (tests/support/SiteServer), which answers every request
// 100 ms late: with 6 connections the refresh cannot be shorter than requests x 100 ms / 6
// (the bound).
//
// Targets: with nothing changed, sitemirror's refresh takes at most 1.3x the time curl takes
// for its requests (medians of the same rounds), and from the late server at most 1.05x the
// bound; it asks for every file of the copy conditionally, gets only 304 and writes no file
// (the manifest aside); with the change, the changed files are exactly the ones answered
// with 200 and the ones written. Ten more unchanged refreshes of one copy leave its manifest
// at most 1 KiB a refresh larger than the first refresh left it. Wget's figures and the refresh's share of the first run are
// shown beside for reference, with no target. Exits with 1 when a target is missed or a run
// fails.
#include "BenchSupport.h"
#include "support/SiteServer.h"

#include "site/Manifest.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <iterator>
#include <optional>

#include <sys/stat.h>

using namespace sm::bench;

namespace {

constexpr int kChangedPages = 10;
constexpr int kChangedImages = 20;
constexpr double kMaxOverCurl = 1.3;     // unchanged refresh / curl sending its requests
constexpr double kMaxOverLateBound = 1.05; // unchanged refresh from the late server / bound
constexpr int kLateDelayMs = 100;
// A refresh adds its run's own row and counts to the manifest, a few hundred bytes; a row for
// every URL it asked about would be some hundred bytes a file.
constexpr double kMaxGrowthPerRefresh = 1024;
constexpr int kDepth = 1;

// The three runs each tool makes into one copy folder.
enum class Step { First, Unchanged, Changed };
constexpr Step kSteps[] = {Step::First, Step::Unchanged, Step::Changed};

const char* StepName(Step step)
{
    return step == Step::First ? "first" : step == Step::Unchanged ? "unchanged" : "changed";
}

// ---- the site's files on disk

void SetModified(const std::string& path, time_t seconds)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        qFatal("cannot set the time of %s: %s", path.c_str(), std::strerror(errno));
}

time_t Modified(const std::string& path)
{
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0)
        qFatal("cannot stat %s: %s", path.c_str(), std::strerror(errno));
    return s.st_mtime;
}

// The pages and images that the change touches, spread over the site.
std::set<std::string> ChangedPaths(const Site& site)
{
    const SiteShape& shape = site.shape();
    std::set<std::string> paths;
    for (int k = 0; k < kChangedPages; ++k)
        paths.insert(site.pagePath((2 * k + 1) * shape.pages / (2 * kChangedPages)));
    for (int k = 0; shape.images > 0 && k < kChangedImages; ++k)
        paths.insert(Site::imagePath(k * shape.pages / kChangedImages, k % shape.images));
    return paths;
}

// Gives each of paths below root new bytes (a paragraph more for a page, bytes more for an
// image) and a modification time a minute later than it had.
void ChangeFiles(const QString& root, const std::set<std::string>& paths, int round)
{
    const std::string mark = "changed in round " + std::to_string(round + 1);
    for (const std::string& path : paths) {
        const QString name = root + QString::fromStdString(path);
        QFile file(name);
        if (!file.open(QIODevice::ReadWrite))
            qFatal("cannot open %s", qPrintable(name));
        QByteArray bytes = file.readAll();
        const qsizetype end = bytes.lastIndexOf("</body>");
        if (end >= 0)
            bytes.insert(end, QByteArray::fromStdString("<p>" + mark + "</p>\n"));
        else
            bytes.append(QByteArray::fromStdString(mark));
        file.seek(0);
        file.write(bytes);
        file.close();
        const std::string native = name.toStdString();
        SetModified(native, Modified(native) + 60);
    }
}

// ---- the copies on disk

struct FileState {
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};

    bool operator==(const FileState& o) const
    {
        return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec
            && modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec
            && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// Every file below dir by its path relative to dir, leaving out the manifest of the copy in
// copyFolder (when one is given) and its companion files.
std::map<std::string, FileState> Snapshot(const QString& dir, const QString& copyFolder)
{
    std::map<std::string, FileState> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!copyFolder.isEmpty() && sm::IsManifestFile(path, copyFolder))
            continue;
        struct stat s {};
        if (::lstat(path.toStdString().c_str(), &s) != 0)
            continue;
        files[QDir(dir).relativeFilePath(path).toStdString()]
            = FileState {s.st_ino, s.st_size, s.st_mtim, s.st_ctim};
    }
    return files;
}

// The files that were made, removed or written between two snapshots.
std::set<std::string> Written(const std::map<std::string, FileState>& before,
                              const std::map<std::string, FileState>& after)
{
    std::set<std::string> written;
    for (const auto& [path, state] : after) {
        const auto old = before.find(path);
        if (old == before.end() || !(old->second == state))
            written.insert(path);
    }
    for (const auto& [path, state] : before) {
        if (!after.count(path))
            written.insert(path);
    }
    return written;
}

// The folder below dir that holds sitemirror's manifest (DIR/000/HOST), or an empty text.
QString CopyFolder(const QString& dir)
{
    QDirIterator it(dir, {sm::ManifestFileName()}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? QFileInfo(it.next()).path() : QString();
}

// What is in a and not in b.
std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::set<std::string> rest;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(),
                        std::inserter(rest, rest.end()));
    return rest;
}

// A line "what: N (a, b, c, d, ...)" naming the first few of items; "" for none.
std::string Examples(const std::string& what, const std::set<std::string>& items)
{
    if (items.empty())
        return std::string();
    std::string text = "\n    " + what + ": " + std::to_string(items.size()) + " (";
    int shown = 0;
    for (const std::string& item : items) {
        if (shown++ == 4) {
            text += ", ...";
            break;
        }
        text += (shown > 1 ? ", " : "") + item;
    }
    return text + ")";
}

// ---- one run and its figures

// "GET If-None-Match If-Modified-Since", "HEAD", ...: the method and the validators sent.
std::string RequestForm(const LoggedRequest& r)
{
    return r.method + (r.ifNoneMatch.empty() ? "" : " If-None-Match")
        + (r.ifModifiedSince.empty() ? "" : " If-Modified-Since");
}

struct StepFigures {
    double seconds = 0;
    int requests = 0, heads = 0, conditional = 0, ok = 0, notModified = 0, written = 0;
};

StepFigures Count(const RunResult& run, const std::vector<LoggedRequest>& requests,
                  const std::set<std::string>& written)
{
    StepFigures f;
    f.seconds = run.seconds;
    f.requests = int(requests.size());
    f.written = int(written.size());
    for (const LoggedRequest& r : requests) {
        f.heads += r.method == "HEAD";
        f.conditional += r.conditional();
        f.ok += r.status == 200;
        f.notModified += r.status == 304;
    }
    return f;
}

// How far a sitemirror refresh strayed from what it should have done; all zero when it kept
// to it. The largest over the rounds is what the targets check.
struct Strays {
    int unconditional = 0;   // requests without a validator
    int notAskedFor = 0;     // files of the copy that the refresh did not ask for again
    int wrongAnswer = 0;     // URLs answered otherwise than their change calls for
    int wrongWrite = 0;      // files written that did not change, or changed and not written

    void keepLargest(const Strays& o)
    {
        unconditional = std::max(unconditional, o.unconditional);
        notAskedFor = std::max(notAskedFor, o.notAskedFor);
        wrongAnswer = std::max(wrongAnswer, o.wrongAnswer);
        wrongWrite = std::max(wrongWrite, o.wrongWrite);
    }
};

// Compares a refresh of sitemirror's copy with what it should have done: ask for every file
// of the copy with validators, fetch (200) exactly the changed URIs, 304 for the rest, and
// write exactly the local files of the changed ones (changedFiles). Prints what strayed,
// under the name of the run.
Strays CheckRefresh(const std::string& run, const std::vector<LoggedRequest>& requests,
                    const std::set<std::string>& copyUris, const std::set<std::string>& changed,
                    const std::set<std::string>& written,
                    const std::set<std::string>& changedFiles)
{
    std::set<std::string> asked, unconditional, fetched, otherAnswers;
    for (const LoggedRequest& r : requests) {
        asked.insert(r.uri);
        if (!r.conditional())
            unconditional.insert(r.method + " " + r.uri);
        if (r.status == 200)
            fetched.insert(r.uri);
        else if (r.status != 304)
            otherAnswers.insert(r.uri + " " + std::to_string(r.status));
    }
    std::set<std::string> answeredWrong = Minus(fetched, changed);
    const std::set<std::string> notFetched = Minus(changed, fetched);
    answeredWrong.insert(otherAnswers.begin(), otherAnswers.end());
    const std::set<std::string> notAskedFor = Minus(copyUris, asked);
    const std::set<std::string> writtenUnchanged = Minus(written, changedFiles);
    const std::set<std::string> notWritten = Minus(changedFiles, written);

    const std::string strays = Examples("asked for without a validator", unconditional)
        + Examples("files of the copy not asked for", notAskedFor)
        + Examples("answered with 200 or an error though unchanged", answeredWrong)
        + Examples("changed but not fetched", notFetched)
        + Examples("written though unchanged", writtenUnchanged)
        + Examples("changed but not written", notWritten);
    if (!strays.empty())
        std::printf("\n  %s:%s\n", run.c_str(), strays.c_str());

    Strays s;
    s.unconditional = int(unconditional.size());
    s.notAskedFor = int(notAskedFor.size());
    s.wrongAnswer = int(answeredWrong.size() + notFetched.size());
    s.wrongWrite = int(writtenUnchanged.size() + notWritten.size());
    return s;
}

struct Tool {
    std::string name;
    // The command line of a step into dir.
    std::vector<std::string> (*command)(Step step, const std::string& url, const std::string& dir);
};

std::string wgetPath;

// A curl config that sends each of requests again with the validators it carried, dropping
// the answers. `next` keeps each request's headers to itself.
void WriteConditionalCurlConfig(const std::vector<LoggedRequest>& requests, const Nginx& nginx,
                                const std::string& file)
{
    std::ofstream config(file);
    bool first = true;
    for (const LoggedRequest& r : requests) {
        if (!first)
            config << "next\n";
        first = false;
        config << "url = " << CurlQuoted(nginx.url(r.uri)) << "\noutput = \"/dev/null\"\n";
        if (!r.ifNoneMatch.empty())
            config << "header = " << CurlQuoted("If-None-Match: " + r.ifNoneMatch) << "\n";
        if (!r.ifModifiedSince.empty())
            config << "header = " << CurlQuoted("If-Modified-Since: " + r.ifModifiedSince)
                   << "\n";
    }
}

std::vector<std::string> SitemirrorStep(Step step, const std::string& url, const std::string& dir)
{
    std::vector<std::string> command = SitemirrorCommand(url, kDepth, dir);
    if (step != Step::First)
        command.insert(command.begin() + 1, "--update");
    return command;
}

std::vector<std::string> WgetStep(Step, const std::string& url, const std::string& dir)
{
    return WgetCommand(wgetPath, url, kDepth, dir, {"-N"});
}

// The manifest of a copy after one unchanged refresh and after ten more: a refresh that asks
// about every file again must not leave a row for each of them behind.
struct GrowthFigures {
    qint64 afterOne = 0;
    qint64 afterEleven = 0;
    int refreshes = 0; // after the first
};

std::optional<GrowthFigures> RunGrowthCase(const std::string& url, const QString& dir,
                                           const std::string& work, Targets& targets)
{
    constexpr int kMoreRefreshes = 10;
    QDir().mkpath(dir);
    const auto run = [&](Step step) {
        const RunResult result =
            RunProcess(SitemirrorStep(step, url, dir.toStdString()), "/dev/null", work + "/errors");
        if (result.exitCode != 0)
            targets.fail(std::string("manifest growth: ") + StepName(step) + " exit "
                         + std::to_string(result.exitCode) + "\n" + result.errors);
        return result.exitCode == 0;
    };
    std::optional<GrowthFigures> growth;
    if (run(Step::First) && run(Step::Unchanged)) {
        const QString manifest = CopyFolder(dir) + "/" + sm::ManifestFileName();
        GrowthFigures figures;
        figures.afterOne = QFileInfo(manifest).size();
        bool ran = true;
        for (int i = 0; i < kMoreRefreshes && ran; ++i)
            ran = run(Step::Unchanged);
        figures.afterEleven = QFileInfo(manifest).size();
        figures.refreshes = kMoreRefreshes;
        if (ran)
            growth = figures;
    }
    QDir(dir).removeRecursively();
    return growth;
}

struct LateFigures {
    std::vector<double> seconds, bounds;
    Strays strays; // the largest over the rounds
};

// The unchanged refresh from a server that answers every request late: a copy made while it
// answers at once, then refreshed while it answers kLateDelayMs late. Every request must be
// conditional (the routes' ETags match, so each is answered 304), every file asked for once,
// and nothing written.
LateFigures RunLateCase(const SiteShape& shape, int rounds, const std::string& work,
                        Targets& targets)
{
    const Site site(shape);
    sm::test::SiteServer server;
    const auto serve = [&](int delayMs) {
        site.visitFiles([&](const SiteFile& file) {
            sm::test::Route route;
            route.path = file.path;
            route.contentType = file.contentType;
            route.body = file.body;
            route.etag = "\"" + file.path + "\"";
            route.delayMs = delayMs;
            server.add(route);
        });
    };
    const std::string url = server.base() + kIndexPath;
    const std::set<std::string> expected = site.pathsWithin(kDepth);
    std::printf("\nlate server: %d pages x %d images, -l %d, %zu files; the unchanged refresh "
                "with every answer %d ms late\n",
                shape.pages, shape.images, kDepth, expected.size(), kLateDelayMs);
    LateFigures figures;
    for (int round = 0; round < rounds; ++round) {
        std::printf("  round %d:", round + 1);
        std::fflush(stdout);
        const QString dir = QString::fromStdString(work) + "/late-" + QString::number(round);
        QDir().mkpath(dir);
        const std::string what = "late server round " + std::to_string(round + 1);
        serve(0);
        const RunResult first = RunProcess(SitemirrorCommand(url, kDepth, dir.toStdString()),
                                           "/dev/null", work + "/errors");
        const QString copyFolder = CopyFolder(dir);
        if (first.exitCode != 0 || copyFolder.isEmpty()) {
            targets.fail(what + ": the first copy went wrong: exit "
                         + std::to_string(first.exitCode) + "\n" + first.errors);
            QDir(dir).removeRecursively();
            continue;
        }
        serve(kLateDelayMs);
        server.clearLog();
        const auto before = Snapshot(dir, copyFolder);
        const RunResult run = RunProcess(SitemirrorStep(Step::Unchanged, url, dir.toStdString()),
                                         "/dev/null", work + "/errors");
        const std::vector<std::string> requests = server.requests();
        const std::vector<std::string> conditional = server.conditionalRequests();
        const std::set<std::string> written = Written(before, Snapshot(dir, copyFolder));
        QDir(dir).removeRecursively();
        const double bound = double(requests.size()) * kLateDelayMs / 1000.0 / 6;
        std::printf(" first %.2f s, refresh %.2f s, %zu requests, bound %.2f s, most at once %d\n",
                    first.seconds, run.seconds, requests.size(), bound, server.maxConcurrent());
        if (run.exitCode != 0) {
            targets.fail(what + ": exit " + std::to_string(run.exitCode) + "\n" + run.errors);
            continue;
        }
        const std::set<std::string> asked(requests.begin(), requests.end());
        Strays strays;
        strays.unconditional = int(requests.size() - conditional.size());
        strays.notAskedFor = int(Minus(expected, asked).size() + Minus(asked, expected).size()
                                 + (requests.size() - asked.size()));
        strays.wrongWrite = int(written.size());
        if (!written.empty())
            std::printf("  %s:%s\n", what.c_str(), Examples("written", written).c_str());
        figures.strays.keepLargest(strays);
        figures.seconds.push_back(run.seconds);
        figures.bounds.push_back(bound);
    }
    if (!figures.seconds.empty())
        std::printf("  medians: refresh %.2f s, bound %.2f s = %.3fx\n", Median(figures.seconds),
                    Median(figures.bounds), Median(figures.seconds) / Median(figures.bounds));
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    SiteShape shape;
    shape.pages = std::max(1, IntArgument(argc, argv, "--pages", 200));
    shape.images = std::max(0, IntArgument(argc, argv, "--images", 10));
    shape.indexStride = 1;
    const int rounds = std::max(1, IntArgument(argc, argv, "--rounds", 5));
    SiteShape lateShape = shape;
    lateShape.pages = std::max(1, IntArgument(argc, argv, "--late-pages", 50));
    const int lateRounds = std::max(1, IntArgument(argc, argv, "--late-rounds", 3));

    std::map<std::string, std::string> programs;
    if (!RequirePrograms(programs, {"nginx", "wget", "curl"}))
        return 1;
    wgetPath = programs["wget"];

    QTemporaryDir tmp;
    const QString root = tmp.path() + "/www";
    const Site site(shape);
    site.write(root);
    const time_t dayAgo = ::time(nullptr) - 24 * 3600;
    site.visitFiles([&](const SiteFile& file) {
        SetModified((root + QString::fromStdString(file.path)).toStdString(), dayAgo);
    });
    const std::unique_ptr<Nginx> nginx = StartNginx(programs["nginx"], root, tmp.path());
    if (!nginx)
        return 1;
    const std::string url = nginx->url(kIndexPath);
    const std::string work = tmp.path().toStdString();
    const std::set<std::string> copyUris = site.pathsWithin(kDepth);
    const std::set<std::string> changed = ChangedPaths(site);
    std::printf("update_bench: %d pages x %d images on %s, -l %d: %zu files; a change of %zu "
                "files; %d rounds\n",
                shape.pages, shape.images, url.c_str(), kDepth, copyUris.size(), changed.size(),
                rounds);

    const std::vector<Tool> tools = {{"sitemirror", SitemirrorStep}, {"wget -N", WgetStep}};
    Targets targets;
    std::map<std::string, std::map<Step, std::vector<StepFigures>>> figures;
    Strays unchangedStrays, changedStrays;
    std::vector<double> curlAlone; // the unchanged refresh's requests sent by curl, seconds
    // How each tool asks for what its copy holds: request forms of its refreshes, counted.
    std::map<std::string, std::map<std::string, int>> refreshForms;

    for (int round = 0; round < rounds; ++round) {
        std::printf("  round %d:", round + 1);
        std::fflush(stdout);
        std::map<std::string, QString> dirs, copyFolders;
        std::set<std::string> failed; // the tools whose copy went wrong in this round
        for (const Step step : kSteps) {
            if (step == Step::Changed)
                ChangeFiles(root, changed, round);
            for (std::size_t t = 0; t < tools.size(); ++t) {
                const std::size_t index = (t + std::size_t(round)) % tools.size();
                const Tool& tool = tools[index];
                const bool ours = index == 0;
                if (failed.count(tool.name))
                    continue;
                QString& dir = dirs[tool.name];
                if (step == Step::First) {
                    dir = tmp.path() + "/copy-" + QString::number(index) + "-"
                        + QString::number(round);
                    QDir().mkpath(dir);
                }
                const auto before = Snapshot(dir, copyFolders[tool.name]);
                const RunResult run = RunProcess(tool.command(step, url, dir.toStdString()),
                                                 "/dev/null", work + "/errors");
                const std::vector<LoggedRequest> requests = nginx->takeRequests();
                if (step == Step::First && ours)
                    copyFolders[tool.name] = CopyFolder(dir);
                const auto after = Snapshot(dir, copyFolders[tool.name]);
                const std::set<std::string> written = Written(before, after);
                std::printf(" %s %s %.2f s", tool.name.c_str(), StepName(step), run.seconds);
                std::fflush(stdout);
                const std::string what = tool.name + " " + StepName(step) + " round "
                    + std::to_string(round + 1);
                std::string problem;
                if (run.exitCode != 0)
                    problem = "exit " + std::to_string(run.exitCode) + "\n" + run.errors;
                else if (step == Step::First && AnsweredUris(requests) != copyUris)
                    problem = "fetched " + std::to_string(AnsweredUris(requests).size())
                        + " files, " + std::to_string(copyUris.size()) + " expected";
                else if (ours && copyFolders[tool.name].isEmpty())
                    problem = "no manifest in the copy";
                if (!problem.empty()) {
                    targets.fail(what + ": " + problem);
                    failed.insert(tool.name);
                    continue;
                }
                figures[tool.name][step].push_back(Count(run, requests, written));
                if (step != Step::First) {
                    for (const LoggedRequest& r : requests)
                        ++refreshForms[tool.name][RequestForm(r)];
                }
                if (!ours || step == Step::First)
                    continue;

                // What should have changed: the URIs, and their local files relative to dir.
                std::set<std::string> changedUris, changedFiles;
                if (step == Step::Changed) {
                    changedUris = changed;
                    const std::string copyPrefix
                        = QDir(dir).relativeFilePath(copyFolders[tool.name]).toStdString();
                    for (const std::string& path : changed)
                        changedFiles.insert(copyPrefix + path);
                }
                const Strays strays
                    = CheckRefresh(what, requests, copyUris, changedUris, written, changedFiles);
                (step == Step::Changed ? changedStrays : unchangedStrays).keepLargest(strays);

                if (step == Step::Unchanged) {
                    // The same requests, with the same validators, from curl alone.
                    const std::string config = work + "/conditional.curl";
                    WriteConditionalCurlConfig(requests, *nginx, config);
                    const RunResult replay = RunProcess(
                        {programs["curl"], "-s", "--parallel", "--parallel-max", "6", "-K", config},
                        "/dev/null", work + "/errors");
                    const std::vector<LoggedRequest> replayed = nginx->takeRequests();
                    const bool all304 = std::all_of(
                        replayed.begin(), replayed.end(),
                        [](const LoggedRequest& r) { return r.status == 304; });
                    if (replay.exitCode != 0 || replayed.size() != requests.size() || !all304) {
                        targets.fail(what + ": curl's replay of its requests went wrong: exit "
                                     + std::to_string(replay.exitCode) + ", "
                                     + std::to_string(replayed.size()) + " of "
                                     + std::to_string(requests.size())
                                     + " requests, all 304: " + (all304 ? "yes" : "no"));
                    } else {
                        curlAlone.push_back(replay.seconds);
                        std::printf(" (curl alone %.2f s)", replay.seconds);
                    }
                }
            }
        }
        for (const auto& [name, dir] : dirs)
            QDir(dir).removeRecursively();
        std::printf("\n");
    }

    std::printf("\n  %-11s %-10s %8s %9s %12s %6s %6s %6s %8s\n", "medians", "run", "wall s",
                "requests", "conditional", "HEAD", "200", "304", "written");
    auto median = [](const std::vector<StepFigures>& runs, auto field) {
        std::vector<double> values;
        for (const StepFigures& f : runs)
            values.push_back(double(f.*field));
        return Median(values);
    };
    for (const Tool& tool : tools) {
        for (const Step step : kSteps) {
            const std::vector<StepFigures>& runs = figures[tool.name][step];
            if (runs.empty())
                continue;
            std::printf("  %-11s %-10s %8.2f %9.0f %12.0f %6.0f %6.0f %6.0f %8.0f\n",
                        tool.name.c_str(), StepName(step), median(runs, &StepFigures::seconds),
                        median(runs, &StepFigures::requests),
                        median(runs, &StepFigures::conditional), median(runs, &StepFigures::heads),
                        median(runs, &StepFigures::ok), median(runs, &StepFigures::notModified),
                        median(runs, &StepFigures::written));
        }
    }
    std::printf("  (conditional: sent with If-None-Match or If-Modified-Since; written: files "
                "made, replaced or touched, sitemirror's manifest aside)\n");
    for (const auto& [tool, forms] : refreshForms) {
        std::string how;
        for (const auto& [form, count] : forms)
            how += (how.empty() ? "" : ", ") + form + " x" + std::to_string(count);
        std::printf("  %s refreshes asked: %s\n", tool.c_str(), how.c_str());
    }

    auto& ours = figures["sitemirror"];
    if (!curlAlone.empty() && !ours[Step::First].empty()) {
        const double first = median(ours[Step::First], &StepFigures::seconds);
        std::printf("  curl alone, the unchanged refresh's conditional requests 6 at a time: "
                    "%.2f s = %.2fx sitemirror's first run\n",
                    Median(curlAlone), Median(curlAlone) / first);
        if (!ours[Step::Unchanged].empty())
            std::printf("  sitemirror's unchanged refresh: %.2fx its first run (reference, no "
                        "target)\n",
                        median(ours[Step::Unchanged], &StepFigures::seconds) / first);
    }

    const std::optional<GrowthFigures> growth =
        RunGrowthCase(url, tmp.path() + "/copy-growth", work, targets);
    if (growth)
        std::printf("  sitemirror's manifest: %lld bytes after one unchanged refresh, %lld after "
                    "%d more\n",
                    static_cast<long long>(growth->afterOne),
                    static_cast<long long>(growth->afterEleven), growth->refreshes);

    const LateFigures late = RunLateCase(lateShape, lateRounds, work, targets);

    std::printf("\n");
    if (ours[Step::First].empty() || ours[Step::Unchanged].empty() || ours[Step::Changed].empty()
        || curlAlone.empty())
        return targets.finish(); // the failure is recorded already
    targets.check("unchanged: refresh / curl sending its requests",
                  median(ours[Step::Unchanged], &StepFigures::seconds) / Median(curlAlone),
                  Targets::Bound::AtMost, kMaxOverCurl, "x");
    using B = Targets::Bound;
    targets.check("unchanged: requests without a validator", unchangedStrays.unconditional,
                  B::AtMost, 0);
    targets.check("unchanged: files of the copy not asked for", unchangedStrays.notAskedFor,
                  B::AtMost, 0);
    targets.check("unchanged: answers other than 304", unchangedStrays.wrongAnswer, B::AtMost, 0);
    targets.check("unchanged: files written", unchangedStrays.wrongWrite, B::AtMost, 0);
    targets.check("changed: requests without a validator", changedStrays.unconditional,
                  B::AtMost, 0);
    targets.check("changed: files of the copy not asked for", changedStrays.notAskedFor,
                  B::AtMost, 0);
    targets.check("changed: unchanged fetched + changed not fetched", changedStrays.wrongAnswer,
                  B::AtMost, 0);
    targets.check("changed: unchanged written + changed not written", changedStrays.wrongWrite,
                  B::AtMost, 0);
    if (growth)
        targets.check("unchanged: manifest growth per further refresh",
                      double(growth->afterEleven - growth->afterOne) / growth->refreshes,
                      B::AtMost, kMaxGrowthPerRefresh, " B");
    if (!late.seconds.empty()) {
        targets.check("late server, unchanged: refresh / 6-connection bound",
                      Median(late.seconds) / Median(late.bounds), B::AtMost, kMaxOverLateBound,
                      "x");
        targets.check("late server, unchanged: requests without a validator",
                      late.strays.unconditional, B::AtMost, 0);
        targets.check("late server, unchanged: files not asked for once", late.strays.notAskedFor,
                      B::AtMost, 0);
        targets.check("late server, unchanged: files written", late.strays.wrongWrite, B::AtMost,
                      0);
    }
    return targets.finish();
}
