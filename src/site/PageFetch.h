#pragma once
// The fetch of a page through the command's session, and the load that fetches a page and hands
// its bytes to the document loader.
#include "net/FetchResult.h"

#include <QByteArray>
#include <QString>

namespace sm::html { class Document; }
namespace sm::net { class Session; }

namespace sm {

// How a page load went: the fetch (where the page landed after redirects; NotModified for a page
// the copy held unchanged), the page's bytes as they came, and why the page could not be used,
// in words, when it could not.
struct PageLoad {
    net::FetchResult fetch;
    QByteArray body;
    QString failure;
};

// The fetch part of LoadHtmlDocument: fetches url (HTML only) into load; false, with the
// failure in words, when the fetch gave no page.
bool FetchPage(net::Session& session, const QString& url, PageLoad& load);

// Fetches url (HTML only) through session, detects and decodes it, and writes it into doc.
// False on any failure; the out-values are untouched when the fetch fails.
bool LoadHtmlDocument(net::Session& session, const QString& url, html::Document& doc,
                      QString& doctypeLine, int& codePage, PageLoad* load = nullptr);

} // namespace sm
