#pragma once
// What one fetch came to: its outcome as a named status, and what the response said about
// itself. Shared by the session and its callers, which report failures in words. What each
// status means for the run (its words, its kind, whether it is tried again) is the one list in
// net/FetchOutcomes.h.
#include "urls/Url.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace sm::net {

// Which bodies a fetch takes: pages want "text/html", files want anything else. The first nine
// characters of the Content-Type decide, compared case-sensitively.
enum class Accept { Html, NotHtml };

enum class FetchStatus {
    Ok,
    NotModified,      // 304 to a conditional request: the local copy is current
    HttpError,        // a final status outside 200..299
    Refused,          // no Content-Type, one of 260 characters or more, or of the other kind
    BadRedirect,      // a redirect without a usable Location, or to anything but http(s)
    TooManyRedirects,
    NotWebUrl,        // not an http or https URL with a host
    HostNotFound,
    ConnectionRefused,
    Certificate,      // the server's certificate was not accepted
    Tls,              // another failure of the secure connection
    TimedOut,         // connect, inactivity or total time limit
    TooSlow,          // below the minimum rate over its window
    TooLarge,         // past the size limit for a body in memory or a file
    QuotaExceeded,    // the run's quota was used up
    BadEncoding,      // a compressed body that could not be decoded, or one cut short
    BadResponse,      // an answer this client cannot take: a 101 it did not ask for, no HTTP
                      // status line, a header line past libcurl's limit; detail says which
    Connection,       // any other failure of the transfer (cut, reset, short body)
    WriteFailed,      // the local file could not be made or written
    Cancelled,
};

enum class FetchKind; // net/FetchOutcomes.h

struct FetchResult {
    FetchStatus status = FetchStatus::Connection;
    int httpStatus = 0;     // of the final response, 0 when none arrived
    QString detail;         // reason phrase, the library's or the file system's words
    // Where the answer came from when redirects moved the fetch; none: from the URL asked for.
    std::optional<Url> finalUrl;
    QString contentType;
    QByteArray etag;
    QByteArray lastModified;
    qint64 bytes = 0;       // body bytes taken
    bool fromMemory = false; // answered by the run's memory without asking the server

    bool ok() const { return status == FetchStatus::Ok; }
    // The status's kind in the list of outcomes: success, a remembered failure, ...
    FetchKind kind() const;
    // The outcome in words for a report: "HTTP 404 Not Found", "host not found", "timed out",
    // "cannot write FILE: reason", ...
    QString cause() const;
};

} // namespace sm::net
