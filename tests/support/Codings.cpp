/*
 * Compresses a whole body in one call, with brotli's one-shot encoder or a single zlib stream. The
 * output string starts at the worst-case size, is filled in place and is then cut to the length
 * written.
 */
#include "support/Codings.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <stdexcept>

namespace sm::test {

std::string Encoded(const std::string& bytes, Coding coding)
{
    if (coding == Coding::Brotli) {
        std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
        size_t size = out.size();
        if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                   BROTLI_MODE_GENERIC, bytes.size(),
                                   reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                   reinterpret_cast<uint8_t*>(&out[0])))
            throw std::runtime_error("Encoded: brotli could not compress a body");
        out.resize(size);
        return out;
    }
    // zlib takes the wrapper from this number: 15 is a 32 KiB window in a zlib stream, 15 + 16 the
    // same window in a gzip one, and -15 writes no header or checksum.
    const int windowBits = coding == Coding::Gzip ? 15 + 16 : coding == Coding::Zlib ? 15 : -15;
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY)
        != Z_OK)
        throw std::runtime_error("Encoded: zlib cannot start a stream");
    std::string out(deflateBound(&z, uLong(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Ends the stream before the status is checked, so that the throw below does not leak it.
    deflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error("Encoded: zlib could not compress a body");
    return out;
}

} // namespace sm::test
