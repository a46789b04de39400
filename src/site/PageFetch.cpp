#include "site/PageFetch.h"

#include "documents/HtmlLoader.h"
#include "net/FetchOutcomes.h"
#include "net/Session.h"

namespace sm {

bool LoadHtmlDocument(net::Session& session, const QString& url, html::Document& doc,
                      QString& doctypeLine, int& codePage, PageLoad* load)
{
    PageLoad own;
    PageLoad& result = load ? *load : own;
    return FetchPage(session, url, result)
        && LoadHtmlFromBytes(result.body, doc, doctypeLine, codePage, &result.failure);
}

bool FetchPage(net::Session& session, const QString& url, PageLoad& load)
{
    load.fetch = session.DownloadToStream(url, load.body, net::Accept::Html);
    // A page the copy holds unchanged (304) comes with its stored source.
    if (load.fetch.kind() != net::FetchKind::Success) {
        load.failure = load.fetch.cause();
        return false;
    }
    return true;
}

} // namespace sm
