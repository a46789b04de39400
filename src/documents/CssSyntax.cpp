#include "documents/CssSyntax.h"

#include "runtime/AsciiText.h"

namespace sm::css {

namespace {

// Token types, as far as finding references needs them apart.
enum class Tok {
    Whitespace,
    Comment,
    String,
    BadString,
    Url,
    BadUrl,
    Function,
    AtKeyword,
    OpenParen,
    CloseParen,
    OpenBracket,
    CloseBracket,
    OpenBrace,
    CloseBrace,
    Semicolon,
    Other, // identifiers, numbers, hashes, delimiters, colons, commas, CDO and CDC
    End,
};

struct Token {
    Tok type = Tok::End;
    QString value;             // strings and urls: the content; names: the name; escapes resolved
    qsizetype valueStart = 0;  // strings and urls: the content as written
    qsizetype valueEnd = 0;
    QChar quote;               // strings: the quote character
};

bool IsNewline(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\f';
}

bool IsWhitespace(QChar c)
{
    return c == u' ' || c == u'\t' || IsNewline(c);
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsIdentStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c.unicode() >= 0x80;
}

bool IsIdentChar(QChar c)
{
    return IsIdentStart(c) || IsDigit(c) || c == u'-';
}

bool IsNonPrintable(QChar c)
{
    const char16_t u = c.unicode();
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

class Tokenizer {
public:
    explicit Tokenizer(QStringView text) : m_text(text) {}

    Token next()
    {
        Token t;
        if (m_pos >= size())
            return t;
        const QChar c = at(m_pos);
        if (c == u'/' && at(m_pos + 1) == u'*') {
            const qsizetype close = m_text.indexOf(u"*/", m_pos + 2);
            m_pos = close < 0 ? size() : close + 2;
            t.type = Tok::Comment;
        } else if (IsWhitespace(c)) {
            while (m_pos < size() && IsWhitespace(at(m_pos)))
                ++m_pos;
            t.type = Tok::Whitespace;
        } else if (c == u'"' || c == u'\'') {
            ++m_pos;
            consumeString(c, t);
        } else if (c == u'#') {
            ++m_pos;
            if (IsIdentChar(at(m_pos)) || startsEscape(m_pos))
                consumeName();
            t.type = Tok::Other;
        } else if (c == u'(' || c == u')' || c == u'[' || c == u']' || c == u'{' || c == u'}'
                   || c == u';') {
            ++m_pos;
            t.type = c == u'(' ? Tok::OpenParen
                : c == u')'    ? Tok::CloseParen
                : c == u'['    ? Tok::OpenBracket
                : c == u']'    ? Tok::CloseBracket
                : c == u'{'    ? Tok::OpenBrace
                : c == u'}'    ? Tok::CloseBrace
                               : Tok::Semicolon;
        } else if (startsNumber(m_pos)) {
            consumeNumeric();
            t.type = Tok::Other;
        } else if (c == u'-' && at(m_pos + 1) == u'-' && at(m_pos + 2) == u'>') {
            m_pos += 3; // CDC
            t.type = Tok::Other;
        } else if (startsIdent(m_pos)) {
            consumeIdentLike(t);
        } else if (c == u'@' && startsIdent(m_pos + 1)) {
            ++m_pos;
            t.value = consumeName();
            t.type = Tok::AtKeyword;
        } else {
            ++m_pos; // a delimiter, a comma, the "<" of a CDO
            if (c.isHighSurrogate() && at(m_pos).isLowSurrogate())
                ++m_pos;
            t.type = Tok::Other;
        }
        return t;
    }

private:
    qsizetype size() const { return m_text.size(); }
    QChar at(qsizetype i) const { return i < m_text.size() ? m_text[i] : QChar(); }

    // "\" followed by anything but a line break (the end of the text included) is an escape.
    bool startsEscape(qsizetype i) const
    {
        return at(i) == u'\\' && (i + 1 >= size() || !IsNewline(at(i + 1)));
    }

    bool startsIdent(qsizetype i) const
    {
        const QChar c = at(i);
        if (c == u'-')
            return IsIdentStart(at(i + 1)) || at(i + 1) == u'-' || startsEscape(i + 1);
        if (i < size() && IsIdentStart(c))
            return true;
        return startsEscape(i);
    }

    bool startsNumber(qsizetype i) const
    {
        QChar c = at(i);
        if (c == u'+' || c == u'-')
            c = at(++i);
        if (IsDigit(c))
            return true;
        return c == u'.' && IsDigit(at(i + 1));
    }

    // After the "\": the escaped code point, appended to out.
    void consumeEscape(QString& out)
    {
        if (m_pos >= size()) {
            out += QChar(QChar::ReplacementCharacter);
            return;
        }
        if (HexValue(at(m_pos)) >= 0) {
            uint code = 0;
            for (int n = 0; n < 6 && HexValue(at(m_pos)) >= 0; ++n, ++m_pos)
                code = code * 16 + uint(HexValue(at(m_pos)));
            if (at(m_pos) == u'\r' && at(m_pos + 1) == u'\n')
                m_pos += 2;
            else if (m_pos < size() && IsWhitespace(at(m_pos)))
                ++m_pos;
            if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
                code = QChar::ReplacementCharacter;
            const char32_t cp = code;
            out += QString::fromUcs4(&cp, 1);
            return;
        }
        appendCodePoint(out);
    }

    // Appends the code point at m_pos (both halves of a surrogate pair) and moves past it.
    void appendCodePoint(QString& out)
    {
        const QChar c = at(m_pos++);
        out += c.isNull() ? QChar(QChar::ReplacementCharacter) : c;
        if (c.isHighSurrogate() && at(m_pos).isLowSurrogate())
            out += at(m_pos++);
    }

    // The name at m_pos, with its escapes resolved, valid until the next call. Most names (of
    // properties, keywords, hashes, units) are passed over unread: one buffer serves them all.
    const QString& consumeName()
    {
        m_name.truncate(0); // keeps the buffer's room
        while (m_pos < size()) {
            if (IsIdentChar(at(m_pos))) {
                appendCodePoint(m_name);
            } else if (startsEscape(m_pos)) {
                ++m_pos;
                consumeEscape(m_name);
            } else {
                break;
            }
        }
        return m_name;
    }

    void consumeNumeric()
    {
        if (at(m_pos) == u'+' || at(m_pos) == u'-')
            ++m_pos;
        while (IsDigit(at(m_pos)))
            ++m_pos;
        if (at(m_pos) == u'.' && IsDigit(at(m_pos + 1))) {
            ++m_pos;
            while (IsDigit(at(m_pos)))
                ++m_pos;
        }
        if (at(m_pos) == u'e' || at(m_pos) == u'E') {
            qsizetype i = m_pos + 1;
            if (at(i) == u'+' || at(i) == u'-')
                ++i;
            if (IsDigit(at(i))) {
                m_pos = i;
                while (IsDigit(at(m_pos)))
                    ++m_pos;
            }
        }
        if (startsIdent(m_pos))
            consumeName(); // a dimension's unit
        else if (at(m_pos) == u'%')
            ++m_pos;
    }

    // The opening quote has been consumed.
    void consumeString(QChar quote, Token& t)
    {
        t.type = Tok::String;
        t.quote = quote;
        t.valueStart = m_pos;
        while (true) {
            if (m_pos >= size()) {
                t.valueEnd = m_pos; // the end of the text closes the string
                return;
            }
            const QChar c = at(m_pos);
            if (c == quote) {
                t.valueEnd = m_pos++;
                return;
            }
            if (IsNewline(c)) {
                t.valueEnd = m_pos; // the line break is not part of the bad string
                t.type = Tok::BadString;
                return;
            }
            if (c == u'\\') {
                ++m_pos;
                if (m_pos >= size())
                    continue;
                if (IsNewline(at(m_pos))) { // an escaped line break continues the string
                    m_pos += at(m_pos) == u'\r' && at(m_pos + 1) == u'\n' ? 2 : 1;
                    continue;
                }
                consumeEscape(t.value);
                continue;
            }
            appendCodePoint(t.value);
        }
    }

    void consumeIdentLike(Token& t)
    {
        const QString& name = consumeName();
        if (at(m_pos) != u'(') {
            t.type = Tok::Other;
            return;
        }
        ++m_pos;
        t.value = AsciiLower(name);
        if (t.value == QLatin1String("url")) {
            qsizetype i = m_pos;
            while (i < size() && IsWhitespace(at(i)))
                ++i;
            if (at(i) != u'"' && at(i) != u'\'') {
                m_pos = i;
                consumeUrl(t);
                return;
            }
            // url("..."): a function whose argument is a string.
        }
        t.type = Tok::Function;
    }

    // After "url(" and the blanks that follow it.
    void consumeUrl(Token& t)
    {
        t.type = Tok::Url;
        t.value.clear();
        t.valueStart = m_pos;
        while (true) {
            if (m_pos >= size()) {
                t.valueEnd = m_pos;
                return;
            }
            const QChar c = at(m_pos);
            if (c == u')') {
                t.valueEnd = m_pos++;
                return;
            }
            if (IsWhitespace(c)) {
                t.valueEnd = m_pos;
                while (m_pos < size() && IsWhitespace(at(m_pos)))
                    ++m_pos;
                if (m_pos >= size())
                    return;
                if (at(m_pos) == u')') {
                    ++m_pos;
                    return;
                }
                break; // a blank inside the value
            }
            if (c == u'"' || c == u'\'' || c == u'(' || IsNonPrintable(c))
                break;
            if (c == u'\\') {
                if (!startsEscape(m_pos))
                    break;
                ++m_pos;
                consumeEscape(t.value);
                continue;
            }
            appendCodePoint(t.value);
        }
        // A bad url: everything up to the ")" that closes it, escapes skipped over.
        t.type = Tok::BadUrl;
        while (m_pos < size() && at(m_pos) != u')') {
            if (startsEscape(m_pos)) {
                ++m_pos;
                QString ignored;
                consumeEscape(ignored);
            } else {
                ++m_pos;
            }
        }
        if (m_pos < size())
            ++m_pos;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
    QString m_name; // consumeName's buffer
};

// A value that names no file to fetch: empty, a place in the same document, a data: URL.
bool NamesNoFile(const QString& value)
{
    // A URL parser drops leading blanks and control characters.
    qsizetype i = 0;
    while (i < value.size() && value[i].unicode() <= 0x20)
        ++i;
    if (i == value.size() || value[i] == u'#')
        return true;
    return QStringView(value).mid(i, 5).compare(QLatin1String("data:"), Qt::CaseInsensitive) == 0;
}

// Where a token stands: an open block of the text, innermost last.
struct Block {
    enum class Kind { Root, Brace, Paren, Bracket, Function } kind;
    QString function;      // lower case, for a function
    bool hasArgument = false; // a function: a token other than blanks and comments came
    // Indexes into the open blocks, this one counted, of the innermost brace block, and of the
    // innermost paren (or function) and bracket block inside that brace; 0 for none (the root
    // never closes). A closer finds its block from them at once, so that a long run of
    // unbalanced closers does not rescan the open blocks each time.
    size_t brace = 0;
    size_t paren = 0;
    size_t bracket = 0;
};

// Opens a block inside the innermost one.
void OpenBlock(std::vector<Block>& blocks, Block::Kind kind, QString function = QString())
{
    const Block& outer = blocks.back();
    const size_t at = blocks.size();
    Block b{kind, std::move(function), false, outer.brace, outer.paren, outer.bracket};
    if (kind == Block::Kind::Brace)
        b = {kind, {}, false, at, 0, 0};
    else if (kind == Block::Kind::Paren || kind == Block::Kind::Function)
        b.paren = at;
    else if (kind == Block::Kind::Bracket)
        b.bracket = at;
    blocks.push_back(std::move(b));
}

// The at-rule whose prelude is being read, when it matters: @import names one style sheet;
// @namespace and @document name URLs that are no files.
enum class Prelude { None, Import, ImportDone, NoFiles };

ValueForm FormOf(QChar quote)
{
    return quote == u'\'' ? ValueForm::SingleQuoted : ValueForm::DoubleQuoted;
}

} // namespace

std::vector<Reference> FindReferences(QStringView text)
{
    std::vector<Reference> refs;
    Tokenizer tokens(text);
    std::vector<Block> blocks;
    blocks.push_back({Block::Kind::Root, {}, false, 0, 0, 0});
    Prelude prelude = Prelude::None;

    auto add = [&](ReferenceKind refKind, const Token& t, ValueForm form) {
        if (!NamesNoFile(t.value))
            refs.push_back({refKind, form, t.valueStart, t.valueEnd, t.value});
    };
    // A url, or the string of url("...") or of image-set(): a reference, unless the prelude of
    // an at-rule decides otherwise.
    auto addUrl = [&](const Token& t, ValueForm form) {
        if (prelude == Prelude::Import) {
            add(ReferenceKind::Import, t, form);
            prelude = Prelude::ImportDone;
        } else if (prelude == Prelude::None) {
            add(ReferenceKind::Url, t, form);
        }
    };

    for (Token t = tokens.next(); t.type != Tok::End; t = tokens.next()) {
        if (t.type == Tok::Whitespace || t.type == Tok::Comment)
            continue;
        Block& inner = blocks.back();
        const bool atStatementLevel =
            inner.kind == Block::Kind::Root || inner.kind == Block::Kind::Brace;
        const bool firstArgument = inner.kind == Block::Kind::Function && !inner.hasArgument;
        if (inner.kind == Block::Kind::Function)
            inner.hasArgument = true;

        switch (t.type) {
        case Tok::AtKeyword: {
            const QString name = AsciiLower(t.value);
            if (name == QLatin1String("import"))
                prelude = Prelude::Import;
            else if (name == QLatin1String("namespace") || name == QLatin1String("document")
                     || name == QLatin1String("-moz-document"))
                prelude = Prelude::NoFiles;
            break;
        }
        case Tok::Url:
            addUrl(t, ValueForm::Unquoted);
            break;
        case Tok::String:
            if (firstArgument && inner.function == QLatin1String("url"))
                addUrl(t, FormOf(t.quote));
            else if (inner.function == QLatin1String("image-set")
                     || inner.function == QLatin1String("-webkit-image-set"))
                addUrl(t, FormOf(t.quote));
            else if (atStatementLevel && prelude == Prelude::Import)
                addUrl(t, FormOf(t.quote));
            break;
        case Tok::Function:
            OpenBlock(blocks, Block::Kind::Function, t.value);
            break;
        case Tok::OpenParen:
            OpenBlock(blocks, Block::Kind::Paren);
            break;
        case Tok::OpenBracket:
            OpenBlock(blocks, Block::Kind::Bracket);
            break;
        case Tok::OpenBrace:
            prelude = Prelude::None;
            OpenBlock(blocks, Block::Kind::Brace);
            break;
        case Tok::CloseParen:
        case Tok::CloseBracket: {
            // Closes the innermost matching block, never one beyond the statement's braces.
            const size_t at = t.type == Tok::CloseBracket ? inner.bracket : inner.paren;
            if (at > 0)
                blocks.resize(at);
            break;
        }
        case Tok::CloseBrace: {
            if (inner.brace > 0)
                blocks.resize(inner.brace);
            // A rule ends with its block; a stray "}" ends a statement.
            prelude = Prelude::None;
            break;
        }
        case Tok::Semicolon:
            if (atStatementLevel)
                prelude = Prelude::None;
            break;
        default:
            break;
        }
    }
    return refs;
}

} // namespace sm::css
