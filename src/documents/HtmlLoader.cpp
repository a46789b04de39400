#include "documents/HtmlLoader.h"

#include "documents/HtmlDocument.h"
#include "runtime/AsciiText.h"
#include "runtime/CodePages.h"
#include "runtime/Error.h"
#include "runtime/Regex.h"
#include "runtime/TextLines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>

#include <uchardet/uchardet.h>

#include <optional>

namespace sm {

namespace {

// ---------------------------------------------------------------------------------------------
// Charset names to code page numbers

// Japanese code pages are reported the way the system's own detector reported them: EUC-JP as
// 51932 (the loader turns it into 20932), ISO-2022-JP as 50220, Shift_JIS as 932.
int CodePageForCharset(const QString& name)
{
    const QString key = name.trimmed().toLower();
    if (key.isEmpty())
        return 0;
    if (key == QLatin1String("iso-2022-jp") || key == QLatin1String("csiso2022jp"))
        return 50220;
    const int cp = codepage::FromCharsetName(key);
    if (cp == 20932)
        return 51932;
    return cp;
}

// The labels of UTF-16LE and UTF-16BE in the Encoding standard.
bool IsUtf16Label(const QString& key)
{
    static const QSet<QString> labels = {
        "csunicode", "iso-10646-ucs-2", "ucs-2",       "unicode",  "unicodefeff",
        "utf-16",    "utf-16le",        "unicodefffe", "utf-16be",
    };
    return labels.contains(key);
}

// "Get an encoding" for a label found by the prescan, with the prescan's own two rules: a UTF-16
// label means UTF-8 (the bytes being ASCII-compatible is what let the prescan read the label),
// and x-user-defined means windows-1252. 0 when the label names no known encoding.
int CodePageForMetaLabel(const QByteArray& label)
{
    const QString key = QString::fromLatin1(label).trimmed().toLower();
    if (key.isEmpty())
        return 0;
    if (IsUtf16Label(key))
        return 65001;
    if (key == QLatin1String("x-user-defined"))
        return 1252;
    int cp = CodePageForCharset(key);
    if (cp == 1200 || cp == 1201)
        cp = 65001;
    return cp;
}

// ---------------------------------------------------------------------------------------------
// The HTML standard's prescan of a byte stream for its encoding

bool IsSpaceByte(char c)
{
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}


bool StartsWithNoCase(const QByteArray& data, int pos, const char* word)
{
    for (int i = 0; word[i]; ++i) {
        if (pos + i >= data.size() || AsciiLower(data[pos + i]) != word[i])
            return false;
    }
    return true;
}

class Prescanner {
public:
    explicit Prescanner(const QByteArray& data) : m_data(data) {}

    // The code page named by the first usable <meta>, or 0.
    int run()
    {
        while (m_pos < m_data.size()) {
            if (startsWith("<!--")) {
                // Skip to the end of the first "-->" whose ">" comes after the "<".
                const int close = m_data.indexOf("-->", m_pos + 2);
                if (close < 0)
                    return 0;
                m_pos = close + 3;
                continue;
            }
            if (StartsWithNoCase(m_data, m_pos, "<meta") && m_pos + 5 < m_data.size()
                && (IsSpaceByte(m_data[m_pos + 5]) || m_data[m_pos + 5] == '/')) {
                m_pos += 6;
                const int cp = readMeta();
                if (cp > 0)
                    return cp;
                continue;
            }
            if (at(0) == '<'
                && (IsAsciiAlpha(at(1)) || (at(1) == '/' && IsAsciiAlpha(at(2))))) {
                // A start or end tag: skip its name, then its attributes.
                while (m_pos < m_data.size() && !IsSpaceByte(m_data[m_pos]) && m_data[m_pos] != '>')
                    ++m_pos;
                while (readAttribute()) {
                }
                continue;
            }
            if (startsWith("<!") || startsWith("</") || startsWith("<?")) {
                const int close = m_data.indexOf('>', m_pos + 2);
                if (close < 0)
                    return 0;
                m_pos = close + 1;
                continue;
            }
            ++m_pos;
        }
        return 0;
    }

private:
    struct Attribute {
        QByteArray name;
        QByteArray value;
    };

    char at(int offset) const
    {
        const int p = m_pos + offset;
        return p < m_data.size() ? m_data[p] : '\0';
    }
    bool startsWith(const char* s) const
    {
        return QByteArrayView(m_data).sliced(m_pos).startsWith(QByteArrayView(s));
    }
    bool atEnd() const { return m_pos >= m_data.size(); }

