#include "net/BodyDecoder.h"

#include <QByteArray>
#include <QList>

#include <zlib.h>

#include <algorithm>

namespace sm::net::detail {

namespace {

// Decoded bytes handed on at a time.
constexpr size_t kOutChunk = 64 * 1024;

enum class Coding { Gzip, Deflate };

} // namespace

struct BodyDecoder::Stage {
    Coding coding;
    QString name;
    z_stream z{};
    bool started = false; // inflateInit2 done
    bool ended = false;   // the coded stream reached its end
    std::vector<char> out = std::vector<char>(kOutChunk);

    Stage(Coding c, QString n) : coding(c), name(std::move(n)) {}
    ~Stage()
    {
        if (started)
            inflateEnd(&z);
    }

    // gzip members as gzip writes them; deflate as the HTTP standard means it (a zlib stream),
    // or, as some servers send it, bare deflate data without the zlib wrapper.
    bool start(const unsigned char* first, size_t size)
    {
        int windowBits = 15 + 16;
        if (coding == Coding::Deflate) {
            const bool zlibHeader = size < 2
                || ((first[0] & 0x0f) == Z_DEFLATED && (first[0] * 256 + first[1]) % 31 == 0);
            windowBits = zlibHeader ? 15 : -15;
        }
        started = inflateInit2(&z, windowBits) == Z_OK;
        return started;
    }
};

BodyDecoder::BodyDecoder(QByteArrayView contentEncoding)
{
    // "gzip, deflate" was applied gzip first: undone from the last coding back.
    const QList<QByteArray> codings = contentEncoding.toByteArray().split(',');
    for (auto it = codings.crbegin(); it != codings.crend(); ++it) {
        const QByteArray name = it->trimmed().toLower();
        if (name.isEmpty() || name == "identity")
            continue;
        if (name == "gzip" || name == "x-gzip")
            m_stages.push_back(std::make_unique<Stage>(Coding::Gzip, QString::fromLatin1(name)));
        else if (name == "deflate")
            m_stages.push_back(std::make_unique<Stage>(Coding::Deflate, QString::fromLatin1(name)));
        else if (m_unsupported.isEmpty())
            m_unsupported = QString::fromLatin1(name.left(40));
    }
}

BodyDecoder::~BodyDecoder() = default;

BodyDecoder::Result BodyDecoder::write(const char* data, qint64 size, const Sink& sink)
{
    if (size <= 0)
        return Result::Ok;
    if (!m_unsupported.isEmpty()) {
        m_error = QStringLiteral("content coding %1 is not supported").arg(m_unsupported);
        return Result::Undecodable;
    }
    return feed(0, data, size, sink);
}

BodyDecoder::Result BodyDecoder::feed(size_t index, const char* data, qint64 size,
                                      const Sink& sink)
{
    if (index == m_stages.size())
        return sink(data, size) ? Result::Ok : Result::SinkStopped;
    Stage& s = *m_stages[index];
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    size_t left = size_t(size);
    while (left > 0) {
        if (s.ended) {
            // Another gzip member may follow the one that ended; anything else is not body.
            if (s.coding != Coding::Gzip || in[0] != 0x1f) {
                m_error = QStringLiteral("bytes after the end of the %1 data").arg(s.name);
                return Result::Undecodable;
            }
            inflateReset(&s.z);
            s.ended = false;
        }
        if (!s.started && !s.start(in, left)) {
            m_error = QStringLiteral("cannot start decoding %1").arg(s.name);
            return Result::Undecodable;
        }
        s.z.next_in = const_cast<Bytef*>(in);
        s.z.avail_in = uInt(std::min<size_t>(left, 1u << 30));
        const uInt taken = s.z.avail_in;
        int status = Z_OK;
        do {
            s.z.next_out = reinterpret_cast<Bytef*>(s.out.data());
            s.z.avail_out = uInt(s.out.size());
            status = inflate(&s.z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                m_error = QStringLiteral("not %1 data (%2)")
                              .arg(s.name, QString::fromLatin1(s.z.msg ? s.z.msg : "zlib error"));
                return Result::Undecodable;
            }
            const qint64 produced = qint64(s.out.size() - s.z.avail_out);
            if (produced > 0) {
                const Result next = feed(index + 1, s.out.data(), produced, sink);
                if (next != Result::Ok)
                    return next;
            }
        } while (status != Z_STREAM_END && s.z.avail_out == 0);
        const size_t used = taken - s.z.avail_in;
        in += used;
        left -= used;
        if (status == Z_STREAM_END)
            s.ended = true;
        else if (used == 0) {
            // Room to write and bytes to read, and still no step: zlib cannot go on.
            m_error = QStringLiteral("not %1 data").arg(s.name);
            return Result::Undecodable;
        }
    }
    return Result::Ok;
}

bool BodyDecoder::finish()
{
    for (const auto& stage : m_stages) {
        if (stage->started && !stage->ended) {
            m_error = QStringLiteral("the %1 data is cut short").arg(stage->name);
            return false;
        }
    }
    return true;
}

} // namespace sm::net::detail
