#pragma once
// Windows code page numbers on ICU converters.
#include <QByteArray>
#include <QString>

#include <vector>

namespace sm::codepage {

// The system's ANSI code page: from the locale's character set (UTF-8 gives 65001), or the
// override when one is set (0 clears it).
int AnsiCodePage();
void SetAnsiCodePageOverride(int codePage);

bool IsSupported(int codePage);
// Code page number for a charset name as <meta> and detectors spell it ("Shift_JIS", "EUC-JP",
// "ISO-2022-JP", "utf-8", "windows-1252", ...); 0 when unknown. Ignores case and blanks.
int FromCharsetName(const QString& name);

// True for the Unicode encodings (UTF-8, UTF-7, UTF-16, UTF-32, GB18030): each can hold every
// character.
bool IsUnicode(int codePage);

// The byte-order mark written before a saved page: EF BB BF for 65001, FF FE for 1200,
// FE FF for 1201, none for any other code page.
QByteArray ByteOrderMark(int codePage);
// The code page whose ByteOrderMark the bytes start with (65001, 1200 or 1201), or 0.
int FromByteOrderMark(const QByteArray& bytes);

// Decodes bytes in the code page; a byte-order mark of that encoding at the very start is
// skipped. Throws sm::Error for a code page without a converter.
QString Decode(const QByteArray& bytes, int codePage);

// Decodes bytes as Decode does, and gives where each UTF-16 unit of the text came from:
// byteAt[i] is the index in bytes at which the character of unit i begins, and
// byteAt[text.size()] is bytes.size(), so that the bytes of text[i, j) are those from byteAt[i]
// up to byteAt[j]. For a code page with shift states (ISO-2022, HZ, UTF-7), whose bytes cannot
// be cut and joined between any two characters, byteAt comes back empty.
QString DecodeMapped(const QByteArray& bytes, int codePage, std::vector<qsizetype>& byteAt);

enum class Unmappable {
    // "?" for each character that the code page cannot hold; a default-ignorable one (U+200B,
    // U+00AD, a variation selector, ...) is left out, as ICU does
    Substitute,
    // a numeric character reference "&#NNNN;" for each, default-ignorable ones included (HTML)
    CharRef,
};
// Encodes text in the code page, with ByteOrderMark(codePage) first when withBom is set.
// Throws sm::Error for a code page without a converter.
QByteArray Encode(const QString& text, int codePage, bool withBom, Unmappable mode);
// True when every character of text can be written in the code page.
bool CanEncode(const QString& text, int codePage);

} // namespace sm::codepage
