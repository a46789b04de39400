#pragma once
// A link of a page or a style sheet taken apart as the link rules read it: resolved against the
// document's base, its query, its type and its fragment.
#include <QString>

namespace sm {

struct LinkParts {
    QString raw;
    QString link;           // absolute, with query and fragment
    QString params;         // the query of the raw value as SplitUrlParams gives it
    QString linkNoParams;
    QString ext;            // of the link without parameters, lower case
    QString fragment;       // from the first "#" on, or empty
    QString linkNoFragment; // keeps the query
};

// Resolves raw against base into out.link. False when the link is empty or points into the page
// itself: the element stays unchanged.
bool ResolveLink(const QString& raw, const QString& protocol, const QString& siteHostDir,
                 const QString& base, LinkParts& out);

// The rest of the parts of a resolved link; throws sm::Error as the path text does.
void SplitLink(LinkParts& out);

// How many links ResolveLink was asked to resolve in this process: a page's walk resolves each
// of its links once, whether it was scanned ahead or not.
long LinksResolved();

} // namespace sm
