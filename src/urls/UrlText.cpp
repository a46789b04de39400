/*
 * Cuts a URL into the fields of a Uri, percent-encodes and decodes text, and splits a query into
 * fields. Encode and EncodeKeepingEscapes pass the URL through Parse, encode path, document and
 * params apart, and hand the fields to Rebuild, which throws when protocol or host is empty.
 * Rebuild writes no user name, password or fragment, so an encoded URL comes back without them.
 * Decoding has two routes: Decode gathers bytes and reads them as UTF-8, while FormDecode, which
 * serves SplitHttpFields, works in the ANSI code page.
 */
#include "urls/UrlText.h"

#include "runtime/AsciiText.h"
#include "runtime/CodePages.h"
#include "runtime/Error.h"

namespace sm::uri {

namespace {

bool IsSlash(QChar c)
{
    return c == u'/' || c == u'\\';
}

// Backslashes after the first ":" and before the first "?" or "#" become "/"; the two
// characters right after that ":" stay as they are when both are slashes or backslashes.
QString NormalizeSlashes(const QString& url)
{
    const qsizetype colon = url.indexOf(u':');
    if (colon < 0)
        return url;
    qsizetype stop = url.size();
    for (qsizetype i = 0; i < url.size(); ++i) {
        if (url.at(i) == u'?' || url.at(i) == u'#') {
            stop = i;
            break;
        }
    }
    qsizetype start = colon + 1;
    // A pair of backslashes here survives: "http:\\h\a" becomes "http:\\h/a", in which Parse finds
    // no "://" and therefore sets no host.
    if (start + 1 < url.size() && IsSlash(url.at(start)) && IsSlash(url.at(start + 1)))
        start += 2;
    QString result = url;
    // When the first ":" stands after the "?" or "#", start lies past stop and nothing is changed.
    for (qsizetype i = start; i < stop; ++i) {
        if (result.at(i) == u'\\')
            result[i] = u'/';
    }
    return result;
}

// The first byte carries the length mark and the top bits, each later byte six more bits: U+00E9
// gives C3 A9. The code point must not be a surrogate, which this function does not check; its
// callers put U+FFFD in place of one beforehand.
void AppendUtf8(QByteArray& bytes, char32_t codePoint)
{
    if (codePoint < 0x80) {
        bytes.append(char(codePoint));
    } else if (codePoint < 0x800) {
        bytes.append(char(0xC0 | (codePoint >> 6)));
        bytes.append(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        bytes.append(char(0xE0 | (codePoint >> 12)));
        bytes.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        bytes.append(char(0x80 | (codePoint & 0x3F)));
    } else {
        bytes.append(char(0xF0 | (codePoint >> 18)));
        bytes.append(char(0x80 | ((codePoint >> 12) & 0x3F)));
        bytes.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        bytes.append(char(0x80 | (codePoint & 0x3F)));
    }
}

// The code point at text[i] (a surrogate pair as one; a lone surrogate as U+FFFD); advances i.
char32_t NextCodePoint(const QString& text, qsizetype& i)
{
    const char16_t unit = text.at(i).unicode();
    ++i;
    if (QChar::isHighSurrogate(unit)) {
        // The next unit is consumed only when it completes the pair. After a lone high surrogate,
        // i stands on the following character, which is then read for itself.
        if (i < text.size() && text.at(i).isLowSurrogate()) {
            const char16_t low = text.at(i).unicode();
            ++i;
            return QChar::surrogateToUcs4(unit, low);
        }
        return 0xFFFD;
    }
    if (QChar::isLowSurrogate(unit))
        return 0xFFFD;
    return unit;
}

bool NeedsEncoding(char32_t c, bool plusToo)
{
    if (c <= 32 || c >= 128)
        return true;
    // "/", "&" and "=" are not in the set, so a whole path or query can be encoded in one go and
    // keep its structure.
    switch (c) {
    case U'*': case U'<': case U'>': case U'#': case U'%': case U'"': case U'{': case U'}':
    case U'|': case U'\\': case U'^': case U'[': case U']': case U'`':
        return true;
    case U'+':
        return plusToo;
    default:
        return false;
    }
}

// Whether text[i] is a "%" that two hexadecimal digits follow: an escape already.
bool IsEscapeAt(const QString& text, qsizetype i)
{
    // The length test comes before the digits are read, so a "%" or "%4" at the end of the text is
    // no escape and nothing past the end is touched.
    return text.at(i) == u'%' && i + 2 < text.size() && HexValue(text.at(i + 1)) >= 0
        && HexValue(text.at(i + 2)) >= 0;
}

enum class Escapes { Encoded, Kept };

QString PercentEncode(const QString& text, bool plusToo, Escapes escapes = Escapes::Encoded)
{
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype at = i;
        // Without this branch the "%" of "%20" would be encoded in its turn and give "%2520". In
        // "%%41" the first "%" becomes "%25" and "%41" is copied.
        if (escapes == Escapes::Kept && IsEscapeAt(text, at)) {
            result += text.mid(at, 3);
            i += 3;
            continue;
        }
        const char32_t c = NextCodePoint(text, i);
        if (!NeedsEncoding(c, plusToo)) {
            // NextCodePoint has already moved i on, so the slice from at to i is exactly the
            // character read.
            result += text.mid(at, i - at);
            continue;
        }
        // One character can give several escapes: U+3042 becomes the bytes E3 81 82 and so
        // "%E3%81%82".
        QByteArray bytes;
        AppendUtf8(bytes, c);
        AppendPercentEscaped(result, bytes);
    }
    return result;
}

// The number that 1 to maxDigits hexadecimal digits spell, or -1 when there are none or one is
// not a hexadecimal digit.
int HexNumber(const QString& digits)
{
    if (digits.isEmpty())
        return -1;
    // "1F" gives 1 * 16 + 15 = 31. The length is not checked here; the callers cut at most four
    // digits, so the value stays within 65535 and cannot overflow.
    int value = 0;
    for (const QChar c : digits) {
        const int digit = HexValue(c);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

QString Decode(const QString& text, bool keepRaw)
{
    // ASCII without escapes reads back as itself.
    if (!text.contains(u'%') && IsAscii(text))
        return text;
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c != u'%') {
            // Without keepRaw a raw U+3042 shrinks to its low byte 0x42 and reads back as "B";
            // with it the character goes in as its full UTF-8 form.
            if (keepRaw && c.unicode() > 0x7F) {
                AppendUtf8(bytes, NextCodePoint(text, i));
            } else {
                bytes.append(char(c.unicode() & 0xFF));
                ++i;
            }
            continue;
        }
        ++i; // the "%"
        if (i < n && (text.at(i) == u'u' || text.at(i) == u'U')) {
            // i stands on the "u", so the digits start one further on, and the step of 5 passes
            // the "u" and four digits even when they are bad. Near the end of the text mid()
            // returns fewer characters and i may pass n, which ends the loop.
            const int unit = HexNumber(text.mid(i + 1, 4));
            i += 5;
            if (unit >= 0) {
                // A lone surrogate has no UTF-8 form; it is written as U+FFFD.
                const char32_t cp = QChar::isSurrogate(char32_t(unit)) ? 0xFFFD : char32_t(unit);
                AppendUtf8(bytes, cp);
            }
        } else {
            // Both characters are consumed whether or not they are digits, so "%zz" vanishes. At
            // the end of the text a single digit is enough: "%4" adds the byte 4.
            const int value = HexNumber(text.mid(i, 2));
            i += 2;
            if (value >= 0)
                bytes.append(char(value));
        }
    }
    // Read as UTF-8, each broken sequence as one U+FFFD; a leading byte-order mark is a
    // character like any other here.
    QString decoded = codepage::Decode(bytes, 65001);
    if (codepage::FromByteOrderMark(bytes) == 65001)
        decoded.prepend(QChar(0xFEFF));
    return decoded;
}

const QString kDecodeErrorMessage = QStringLiteral("URL 表記用エンコード（%XX）文字列のエラー：位置 - %1");
const QString kDecodeErrorEnglish =
    QStringLiteral("a \"%\" without two hexadecimal digits after it (%XX), at position %1");

bool IsHexByte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An HTML form value: "+" is a space, "%%" a "%", "%XX" a byte; worked on the text in the ANSI
// code page, read back in it.
QString FormDecode(const QString& field)
{
    const int ansi = codepage::AnsiCodePage();
    // The escapes stand for bytes of the ANSI code page, so the raw characters are turned into the
    // same bytes first. All of them are read back together at the end, which lets a character
    // whose bytes are spread over two escapes come out whole.
    const QByteArray bytes = codepage::Encode(field, ansi, false, codepage::Unmappable::Substitute);
    QByteArray decoded;
    decoded.reserve(bytes.size());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes.at(i);
        if (c == '+') {
            decoded.append(' ');
        } else if (c == '%') {
            // The second "%" is consumed with the first and starts no escape of its own: "%%41"
            // gives "%41".
            if (i + 1 < n && bytes.at(i + 1) == '%') {
                decoded.append('%');
                i += 1;
            } else if (i + 2 < n && IsHexByte(bytes.at(i + 1)) && IsHexByte(bytes.at(i + 2))) {
                // IsHexByte has accepted both digits, so toInt cannot fail here and the value lies
                // in 0 to 255.
                decoded.append(char(QByteArray(bytes.constData() + i + 1, 2).toInt(nullptr, 16)));
                i += 2;
            } else {
                // The position counts from 1, and in bytes of the ANSI form, not in characters:
                // "ab%4" reports 3, but a two-byte character before the "%" moves it by two.
                throw Error(kDecodeErrorMessage.arg(i + 1), kDecodeErrorEnglish.arg(i + 1));
            }
        } else {
            decoded.append(c);
        }
    }
    return codepage::Decode(decoded, ansi);
}

} // namespace

