#pragma once
// What the benchmarks share: their arguments, medians, the generated site, child processes
// timed with their resource use, nginx on loopback with its request log, and the table of
// targets that decides the exit status.
//
// Header only: every bench/*_bench.cpp is a program of its own.
#include "runtime/AsciiText.h"
#include "support/Memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace sm::bench {

// ---- arguments and figures

// The value after "--name" among the arguments, or fallback.
inline std::string TextArgument(int argc, char** argv, const char* name,
                                const std::string& fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return fallback;
}

inline int IntArgument(int argc, char** argv, const char* name, int fallback)
{
    const std::string text = TextArgument(argc, argv, name, std::string());
    return text.empty() ? fallback : std::atoi(text.c_str());
}

// "1,2" -> {1, 2}
inline std::vector<int> IntListArgument(int argc, char** argv, const char* name,
                                        const std::string& fallback)
{
    std::vector<int> values;
    std::stringstream list(TextArgument(argc, argv, name, fallback));
    for (std::string item; std::getline(list, item, ',');) {
        if (!item.empty())
            values.push_back(std::atoi(item.c_str()));
    }
    return values;
}

// The middle value; the mean of the two middle ones for an even count; 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- the generated site

// /index.html links every indexStride-th page; page p shows `images` images of its own and the
// shared style sheet (/css/site.css, which has two background images), and links the next
// `nextLinks` pages and the index. With a stride of 2 the first link level holds the even pages
// and the second one all pages; with a stride of 1 the first level holds all. A page of fewer
// than pageBytes bytes is filled up with paragraphs of text to that size (0: no text added).
struct SiteShape {
    int pages = 2000;
    int images = 10;
    int indexStride = 2;
    int nextLinks = 3;
    int pageBytes = 0;
};

struct SiteFile {
    std::string path; // "/pages/2/p7.html"
    std::string contentType;
    std::string body;
};

constexpr int kIndexPage = -1;
const char* const kIndexPath = "/index.html";
const char* const kStyleSheetPath = "/css/site.css";
const char* const kStyleImages[] = {"/img/bg.png", "/img/h1.png"};

// A site of that shape. Each page lives in the folder of its link level, the number of links
// that lead to it from the index (/pages/2/p7.html), so that a pattern can tell the pages of
// a level apart (Wget2Command needs it).
class Site {
public:
    explicit Site(const SiteShape& shape)
        : shape_(shape)
        , level_(std::size_t(std::max(0, shape.pages)), -1)
    {
        std::vector<int> found {kIndexPage};
        for (std::size_t i = 0, levelEnd = 1, level = 1; i < found.size(); ++i) {
            if (i == levelEnd) {
                levelEnd = found.size();
                ++level;
            }
            for (int next : linkedPages(found[i])) {
                if (next != kIndexPage && level_[std::size_t(next)] < 0) {
                    level_[std::size_t(next)] = int(level);
                    found.push_back(next);
                }
            }
        }
    }

    const SiteShape& shape() const { return shape_; }

    // The link level of page, 0 for the index; -1 for a page no link reaches.
    int level(int page) const { return page == kIndexPage ? 0 : level_[std::size_t(page)]; }

    std::string pagePath(int page) const
    {
        if (page == kIndexPage)
            return kIndexPath;
        const int l = level(page);
        return "/pages/" + (l < 0 ? std::string("unlinked") : std::to_string(l)) + "/p"
            + std::to_string(page) + ".html";
    }

    // The part of a path that every page of one link level has.
    static std::string levelPattern(int level) { return "/pages/" + std::to_string(level) + "/"; }

    static std::string imagePath(int page, int image)
    {
        return "/img/p" + std::to_string(page) + "_" + std::to_string(image) + ".png";
    }

    // The pages that page (or kIndexPage) links, in the order of its anchors.
    std::vector<int> linkedPages(int page) const
    {
        std::vector<int> linked;
        if (page == kIndexPage) {
            for (int p = 0; p < shape_.pages; p += std::max(1, shape_.indexStride))
                linked.push_back(p);
            return linked;
        }
        for (int next = page + 1; next <= page + shape_.nextLinks && next < shape_.pages; ++next)
            linked.push_back(next);
        linked.push_back(kIndexPage);
        return linked;
    }

