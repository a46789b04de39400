#include "support/SiteServer.h"

#include "support/Codings.h"

#include <QFile>

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

namespace sm::test {

namespace {

// What the table holds for one path: the route itself, or a body made on the fly.
struct Entry {
    Route route;
    enum class Made { No, Pattern, HugePage } made = Made::No;
    std::uint64_t generatedSize = 0;
    SiteServer::Length length = SiteServer::Length::Announced;
};

// The shared tail of a path and its query: "/a" and "x=1" from "/a?x=1".
std::pair<std::string, std::string> SplitTarget(const std::string& target)
{
    const auto mark = target.find('?');
    if (mark == std::string::npos)
        return {target, std::string()};
    return {target.substr(0, mark), target.substr(mark + 1)};
}

// Shuts down every accepted connection of the server listening on port, so that a worker
// thread waiting on an idle keep-alive connection (or writing a long body) ends at once.
// The scan looks for sockets whose local end is 127.0.0.1:port; the listening socket has
// already been closed by then, and client sockets of this process have that port only as
// their remote end.
void ShutDownAcceptedSockets(int port)
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    const int own = ::dirfd(dir);
    while (dirent* item = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(item->d_name, &end, 10);
        if (end == item->d_name || *end != '\0' || fd == own)
            continue;
        struct stat st {};
        if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_in local {};
        socklen_t len = sizeof local;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0
            || local.sin_family != AF_INET || ntohs(local.sin_port) != port
            || local.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        sockaddr_in peer {};
        len = sizeof peer;
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0)
            continue; // not a connected socket
        ::shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    ::closedir(dir);
}

constexpr std::size_t kGeneratedChunk = 256 * 1024;

// The huge page of addHugePage: kHugeHead, kHugeLine over and over, kHugeTail.
const std::string kHugeHead = "<!DOCTYPE html>\n<html><head><title>huge</title></head><body>\n";
const std::string kHugeLine = "<p>A paragraph of a page that goes on and on.</p>\n";
const std::string kHugeTail = "</body></html>\n";

// Up to n bytes of a huge page of total bytes, from offset on.
std::string HugePagePiece(std::uint64_t offset, std::size_t n, std::uint64_t total)
{
    std::string piece;
    piece.reserve(n);
    const std::uint64_t tailAt = total - kHugeTail.size();
    for (std::uint64_t at = offset; at < total && piece.size() < n; ++at) {
        if (at < kHugeHead.size())
            piece += kHugeHead[at];
        else if (at >= tailAt)
            piece += kHugeTail[at - tailAt];
        else
            piece += kHugeLine[(at - kHugeHead.size()) % kHugeLine.size()];
    }
    return piece;
}

// cpp-httplib gives every response with a body a Content-Type of text/plain unless one is
// set; this marker asks the post-routing step, which runs after that, to take it away again.
constexpr const char* kNoContentType = "X-SiteServer-No-Content-Type";

bool IsConditional(const httplib::Request& req)
{
    return req.has_header("If-None-Match") || req.has_header("If-Modified-Since");
}

// Whether the validators of a request name the route's body: If-None-Match, when sent, decides
// alone and must be the tag; otherwise If-Modified-Since must equal Last-Modified as text.
bool IsNotModified(const Route& route, const httplib::Request& req)
{
    if (req.has_header("If-None-Match"))
        return !route.etag.empty() && req.get_header_value("If-None-Match") == route.etag;
    return !route.lastModified.empty() && req.has_header("If-Modified-Since")
           && req.get_header_value("If-Modified-Since") == route.lastModified;
}

} // namespace

namespace {

// The generated body repeats a table whose length is a prime, so no block size a reader might
// use lines up with it; sending is a copy from the table.
constexpr std::size_t kPatternSize = 65521;

const std::string& Pattern()
{
    static const std::string pattern = [] {
        std::string bytes(kPatternSize, '\0');
        std::uint32_t x = 2463534242u; // xorshift32
        for (char& byte : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            byte = static_cast<char>(x >> 24);
        }
        return bytes;
    }();
    return pattern;
}

} // namespace

char GeneratedByte(std::uint64_t offset)
{
    return Pattern()[offset % kPatternSize];
}

