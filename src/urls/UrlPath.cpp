/*
 * Cuts the extension, the file name or the directory out of a path held as text, without touching
 * the disk. Each extractor has CheckChars run before it cuts, ExtractFileNameWithoutExt through
 * ExtractFileName, so a forbidden character ends in an Error and not in a partial result. Both
 * kinds of slash separate, and the cuts are found by scanning back from the end.
 */
#include "urls/UrlPath.h"

#include "runtime/Error.h"

namespace sm::path {

const QString kInvalidCharsMessage = QStringLiteral("ファイル名に無効な文字が含まれています");
const QString kPathTooLongMessage = QStringLiteral("指定されたパスが長すぎます");
const QString kInvalidCharsEnglish =
    QStringLiteral("the name holds a character that no file name may hold");
const QString kPathTooLongEnglish = QStringLiteral("the path is too long");

namespace {

constexpr int kMaxPath = 260;

bool IsSeparator(QChar c)
{
    return c == u'/' || c == u'\\';
}

void CheckChars(const QString& text)
{
    if (HasInvalidPathChars(text))
        throw Error(kInvalidCharsMessage, kInvalidCharsEnglish);
}

// Index of the "." that starts the extension, or -1.
qsizetype ExtensionDot(const QString& text)
{
    // A separator met first means that any dot further left belongs to a directory: "v1.2/readme"
    // gives -1, while "a/b.tar.gz" gives 7, the last dot.
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (IsSeparator(c))
            return -1;
        if (c == u'.')
            return i;
    }
    return -1;
}

} // namespace

bool HasInvalidPathChars(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'"' || u == u'<' || u == u'>' || u == u'|')
            return true;
    }
    return false;
}

QString ExtractFileExt(const QString& text)
{
    CheckChars(text);
    const qsizetype dot = ExtensionDot(text);
    return dot < 0 ? QString() : text.mid(dot);
}

QString ExtractFileName(const QString& text)
{
    CheckChars(text);
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        // The colon lets a drive prefix go as well: "C:a.txt" gives "a.txt". A text that ends in a
        // separator gives an empty name.
        if (IsSeparator(c) || c == u':')
            return text.mid(i + 1);
    }
    return text;
}

QString ExtractFileNameWithoutExt(const QString& text)
{
    const QString name = ExtractFileName(text);
    const qsizetype dot = ExtensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

QString GetDirectoryName(const QString& text)
{
    CheckChars(text);
    // The length is tested before the blanks are trimmed, so they count towards the limit.
    if (text.size() >= kMaxPath)
        throw Error(kPathTooLongMessage, kPathTooLongEnglish);
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    // A blank text is no path at all; it is refused like one the path functions cannot take.
    if (begin == end)
        throw Error(kPathTooLongMessage, kPathTooLongEnglish);
    for (qsizetype i = end - 1; i >= begin; --i) {
        // A closing separator is itself the last one, so "a/b/" gives "a/b"; "/a" gives an empty
        // text.
        if (IsSeparator(text.at(i)))
            return text.mid(begin, i - begin);
    }
    return QString();
}

} // namespace sm::path
