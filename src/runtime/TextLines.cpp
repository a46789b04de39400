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

} // namespace sm::text