struct SiteServer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::string scheme = "http";
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex; // guards routes, log and stopping
    std::condition_variable wake; // ends stalls when the server stops
    std::map<std::string, std::shared_ptr<const Entry>> routes;
    std::vector<std::pair<std::string, std::string>> log; // decoded path, path with query
    std::vector<std::chrono::steady_clock::time_point> arrivals; // of each entry of log
    std::vector<std::string> conditionalLog;              // path with query
    std::vector<std::string> targets;                     // of each entry of log, as sent
    std::map<std::string, httplib::Headers> lastHeaders;   // by decoded path
    std::set<int> clientPorts;                             // of the requests of log
    bool stopping = false;
    int active = 0;
    int maxActive = 0;

    void put(std::shared_ptr<const Entry> entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        routes[entry->route.path] = std::move(entry);
    }

    std::shared_ptr<const Entry> find(const std::string& path, const std::string& rawQuery,
                                      bool hasQuery) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (hasQuery) {
            auto it = routes.find(path + "?" + rawQuery);
            if (it != routes.end())
                return it->second;
            it = routes.find(path + "?" + httplib::detail::decode_url(rawQuery, false));
            if (it != routes.end())
                return it->second;
        }
        auto it = routes.find(path);
        return it == routes.end() ? nullptr : it->second;
    }

    // Waits for ms milliseconds; false when the server began to stop first.
    bool pause(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return !wake.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                              [this] { return stopping; });
    }

    void handle(const httplib::Request& req, httplib::Response& res)
    {
        const auto target = SplitTarget(req.target);
        const bool hasQuery = req.target.find('?') != std::string::npos;
        {
            std::lock_guard<std::mutex> lock(mutex);
            log.emplace_back(req.path, hasQuery ? req.path + "?" + target.second : req.path);
            arrivals.push_back(std::chrono::steady_clock::now());
            targets.push_back(req.target);
            lastHeaders[req.path] = req.headers;
            clientPorts.insert(req.remote_port);
            if (IsConditional(req))
                conditionalLog.push_back(log.back().second);
        }

        const auto entry = find(req.path, target.second, hasQuery);
        if (entry && entry->route.delayMs > 0) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                maxActive = std::max(maxActive, ++active);
            }
            pause(entry->route.delayMs);
            std::lock_guard<std::mutex> lock(mutex);
            --active;
        }
        if (!entry) {
            res.status = 404;
            res.set_content("<html><body>Not Found</body></html>", "text/html");
            return;
        }
        const Route& route = entry->route;
        if (!route.etag.empty())
            res.set_header("ETag", route.etag);
        if (!route.lastModified.empty())
            res.set_header("Last-Modified", route.lastModified);
        if (IsNotModified(route, req)) {
            res.status = 304;
            res.set_header(kNoContentType, "1");
            return;
        }
        res.status = route.status;
        for (const auto& header : route.headers)
            res.headers.emplace(header.first, header.second);

        if (entry->made == Entry::Made::HugePage) {
            const std::uint64_t total = entry->generatedSize;
            auto piece = [total](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                const std::string bytes = HugePagePiece(offset, kGeneratedChunk, total);
                return sink.write(bytes.data(), bytes.size());
            };
            if (entry->length == Length::Chunked)
                res.set_chunked_content_provider(route.contentType, piece);
            else
                res.set_content_provider(static_cast<std::size_t>(total), route.contentType,
                                         [piece](std::size_t offset, std::size_t,
                                                 httplib::DataSink& sink) {
                                             return piece(offset, sink);
                                         });
        } else if (entry->made == Entry::Made::Pattern) {
            res.set_content_provider(
                static_cast<std::size_t>(entry->generatedSize), route.contentType,
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // One piece of up to kGeneratedChunk bytes, copied from the table.
                    std::string chunk(std::min(length, kGeneratedChunk), '\0');
                    const std::string& pattern = Pattern();
                    for (std::size_t done = 0; done < chunk.size();) {
                        const std::size_t at = (offset + done) % kPatternSize;
                        const std::size_t n = std::min(chunk.size() - done, kPatternSize - at);
                        std::memcpy(&chunk[done], pattern.data() + at, n);
                        done += n;
                    }
                    return sink.write(chunk.data(), chunk.size());
                });
        } else if (route.fault == Route::Fault::None) {
            res.body = route.body;
            if (!route.contentType.empty())
                res.set_header("Content-Type", route.contentType);
        } else if (route.fault == Route::Fault::NoResponse) {
            // Holding the handler keeps the connection silent: no status line goes out
            // until the pause ends, and a stopping server cuts the connection instead.
            pause(route.stallMs);
            res.body = route.body;
            if (!route.contentType.empty())
                res.set_header("Content-Type", route.contentType);
        } else if (route.fault == Route::Fault::CutMidBody) {
            res.set_content_provider(
                route.body.size(), route.contentType,
                [entry](std::size_t, std::size_t, httplib::DataSink& sink) {
                    const std::string& body = entry->route.body;
                    sink.write(body.data(), body.size() / 2);
                    return false; // drops the connection with the rest unsent
                });
        } else if (route.fault == Route::Fault::Drip && route.body.empty()) {
            res.set_chunked_content_provider(
                route.contentType, [this, entry](std::size_t, httplib::DataSink& sink) {
                    if (!pause(entry->route.dripMs))
                        return false;
                    const std::string bytes(std::size_t(std::max(1, entry->route.dripBytes)), 'x');
                    return sink.write(bytes.data(), bytes.size());
                });
        } else if (route.fault == Route::Fault::Drip) {
            res.set_content_provider(
                route.body.size(), route.contentType,
                [this, entry](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (!pause(entry->route.dripMs))
                        return false;
                    const std::size_t n =
                        std::min(length, std::size_t(std::max(1, entry->route.dripBytes)));
                    return sink.write(entry->route.body.data() + offset, n);
                });
        } else if (route.fault == Route::Fault::Endless) {
            res.set_chunked_content_provider(
                route.contentType, [entry](std::size_t offset, httplib::DataSink& sink) {
                    const std::string& unit =
                        entry->route.body.empty() ? Pattern() : entry->route.body;
                    std::string chunk;
                    chunk.reserve(kGeneratedChunk);
                    for (std::size_t at = offset % unit.size(); chunk.size() < kGeneratedChunk;
                         at = 0)
                        chunk.append(unit, at,
                                     std::min(unit.size() - at, kGeneratedChunk - chunk.size()));
                    return sink.write(chunk.data(), chunk.size());
                });
        } else if (route.body.empty()) { // Stall without a body: a chunked reply that ends late
            res.set_chunked_content_provider(
                route.contentType, [this, entry](std::size_t, httplib::DataSink& sink) {
                    if (!pause(entry->route.stallMs))
                        return false;
                    sink.done();
                    return true;
                });
        } else { // Stall: headers now, the body after the pause
            res.set_content_provider(
                route.body.size(), route.contentType,
                [this, entry](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0 && !pause(entry->route.stallMs))
                        return false;
                    const std::string& body = entry->route.body;
                    return sink.write(body.data() + offset, body.size() - offset);
                });
        }
        if (route.contentType.empty()) {
            res.headers.erase("Content-Type");
            res.set_header(kNoContentType, "1");
        }
    }

    // Routes every GET to handle() and serves from a thread of its own on a free port.
    void serve(std::unique_ptr<httplib::Server> s, SocketDelay delay = SocketDelay::NoDelay)
    {
        server = std::move(s);
        server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        });
        server->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.has_header(kNoContentType)) {
                res.headers.erase(kNoContentType);
                res.headers.erase("Content-Type");
            }
        });
        // Enough workers for every connection a client keeps open beside the ones it makes anew.
        server->new_task_queue = [] { return new httplib::ThreadPool(32); };
        // NoDelay: no Nagle wait between the headers and a small body.
        server->set_tcp_nodelay(delay == SocketDelay::NoDelay);
        server->set_keep_alive_timeout(5);
        server->set_keep_alive_max_count(100);
        port = server->bind_to_any_port("127.0.0.1");
        if (port <= 0)
            throw std::runtime_error("SiteServer: cannot bind a port on 127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        // stop() only reaches a server that is already running.
        while (!server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

SiteServer::SiteServer(SocketDelay delay) : d(std::make_unique<Impl>())
{
    d->serve(std::make_unique<httplib::Server>(), delay);
}

SiteServer::SiteServer(const CertificateFiles& tls) : d(std::make_unique<Impl>())
{
    auto server = std::make_unique<httplib::SSLServer>(
        QFile::encodeName(tls.certificate).constData(), QFile::encodeName(tls.key).constData());
    if (!server->is_valid())
        throw std::runtime_error("SiteServer: cannot use the certificate "
                                 + tls.certificate.toStdString());
    d->scheme = "https";
    d->serve(std::move(server));
}

SiteServer::~SiteServer()
{
    // Listener first, then the open connections, then the stalls: a stall that wakes can no
    // longer put anything on the wire.
    d->server->stop();
    ShutDownAcceptedSockets(d->port);
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->thread.join();
}

void SiteServer::add(const Route& route)
{
    auto entry = std::make_shared<Entry>();
    entry->route = route;
    if (route.coding == Route::Coding::Gzip) {
        entry->route.body = Encoded(route.body, Coding::Gzip);
        entry->route.headers.emplace_back("Content-Encoding", "gzip");
    }
    d->put(std::move(entry));
}

void SiteServer::addPage(const std::string& path, const std::string& body,
                         const std::string& contentType)
{
    Route route;
    route.path = path;
    route.body = body;
    route.contentType = contentType;
    add(route);
}

void SiteServer::addRedirect(const std::string& path, const std::string& location, int status)
{
    Route route;
    route.path = path;
    route.status = status;
    route.contentType.clear();
    route.headers.emplace_back("Location", location);
    add(route);
}

void SiteServer::addGenerated(const std::string& path, std::uint64_t size,
                              const std::string& contentType)
{
    auto entry = std::make_shared<Entry>();
    entry->route.path = path;
    entry->route.contentType = contentType;
    entry->generatedSize = size;
    entry->made = Entry::Made::Pattern;
    d->put(std::move(entry));
}

void SiteServer::addHugePage(const std::string& path, std::uint64_t size, Length length,
                             const std::string& contentType)
{
    if (size < kHugeHead.size() + kHugeTail.size())
        throw std::invalid_argument("SiteServer: a huge page needs room for its head and tail");
    auto entry = std::make_shared<Entry>();
    entry->route.path = path;
    entry->route.contentType = contentType;
    entry->generatedSize = size;
    entry->made = Entry::Made::HugePage;
    entry->length = length;
    d->put(std::move(entry));
}

void SiteServer::addDeepPage(const std::string& path, int depth)
{
    std::string nested;
    nested.reserve(std::size_t(depth) * 11 + 16);
    for (int i = 0; i < depth; ++i)
        nested += "<div>";
    nested += "the bottom";
    for (int i = 0; i < depth; ++i)
        nested += "</div>";
    addPage(path, HtmlPage(nested));
}

int SiteServer::port() const
{
    return d->port;
}

QString SiteServer::copyFolderName() const
{
    return QStringLiteral("127.0.0.1+%1").arg(d->port);
}

QString SiteServer::copyRoot(const QString& parent) const
{
    const QString folder = parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
    return folder + QStringLiteral("000/") + copyFolderName() + QLatin1Char('/');
}

std::string SiteServer::base() const
{
    return d->scheme + "://127.0.0.1:" + std::to_string(d->port);
}

QString SiteServer::url(const std::string& path) const
{
    return QString::fromStdString(base() + path);
}

int SiteServer::hits(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return static_cast<int>(std::count_if(d->log.begin(), d->log.end(), [&](const auto& entry) {
        return entry.first == path;
    }));
}

std::vector<std::string> SiteServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    std::vector<std::string> out;
    out.reserve(d->log.size());
    for (const auto& entry : d->log)
        out.push_back(entry.second);
    return out;
}

std::vector<std::string> SiteServer::requestTargets() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->targets;
}

