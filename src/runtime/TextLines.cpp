#include "runtime/TextLines.h"

namespace sm::text {

QStringList SplitLines(const QString& text, bool stopAtNul)
{
    QStringList lines;
    qsizetype end = text.size();
    if (stopAtNul) {
        const qsizetype nul = text.indexOf(QChar(u'\0'));
        if (nul >= 0)
            end = nul;
    }
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < end) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            ++i;
            if (c == u'\r' && i < end && text.at(i) == u'\n')
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < end)
        lines.append(text.mid(start, end - start));
    return lines;
}

QString JoinLines(const QStringList& lines)
{
    qsizetype size = 0;
    for (const QString& line : lines)
        size += line.size() + 2;
    QString text;
    text.reserve(size);
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

QString NormalizeLines(const QString& text, bool stopAtNul)
{
    qsizetype end = text.size();
    if (stopAtNul) {
        const qsizetype nul = text.indexOf(QChar(u'\0'));
        if (nul >= 0)
            end = nul;
    }
    QString joined;
    joined.reserve(end + end / 32 + 2);
    const QChar* const chars = text.constData();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < end) {
        const QChar c = chars[i];
        if (c == u'\r' || c == u'\n') {
            joined.append(QStringView(chars + start, i - start));
            joined.append(QLatin1String("\r\n"));
            ++i;
            if (c == u'\r' && i < end && chars[i] == u'\n')
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < end) {
        joined.append(QStringView(chars + start, end - start));
        joined.append(QLatin1String("\r\n"));
    }
    return joined;
}

} // namespace sm::text
