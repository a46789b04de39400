#pragma once
// ASCII-only character helpers for markup, CSS and URLs: letters A..Z and a..z and the digits
// are the only ones they know, whatever the locale (the <cctype> functions follow the locale and
// take no negative char). Every other byte or character is left as it is.
#include <QChar>
#include <QString>
#include <QStringView>

namespace sm {

inline bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsAsciiAlpha(char c) { return IsAsciiUpper(c) || (c >= 'a' && c <= 'z'); }
inline bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9'); }
inline char AsciiLower(char c) { return IsAsciiUpper(c) ? char(c + ('a' - 'A')) : c; }
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; }
// The blanks of HTML and CSS: space, tab, line feed, form feed and carriage return.
inline bool IsAsciiBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}
inline bool IsAsciiBlank(QChar c) { return IsAsciiBlank(c.unicode()); }
inline bool IsAsciiBlank(char c) { return IsAsciiBlank(char16_t(static_cast<unsigned char>(c))); }

// text with A..Z lower-cased.
inline QString AsciiLower(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return out;
}

// Whether every character of text is ASCII.
inline bool IsAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Whether a and b are the same text once A..Z are lower-cased in both.
inline bool EqualsIgnoringAsciiCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y) {
            const char16_t lower = x | 0x20;
            if (lower != (y | 0x20) || lower < u'a' || lower > u'z')
                return false;
        }
    }
    return true;
}

// The value of a hexadecimal digit (either letter case), or -1 for any other character.
inline int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace sm
