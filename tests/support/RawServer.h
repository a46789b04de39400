#pragma once
// A TCP server on 127.0.0.1 inside the test process that answers each request with bytes given
// for its path, sent exactly as they are, and then closes the connection: for answers that no
// HTTP server library would send (a 101 to a plain GET, a garbage status line, a header line of
// megabytes, a compressed body cut short).
#include <QString>

#include <map>
#include <memory>
#include <string>

namespace sm::test {

class RawServer {
public:
    RawServer();  // listens at a free port, serving from a thread of its own, one request a time
    ~RawServer(); // stops and joins

    // The bytes that answer a GET of path (the request target up to any "?", as sent); a path
    // without an answer gets a 404. May be called while serving.
    void answer(const std::string& path, std::string bytes);
    // A 200 answer with Content-Type and Content-Length that closes its connection.
    void page(const std::string& path, const std::string& body,
              const std::string& contentType = "text/html");

    int port() const;
    QString url(const std::string& path) const; // "http://127.0.0.1:PORT" + path
    // The save root of a copy of this server's site made below parent, ending in "/".
    QString copyRoot(const QString& parent) const;
    int hits(const std::string& path) const; // requests seen for path

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A whole 200 answer: status line, Content-Type, Content-Length, Connection: close, body.
std::string Answer200(const std::string& contentType, const std::string& body);

} // namespace sm::test
