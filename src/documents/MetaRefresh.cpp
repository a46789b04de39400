/*
 * Reads the delay and target out of a meta refresh's content text, and swaps the target for
 * another while leaving the rest as it was. An element's attributes are checked first, then the
 * text is parsed in one forward pass that records where the URL lies; the replacement cuts at
 * those offsets, so it must be given the very text that was parsed.
 */
#include "documents/MetaRefresh.h"

#include "runtime/AsciiText.h"
#include "documents/HtmlDocument.h"

namespace sm {

std::optional<MetaRefresh> ParseMetaRefresh(const QString& content)
{
    const qsizetype n = content.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < n && IsAsciiBlank(content[i]))
            ++i;
    };
    skipBlanks();
    MetaRefresh refresh;
    const qsizetype digitsFrom = i;
    while (i < n && content[i] >= u'0' && content[i] <= u'9')
        ++i;
    // A leading point passes with no digits before it, so ".5" gives a delay of 0.
    if (i == digitsFrom && (i >= n || content[i] != u'.'))
        return std::nullopt;
    bool ok = true;
    refresh.delay = i > digitsFrom ? content.mid(digitsFrom, i - digitsFrom).toInt(&ok) : 0;
    if (!ok)
        return std::nullopt; // more seconds than anyone waits
    // The fraction is skipped, not rounded: "1.9" waits 1.
    while (i < n && (content[i] == u'.' || (content[i] >= u'0' && content[i] <= u'9')))
        ++i;
    // A blank is separator enough: "5 a.html" is accepted, "5a.html" is not.
    if (i < n && !IsAsciiBlank(content[i]) && content[i] != u';' && content[i] != u',')
        return std::nullopt;
    skipBlanks();
    if (i < n && (content[i] == u';' || content[i] == u','))
        ++i;
    skipBlanks();
    if (i >= n)
        return refresh;
    // "url =" in front of the URL is optional.
    if (i + 2 < n && content.mid(i, 3).compare(QLatin1String("url"), Qt::CaseInsensitive) == 0) {
        // Looks ahead with j so that, without "=", i stays put and "urls.html" is kept whole as
        // the URL.
        qsizetype j = i + 3;
        while (j < n && IsAsciiBlank(content[j]))
            ++j;
        if (j < n && content[j] == u'=') {
            i = j + 1;
            skipBlanks();
        }
    }
    qsizetype to = n;
    if (i < n && (content[i] == u'"' || content[i] == u'\'')) {
        const QChar quote = content[i];
        ++i;
        // Without a closing quote the URL runs to the end of the text.
        const qsizetype closing = content.indexOf(quote, i);
        if (closing >= 0)
            to = closing;
    }
    while (to > i && IsAsciiBlank(content[to - 1]))
        --to;
    refresh.url = content.mid(i, to - i);
    // For "5; url=a.htm" the offsets are 7 and 12, the end being exclusive.
    if (!refresh.url.isEmpty()) {
        refresh.urlFrom = i;
        refresh.urlTo = to;
    }
    return refresh;
}

QString WithRefreshUrl(const QString& content, const MetaRefresh& refresh, const QString& url)
{
    if (refresh.urlFrom < 0)
        return content;
    return content.left(refresh.urlFrom) + url + content.mid(refresh.urlTo);
}

std::optional<MetaRefresh> RefreshOf(const html::Element& element)
{
    if (element.tagName() != QLatin1String("META"))
        return std::nullopt;
    const html::AttrValue equiv = element.getAttribute(QStringLiteral("http-equiv"));
    if (equiv.isNull()
        || equiv.toString().trimmed().compare(QLatin1String("refresh"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const html::AttrValue content = element.getAttribute(QStringLiteral("content"));
    if (content.isNull())
        return std::nullopt;
    return ParseMetaRefresh(content.toString());
}

} // namespace sm