    // The paths of the pages within depth links of the index, the index among them.
    std::set<std::string> pagePathsWithin(int depth) const
    {
        std::set<std::string> paths {kIndexPath};
        for (int p = 0; p < shape_.pages; ++p) {
            if (level(p) >= 0 && level(p) <= depth)
                paths.insert(pagePath(p));
        }
        return paths;
    }

    // Every path that a copy of depth link levels needs: those pages, their images, the style
    // sheet and its images.
    std::set<std::string> pathsWithin(int depth) const
    {
        std::set<std::string> paths = pagePathsWithin(depth);
        paths.insert({kStyleSheetPath, kStyleImages[0], kStyleImages[1]});
        for (int p = 0; p < shape_.pages; ++p) {
            if (level(p) >= 0 && level(p) <= depth) {
                for (int i = 0; i < shape_.images; ++i)
                    paths.insert(imagePath(p, i));
            }
        }
        return paths;
    }

    // Calls visit(const SiteFile&) for every file of the site, one made at a time.
    template <typename Visit> void visitFiles(Visit visit) const
    {
        const std::string head
            = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>bench</title>\n";
        visit(SiteFile {
            kIndexPath, "text/html",
            head + "<link rel=\"stylesheet\" href=\"css/site.css\"></head><body>\n<h1>目次</h1>\n"
                + anchors(kIndexPage) + "</body></html>\n"});
        visit(SiteFile {kStyleSheetPath, "text/css",
                        "body { background: url(../img/bg.png) repeat; }\n"
                        "h1 { background-image: url('../img/h1.png'); }\n"});
        visit(SiteFile {kStyleImages[0], "image/png", imageBytes(1)});
        visit(SiteFile {kStyleImages[1], "image/png", imageBytes(2)});
        for (int p = 0; p < shape_.pages; ++p) {
            std::string page = head
                + "<link rel=\"stylesheet\" href=\"../../css/site.css\"></head><body>\n"
                  "<h1>ページ "
                + std::to_string(p) + "</h1>\n";
            for (int i = 0; i < shape_.images; ++i) {
                const std::string image = imagePath(p, i);
                page += "<p><img src=\"../..";
                page += image;
                page += "\" alt=\"\"> 説明テキスト " + std::to_string(i) + "</p>\n";
                visit(SiteFile {image, "image/png", imageBytes(p * shape_.images + i)});
            }
            const std::string tail = anchors(p) + "</body></html>\n";
            appendText(page, p, std::size_t(std::max(0, shape_.pageBytes)) - std::min(
                std::size_t(std::max(0, shape_.pageBytes)), tail.size()));
            page += tail;
            visit(SiteFile {pagePath(p), "text/html", page});
        }
    }

    // The files of the site written below root.
    void write(const QString& root) const
    {
        visitFiles([&](const SiteFile& file) {
            const QString name = root + QString::fromStdString(file.path);
            QDir().mkpath(QFileInfo(name).path());
            QFile out(name);
            if (!out.open(QIODevice::WriteOnly))
                qFatal("cannot write %s", qPrintable(name));
            out.write(file.body.data(), qint64(file.body.size()));
        });
    }

private:
    // A small file that starts like a PNG; its bytes and size vary with seed so that no two
    // images are alike.
    static std::string imageBytes(int seed)
    {
        std::string bytes("\x89PNG\r\n\x1a\n", 8);
        bytes.append(std::size_t(2048 + seed % 512), char('a' + seed % 26));
        return bytes;
    }

