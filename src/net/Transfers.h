#pragma once
// The HTTP transfers under a session: one libcurl multi handle driven by the owning thread's
// event loop (one notifier on an epoll set of its sockets, and a timer), one GET per Transfer,
// no redirect followed here.
// Every limit that ends a transfer (inactivity, minimum rate, total time, size) and the cancel
// check are watched here. The body's content codings are undone here (BodyDecoder), not by
// libcurl, so that a compressed body cut short fails. There is no cap on connections per host
// here: the session starts no more transfers to a host than it allows, so none waits unstarted
// while its clocks run.
// Internal to src/net; libcurl itself stays in Transfers.cpp.
#include "net/BodyDecoder.h"
#include "net/FetchResult.h"
#include "net/Session.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sm::net::detail {

// The status line and headers of the final response of one transfer.
struct ResponseHead {
    int status = 0;
    QByteArray reason;

    // The first value of a header (name in any letter case), cut at a NUL; present tells
    // whether the header is there at all.
    QByteArray value(const char* name, bool* present = nullptr) const;
    // Takes the status line ("HTTP/1.1 200 OK", without its line end): status and reason.
    void readStatusLine(QByteArrayView line);
    // Takes a header line (without its line end); a line that begins with a space or a tab
    // goes on the value of the header before it.
    void addLine(QByteArrayView line);

private:
    // Where a header's name and value lie in m_text. Every header of a response is kept in
    // one buffer: a response has a dozen of them, and a site thousands of responses.
    struct Field {
        qsizetype name, nameLength, value, valueLength;
    };
    QByteArray m_text;
    std::vector<Field> m_fields;
};

class Multi;

class Transfer {
public:
    struct Request {
        QByteArray url; // encoded, http or https
        Conditions conditions;
        qint64 maxBytes = 0; // body limit, 0: none
        // Runs since the fetch this request is a hop of began: the total time limit counts
        // from there, redirects included. Not started: from this transfer's own start.
        QElapsedTimer fetchClock;
    };

    // The response head is in: nullopt reads the body, a status ends the transfer with it.
    std::function<std::optional<FetchStatus>(const ResponseHead&)> onHead;
    // A piece of the body: Ok goes on, anything else ends the transfer with it.
    std::function<FetchStatus(const char* data, qint64 size)> onData;
    // The transfer has ended (from the event loop, or from abort()). It must not delete the
    // transfer from here: the callback itself belongs to it.
    std::function<void(Transfer&)> onEnd;

    explicit Transfer(Request request) : m_request(std::move(request)) {}
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool running() const { return m_handle != nullptr; }

    // Valid once ended.
    FetchStatus status() const { return m_status; }
    const QString& detail() const { return m_detail; }
    // The absolute target of a redirect response, empty when it had none.
    const QByteArray& redirectUrl() const { return m_redirectUrl; }
    qint64 received() const { return m_received; }

private:
    friend class Multi;
    Request m_request;
    void* m_handle = nullptr; // CURL*
    void* m_headerList = nullptr; // curl_slist* of the request's own headers
    Multi* m_multi = nullptr;
    bool m_headTaken = false; // the final response's head was read
    bool m_inHead = false; // a status line was read, the blank line that ends its head not yet
    int m_interim = 0; // the status of the last interim (1xx) answer before the final one
    std::unique_ptr<BodyDecoder> m_decoder; // undoes the final response's content codings
    std::optional<FetchStatus> m_stop; // why a callback stopped the transfer
    FetchStatus m_status = FetchStatus::Connection;
    QString m_detail;
    ResponseHead m_head;
    QByteArray m_redirectUrl;
    qint64 m_received = 0;
    QElapsedTimer m_started;
    qint64 m_lastActivityMs = 0;
    qint64 m_windowStartMs = 0;
    qint64 m_windowBytes = 0;
    char m_error[256] = {};
};

class Multi {
public:
    explicit Multi(const SessionSettings& settings);
    ~Multi(); // ends every running transfer as Cancelled
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;

    void setCancelCheck(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }
    bool cancelled() const { return m_cancelled && m_cancelled(); }

    // Starts the transfer, which is started only once (a redirect's next hop is a transfer of
    // its own); its onEnd runs later from the event loop (or at once when the request cannot
    // even start).
    void start(Transfer& transfer);
    // Ends a running transfer now with the given status; its onEnd runs before this returns.
    void abort(Transfer& transfer, FetchStatus status, const QString& detail = QString());
    int running() const { return int(m_running.size()); }

    struct Impl;

private:
    void finish(Transfer& transfer, int code);
    void checkLimits();
    friend struct Impl;

    SessionSettings m_settings;
    std::function<bool()> m_cancelled;
    std::vector<Transfer*> m_running;
    std::unique_ptr<Impl> d;
};

} // namespace sm::net::detail
