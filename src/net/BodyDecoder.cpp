#include "net/BodyDecoder.h"

#include <QByteArray>
#include <QList>

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>

namespace sm::net::detail {

namespace {

// Decoded bytes handed on at a time.
constexpr size_t kOutChunk = 64 * 1024;

enum class Coding { Gzip, Deflate, Brotli };

} // namespace

// One coding being undone: zlib for gzip and deflate, the brotli decoder for br.
struct BodyDecoder::Stage {
    Coding coding;
    QString name;
    z_stream z{};
    BrotliDecoderState* brotli = nullptr;
    bool started = false; // the decoder is made
    bool ended = false;   // the coded stream reached its end
    std::vector<char> out = std::vector<char>(kOutChunk);

    Stage(Coding c, QString n) : coding(c), name(std::move(n)) {}
    ~Stage()
    {
        if (started && coding != Coding::Brotli)
            inflateEnd(&z);
        if (brotli)
            BrotliDecoderDestroyInstance(brotli);
    }

    // gzip members as gzip writes them; deflate as the HTTP standard means it (a zlib stream),
    // or, as some servers send it, bare deflate data without the zlib wrapper.
    bool start(const unsigned char* first, size_t size)
    {
        if (coding == Coding::Brotli) {
            brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
            started = brotli != nullptr;
            return started;
        }
        int windowBits = 15 + 16;
        if (coding == Coding::Deflate) {
            const bool zlibHeader = size < 2
                || ((first[0] & 0x0f) == Z_DEFLATED && (first[0] * 256 + first[1]) % 31 == 0);
            windowBits = zlibHeader ? 15 : -15;
        }
        started = inflateInit2(&z, windowBits) == Z_OK;
        return started;
    }

    enum class Step { More, End, Error };
    // Decodes what it can of in[0, size) into out: how many bytes it took and gave.
    Step step(const unsigned char* in, size_t size, size_t& used, size_t& produced)
    {
        if (coding == Coding::Brotli) {
            size_t availIn = size;
            const uint8_t* nextIn = in;
            size_t availOut = out.size();
            auto* nextOut = reinterpret_cast<uint8_t*>(out.data());
            const BrotliDecoderResult result =
                BrotliDecoderDecompressStream(brotli, &availIn, &nextIn, &availOut, &nextOut, nullptr);
            used = size - availIn;
            produced = out.size() - availOut;
            if (result == BROTLI_DECODER_RESULT_ERROR)
                return Step::Error;
            return result == BROTLI_DECODER_RESULT_SUCCESS ? Step::End : Step::More;
        }
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = uInt(std::min<size_t>(size, 1u << 30));
        const uInt taken = z.avail_in;
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        used = taken - z.avail_in;
        produced = out.size() - z.avail_out;
        if (status == Z_STREAM_END)
            return Step::End;
        return status == Z_OK || status == Z_BUF_ERROR ? Step::More : Step::Error;
    }

    QString why() const
    {
        if (coding == Coding::Brotli)
            return QString::fromLatin1(
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(brotli)));
        return QString::fromLatin1(z.msg ? z.msg : "zlib error");
    }
};

BodyDecoder::BodyDecoder(QByteArrayView contentEncoding)
{
    // "gzip, br" was applied gzip first: undone from the last coding back.
    const QList<QByteArray> codings = contentEncoding.toByteArray().split(',');
    for (auto it = codings.crbegin(); it != codings.crend(); ++it) {
        const QByteArray name = it->trimmed().toLower();
        const QString text = QString::fromLatin1(name.left(40));
        if (name.isEmpty() || name == "identity")
            continue;
        if (name == "gzip" || name == "x-gzip")
            m_stages.push_back(std::make_unique<Stage>(Coding::Gzip, text));
        else if (name == "deflate")
            m_stages.push_back(std::make_unique<Stage>(Coding::Deflate, text));
        else if (name == "br")
            m_stages.push_back(std::make_unique<Stage>(Coding::Brotli, text));
        else if (m_unsupported.isEmpty())
            m_unsupported = text;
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
    // The input first; once it is all taken, what the decoder still holds for want of room
    // comes out, until the coded stream ends or the decoder asks for more input.
    for (;;) {
        const bool input = left > 0;
        if (s.ended) {
            if (!input)
                break;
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
        size_t used = 0;
        size_t produced = 0;
        const Stage::Step step = s.step(in, left, used, produced);
        if (step == Stage::Step::Error) {
            m_error = QStringLiteral("not %1 data (%2)").arg(s.name, s.why());
            return Result::Undecodable;
        }
        if (produced > 0) {
            const Result next = feed(index + 1, s.out.data(), qint64(produced), sink);
            if (next != Result::Ok)
                return next;
        }
        in += used;
        left -= used;
        if (step == Stage::Step::End) {
            s.ended = true;
        } else if (used == 0 && produced == 0) {
            if (!input)
                break; // all is out: the decoder waits for the next bytes
            // Bytes to read, room to write, and still no step: the decoder cannot go on.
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