    // Paragraphs of text appended to page until it is size bytes long (a page that long
    // already gets none); the words vary with the page, and the last paragraph is cut at a
    // word so that the size is met to within a word.
    static void appendText(std::string& page, int seed, std::size_t size)
    {
        static const char* const words[]
            = {"lorem",   "ipsum",   "dolor",     "sit",       "amet",   "consectetur",
               "adipiscing", "elit", "sed",       "do",        "eiusmod", "tempor",
               "incididunt", "ut",   "labore",    "et",        "dolore", "magna",
               "aliqua",  "enim",    "ad",        "minim",     "veniam", "quis",
               "nostrud", "exercitation", "ullamco", "laboris", "nisi",  "aliquip"};
        const std::size_t count = sizeof words / sizeof words[0];
        const std::string open = "<p>", close = "</p>\n";
        std::uint32_t x = 2463534242u ^ std::uint32_t(seed + 1); // xorshift32
        while (page.size() + open.size() + close.size() + 16 < size) {
            std::string paragraph = open;
            const std::size_t room = size - page.size() - close.size();
            // About a kilobyte a paragraph, as in an article.
            while (paragraph.size() < std::min<std::size_t>(room - 12, 1000)) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                paragraph += words[x % count];
                paragraph += x % 7 == 0 ? ". " : " ";
            }
            page += paragraph + close;
        }
    }

    // The list of page's links, relative to its own folder.
    std::string anchors(int page) const
    {
        const std::string up = page == kIndexPage ? "" : "../..";
        std::string html = "<ul>\n";
        for (int linked : linkedPages(page)) {
            const std::string href
                = page == kIndexPage ? pagePath(linked).substr(1) : up + pagePath(linked);
            html += "<li><a href=\"" + href + "\">"
                + (linked == kIndexPage ? std::string("目次")
                                        : "ページ " + std::to_string(linked))
                + "</a></li>\n";
        }
        return html + "</ul>\n";
    }

    SiteShape shape_;
    std::vector<int> level_;
};

// ---- child processes

struct RunResult {
    double seconds = 0; // wall time from the start to the end of the process
    double cpuSeconds = 0; // user + system time of the process and its threads
    long peakKiB = 0; // peak resident size
    int exitCode = -1; // -1: it did not exit normally
    std::string errors; // the end of what it wrote to standard error
};

using sm::test::ResetPeak;
using sm::test::StatusBytes;
using sm::test::StatusKiB;

inline double Now()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs argv (a program found on PATH or a path) to its end, standard output into outputFile
// ("/dev/null" to drop it) and standard error into a scratch file beside it. Uses
// posix_spawn: this process may have threads of its own (a test server), so nothing may run
// between fork and exec.
inline RunResult RunProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                            const std::string& errorFile)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);

    // The kernel carries the peak of the process that spawns a child across the child's exec,
    // so a child's peak is never below ours; resetting ours first makes that floor our present
    // size (SpawnFloorKiB) rather than the largest we ever were.
    ResetPeak();
    RunResult r;
    const double start = Now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        r.errors = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return r;
    }
    int status = 0;
    rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    r.seconds = Now() - start;
    r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.peakKiB = usage.ru_maxrss;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errors(errorFile);
    std::stringstream text;
    text << errors.rdbuf();
    r.errors = text.str();
    while (!r.errors.empty() && r.errors.back() == '\n')
        r.errors.pop_back();
    if (r.errors.size() > 2000)
        r.errors = "..." + r.errors.substr(r.errors.size() - 2000);
    return r;
}

// The smallest peak a child of this process can show now: the peak of `true`.
inline long SpawnFloorKiB()
{
    return RunProcess({"true"}, "/dev/null", "/dev/null").peakKiB;
}

// Finds the programs a benchmark compares against; false, after saying which one is missing,
// when one is not installed.
inline bool RequirePrograms(std::map<std::string, std::string>& found,
                            const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const QString path = QStandardPaths::findExecutable(
            QString::fromStdString(name), {"/usr/sbin", "/usr/bin", "/usr/local/bin"});
        if (path.isEmpty()) {
            std::fprintf(stderr, "%s is needed (scripts/setup.sh installs it)\n", name.c_str());
            return false;
        }
        found[name] = path.toStdString();
    }
    return true;
}

// ---- the copies compared

// sitemirror's copy of url with depth link levels, into dir.
inline std::vector<std::string> SitemirrorCommand(const std::string& url, int depth,
                                                  const std::string& dir)
{
    return {SM_CLI_PATH, "-q", "-l", std::to_string(depth), "-o", dir, url};
}

// The same with --connections connections at once per host.
inline std::vector<std::string> SitemirrorCommandWithConnections(const std::string& url,
                                                                 int depth, const std::string& dir,
                                                                 int connections)
{
    return {SM_CLI_PATH, "-q", "--connections", std::to_string(connections), "-l",
            std::to_string(depth), "-o", dir, url};
}

// The same copy made by Wget2 with 6 threads (or threads). Wget2 1.99 follows no links when -p comes with
// -r, so it goes one level deeper without -p, which reaches the images and style sheets of the
// last level, and is kept off the pages of that level by their folder (--filter-urls applies
// the pattern before a request, not after).
inline std::vector<std::string> Wget2Command(const std::string& wget2, const std::string& url,
                                             int depth, const std::string& dir, int threads = 6)
{
    return {wget2,
            "-q",
            "-r",
            "-l",
            std::to_string(depth + 1),
            "-k",
            "--no-robots",
            "--filter-urls",
            "--reject-regex=" + Site::levelPattern(depth + 1),
            "--max-threads=" + std::to_string(threads),
            "-P",
            dir,
            url};
}

