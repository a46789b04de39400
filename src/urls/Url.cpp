#include "urls/Url.h"

#include "runtime/AsciiText.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdint>

namespace sm {

namespace {

bool IsSeparator(QChar c)
{
    return c == u'/' || c == u'\\';
}

bool IsAsciiAlpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}


// Blanks and C0 controls at either end dropped, tabs and line breaks anywhere dropped.
QString Stripped(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    if (begin == 0 && end == text.size()
        && std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r'; }))
        return text; // most URLs: shared, not copied
    QString out;
    out.reserve(end - begin);
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text.at(i);
        if (c != u'\t' && c != u'\n' && c != u'\r')
            out += c;
    }
    return out;
}

// The scheme that text begins with (lower case) and the text after its ":", or none.
std::optional<QString> ReadScheme(const QString& text, QString& rest)
{
    if (text.isEmpty() || !IsAsciiAlpha(text.at(0).unicode()))
        return std::nullopt;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u':') {
            rest = text.mid(i + 1);
            return text.left(i).toLower();
        }
        if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return std::nullopt;
    }
    return std::nullopt;
}

bool IsHttpScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The percent-encode sets of the HTML standard's URL rules. Every byte of 0x7F and above is in
// each of them; "%" is in none, so an escape that stands in the text is kept as it is.
enum class EncodeSet { C0Control, Fragment, Query, Path, UserInfo };

bool InSet(unsigned char b, EncodeSet set)
{
    if (b < 0x20 || b >= 0x7F)
        return true;
    auto any = [b](const char* chars) {
        for (; *chars; ++chars)
            if (static_cast<unsigned char>(*chars) == b)
                return true;
        return false;
    };
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return any(" \"<>`");
    case EncodeSet::Query:
        return any(" \"#<>'");
    case EncodeSet::Path:
        return any(" \"#<>?^`{}");
    case EncodeSet::UserInfo:
        return any(" \"#<>?^`{}/:;=@[\\]|");
    }
    return false;
}

void AppendEncoded(QString& out, const QString& text, EncodeSet set)
{
    static const char kHex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (InSet(b, set)) {
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[b >> 4]);
            out += QLatin1Char(kHex[b & 0xF]);
        } else {
            out += QLatin1Char(static_cast<char>(b));
        }
    }
}

QString Encoded(const QString& text, EncodeSet set)
{
    const bool asWritten = std::none_of(text.begin(), text.end(), [set](QChar c) {
        return c.unicode() >= 0x80 || InSet(static_cast<unsigned char>(c.unicode()), set);
    });
    if (asWritten)
        return text; // nothing to escape: shared, not copied
    QString out;
    AppendEncoded(out, text, set);
    return out;
}

QByteArray PercentDecoded(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '%') {
            const int hi = i + 1 < bytes.size() ? HexValue(bytes.at(i + 1)) : -1;
            const int lo = i + 2 < bytes.size() ? HexValue(bytes.at(i + 2)) : -1;
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += bytes.at(i);
    }
    return out;
}

// One IPv4 number: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ParseIpv4Number(QString part)
{
    if (part.isEmpty())
        return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && (part.startsWith(QLatin1String("0x")) || part.startsWith(QLatin1String("0X")))) {
        radix = 16;
        part = part.mid(2);
    } else if (part.size() >= 2 && part.startsWith(u'0')) {
        radix = 8;
        part = part.mid(1);
    }
    if (part.isEmpty())
        return 0;
    std::uint64_t value = 0;
    for (const QChar c : part) {
        const int digit = HexValue(c);
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        value = value * radix + digit;
        if (value > 0xFFFFFFFFull)
            return std::uint64_t{0x100000000ull}; // too large either way; keeps the sum bounded
    }
    return value;
}

// Whether the host's last label is a number, which makes the whole host an IPv4 address.
bool EndsInNumber(const QString& host)
{
    // The last label, one final "." ignored; read in place, as most hosts are names.
    QStringView rest(host);
    if (rest.endsWith(u'.'))
        rest.chop(1);
    const QStringView last = rest.mid(rest.lastIndexOf(u'.') + 1);
    if (!last.isEmpty()
        && std::all_of(last.begin(), last.end(), [](QChar c) { return IsAsciiDigit(c.unicode()); }))
        return true;
    return last.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        && ParseIpv4Number(last.toString()).has_value();
}

