/*
 * Serves canned bytes over plain POSIX sockets. The constructor binds a loopback port and starts
 * one thread, which takes a connection, reads the request head, looks its path up in a map and
 * sends the bytes found there or a 404. The test's thread fills that map and reads the hit counts
 * under the same mutex. A pipe beside the listener lets the destructor wake the thread out of its
 * wait and join it.
 */
#include "support/RawServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sm::test {

namespace {

// The request head of one connection, up to its blank line; empty when the client sent none
// within the time.
std::string ReadRequestHead(int fd)
{
    std::string head;
    char buffer[4096];
    // A head that passes 64 KiB also ends the loop and is returned without its blank line; the
    // request target stands at its start. The five seconds below count for each wait, not for the
    // head as a whole.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return std::string();
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::string();
        head.append(buffer, size_t(n));
    }
    return head;
}

// "/a.png" from "GET /a.png?x HTTP/1.1\r\n...".
std::string TargetPath(const std::string& head)
{
    const auto from = head.find(' ');
    if (from == std::string::npos)
        return std::string();
    // Ends at the query or at the space before the version, so that /a.png?x and /a.png share one
    // answer and one hit count.
    const auto to = head.find_first_of(" ?", from + 1);
    return head.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1);
}

// Sends every byte, or stops when the client has gone (it may close on a head it refuses).
void SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
        // end the whole test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

} // namespace

// The mutex guards answers and hits alone. The descriptors and the port are set before the thread
// starts and closed only after it is joined, so they are read without it.
struct RawServer::Impl {
    int listener = -1;
    int port = 0;
    int wake[2] = {-1, -1}; // written to stop the serving thread
    std::thread thread;
    mutable std::mutex mutex;
    std::map<std::string, std::string> answers;
    std::map<std::string, int> hits;

    void serve()
    {
        for (;;) {
            // Waits on both without a time limit: the listener for a client, the pipe for the byte
            // that ends the loop.
            pollfd p[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0)
                continue;
            if (p[1].revents)
                return;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            const std::string head = ReadRequestHead(fd);
            if (!head.empty()) {
                const std::string path = TargetPath(head);
                std::string bytes;
                {
                    // Held for the lookup only: the answer is copied out, so a slow client does
                    // not block answer() or hits(). The hit is counted before the send, and for a
                    // path without an answer too, so a client that has its answer finds the hit
                    // already counted.
                    std::lock_guard<std::mutex> lock(mutex);
                    ++hits[path];
                    const auto it = answers.find(path);
                    bytes = it != answers.end()
                        ? it->second
                        : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                }
                SendAll(fd, bytes);
            }
            // The end of the answer: a FIN after the last byte, then the socket goes.
            ::shutdown(fd, SHUT_WR);
            // Reads on until the client closes or is silent for 200 ms. Closing with unread bytes
            // would send a reset, which can cost the client the end of its answer.
            char drain[512];
            pollfd q{fd, POLLIN, 0};
            while (::poll(&q, 1, 200) > 0 && ::recv(fd, drain, sizeof drain, 0) > 0) {
            }
            ::close(fd);
        }
    }
};

RawServer::RawServer() : d(std::make_unique<Impl>())
{
    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below reads back which.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (d->listener < 0
        || ::bind(d->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(d->listener, 64) != 0
        || ::getsockname(d->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe(d->wake) != 0)
        throw std::runtime_error("RawServer: cannot listen on 127.0.0.1");
    d->port = ntohs(address.sin_port);
    // Comes last, because serve() uses the listener and the pipe at once.
    d->thread = std::thread([this] { d->serve(); });
}

RawServer::~RawServer()
{
    // The byte stays in the pipe until the thread polls again, so a connection being served is
    // finished first and the join may wait for it.
    const char stop = 1;
    (void)!::write(d->wake[1], &stop, 1);
    d->thread.join();
    ::close(d->listener);
    ::close(d->wake[0]);
    ::close(d->wake[1]);
}

void RawServer::answer(const std::string& path, std::string bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->answers[path] = std::move(bytes);
}

void RawServer::page(const std::string& path, const std::string& body,
                     const std::string& contentType)
{
    answer(path, Answer200(contentType, body));
}

int RawServer::port() const
{
    return d->port;
}

QString RawServer::url(const std::string& path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(d->port) + QString::fromStdString(path);
}

QString RawServer::copyRoot(const QString& parent) const
{
    const QString folder = parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
    return folder + QStringLiteral("000/127.0.0.1+%1/").arg(d->port);
}

int RawServer::hits(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->hits.find(path);
    return it == d->hits.end() ? 0 : it->second;
}

std::string Answer200(const std::string& contentType, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"
        + body;
}

} // namespace sm::test
