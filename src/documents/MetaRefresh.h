#pragma once
// The content of a <meta http-equiv="refresh">, read as the HTML standard reads it
// ("5; url=next.html", "0;URL='a b.html'", "3"), and the same text with another URL in place.
#include <QString>

#include <optional>

namespace sm::html { class Element; }

namespace sm {

struct MetaRefresh {
    int delay = 0;      // whole seconds; fractions are cut as browsers cut them
    QString url;        // as written, without quotes; empty: the page reloads itself
    qsizetype urlFrom = -1; // where the URL stands in the content, when it has one
    qsizetype urlTo = -1;
};

// Empty when the content is no refresh a browser would carry out.
std::optional<MetaRefresh> ParseMetaRefresh(const QString& content);

// content with url in place of the refresh's URL.
QString WithRefreshUrl(const QString& content, const MetaRefresh& refresh, const QString& url);

// The refresh that element (any element) asks for: a META whose http-equiv is "refresh".
std::optional<MetaRefresh> RefreshOf(const html::Element& element);

} // namespace sm