Uri Parse(const QString& url)
{
    Uri uri;
    QString rest = NormalizeSlashes(url);

    // Query and fragment.
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        QString tail = rest.mid(question + 1);
        rest.truncate(question);
        const qsizetype hash = tail.indexOf(u'#');
        if (hash >= 0) {
            uri.bookmark = tail.mid(hash + 1);
            tail.truncate(hash);
        }
        uri.params = tail;
    } else {
        const qsizetype hash = rest.indexOf(u'#');
        if (hash >= 0) {
            uri.bookmark = rest.mid(hash + 1);
            rest.truncate(hash);
        }
    }

    const qsizetype scheme = rest.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
        uri.protocol = rest.left(scheme);
        rest.remove(0, scheme + 3);

        const qsizetype slash = rest.indexOf(u'/');
        QString authority = slash >= 0 ? rest.left(slash) : rest;
        rest = slash >= 0 ? rest.mid(slash + 1) : QString();

        // The last "@" ends the user information, so a password may hold one: "u:p@q@h" gives the
        // password "p@q" and the host "h".
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0) {
            const QString userInfo = authority.left(at);
            authority.remove(0, at + 1);
            const qsizetype colon = userInfo.indexOf(u':');
            uri.username = colon >= 0 ? userInfo.left(colon) : userInfo;
            // A password without a user name is dropped.
            uri.password = colon >= 0 && !uri.username.isEmpty() ? userInfo.mid(colon + 1) : QString();
        }

        const qsizetype close = authority.indexOf(u']');
        // This case must come before the plain one, which would cut at the first colon inside the
        // address. "[::1]:8080" gives the host "[::1]" and the port "8080".
        if (authority.startsWith(u'[') && close > 0) {
            // A bracketed IPv6 address keeps its brackets; the port follows "]:".
            uri.host = authority.left(close + 1);
            const QString after = authority.mid(close + 1);
            if (after.startsWith(u':'))
                uri.port = after.mid(1);
        } else {
            const qsizetype colon = authority.indexOf(u':');
            uri.host = colon >= 0 ? authority.left(colon) : authority;
            uri.port = colon >= 0 ? authority.mid(colon + 1) : QString();
        }

        const qsizetype last = rest.lastIndexOf(u'/');
        uri.path = u'/' + (last >= 0 ? rest.left(last + 1) : QString());
        uri.document = last >= 0 ? rest.mid(last + 1) : rest;
    } else {
        // Without a scheme no slash is added, so "a/b.html" gives "a/" and "b.html". Protocol and
        // host stay empty, and Rebuild refuses such a Uri.
        const qsizetype last = rest.lastIndexOf(u'/');
        uri.path = last >= 0 ? rest.left(last + 1) : QString();
        uri.document = last >= 0 ? rest.mid(last + 1) : rest;
    }
    return uri;
}

