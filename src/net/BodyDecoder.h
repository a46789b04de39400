#pragma once
// Undoes the content codings of a response body (Content-Encoding gzip, x-gzip, deflate, br and
// identity, one or several) as its bytes arrive, and tells a compressed body that ended from one
// that was cut short: the coded stream itself says where it ends, while a body that runs to the
// end of its connection, or in whole chunks, may stop anywhere. zlib and the brotli decoder stay
// in BodyDecoder.cpp. Internal to src/net.
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace sm::net::detail {

class BodyDecoder {
public:
    // For the value of a response's Content-Encoding header (empty: none). A coding it does not
    // know fails the body's first byte: an empty body (a redirect's, say) still passes.
    explicit BodyDecoder(QByteArrayView contentEncoding);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Whether the body comes as it is, with nothing to undo.
    bool identity() const { return m_stages.empty() && m_unsupported.isEmpty(); }

    // Where decoded bytes go; false stops the body (the receiver says why itself).
    using Sink = std::function<bool(const char* data, qint64 size)>;
    enum class Result { Ok, SinkStopped, Undecodable };
    // Decodes the next bytes of the body into sink. Undecodable: error() says why.
    Result write(const char* data, qint64 size, const Sink& sink);
    // The body has ended: false (error() says why) when a coded stream did not reach its end.
    bool finish();
    const QString& error() const { return m_error; }

    struct Stage; // one coding being undone

private:
    Result feed(size_t stage, const char* data, qint64 size, const Sink& sink);

    std::vector<std::unique_ptr<Stage>> m_stages; // in the order they are undone
    QString m_unsupported; // the first coding this decoder lacks
    QString m_error;
};

} // namespace sm::net::detail