// Whether host is an IPv4 address written as it is serialised: four decimal numbers up to 255,
// none with a leading zero.
bool IsDottedQuad(const QString& host)
{
    int parts = 0;
    int digits = 0;
    int value = 0;
    for (qsizetype i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host.at(i) == u'.') {
            if (digits == 0 || value > 255)
                return false;
            ++parts;
            digits = 0;
            value = 0;
            continue;
        }
        const char16_t c = host.at(i).unicode();
        // A fourth digit makes no number up to 255 (and a long run would overflow value).
        if (!IsAsciiDigit(c) || (digits == 1 && value == 0) || digits == 3)
            return false;
        value = value * 10 + (c - u'0');
        ++digits;
    }
    return parts == 4;
}

std::optional<QString> ParseIpv4(const QString& host)
{
    if (IsDottedQuad(host))
        return host;
    QStringList parts = host.split(u'.');
    if (parts.last().isEmpty() && parts.size() > 1)
        parts.removeLast();
    if (parts.size() > 4)
        return std::nullopt;
    std::array<std::uint64_t, 4> numbers{};
    for (int i = 0; i < parts.size(); ++i) {
        const auto n = ParseIpv4Number(parts.at(i));
        if (!n)
            return std::nullopt;
        numbers[i] = *n;
    }
    const int count = int(parts.size());
    for (int i = 0; i < count - 1; ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count))))
        return std::nullopt;
    std::uint64_t address = numbers[count - 1];
    for (int i = 0; i < count - 1; ++i)
        address += numbers[i] << (8 * (3 - i));
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

