#pragma once
// A small web site on 127.0.0.1 inside the test process: a table of routes served by
// cpp-httplib on a free port, with the odd fault, over http or https.
#include "support/Certificates.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sm::test {

struct Route {
    // The percent-decoded request path ("/dir/ページ.html"). A route whose path carries a query
    // ("/css/style.css?ver=1") matches only that exact query; otherwise any query matches.
    std::string path;
    int status = 200;
    std::string contentType = "text/html"; // empty: the response has no Content-Type header
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // extra headers (Location, ...)
    enum class Fault {
        None,
        Stall,      // headers are sent, then nothing for stallMs (or until the server stops)
        CutMidBody, // announces the full length, sends half the body, then closes the connection
        NoResponse, // reads the request and answers nothing for stallMs (or until the server stops)
    } fault = Fault::None;
    int stallMs = 60000;
    int delayMs = 0; // the answer starts only this long after the request came in
    // Validators sent with the answer. A request whose If-None-Match is the etag (or, when it
    // has no If-None-Match, whose If-Modified-Since is lastModified, compared as text) gets 304
    // without a body.
    std::string etag;
    std::string lastModified;
};

class SiteServer {
public:
    SiteServer();  // listens on 127.0.0.1 at a free port, serving from a thread of its own
    // The same over https, presenting the certificate (and holding its key) of tls.
    explicit SiteServer(const CertificateFiles& tls);
    ~SiteServer(); // stops and joins

    void add(const Route& route); // may be called while serving; a later route replaces one
    void addPage(const std::string& path, const std::string& body,
                 const std::string& contentType = "text/html");
    void addRedirect(const std::string& path, const std::string& location, int status = 302);
    // A 200 body of size bytes made while it is sent (byte i is GeneratedByte(i)), for bodies
    // too large to hold in memory.
    void addGenerated(const std::string& path, std::uint64_t size,
                      const std::string& contentType = "application/octet-stream");

    int port() const;
    // The folder under "000" that a copy of this server's site goes to: "127.0.0.1+PORT".
    QString copyFolderName() const;
    std::string base() const;                 // "http://127.0.0.1:PORT" ("https://" over TLS)
    QString url(const std::string& path) const; // base() + path, as QString

    int hits(const std::string& path) const;  // requests seen for the decoded path (any query)
    // decoded path + "?" + query as sent (the path alone without a query), in arrival order.
    // A request target holding a second "?" is refused by cpp-httplib with 400 and not logged.
    std::vector<std::string> requests() const;
    // When each of requests() came in, in the same order.
    std::vector<std::chrono::steady_clock::time_point> arrivals() const;
    // The requests, as requests() gives them, that carried If-None-Match or If-Modified-Since.
    std::vector<std::string> conditionalRequests() const;
    // A header of the latest request for the decoded path (name in any letter case); empty when
    // that request had no such header or the path was never asked for.
    std::string requestHeader(const std::string& path, const std::string& name) const;
    void clearLog();
    // The most requests that were being answered at one time (delayed answers count from the
    // request to the end of the delay).
    int maxConcurrent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The byte at offset of a body served by SiteServer::addGenerated.
char GeneratedByte(std::uint64_t offset);

// Absolute path of a file under tests/fixtures, and its bytes.
QString FixturePath(const QString& relative);
std::string ReadFixture(const QString& relative);

} // namespace sm::test
