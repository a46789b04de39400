#include "documents/CssRewrite.h"

#include "documents/HtmlLoader.h"
#include "net/Session.h"
#include "runtime/CodePages.h"
#include "runtime/Error.h"
#include "runtime/PartFile.h"
#include "runtime/PathText.h"
#include "runtime/Progress.h"
#include "runtime/Regex.h"
#include "runtime/TextLines.h"
#include "urls/UrlOps.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace sm {

namespace {

const QString kIndent = QStringLiteral("    ");
const QString kCrLf = QStringLiteral("\r\n");

// The captured group is the content of the first parenthesised part of a line, without the
// blanks and quote characters around it.
const QString kUrlValuePattern = QStringLiteral(R"(\(\s*["']*(.*?)["']*\s*\))");

constexpr int kUtf16Le = 1200;
constexpr int kUtf16Be = 1201;
constexpr int kUtf8 = 65001;

// Blanks and control characters at both ends go (everything up to U+0020).
QString TrimControls(QStringView piece)
{
    qsizetype begin = 0;
    qsizetype end = piece.size();
    while (begin < end && piece[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && piece[end - 1].unicode() <= 0x20)
        --end;
    return piece.mid(begin, end - begin).toString();
}

// Lower-cases A to Z only.
QString AsciiLower(const QString& text)
{
    QString result = text;
    for (QChar& c : result) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return result;
}

bool IsImageExtension(const QString& lowerExt)
{
    return lowerExt == QLatin1String(".gif") || lowerExt == QLatin1String(".jpg")
        || lowerExt == QLatin1String(".png") || lowerExt == QLatin1String(".bmp");
}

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
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        enc = {kUtf8, true, true};
    } else if (bytes.startsWith("\xFF\xFE")) {
        enc = {kUtf16Le, true, true};
    } else if (bytes.startsWith("\xFE\xFF")) {
        enc = {kUtf16Be, true, true};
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

bool IsUnicodeCodePage(int codePage)
{
    return codePage == kUtf8 || codePage == kUtf16Le || codePage == kUtf16Be;
}

QString PercentEscapeUtf8(const QString& ch)
{
    QString result;
    const QByteArray utf8 = ch.toUtf8();
    for (const char b : utf8)
        result += QStringLiteral("%%1")
                      .arg(static_cast<unsigned char>(b), 2, 16, QLatin1Char('0'))
                      .toUpper();
    return result;
}

// A link as it is written into the sheet. A character that the sheet's code page cannot hold is
// percent-escaped as UTF-8, which a browser decodes back to the same file name. In a sheet whose
// encoding is not declared, a browser reads the bytes in the encoding of the page that links
// the sheet, which may differ from the one detected here, so every non-ASCII character is
// escaped there.
QString FitLinkToSheet(const QString& link, const SheetEncoding& enc)
{
    if (enc.declared
        && (IsUnicodeCodePage(enc.codePage) || codepage::CanEncode(link, enc.codePage)))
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
        result += keep ? ch : PercentEscapeUtf8(ch);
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

} // namespace

int SplitCssText(const QString& text, QStringList& lines)
{
    lines.clear();
    QChar previous; // the delimiter that ended the previous piece; null before the first
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char(';') && c != QLatin1Char('{') && c != QLatin1Char('}'))
            continue;
        const QString piece = TrimControls(QStringView(text).mid(start, i - start));
        if (c == QLatin1Char('{')) {
            lines.append(piece + QLatin1Char('{'));
        } else if (c == QLatin1Char(';')) {
            if (!piece.contains(QLatin1String("data"), Qt::CaseInsensitive))
                lines.append(kIndent + piece + QLatin1Char(';'));
        } else if (previous == QLatin1Char(';')) {
            lines.append(kIndent + piece + QLatin1Char('}'));
        } else {
            lines.append(kIndent + piece + kCrLf + QLatin1Char('}'));
        }
        previous = c;
        start = i + 1;
    }
    return static_cast<int>(lines.size());
}

int ProcessCssFile(net::Session& session, const QString& protocol, const QString& siteHostDir, const QString& siteSourceDir,
                   const QString& siteTopDir, const QString& baseSaveDir,
                   const QString& otherFilesDir, const QString& cssUrl, const QString& cssFile,
                   ProgressReporter* progress)
{
    if (!QFileInfo(cssFile).isFile())
        return 0;

    const QByteArray bytes = ReadSheet(cssFile);
    const SheetEncoding enc = DetectSheetEncoding(bytes);
    const QString text = codepage::Decode(bytes, enc.codePage);

    QStringList lines;
    const int lineCount = SplitCssText(text, lines);

    if (progress) {
        progress->setProgressPosition(0);
        progress->setProgressRange(0, lineCount);
    }

    int count = 0;
    QStringList groups;
    for (int index = 0; index < lineCount; ++index) {
        QString line = lines[index];
        if (line.contains(QLatin1String("background")) && line.contains(QLatin1String("url"))
            && regex::RegMatch(kUrlValuePattern, line, regex::IgnoreCase | regex::SingleLine,
                               groups)) {
            const QString value = groups.value(1);
            try {
                QString url = ResolveLinkUrl(protocol, siteHostDir, cssUrl, value);
                QString params;
                SplitUrlParams(url, params);
                const QString ext = AsciiLower(path::ExtractFileExt(url));
                if (IsImageExtension(ext)) {
                    // The file is named from the decoded URL; the link is written so that a
                    // browser decodes it back to that name. The fetch uses the URL as it is.
                    const QString localFile =
                        UrlToLocalPath(DecodeUrl(url), siteHostDir, siteSourceDir, siteTopDir,
                                       baseSaveDir, otherFilesDir, true, true);
                    if (!localFile.isEmpty()) {
                        const QString relative = MakeRelativePath(baseSaveDir, cssFile, localFile);
                        const QString link = FitLinkToSheet(
                            EncodeLocalLink(relative, LinkContext::CssUrl), enc);
                        const qsizetype at = line.indexOf(value);
                        if (at >= 0)
                            line.replace(at, value.size(), link);
                        lines[index] = line;
                        session.DownloadFile(url, localFile, net::Accept::NotHtml); // a failed fetch still counts
                        ++count;
                    }
                }
            } catch (const std::exception&) {
                // This line stays as far as it got; the pass goes on with the next one.
            }
        }
        if (progress)
            progress->setProgressPosition(index + 1);
    }

    if (count > 0) {
        // The @charset rule that opened the sheet stays at its very start, so that the written
        // file is read in the encoding it is written in.
        if (!LeadingCharsetName(text).isNull() && !lines.isEmpty()
            && lines.first().startsWith(kIndent + QStringLiteral("@charset \"")))
            lines.first().remove(0, kIndent.size());
        WriteFileReplacing(cssFile, codepage::Encode(text::JoinLines(lines), enc.codePage, enc.hadBom,
                                             codepage::Unmappable::Substitute));
    }
    return count;
}

} // namespace sm
