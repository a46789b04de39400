#pragma once
// The fetch of a page through the command's session, and the load that fetches a page and hands
// its bytes to the document loader.
#include "net/FetchResult.h"
#include "urls/Url.h"
#include "urls/UrlOps.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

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
bool FetchPage(net::Session& session, const Url& url, PageLoad& load);

// Fetches url (HTML only) through session, detects and decodes it, and writes it into doc.
// False on any failure; the out-values are untouched when the fetch fails.
bool LoadHtmlDocument(net::Session& session, const Url& url, html::Document& doc,
                      QString& doctypeLine, int& codePage, PageLoad* load = nullptr);

// MakePageUrl's probe through the session: the text of GetRedirectUrl's answer, or url as it
// stands when that is no URL or does not move.
RedirectProbe ProbeThrough(net::Session& session);

// The URLs a command hands the session, by the text it knows them by. The session names a URL
// by its Url, whose text may be written otherwise (a raw "ペ" escaped, the host in lower case)
// than the page list and the copy's manifest write it: this gives that text back.
//
// It also parses each URL once between asking for it ahead and taking it: a URL parsed with
// Hold::ForLater is held for the parse of the same text that takes it (Hold::No), which lets
// it go.
class UrlsAsWritten {
public:
    enum class Hold { No, ForLater };
    // text parsed (or the Url held for it), remembered under its URL's text; none when text is
    // no URL.
    std::optional<Url> parse(const QString& text, Hold hold = Hold::No);
    // The text url was parsed from here; its own text when it was not parsed here.
    QString textOf(const Url& url) const;

private:
    QHash<QString, QString> m_written; // Url::text() -> the text as written, where the two differ
    QHash<QString, Url> m_held;        // by the text as written: asked for ahead, not yet taken
};

} // namespace sm