std::vector<std::chrono::steady_clock::time_point> SiteServer::arrivals() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->arrivals;
}

std::string SiteServer::requestHeader(const std::string& path, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->lastHeaders.find(path);
    if (it == d->lastHeaders.end())
        return {};
    const auto value = it->second.find(name); // httplib compares header names without case
    return value == it->second.end() ? std::string() : value->second;
}

std::vector<std::string> SiteServer::conditionalRequests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->conditionalLog;
}

void SiteServer::clearLog()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->log.clear();
    d->arrivals.clear();
    d->targets.clear();
    d->conditionalLog.clear();
    d->lastHeaders.clear();
    d->clientPorts.clear();
    d->maxActive = 0;
}

int SiteServer::maxConcurrent() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->maxActive;
}

int SiteServer::connections() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return int(d->clientPorts.size());
}

std::string HtmlPage(const std::string& body)
{
    return "<!DOCTYPE html>\n<html><head><title>t</title></head><body>\n" + body
        + "\n</body></html>\n";
}

Route StalledRoute(const std::string& path, const std::string& contentType,
                   const std::string& body, int stallMs)
{
    Route route;
    route.path = path;
    route.contentType = contentType;
    route.body = body;
    route.fault = Route::Fault::Stall;
    route.stallMs = stallMs;
    return route;
}

QString ClosedPortUrl(const std::string& path)
{
    SiteServer gone; // its port is free again once it has stopped
    return gone.url(path);
}

QString FixturePath(const QString& relative)
{
    return QStringLiteral(SM_FIXTURES_DIR "/") + relative;
}

QByteArray ReadFixture(const QString& relative)
{
    QFile file(FixturePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read fixture " + relative.toStdString());
    return file.readAll();
}

} // namespace sm::test
