// Decoding and encoding in every code page the program knows, on any bytes. Decoding never
// fails; the map from text to bytes is ordered and cuts the bytes where the text cuts; text
// that fits a code page comes back from it unchanged; text that does not fit comes back with
// character references for what the code page lacks.
//
// Input: the first byte picks the code page, the rest is bytes to decode and text (as UTF-8)
// to encode.
#include "FuzzCheck.h"

#include "runtime/CodePages.h"

#include <QRegularExpression>

#include <iterator>
#include <vector>

namespace {

namespace cp = sm::codepage;

constexpr int kCodePages[] = {
    932,   51932, 20932, 50220, 50221, 50222, 936,   20936, 51936, 54936, 52936, 949,
    51949, 50225, 950,   51950, 50227, 874,   1250,  1251,  1252,  1253,  1254,  1255,
    1256,  1257,  1258,  28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 38598,
    28599, 28600, 28601, 28603, 28604, 28605, 20866, 21866, 10000, 10007, 10029, 437,
    850,   852,   855,   866,   20127, 65001, 65000, 1200,  1201,  12000, 12001,
};

// The text with every "&#N;" read back as the character N.
QString ResolveCharRefs(const QString& text)
{
    static const QRegularExpression ref(QStringLiteral("&#([0-9]+);"));
    QString out;
    qsizetype at = 0;
    auto it = ref.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(at, m.capturedStart() - at);
        // By hand: QString::fromUcs4 would take a U+FEFF for a byte-order mark and drop it.
        const char32_t code = char32_t(m.captured(1).toUInt());
        if (QChar::requiresSurrogates(code)) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(char16_t(code));
        }
        at = m.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

// A cut of text at about fraction of it that does not split a surrogate pair.
qsizetype CutNear(const QString& text, qsizetype at)
{
    if (at > 0 && at < text.size() && text.at(at).isLowSurrogate())
        --at;
    return at;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int codePage = kCodePages[data[0] % std::size(kCodePages)];
    SM_FUZZ_CHECK(cp::IsSupported(codePage));
    const QByteArray bytes = smfuzz::Bytes(data + 1, size - 1);

    // Decoding, with and without the map back to the bytes.
    const QString text = cp::Decode(bytes, codePage);
    std::vector<qsizetype> byteAt;
    SM_FUZZ_CHECK_EQ(cp::DecodeMapped(bytes, codePage, byteAt), text);
    if (!byteAt.empty()) {
        SM_FUZZ_CHECK_EQ(byteAt.size(), size_t(text.size()) + 1);
        SM_FUZZ_CHECK_EQ(byteAt.back(), bytes.size());
        for (size_t i = 1; i < byteAt.size(); ++i)
            SM_FUZZ_CHECK(byteAt[i - 1] <= byteAt[i]);
        // The bytes before a cut decode to the text before it.
        const qsizetype cut = CutNear(text, text.size() / 2);
        if (!text.contains(QChar(0xFFFD)) && !text.startsWith(QChar(0xFEFF)))
            SM_FUZZ_CHECK_EQ(cp::Decode(bytes.left(byteAt[size_t(cut)]), codePage), text.left(cut));
    }

    // What a code page can hold comes back from it as it was.
    if (!text.startsWith(QChar(0xFEFF)) && cp::CanEncode(text, codePage)) {
        const QByteArray encoded = cp::Encode(text, codePage, false, cp::Unmappable::CharRef);
        SM_FUZZ_CHECK_EQ(cp::Decode(encoded, codePage), text);
    }
    const QByteArray withBom = cp::Encode(text, codePage, true, cp::Unmappable::Substitute);
    SM_FUZZ_CHECK(withBom.startsWith(cp::ByteOrderMark(codePage)));
    if (!cp::ByteOrderMark(codePage).isEmpty())
        SM_FUZZ_CHECK_EQ(cp::FromByteOrderMark(withBom), codePage);

    // Any text written for a page: what the code page lacks becomes a character reference.
    const QString page = QString::fromUtf8(bytes);
    if (!page.contains(QLatin1Char('&')) && !page.startsWith(QChar(0xFEFF))) {
        const QByteArray encoded = cp::Encode(page, codePage, false, cp::Unmappable::CharRef);
        SM_FUZZ_CHECK_EQ(ResolveCharRefs(cp::Decode(encoded, codePage)), page);
    }
    return 0;
}
