#include "documents/CssRewrite.h"

#include "documents/HtmlLoader.h"
#include "runtime/CodePages.h"
#include "runtime/Error.h"
#include "runtime/PartFile.h"
#include "runtime/Progress.h"
#include "urls/UrlText.h"
#include "urls/UrlOps.h"

#include <QFile>

#include <vector>

namespace sm {

namespace {

constexpr int kUtf16Le = 1200;
constexpr int kUtf16Be = 1201;
constexpr int kUtf8 = 65001;

// An @charset rule at the very start, as the CSS standard reads it: `@charset "` followed by
// characters other than the double quote, then `";`, within the first 1024 bytes (or
// characters, for decoded text). Gives the name, or a null string when the text does not open
// with such a rule.
QString LeadingCharsetName(const QString& text)
{
    static const QString kPrefix = QStringLiteral("@charset \"");
    if (!text.startsWith(kPrefix))
        return QString();
    const qsizetype limit = qMin<qsizetype>(text.size(), 1024);
    for (qsizetype i = kPrefix.size(); i + 1 < limit; ++i) {
        if (text[i] == QLatin1Char('"')) {
            if (text[i + 1] != QLatin1Char(';'))
                return QString();
            const QString name = text.mid(kPrefix.size(), i - kPrefix.size());
            return name.isNull() ? QString(QLatin1String("")) : name;
        }
    }
    return QString();
}

QString LeadingCharsetName(const QByteArray& bytes)
{
    return LeadingCharsetName(QString::fromLatin1(bytes.left(1024)));
}

struct SheetEncoding {
    int codePage = 0;
    bool hadBom = false;
    bool declared = false; // a byte-order mark or an @charset rule names the encoding
};

// The encoding the style sheet's bytes are in: a byte-order mark; else the @charset rule that
// opens the sheet; else detection.
SheetEncoding DetectSheetEncoding(const QByteArray& bytes)
{
    SheetEncoding enc;
    if (const int marked = codepage::FromByteOrderMark(bytes)) {
        enc = {marked, true, true};
    } else {
        const QString name = LeadingCharsetName(bytes);
        if (!name.isNull()) {
            int cp = codepage::FromCharsetName(name);
            // Bytes that spell "@charset" in ASCII are not UTF-16; browsers read them as UTF-8.
            if (cp == kUtf16Le || cp == kUtf16Be)
                cp = kUtf8;
            if (cp != 0 && codepage::IsSupported(cp)) {
                enc.codePage = cp;
                enc.declared = true;
            }
        }
        if (enc.codePage == 0)
            enc.codePage = DetectTextCodePage(bytes);
    }
    return enc;
}

// A link as it is written into the sheet. A character that the sheet's code page cannot hold is
// percent-escaped as UTF-8, which a browser decodes back to the same file name. In a sheet whose
// encoding is not declared, a browser reads the bytes in the encoding of the page that links
// the sheet, which may differ from the one detected here, so every non-ASCII character is
// escaped there.
QString FitLinkToSheet(const QString& link, const SheetEncoding& enc)
{
    if (enc.declared
        && (codepage::IsUnicode(enc.codePage) || codepage::CanEncode(link, enc.codePage)))
        return link;
    QString result;
    result.reserve(link.size());
    for (qsizetype i = 0; i < link.size(); ++i) {
        qsizetype len = 1;
        if (link[i].isHighSurrogate() && i + 1 < link.size() && link[i + 1].isLowSurrogate())
            len = 2;
        const QString ch = link.mid(i, len);
        const bool keep = enc.declared ? codepage::CanEncode(ch, enc.codePage)
                                       : ch[0].unicode() < 0x80;
        if (keep)
            result += ch;
        else
            uri::AppendPercentEscaped(result, ch.toUtf8());
        i += len - 1;
    }
    return result;
}

QByteArray ReadSheet(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
    return bytes;
}

// A link as it is written where the reference stands: a character that would end or break the
// value there is escaped, line breaks and other control characters by their hexadecimal code
// (the blank after it ends the escape).
QString FitLinkToForm(const QString& link, css::ValueForm form)
{
    QString out;
    out.reserve(link.size());
    for (const QChar c : link) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F) {
            out += QStringLiteral("\\%1 ").arg(uint(u), 0, 16);
            continue;
        }
        const bool escape = u == u'\\'
            || (form == css::ValueForm::Unquoted
                && (u == u' ' || u == u'"' || u == u'\'' || u == u'(' || u == u')'))
            || (form == css::ValueForm::DoubleQuoted && u == u'"')
            || (form == css::ValueForm::SingleQuoted && u == u'\'');
        if (escape)
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

struct Replacement {
    qsizetype start;
    qsizetype end;
    QString text;
};

// Asks resolve about every reference of text and gives the replacements it answered for, in
// text order. progress runs from 0 to the number of references.
std::vector<Replacement> ResolveReferences(QStringView text, const CssHolder& holder,
                                           const SheetEncoding& enc, const CssResolver& resolve,
                                           ProgressReporter* progress)
{
    const std::vector<css::Reference> refs = css::FindReferences(text);
    if (progress) {
        progress->setProgressPosition(0);
        progress->setProgressRange(0, int(refs.size()));
    }
    std::vector<Replacement> result;
    for (size_t i = 0; i < refs.size(); ++i) {
        const css::Reference& ref = refs[i];
        const CssAnswer answer = resolve(ref);
        QString link;
        try {
            if (answer.action == CssAnswer::Action::LocalFile)
                link = EncodeLocalLink(MakeRelativePath(holder.baseSaveDir, holder.file, answer.target),
                                       LinkContext::CssUrl);
            else if (answer.action == CssAnswer::Action::Url)
                link = answer.target;
        } catch (const Error&) {
            link.clear(); // a path the link cannot be made from: the reference stays
        }
        if (!link.isEmpty())
            result.push_back({ref.start, ref.end, FitLinkToForm(FitLinkToSheet(link, enc), ref.form)});
        if (progress)
            progress->setProgressPosition(int(i) + 1);
    }
    return result;
}

QString ApplyReplacements(const QString& text, const std::vector<Replacement>& replacements)
{
    if (replacements.empty())
        return text; // shares the caller's data: no copy of a text that stays as it was
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (const Replacement& r : replacements) {
        out += QStringView(text).mid(from, r.start - from);
        out += r.text;
        from = r.end;
    }
    out += QStringView(text).mid(from);
    return out;
}

} // namespace

CssTextRewrite RewriteCssText(const QString& text, const CssHolder& holder,
                              int pageCodePage, const CssResolver& resolve)
{
    // The page names its encoding, so a link may hold every character its code page holds.
    const SheetEncoding enc{pageCodePage, false, true};
    const std::vector<Replacement> replacements =
        ResolveReferences(text, holder, enc, resolve, nullptr);
    return {ApplyReplacements(text, replacements), int(replacements.size())};
}

std::vector<css::Reference> ReadCssFileReferences(const QString& sheetFile)
{
    const QByteArray bytes = ReadSheet(sheetFile);
    const QString text = codepage::Decode(bytes, DetectSheetEncoding(bytes).codePage);
    return css::FindReferences(text);
}

CssFileRewrite RewriteCssFile(const QString& baseSaveDir, const QString& sheetFile,
                              const CssResolver& resolve, ProgressReporter* progress)
{
    const QByteArray bytes = ReadSheet(sheetFile);
    const SheetEncoding enc = DetectSheetEncoding(bytes);
    std::vector<qsizetype> byteAt;
    const QString text = codepage::DecodeMapped(bytes, enc.codePage, byteAt);

    CssFileRewrite result;
    const std::vector<Replacement> replacements =
        ResolveReferences(text, {baseSaveDir, sheetFile}, enc, resolve, progress);
    result.rewritten = int(replacements.size());
    if (replacements.empty())
        return result;

    QByteArray out;
    if (byteAt.empty()) {
        // A code page with shift states: the text is written again as a whole.
        out = codepage::Encode(ApplyReplacements(text, replacements), enc.codePage, enc.hadBom,
                               codepage::Unmappable::Substitute);
    } else {
        // The sheet's own bytes between the replacements, so that nothing else changes (not
        // even bytes that do not decode, or a character with two encodings).
        out.reserve(bytes.size());
        qsizetype from = 0;
        for (const Replacement& r : replacements) {
            const qsizetype at = byteAt[size_t(r.start)];
            out += bytes.mid(from, at - from);
            out += codepage::Encode(r.text, enc.codePage, false, codepage::Unmappable::Substitute);
            from = byteAt[size_t(r.end)];
        }
        out += bytes.mid(from);
    }
    if (out != bytes) {
        WriteFileReplacing(sheetFile, out);
        result.written = true;
    }
    return result;
}

} // namespace sm
