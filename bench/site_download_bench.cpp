// Full command-line run (-l 1, default extensions) against a generated site of 200 pages with 10
// images each and a style sheet, served by nginx on loopback, beside `wget -r -l 1 -k -p` on the
// same site in the same run. Prints wall time and peak memory of both and their ratios.
//
//   site_download_bench [PAGES] [IMAGES_PER_PAGE] [ROUNDS]
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>
#include <fcntl.h>
#include <algorithm>
#include <vector>
#include <string>

namespace {

void WriteFile(const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(name).path());
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(name));
    f.write(bytes);
}

QByteArray Png(int seed)
{
    // A small valid PNG; the bytes vary per image so nothing is accidentally shared.
    static const unsigned char head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    QByteArray b(reinterpret_cast<const char*>(head), sizeof head);
    b.append(QByteArray(2048 + seed % 512, char('a' + seed % 26)));
    return b;
}

void MakeSite(const QString& root, int pages, int images)
{
    QByteArray index = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>bench</title>"
                       "<link rel=\"stylesheet\" href=\"css/site.css\"></head><body>\n";
    for (int p = 0; p < pages; ++p)
        index += QByteArray("<p><a href=\"pages/p") + QByteArray::number(p) + ".html\">page "
            + QByteArray::number(p) + "</a></p>\n";
    index += "</body></html>\n";
    WriteFile(root + "/index.html", index);
    WriteFile(root + "/css/site.css", "body { background: url(../img/bg.png) repeat; }\n"
                                      "h1 { background-image: url('../img/h1.png'); }\n");
    WriteFile(root + "/img/bg.png", Png(1));
    WriteFile(root + "/img/h1.png", Png(2));
    for (int p = 0; p < pages; ++p) {
        QByteArray page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>page</title>"
                          "<link rel=\"stylesheet\" href=\"../css/site.css\"></head><body>\n<h1>ページ "
            + QByteArray::number(p) + "</h1>\n";
        for (int i = 0; i < images; ++i) {
            const QByteArray name = "img/p" + QByteArray::number(p) + "_" + QByteArray::number(i) + ".png";
            page += "<p><img src=\"../" + name + "\" alt=\"\"> 説明テキスト " + QByteArray::number(i) + "</p>\n";
            WriteFile(root + "/" + name, Png(p * images + i));
        }
        page += "<p><a href=\"../index.html\">index</a></p></body></html>\n";
        WriteFile(root + "/pages/p" + QByteArray::number(p) + ".html", page);
    }
}

int FreePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

struct RunResult {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

RunResult Run(const std::vector<std::string>& argv, const QString& workDir)
{
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(workDir.toLocal8Bit().constData()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    RunResult r;
    r.seconds = timer.nsecsElapsed() / 1e9;
    r.peakKiB = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const int pages = argc > 1 ? std::atoi(argv[1]) : 200;
    const int images = argc > 2 ? std::atoi(argv[2]) : 10;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    const QString wget = QStandardPaths::findExecutable("wget");
    if (nginx.isEmpty() || wget.isEmpty()) {
        std::fprintf(stderr, "nginx and wget are needed (scripts/setup.sh bench installs them)\n");
        return 1;
    }
    QTemporaryDir tmp;
    const QString site = tmp.path() + "/www";
    MakeSite(site, pages, images);

    const int port = FreePort();
    const QString conf = tmp.path() + "/nginx.conf";
    WriteFile(conf, QStringLiteral(
        "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log %1/error.log;\npid %1/nginx.pid;\n"
        "events { worker_connections 256; }\n"
        "http { access_log off; sendfile on; tcp_nodelay on; keepalive_requests 100000;\n"
        "  types { text/html html; text/css css; image/png png; }\n"
        "  client_body_temp_path %1/body; proxy_temp_path %1/proxy; fastcgi_temp_path %1/fcgi;\n"
        "  uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
        "  server { listen 127.0.0.1:%2; root %3; } }\n").arg(tmp.path()).arg(port).arg(site).toUtf8());
    const pid_t server = ::fork();
    if (server == 0) {
        ::execl(nginx.toLocal8Bit().constData(), "nginx", "-c", conf.toLocal8Bit().constData(),
                "-p", tmp.path().toLocal8Bit().constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    QThread::msleep(500);

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
    // Each tool runs `rounds` times into a fresh folder, alternating; the best time of each
    // counts (this machine's timing is noisy), and the highest peak.
    RunResult ours, theirs;
    const auto keep = [](RunResult& best, const RunResult& run, int round) {
        const long peak = std::max(best.peakKiB, run.peakKiB);
        const int status = best.status > 0 ? best.status : run.status;
        if (round == 0 || run.seconds < best.seconds)
            best.seconds = run.seconds;
        best.peakKiB = peak;
        best.status = status;
    };
    for (int round = 0; round < rounds; ++round) {
        const QString smDir = tmp.path() + "/sm" + QString::number(round);
        const QString wgetDir = tmp.path() + "/wget" + QString::number(round);
        QDir().mkpath(smDir);
        QDir().mkpath(wgetDir);
        const RunResult a = Run({SM_CLI_PATH, "-q", "-l", "1", "-o", smDir.toStdString(), url}, tmp.path());
        const RunResult b = Run({wget.toStdString(), "-q", "-r", "-l", "1", "-k", "-p", "-P",
                                 wgetDir.toStdString(), url},
                                tmp.path());
        std::printf("round %d: sitemirror-cli %.2f s, wget %.2f s\n", round + 1, a.seconds, b.seconds);
        keep(ours, a, round);
        keep(theirs, b, round);
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);

    const int files = int(QDir(tmp.path() + "/sm0/000/127.0.0.1/img").entryList(QDir::Files).size());
    std::printf("site: %d pages x %d images, served by nginx on 127.0.0.1:%d\n", pages, images, port);
    std::printf("sitemirror-cli -l 1: %.2f s, peak %.1f MiB, exit %d, %d images saved\n", ours.seconds,
                ours.peakKiB / 1024.0, ours.status, files);
    std::printf("wget -r -l 1 -k -p: %.2f s, peak %.1f MiB, exit %d\n", theirs.seconds,
                theirs.peakKiB / 1024.0, theirs.status);
    std::printf("time ratio (sitemirror / wget): %.2f (target <= 1.0)\n", ours.seconds / theirs.seconds);
    std::printf("memory ratio (sitemirror / wget): %.2f; sitemirror peak target <= 64 MiB: %s\n",
                double(ours.peakKiB) / double(theirs.peakKiB), ours.peakKiB <= 64 * 1024 ? "met" : "MISSED");
    // A missed target or a failed run is a failure for scripts/bench.sh.
    const bool met = ours.status == 0 && ours.seconds <= theirs.seconds && ours.peakKiB <= 64 * 1024;
    return met ? 0 : 1;
}
