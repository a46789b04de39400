#pragma once
// One URL as a value: parsed once, by the HTML standard's URL rules as far as this program needs
// them, and answered from its parts. http and https URLs are parsed whole (host, port, path with
// its dot segments resolved, query, fragment); a URL of any other scheme parses too, as its
// scheme and the opaque rest, and is told apart by isHttp(): it names no page or file of a site.
// A text that is no URL gives no value, never an empty one.
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace sm {

// What tells one server from another: the scheme, the host and the port (the scheme's default
// when none is written). Two URLs of one host key share connections and cookies.
struct HostKey {
    QString scheme;
    QString host;
    int port = 0;
    friend bool operator==(const HostKey& a, const HostKey& b)
    {
        return a.port == b.port && a.scheme == b.scheme && a.host == b.host;
    }
    friend bool operator!=(const HostKey& a, const HostKey& b) { return !(a == b); }
};

class Url {
public:
    // The URL that text holds (blanks and control characters at either end ignored, tabs and
    // line breaks inside too), or none when text is relative or holds no valid URL: a scheme
    // that is not a scheme, an http(s) URL without a host, a host with a character no host may
    // hold, a bad IPv4 or IPv6 address, a port that is not a number up to 65535.
    static std::optional<Url> parse(const QString& text);

    // reference read as it stands in a document at this URL: absolute, scheme-relative ("//h/p"),
    // path-absolute, path-relative (dot segments resolved, never above the root), query-only,
    // fragment-only or empty (this URL without its fragment). None when the result is no URL,
    // or when a relative reference stands against a URL of another scheme than http(s).
    std::optional<Url> resolve(const QString& reference) const;

    // Lower-case scheme without ":": "http", "https", "mailto", ...
    const QString& scheme() const { return d->scheme; }
    // http or https: a URL the program can fetch.
    bool isHttp() const { return d->http; }

    // Host as it is compared: ASCII letters lower case, percent-escapes decoded, a non-ASCII name
    // in its ASCII (punycode) form, an IPv4 address in dotted decimal, an IPv6 address in
    // brackets in its shortest form. Empty for another scheme.
    const QString& host() const { return d->host; }
    // The port, the scheme's default (80, 443) when none is written; 0 for another scheme.
    int port() const;
    // The port as written when it is not the scheme's default.
    std::optional<int> explicitPort() const { return d->port; }
    HostKey hostKey() const { return {d->scheme, d->host, port()}; }

    // Path percent-encoded as sent, beginning with "/" ("/" at least). For another scheme, the
    // opaque text after "scheme:" up to the query.
    const QString& path() const { return d->path; }
    // Query without "?", percent-encoded; none when the URL has no "?" (an empty query is "").
    const std::optional<QString>& query() const { return d->query; }
    // Fragment without "#"; none when the URL has no "#".
    const std::optional<QString>& fragment() const { return d->fragment; }

    Url withoutFragment() const;
    // This URL without its query and fragment: the path a file on disk is named from.
    Url withoutQuery() const;
    // This URL without its user name and password: what a request that sends no credentials
    // asks for.
    Url withoutUserInfo() const;
    // The whole URL as text, encoded: what a request sends is withoutFragment().text().
    const QString& text() const { return d->text; }

    friend bool operator==(const Url& a, const Url& b) { return a.d->text == b.d->text; }
    friend bool operator!=(const Url& a, const Url& b) { return !(a == b); }

private:
    Url() : d(new Parts) {}
    // Reads "userinfo@host:port"; false when the host or the port is no valid one.
    bool readAuthority(const QString& authority);
    // Reads path, query and fragment from rest (which begins with the path, its separator, "?"
    // or "#"), the path's segments appended to segments.
    void readPathQueryFragment(const QString& rest, QStringList& segments);
    // The URL's text made from its parts, kept for text() once the parts are final.
    QString composed() const;
    Url& settled();

    // The parts, shared by the copies of a URL: a copy costs one count, as a QString does.
    struct Parts : QSharedData {
        QString scheme;
        bool http = false;
        QString userInfo; // "user" or "user:password", encoded; empty when none
        QString host;
        std::optional<int> port;
        QString path;
        std::optional<QString> query;
        std::optional<QString> fragment;
        QString text; // the parts as one text
    };
    QSharedDataPointer<Parts> d;

    friend class UrlParser;
};

// The scheme's default port: 80 for http, 443 for https, none for any other.
std::optional<int> DefaultPort(const QString& scheme);

} // namespace sm
