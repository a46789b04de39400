#pragma once
// The HTTP transfers under a session: one libcurl multi handle driven on a fetch thread of its
// own (an epoll set of its sockets and a wake-up descriptor), one GET per Transfer, no
// redirect followed here. The owner's thread (the one that made the Multi) pays for no socket
// and no libcurl call: it hands new transfers over in batches and takes the ended ones back
// in batches, one wake-up of its event loop for all that ended meanwhile.
// Every limit that ends a transfer (inactivity, minimum rate, total time, size) and the cancel
// check are watched on the fetch thread. The body's content codings are undone there
// (BodyDecoder), not by libcurl, so that a compressed body cut short fails. There is no cap on
// connections per host here: the session starts no more transfers to a host than it allows, so
// none waits unstarted while its clocks run.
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

    // onHead and onData run on the fetch thread while the transfer runs: they may touch only
    // what belongs to this transfer alone (the owner leaves it be until onEnd) and what is
    // safe from any thread. onEnd runs on the owner's thread.
    // The response head is in: nullopt reads the body, a status ends the transfer with it.
    std::function<std::optional<FetchStatus>(const ResponseHead&)> onHead;
    // A piece of the body: Ok goes on, anything else ends the transfer with it.
    std::function<FetchStatus(const char* data, qint64 size)> onData;
    // The transfer has ended (from the owner's event loop, or from abort()). It must not delete
    // the transfer from here: the callback itself belongs to it.
    std::function<void(Transfer&)> onEnd;

    explicit Transfer(Request request) : m_request(std::move(request)) {}
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Started and its onEnd not run yet (owner's thread).
    bool running() const { return m_active; }

    // Valid once ended.
    FetchStatus status() const { return m_status; }
    const QString& detail() const { return m_detail; }
    // The absolute target of a redirect response, empty when it had none.
    const QByteArray& redirectUrl() const { return m_redirectUrl; }
    qint64 received() const { return m_received; }

private:
    friend class Multi;
    // Where the transfer is, under the Multi's lock.
    enum class Phase {
        Queued,   // handed over, the fetch thread has not taken it yet
        Running,  // the fetch thread has it
        Ended,    // ended on the fetch thread, its onEnd not run yet
        Delivered // taken back by the owner's thread
    };
    Request m_request;
    bool m_active = false; // owner's thread
    Phase m_phase = Phase::Delivered;
    // The rest is the fetch thread's while the transfer runs, and the owner's once it ended.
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
    // Starts the fetch thread. The owner's thread is the calling one: it alone calls the
    // members below, and onEnd runs there.
    explicit Multi(const SessionSettings& settings);
    ~Multi(); // ends every running transfer as Cancelled, then the fetch thread
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;

    // Set before the first start(): it is called on the fetch thread, several times a second
    // while transfers run, and must be safe there.
    void setCancelCheck(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }

    // Hands the transfer to the fetch thread, which is woken once for all that are handed
    // over before it gets to them. A transfer is started only once (a redirect's next hop is a
    // transfer of its own); its onEnd runs later from the owner's event loop.
    void start(Transfer& transfer);
    // Ends a running transfer now with the given status: once this returns, the fetch thread
    // has let it go (no onHead or onData comes any more) and its onEnd has run.
    void abort(Transfer& transfer, FetchStatus status, const QString& detail = QString());
    int running() const { return int(m_running.size()); }

    // Holds back the fetch thread's wake-up for the transfers started while it lives, so that
    // a burst of them costs one.
    class Batch {
    public:
        explicit Batch(Multi& multi) : m_multi(multi) { multi.hold(); }
        ~Batch() { m_multi.release(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        Multi& m_multi;
    };

    struct Impl;

private:
    bool cancelled() const { return m_cancelled && m_cancelled(); }
    void finish(Transfer& transfer, int code); // on the fetch thread
    void checkLimits();                        // on the fetch thread
    void deliver();                            // on the owner's thread: the ended ones' onEnd
    void endOnOwner(Transfer& transfer);
    void hold();
    void release();
    friend struct Impl;

    SessionSettings m_settings;
    std::function<bool()> m_cancelled;
    std::vector<Transfer*> m_running; // owner's thread: started, onEnd not run yet
    int m_holding = 0;       // Batch objects alive (owner's thread)
    bool m_wakeOwed = false; // a start was held back by them
    std::unique_ptr<Impl> d;
};

} // namespace sm::net::detail