// GNU Wget's copy of url with depth link levels and the images and style sheets of its pages,
// robots.txt aside, into dir; more goes before the URL.
inline std::vector<std::string> WgetCommand(const std::string& wget, const std::string& url,
                                            int depth, const std::string& dir,
                                            const std::vector<std::string>& more = {})
{
    std::vector<std::string> command = {wget, "-q", "-r", "-l", std::to_string(depth), "-k",
                                        "-p", "-e", "robots=off", "-P", dir};
    command.insert(command.end(), more.begin(), more.end());
    command.push_back(url);
    return command;
}

// A value of a curl config line, quoted: a double quote or a backslash in it is escaped.
inline std::string CurlQuoted(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// ---- nginx on loopback

struct LoggedRequest {
    std::string method;
    std::string uri; // as sent, query included
    int status = 0;
    std::string ifNoneMatch;     // the request's validators as it sent them; empty when it
    std::string ifModifiedSince; // had none

    bool conditional() const { return !ifNoneMatch.empty() || !ifModifiedSince.empty(); }
};

// The distinct URIs among requests answered with 200.
inline std::set<std::string> AnsweredUris(const std::vector<LoggedRequest>& requests)
{
    std::set<std::string> uris;
    for (const LoggedRequest& r : requests) {
        if (r.status == 200)
            uris.insert(r.uri);
    }
    return uris;
}

// "N requests for M files (E expected); not answered with 200: ...".
inline std::string Describe(const std::vector<LoggedRequest>& requests,
                            const std::set<std::string>& expected)
{
    std::string text = std::to_string(requests.size()) + " requests for "
        + std::to_string(AnsweredUris(requests).size()) + " files ("
        + std::to_string(expected.size()) + " expected)";
    int shown = 0;
    for (const LoggedRequest& r : requests) {
        if (r.status != 200 && shown++ < 5) {
            text += (shown == 1 ? "; not answered with 200: " : ", ") + r.uri + " "
                + std::to_string(r.status);
        }
    }
    return text;
}

// nginx serving a folder on 127.0.0.1 at a free port, with a few workers so that the server
// is not what limits six connections, writing one log line per request: method, URI, status
// and the validators the request came with (If-None-Match, If-Modified-Since).
class Nginx {
public:
    Nginx(const std::string& nginxPath, const QString& root, const QString& workDir)
        : logFile_((workDir + "/access.log").toStdString())
    {
        port_ = FreePort();
        const QString conf = workDir + "/nginx.conf";
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(conf));
        // As root the workers would otherwise drop to a user that cannot read the folder.
        const QString user = ::geteuid() == 0 ? QStringLiteral("user root;\n") : QString();
        file.write(
            QStringLiteral(
                "daemon off;\n%5worker_processes 4;\nerror_log %1/error.log;\npid %1/nginx.pid;\n"
                "events { worker_connections 1024; }\n"
                "http { log_format bench '$request_method $request_uri $status\t"
                "$http_if_none_match\t$http_if_modified_since';\n"
                "  access_log %4 bench; sendfile on; tcp_nodelay on; keepalive_requests 1000000;\n"
                "  types { text/html html; text/css css; image/png png; }\n"
                "  client_body_temp_path %1/body; proxy_temp_path %1/proxy; fastcgi_temp_path "
                "%1/fcgi;\n"
                "  uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
                "  server { listen 127.0.0.1:%2; root %3; } }\n")
                .arg(workDir)
                .arg(port_)
                .arg(root)
                .arg(QString::fromStdString(logFile_))
                .arg(user)
                .toUtf8());
        file.close();
        const std::string confPath = conf.toStdString();
        const std::string prefix = workDir.toStdString();
        const char* args[]
            = {nginxPath.c_str(), "-c", confPath.c_str(), "-p", prefix.c_str(), nullptr};
        if (posix_spawn(&pid_, nginxPath.c_str(), nullptr, nullptr, const_cast<char**>(args),
                        environ)
            != 0)
            pid_ = 0;
        for (int i = 0; pid_ > 0 && i < 500 && !Answers(port_); ++i)
            QThread::msleep(10);
    }

    ~Nginx()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool running() const { return pid_ > 0 && Answers(port_); }
    int port() const { return port_; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // The requests logged since the last call. A worker writes its line just after the
    // answer went out, so the log is read until it stops growing.
    std::vector<LoggedRequest> takeRequests()
    {
        std::vector<LoggedRequest> requests;
        for (long size = -1; size != FileSize();) {
            size = FileSize();
            QThread::msleep(30);
        }
        std::ifstream log(logFile_);
        log.seekg(offset_);
        std::string line;
        while (std::getline(log, line)) {
            std::istringstream fields(line);
            LoggedRequest r;
            // The validators follow tabs: nginx escapes control characters in what it logs,
            // so a tab can only be the separator. "-" stands for a header not sent.
            fields >> r.method >> r.uri >> r.status;
            fields.ignore(1);
            std::getline(fields, r.ifNoneMatch, '\t');
            std::getline(fields, r.ifModifiedSince);
            for (std::string* header : {&r.ifNoneMatch, &r.ifModifiedSince}) {
                if (*header == "-")
                    header->clear();
                else
                    *header = LogUnescaped(*header);
            }
            requests.push_back(r);
        }
        offset_ = FileSize();
        return requests;
    }

private:
    // nginx logs a quote, a backslash and every control character as \xHH.
    static std::string LogUnescaped(const std::string& text)
    {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const int high = i + 3 < text.size() && text[i] == '\\' && text[i + 1] == 'x'
                ? sm::HexValue(QChar(text[i + 2]))
                : -1;
            const int low = high >= 0 ? sm::HexValue(QChar(text[i + 3])) : -1;
            if (low >= 0) {
                out += char(high * 16 + low);
                i += 3;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    static int FreePort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        return ntohs(a.sin_port);
    }

    static bool Answers(int port)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    long FileSize() const { return long(QFileInfo(QString::fromStdString(logFile_)).size()); }

    std::string logFile_;
    int port_ = 0;
    pid_t pid_ = 0;
    long offset_ = 0;
};

// nginx as above, started and answering; null, after saying so, when it did not start.
inline std::unique_ptr<Nginx> StartNginx(const std::string& nginxPath, const QString& root,
                                         const QString& workDir)
{
    auto nginx = std::make_unique<Nginx>(nginxPath, root, workDir);
    if (nginx->running())
        return nginx;
    std::fprintf(stderr, "nginx did not start\n");
    return nullptr;
}

// ---- targets

// The figures checked against their targets; the benchmark's exit status is 1 when one is
// missed or a run went wrong.
class Targets {
public:
    enum class Bound { AtMost, AtLeast, Below };

    // Prints one figure beside its target and whether it was met.
    void check(const std::string& what, double value, Bound bound, double limit,
               const char* unit = "")
    {
        const bool met = bound == Bound::AtMost ? value <= limit
            : bound == Bound::AtLeast           ? value >= limit
                                                : value < limit;
        const char* sign = bound == Bound::AtMost ? "<=" : bound == Bound::AtLeast ? ">=" : "<";
        std::printf("  %-52s %8.2f%-4s target %s %.2f%s  %s\n", what.c_str(), value, unit, sign,
                    limit, unit, met ? "met" : "MISSED");
        if (!met) {
            char amount[64];
            std::snprintf(amount, sizeof amount, " (by %.0f%%)",
                          limit > 0 ? std::abs(value / limit - 1) * 100 : 0.0);
            missed_.push_back(what + amount);
        }
    }

    // A run that failed or did other work than the comparison needs.
    void fail(const std::string& why)
    {
        std::printf("\n  FAILED: %s\n", why.c_str());
        failures_.push_back(why);
    }

    // Prints the outcome; the exit status of the benchmark.
    int finish() const
    {
        for (const std::string& m : missed_)
            std::printf("missed: %s\n", m.c_str());
        for (const std::string& f : failures_)
            std::printf("failed: %s\n", f.c_str());
        if (missed_.empty() && failures_.empty())
            std::printf("every target met\n");
        return missed_.empty() && failures_.empty() ? 0 : 1;
    }

private:
    std::vector<std::string> missed_;
    std::vector<std::string> failures_;
};

} // namespace sm::bench
