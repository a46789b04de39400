#include "site/PageFetch.h"

#include "documents/HtmlLoader.h"
#include "net/FetchOutcomes.h"
#include "net/Session.h"

namespace sm {

bool LoadHtmlDocument(net::Session& session, const Url& url, html::Document& doc,
                      QString& doctypeLine, int& codePage, PageLoad* load)
{
    PageLoad own;
    PageLoad& result = load ? *load : own;
    return FetchPage(session, url, result)
        && LoadHtmlFromBytes(result.body, doc, doctypeLine, codePage, &result.failure);
}

bool FetchPage(net::Session& session, const Url& url, PageLoad& load)
{
    load.fetch = session.DownloadToStream(url, load.body, net::Accept::Html);
    // A page the copy holds unchanged (304) comes with its stored source.
    if (load.fetch.kind() != net::FetchKind::Success) {
        load.failure = load.fetch.cause();
        return false;
    }
    return true;
}

RedirectProbe ProbeThrough(net::Session& session)
{
    return [&session](const QString& url) {
        const std::optional<Url> asked = Url::parse(url);
        if (!asked)
            return url;
        const Url answer = session.GetRedirectUrl(*asked);
        return answer == *asked ? url : answer.text();
    };
}

std::optional<Url> UrlsAsWritten::parse(const QString& text, Hold hold)
{
    if (const auto held = m_held.find(text); held != m_held.end()) {
        std::optional<Url> url = *held;
        if (hold == Hold::No)
            m_held.erase(held);
        return url;
    }
    std::optional<Url> url = Url::parse(text);
    if (url) {
        const QString& own = url->text();
        if (own != text)
            m_written.insert(own, text);
        if (hold == Hold::ForLater)
            m_held.insert(text, *url);
    }
    return url;
}

QString UrlsAsWritten::textOf(const Url& url) const
{
    QString text = url.text();
    const auto written = m_written.constFind(text);
    return written != m_written.constEnd() ? *written : text;
}

} // namespace sm