// The text between "[" and "]" as an IPv6 address in its shortest form, brackets included.
std::optional<QString> ParseIpv6(const QString& input)
{
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    qsizetype p = 0;
    const qsizetype n = input.size();
    auto at = [&](qsizetype i) -> char16_t { return i < n ? input.at(i).unicode() : u'\0'; };
    if (at(p) == u':') {
        if (at(p + 1) != u':')
            return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (p < n) {
        if (piece == 8)
            return std::nullopt;
        if (at(p) == u':') {
            if (compress != -1)
                return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        int value = 0;
        int length = 0;
        while (length < 4 && p < n && HexValue(at(p)) >= 0) {
            value = value * 16 + HexValue(at(p));
            ++p;
            ++length;
        }
        if (at(p) == u'.') {
            if (length == 0)
                return std::nullopt;
            p -= length;
            if (piece > 6)
                return std::nullopt;
            int numbersSeen = 0;
            while (p < n) {
                int ipv4Piece = -1;
                if (numbersSeen > 0) {
                    if (at(p) == u'.' && numbersSeen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!IsAsciiDigit(at(p)))
                    return std::nullopt;
                while (IsAsciiDigit(at(p))) {
                    const int digit = at(p) - u'0';
                    if (ipv4Piece == -1)
                        ipv4Piece = digit;
                    else if (ipv4Piece == 0)
                        return std::nullopt;
                    else
                        ipv4Piece = ipv4Piece * 10 + digit;
                    if (ipv4Piece > 255)
                        return std::nullopt;
                    ++p;
                }
                address[piece] = std::uint16_t(address[piece] * 0x100 + ipv4Piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4)
                    ++piece;
            }
            if (numbersSeen != 4)
                return std::nullopt;
            break;
        }
        if (at(p) == u':') {
            ++p;
            if (p >= n)
                return std::nullopt;
        } else if (p < n) {
            return std::nullopt;
        }
        address[piece] = std::uint16_t(value);
        ++piece;
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // The longest run of two or more zero pieces (the first of equal ones) is written "::".
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    QString out = QStringLiteral("[");
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (i == bestStart) {
            out += i == 0 ? QStringLiteral("::") : QStringLiteral(":");
            ignore0 = true;
            continue;
        }
        out += QString::number(address[i], 16);
        if (i != 7)
            out += QLatin1Char(':');
    }
    out += QLatin1Char(']');
    return out;
}

bool IsForbiddenDomainChar(char16_t c)
{
    if (c <= 0x20 || c == 0x7F)
        return true;
    switch (c) {
    case u'#': case u'/': case u':': case u'<': case u'>': case u'?': case u'@': case u'[':
    case u'\\': case u']': case u'^': case u'|': case u'%':
        return true;
    default:
        return false;
    }
}

std::optional<QString> ParseHost(const QString& input)
{
    if (input.isEmpty())
        return std::nullopt;
    if (input.startsWith(u'[')) {
        if (!input.endsWith(u']') || input.size() < 3)
            return std::nullopt;
        return ParseIpv6(input.mid(1, input.size() - 2));
    }
    const bool plain = std::none_of(input.begin(), input.end(),
                                    [](QChar c) { return c == u'%' || c.unicode() >= 0x80; });
    QString domain = plain ? input : QString::fromUtf8(PercentDecoded(input));
    bool ascii = true;
    for (const QChar c : domain)
        ascii = ascii && c.unicode() < 0x80;
    if (!ascii) {
        const QByteArray ace = QUrl::toAce(domain, QUrl::AceTransitionalProcessing);
        if (ace.isEmpty())
            return std::nullopt;
        domain = QString::fromLatin1(ace);
    }
    domain = domain.toLower();
    if (domain.isEmpty())
        return std::nullopt;
    for (const QChar c : domain)
        if (IsForbiddenDomainChar(c.unicode()))
            return std::nullopt;
    if (EndsInNumber(domain))
        return ParseIpv4(domain);
    return domain;
}

bool IsSingleDot(const QString& segment)
{
    return segment == QLatin1String(".") || segment.compare(QLatin1String("%2e"), Qt::CaseInsensitive) == 0;
}

bool IsDoubleDot(const QString& segment)
{
    static const char* const kForms[] = {"..", ".%2e", "%2e.", "%2e%2e"};
    for (const char* form : kForms)
        if (segment.compare(QLatin1String(form), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Reads the segments of text (a path without its leading separator, up to its query) onto
// segments, "." and ".." resolved and never above the root.
void ParsePathSegments(const QString& text, QStringList& segments)
{
    qsizetype start = 0;
    for (qsizetype i = 0;; ++i) {
        const bool end = i == text.size();
        if (end || IsSeparator(text.at(i))) {
            const QString buffer = text.mid(start, i - start);
            start = i + 1;
            if (IsDoubleDot(buffer)) {
                if (!segments.isEmpty())
                    segments.removeLast();
                if (end)
                    segments.append(QString());
            } else if (IsSingleDot(buffer)) {
                if (end)
                    segments.append(QString());
            } else {
                segments.append(Encoded(buffer, EncodeSet::Path));
            }
            if (end)
                break;
        }
    }
}

QString JoinedPath(const QStringList& segments)
{
    return QLatin1Char('/') + segments.join(u'/');
}

} // namespace

// Builds a Url from its parts; the reading of each part is here, the value type holds results.
class UrlParser {
public:
    // The rest of an http(s) URL after "scheme:" (slashes before the authority skipped).
    static std::optional<Url> http(const QString& scheme, const QString& rest)
    {
        qsizetype p = 0;
        while (p < rest.size() && IsSeparator(rest.at(p)))
            ++p;
        qsizetype end = p;
        while (end < rest.size() && !IsSeparator(rest.at(end)) && rest.at(end) != u'?'
               && rest.at(end) != u'#')
            ++end;
        Url url;
        url.d->scheme = scheme;
        url.d->http = true;
        if (!url.readAuthority(rest.mid(p, end - p)))
            return std::nullopt;
        QStringList segments;
        url.readPathQueryFragment(rest.mid(end), segments);
        return url.settled();
    }

    static Url opaque(const QString& scheme, const QString& rest)
    {
        Url url;
        url.d->scheme = scheme;
        QString text = rest;
        const qsizetype hash = text.indexOf(u'#');
        if (hash >= 0) {
            url.d->fragment = Encoded(text.mid(hash + 1), EncodeSet::Fragment);
            text.truncate(hash);
        }
        const qsizetype question = text.indexOf(u'?');
        if (question >= 0) {
            url.d->query = Encoded(text.mid(question + 1), EncodeSet::C0Control);
            text.truncate(question);
        }
        url.d->path = Encoded(text, EncodeSet::C0Control);
        return url.settled();
    }
};

bool Url::readAuthority(const QString& authority)
{
    QString hostPort = authority;
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QString info = authority.left(at);
        const qsizetype colon = info.indexOf(u':');
        d->userInfo = Encoded(colon >= 0 ? info.left(colon) : info, EncodeSet::UserInfo);
        if (colon >= 0) {
            const QString password = Encoded(info.mid(colon + 1), EncodeSet::UserInfo);
            if (!password.isEmpty())
                d->userInfo += QLatin1Char(':') + password;
        }
        hostPort = authority.mid(at + 1);
    }
    qsizetype colon = -1;
    bool inBrackets = false;
    for (qsizetype i = 0; i < hostPort.size(); ++i) {
        const QChar c = hostPort.at(i);
        if (c == u'[')
            inBrackets = true;
        else if (c == u']')
            inBrackets = false;
        else if (c == u':' && !inBrackets) {
            colon = i;
            break;
        }
    }
    const auto host = ParseHost(colon >= 0 ? hostPort.left(colon) : hostPort);
    if (!host)
        return false;
    d->host = *host;
    d->port.reset();
    if (colon >= 0) {
        const QString digits = hostPort.mid(colon + 1);
        if (!digits.isEmpty()) {
            int port = 0;
            for (const QChar c : digits) {
                if (!IsAsciiDigit(c.unicode()))
                    return false;
                port = port * 10 + (c.unicode() - u'0');
                if (port > 65535)
                    return false;
            }
            if (port != DefaultPort(d->scheme))
                d->port = port;
        }
    }
    return true;
}

void Url::readPathQueryFragment(const QString& rest, QStringList& segments)
{
    // Read by position: the path is copied out once.
    d->query.reset();
    d->fragment.reset();
    qsizetype end = rest.size();
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        d->fragment = Encoded(rest.mid(hash + 1), EncodeSet::Fragment);
        end = hash;
    }
    const qsizetype question = QStringView(rest).left(end).indexOf(u'?');
    if (question >= 0) {
        d->query = Encoded(rest.mid(question + 1, end - question - 1), EncodeSet::Query);
        end = question;
    }
    const qsizetype begin = end > 0 && IsSeparator(rest.at(0)) ? 1 : 0;
    ParsePathSegments(rest.mid(begin, end - begin), segments);
    d->path = JoinedPath(segments);
}

std::optional<int> DefaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("http"))
        return 80;
    if (scheme == QLatin1String("https"))
        return 443;
    return std::nullopt;
}

std::optional<Url> Url::parse(const QString& text)
{
    const QString input = Stripped(text);
    QString rest;
    const auto scheme = ReadScheme(input, rest);
    if (!scheme)
        return std::nullopt;
    if (IsHttpScheme(*scheme))
        return UrlParser::http(*scheme, rest);
    return UrlParser::opaque(*scheme, rest);
}

std::optional<Url> Url::resolve(const QString& reference) const
{
    QString rest = Stripped(reference);
    QString afterScheme;
    if (const auto scheme = ReadScheme(rest, afterScheme)) {
        // "http:g" against an http page is relative to it; any other scheme stands alone.
        if (!(d->http && *scheme == d->scheme))
            return parse(rest);
        rest = afterScheme;
    }
    if (!d->http) {
        if (!rest.startsWith(u'#'))
            return std::nullopt;
        Url url = *this;
        url.d->fragment = Encoded(rest.mid(1), EncodeSet::Fragment);
        return url.settled();
    }
    if (rest.size() >= 2 && IsSeparator(rest.at(0)) && IsSeparator(rest.at(1)))
        return UrlParser::http(d->scheme, rest);

    Url url = *this;
    url.d->fragment.reset();
    if (rest.isEmpty())
        return url.settled();
    if (rest.startsWith(u'#')) {
        url.d->fragment = Encoded(rest.mid(1), EncodeSet::Fragment);
        return url.settled();
    }
    if (rest.startsWith(u'?')) {
        QStringList unused;
        const QString path = url.d->path;
        url.readPathQueryFragment(rest, unused);
        url.d->path = path;
        return url.settled();
    }
    QStringList segments;
    if (!IsSeparator(rest.at(0))) {
        // A path-relative reference replaces the last segment of this URL's path.
        segments = d->path.mid(1).split(u'/');
        segments.removeLast();
        rest.prepend(u'/');
    }
    url.readPathQueryFragment(rest, segments);
    return url.settled();
}

int Url::port() const
{
    if (d->port)
        return *d->port;
    return DefaultPort(d->scheme).value_or(0);
}

Url Url::withoutFragment() const
{
    if (!d->fragment)
        return *this;
    Url url = *this;
    url.d->fragment.reset();
    return url.settled();
}

Url Url::withoutQuery() const
{
    if (!d->query && !d->fragment)
        return *this;
    Url url = *this;
    url.d->query.reset();
    url.d->fragment.reset();
    return url.settled();
}

Url Url::withoutUserInfo() const
{
    if (d->userInfo.isEmpty())
        return *this;
    Url url = *this;
    url.d->userInfo.clear();
    return url.settled();
}

Url& Url::settled()
{
    d->text = composed();
    return *this;
}

QString Url::composed() const
{
    // Made in one piece: the longest a port can add is ":65535".
    QString out;
    out.reserve(d->scheme.size() + 3 + d->userInfo.size() + 1 + d->host.size() + 6
                + d->path.size() + (d->query ? d->query->size() + 1 : 0)
                + (d->fragment ? d->fragment->size() + 1 : 0));
    out += d->scheme;
    out += QLatin1Char(':');
    if (d->http) {
        out += QLatin1String("//");
        if (!d->userInfo.isEmpty()) {
            out += d->userInfo;
            out += QLatin1Char('@');
        }
        out += d->host;
        if (d->port) {
            out += QLatin1Char(':');
            out += QString::number(*d->port);
        }
    }
    out += d->path;
    if (d->query) {
        out += QLatin1Char('?');
        out += *d->query;
    }
    if (d->fragment) {
        out += QLatin1Char('#');
        out += *d->fragment;
    }
    return out;
}

} // namespace sm
