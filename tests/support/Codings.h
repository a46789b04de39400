#pragma once
// Bodies in the content codings a server may send: gzip, deflate (as a zlib stream or as bare
// deflate data) and brotli, made with the libraries' default settings.
#include <string>

namespace sm::test {

enum class Coding { Gzip, Zlib, BareDeflate, Brotli };

// bytes in the coding given; throws when the library refuses.
std::string Encoded(const std::string& bytes, Coding coding);

} // namespace sm::test