    // The attributes of one <meta>; the code page when it declares a usable one, else 0.
    // m_pos is left after the attributes read.
    int readMeta()
    {
        QSet<QByteArray> seen;
        bool gotPragma = false;
        std::optional<bool> needPragma;
        int charset = -1; // -1: none yet; 0: a label naming no known encoding

        while (true) {
            Attribute attr;
            if (!readAttribute(&attr))
                break;
            if (seen.contains(attr.name))
                continue;
            seen.insert(attr.name);
            if (attr.name == "http-equiv") {
                if (attr.value == "content-type")
                    gotPragma = true;
            } else if (attr.name == "content") {
                if (charset == -1) {
                    const std::optional<QByteArray> label = CharsetFromContent(attr.value);
                    const int cp = label ? CodePageForMetaLabel(*label) : 0;
                    if (cp > 0) {
                        charset = cp;
                        needPragma = true;
                    }
                }
            } else if (attr.name == "charset") {
                charset = CodePageForMetaLabel(attr.value);
                needPragma = false;
            }
        }
        if (!needPragma.has_value())
            return 0;
        if (*needPragma && !gotPragma)
            return 0;
        return charset > 0 ? charset : 0;
    }

    // "Get an attribute": false when there is none (at ">" or at the end of the data).
    bool readAttribute(Attribute* out = nullptr)
    {
        while (!atEnd() && (IsSpaceByte(m_data[m_pos]) || m_data[m_pos] == '/'))
            ++m_pos;
        if (atEnd())
            return false;
        if (m_data[m_pos] == '>') {
            ++m_pos; // the tag ends here; the scan goes on after it
            return false;
        }
        Attribute attr;
        // The name, up to "=", a blank, "/" or ">".
        bool sawEquals = false;
        while (true) {
            if (atEnd())
                return false;
            const char c = m_data[m_pos];
            if (c == '=' && !attr.name.isEmpty()) {
                ++m_pos;
                sawEquals = true;
                break;
            }
            if (IsSpaceByte(c))
                break;
            if (c == '/' || c == '>')
                return store(out, attr);
            attr.name += AsciiLower(c);
            ++m_pos;
        }
        if (!sawEquals) {
            // Blanks after the name; an attribute without "=" has an empty value.
            while (!atEnd() && IsSpaceByte(m_data[m_pos]))
                ++m_pos;
            if (atEnd())
                return false;
            if (m_data[m_pos] != '=')
                return store(out, attr);
            ++m_pos;
        }
        // The value.
        while (!atEnd() && IsSpaceByte(m_data[m_pos]))
            ++m_pos;
        if (atEnd())
            return false;
        const char first = m_data[m_pos];
        if (first == '"' || first == '\'') {
            ++m_pos;
            while (true) {
                if (atEnd())
                    return false;
                const char c = m_data[m_pos++];
                if (c == first)
                    return store(out, attr);
                attr.value += AsciiLower(c);
            }
        }
        if (first == '>')
            return store(out, attr);
        while (true) {
            if (atEnd())
                return false;
            const char c = m_data[m_pos];
            if (IsSpaceByte(c) || c == '>')
                return store(out, attr);
            attr.value += AsciiLower(c);
            ++m_pos;
        }
    }

    static bool store(Attribute* out, const Attribute& attr)
    {
        if (out)
            *out = attr;
        return true;
    }

    // "Extract a character encoding from a meta element" on a content value (already lower case).
    static std::optional<QByteArray> CharsetFromContent(const QByteArray& s)
    {
        int pos = 0;
        while (true) {
            const int found = s.indexOf("charset", pos);
            if (found < 0)
                return std::nullopt;
            pos = found + 7;
            while (pos < s.size() && IsSpaceByte(s[pos]))
                ++pos;
            if (pos >= s.size() || s[pos] != '=')
                continue; // look again from here
            ++pos;
            while (pos < s.size() && IsSpaceByte(s[pos]))
                ++pos;
            if (pos >= s.size())
                return std::nullopt;
            const char c = s[pos];
            if (c == '"' || c == '\'') {
                const int close = s.indexOf(c, pos + 1);
                if (close < 0)
                    return std::nullopt;
                return s.mid(pos + 1, close - pos - 1);
            }
            int end = pos;
            while (end < s.size() && !IsSpaceByte(s[end]) && s[end] != ';')
                ++end;
            return s.mid(pos, end - pos);
        }
    }