QString Rebuild(const Uri& uri)
{
    if (uri.protocol.isEmpty())
        throw Error(QStringLiteral("Protocol field is empty"));
    if (uri.host.isEmpty())
        throw Error(QStringLiteral("Host field is empty"));
    QString result = uri.protocol + QLatin1String("://") + uri.host;
    if (!uri.port.isEmpty()) {
        const QString scheme = uri.protocol.toUpper();
        const bool isDefault = (scheme == u"HTTP" && uri.port == u"80")
            || (scheme == u"HTTPS" && uri.port == u"443")
            || (scheme == u"FTP" && uri.port == u"21");
        if (!isDefault)
            result += u':' + uri.port;
    }
    // Nothing is put between the parts, so path must bring its own slashes at both ends, as Parse
    // leaves it for a URL with a scheme.
    result += uri.path + uri.document;
    if (!uri.params.isEmpty())
        result += u'?' + uri.params;
    return result;
}

void AppendPercentEscaped(QString& out, QByteArrayView bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char b : bytes) {
        // Where char is signed, a byte such as 0xE3 would be negative and index outside kHex. As
        // unsigned it gives 14 and 3, thus "E3".
        const auto u = static_cast<unsigned char>(b);
        out += u'%';
        out += QLatin1Char(kHex[u >> 4]);
        out += QLatin1Char(kHex[u & 0x0F]);
    }
}

