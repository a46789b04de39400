#include "runtime/TextLines.h"

namespace sm::text {

namespace {

// Calls line(QStringView) for each line of text, as SplitLines cuts them.
template <typename Line>
void ForEachLine(const QString& text, bool stopAtNul, Line line)
{
    qsizetype end = text.size();
    if (stopAtNul) {
        const qsizetype nul = text.indexOf(QChar(u'\0'));
        if (nul >= 0)
            end = nul;
    }
    const QChar* const chars = text.constData();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < end) {
        const QChar c = chars[i];
        if (c == u'\r' || c == u'\n') {
            line(QStringView(chars + start, i - start));
            ++i;
            if (c == u'\r' && i < end && chars[i] == u'\n')
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < end)
        line(QStringView(chars + start, end - start));
}

} // namespace

QStringList SplitLines(const QString& text, bool stopAtNul)
{
    QStringList lines;
    ForEachLine(text, stopAtNul, [&lines](QStringView line) { lines.append(line.toString()); });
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
    QString joined;
    joined.reserve(text.size() + text.size() / 32 + 2);
    ForEachLine(text, stopAtNul, [&joined](QStringView line) {
        joined.append(line);
        joined.append(QLatin1String("\r\n"));
    });
    return joined;
}

} // namespace sm::text