    const QByteArray& m_data;
    int m_pos = 0;
};

// A detected number is only useful when the text can be decoded in it.
bool CanDecode(int cp)
{
    return codepage::IsSupported(cp == 51932 ? 20932 : cp);
}

// ---------------------------------------------------------------------------------------------
// Loader steps

constexpr int kMaxDoctypeLines = 11;
constexpr int kFirstWaitLimitMs = 5000; // the model is never "loading" before the write
constexpr int kSecondWaitLimitMs = 250;

void WaitWhileLoading(const html::Document& doc, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (doc.readyState() == QLatin1String("loading")) {
        if (timer.elapsed() > limitMs)
            break;
        QCoreApplication::processEvents();
    }
}

// joined: lines each ended by CR LF (text::NormalizeLines).
QString FindDoctypeLine(const QString& joined)
{
    qsizetype start = 0;
    for (int i = 0; i < kMaxDoctypeLines && start < joined.size(); ++i) {
        qsizetype end = joined.indexOf(QLatin1String("\r\n"), start);
        if (end < 0)
            end = joined.size();
        const QStringView line = QStringView(joined).mid(start, end - start);
        if (line.contains(QLatin1String("<!DOCTYPE HTML"), Qt::CaseInsensitive))
            return line.toString();
        start = end + 2;
    }
    return QString();
}

// Word and other editors write "<![if !vml]>...<![endif]>" blocks that only old Internet
// Explorer understands; they become the ordinary conditional comment "<!--[if gte vml 1]>...
// <![endif]-->". Every match of the text as it stood before any change is handled in turn, and
// each one replaces the first occurrence of its text in the current text (case-sensitive), so two
// identical blocks are both rewritten, one per match. The text is kept joined between the steps:
// it already has CR LF after every line and a block neither starts after a CR nor ends before an
// LF, so splitting it into lines and joining them again after each step would give the same text.
QString FixVmlConditionals(const QString& joined)
{
    // Every match holds the opening; most pages have none, and the search costs less.
    if (!joined.contains(QLatin1String("<![if !vml]>"), Qt::CaseInsensitive))
        return joined;
    const QStringList matches = regex::AllMatches(
        QStringLiteral("<!\\[if !vml\\]>.+?<!\\[endif\\]>"), regex::IgnoreCase | regex::SingleLine,
        joined);
    if (matches.isEmpty())
        return joined;

    QString text = joined;
    for (const QString& found : matches) {
        QString fixed = found;
        const QString open = QStringLiteral("<![if !vml]>");
        const QString close = QStringLiteral("<![endif]>");
        int at = fixed.indexOf(open, 0, Qt::CaseSensitive);
        if (at >= 0)
            fixed.replace(at, open.size(), QStringLiteral("<!--[if gte vml 1]>"));
        at = fixed.indexOf(close, 0, Qt::CaseSensitive);
        if (at >= 0)
            fixed.replace(at, close.size(), QStringLiteral("<![endif]-->"));

        at = text.indexOf(found, 0, Qt::CaseSensitive);
        if (at >= 0)
            text.replace(at, found.size(), fixed);
    }
    return text;
}

struct CharsetDetector {
    uchardet_t handle = uchardet_new();
    ~CharsetDetector() { uchardet_delete(handle); }
};

} // namespace

int DetectTextCodePage(const QByteArray& bytes)
{
    const int ansi = codepage::AnsiCodePage();
    CharsetDetector detector;
    if (!detector.handle)
        throw Error(QStringLiteral("The code page detector could not be created"));
    if (!bytes.isEmpty()
        && uchardet_handle_data(detector.handle, bytes.constData(), size_t(bytes.size())) != 0)
        return ansi;
    uchardet_data_end(detector.handle);
    const char* name = uchardet_get_charset(detector.handle);
    if (!name || !*name)
        return ansi;
    const QString charset = QString::fromLatin1(name);
    if (charset.compare(QLatin1String("ASCII"), Qt::CaseInsensitive) == 0)
        return ansi;
    const int cp = CodePageForCharset(charset);
    if (cp <= 0 || !CanDecode(cp))
        return ansi;
    return cp;
}

int DetectStreamCodePage(int flags, const QByteArray& bytes)
{
    if (const int cp = codepage::FromByteOrderMark(bytes))
        return cp;
    if (flags & kDetectHtml) {
        const QByteArray head = bytes.left(1024);
        const int cp = Prescanner(head).run();
        if (cp > 0 && CanDecode(cp))
            return cp;
    }
    return DetectTextCodePage(bytes);
}

bool LoadHtmlFromBytes(const QByteArray& bytes, html::Document& doc, QString& doctypeLine,
                       int& codePage, QString* failure, int knownCodePage)
{
    try {
        int cp = knownCodePage != 0 ? knownCodePage : DetectStreamCodePage(kDetectHtml, bytes);
        if (cp == 51932)
            cp = 20932;
        codePage = cp;

        const QString decoded = codepage::Decode(bytes, cp);
        const QString joined = text::NormalizeLines(decoded, /*stopAtNul=*/true);

        doctypeLine.clear();
        doctypeLine = FindDoctypeLine(joined);

        const QString pageText = FixVmlConditionals(joined);

        doc.setDesignMode(QStringLiteral("on"));
        WaitWhileLoading(doc, kFirstWaitLimitMs);
        doc.write(pageText);
        doc.setDesignMode(QStringLiteral("on"));
        WaitWhileLoading(doc, kSecondWaitLimitMs);
        return true;
    } catch (const Error& error) {
        if (failure)
            *failure = error.english();
        return false;
    } catch (const std::exception& error) {
        if (failure)
            *failure = QString::fromLocal8Bit(error.what());
        return false;
    }
}

} // namespace sm