QString PathEncode(const QString& text)
{
    return PercentEncode(text, true);
}

QString ParamsEncode(const QString& text)
{
    // "+" stays as it is because in a form query it stands for a space; encoded, it would turn
    // into a literal plus.
    return PercentEncode(text, false);
}

QString Encode(const QString& url)
{
    // The URL is cut before it is encoded, so each part gets its own set and the delimiters
    // between the parts stay plain. "%" is in both sets, so a second run encodes the escapes of
    // the first.
    Uri uri = Parse(url);
    uri.path = PathEncode(uri.path);
    uri.document = PathEncode(uri.document);
    uri.params = ParamsEncode(uri.params);
    return Rebuild(uri);
}

QString EncodeKeepingEscapes(const QString& url)
{
    Uri uri = Parse(url);
    uri.path = PercentEncode(uri.path, true, Escapes::Kept);
    uri.document = PercentEncode(uri.document, true, Escapes::Kept);
    uri.params = PercentEncode(uri.params, false, Escapes::Kept);
    return Rebuild(uri);
}

QString URLDecode(const QString& text)
{
    return Decode(text, false);
}

QString URLDecodeKeepingRaw(const QString& text)
{
    return Decode(text, true);
}

QString Params(const QString& url)
{
    const qsizetype question = url.indexOf(u'?');
    if (question < 0)
        return QString();
    // The search starts after the "?", so a "#" before it plays no part. For "a?x=1#t" the
    // positions are 1 and 5, and 5 - 1 - 1 = 3 characters are returned.
    const qsizetype hash = url.indexOf(u'#', question + 1);
    return hash < 0 ? url.mid(question + 1) : url.mid(question + 1, hash - question - 1);
}

QStringList SplitHttpFields(const QString& text, const FieldSplitOptions& options)
{
    const QString separators = options.separators + QLatin1String("\r\n");
    const QString blanks = options.leadingBlanks + QLatin1String("\r\n");
    QStringList fields;
    // The text ends at its end or at a NUL character.
    qsizetype n = text.indexOf(QChar(u'\0'));
    if (n < 0)
        n = text.size();
    qsizetype i = 0;
    while (true) {
        // Blanks are skipped before each field, so empty lines add none. Another separator in a
        // row does add an empty field unless it is also a leading blank: with "&" as the
        // separator, "a&&b" gives "a", "" and "b". Nothing follows a separator that ends the text.
        while (i < n && blanks.contains(text.at(i)))
            ++i;
        if (i >= n)
            break;
        const qsizetype head = i;
        bool inQuote = false;
        while (i < n) {
            const QChar c = text.at(i);
            // Separators inside quotes do not cut; a quote left open runs to the end of the text.
            if (c == u'"')
                inQuote = !inQuote;
            else if (!inQuote && separators.contains(c))
                break;
            ++i;
        }
        QString field = text.mid(head, i - head);
        if (options.stripQuotes)
            field.remove(u'"');
        // Decoding comes after the cut and after the quotes are removed, so an escaped separator
        // does not split a field and a quote written as "%22" survives.
        fields.append(options.decode ? FormDecode(field) : field);
        if (i >= n)
            break;
        ++i; // the separator
    }
    return fields;
}

} // namespace sm::uri
