#pragma once
// What the page mirror fetches and where elements carry their links: the check list's gate, the
// types a page needs to be displayed, the link-bearing attributes of each element, and srcset
// lists. Pure rules, no fetching.
#include "runtime/StringList.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace sm::html { class Document; class Element; }

namespace sm {

// The extension items of the window's check list, in their order. The first kTickedAtStart are
// ticked when the program starts and are the terminal's default.
const QStringList& CheckListExtensions();
constexpr int kTickedAtStart = 8;

// What a link is to the page that holds it, as far as fetching it goes.
enum class LinkRole {
    // Fetched only when its type is listed: what a user follows (A, FRAME, IFRAME, most LINK).
    Listed,
    // What the page itself loads to be shown: images, style sheets, fonts, icons, scripts,
    // video, audio, their sources and tracks, OBJECT and EMBED targets.
    Requisite,
};

// The check list's gate, and the requisites beyond it: a type that has a check-list item is
// fetched only when that item is ticked; a requisite whose type has no item is always fetched.
class FetchRule {
public:
    explicit FetchRule(const QStringList& extensions); // as ticked; letter case does not matter

    // Types that are never fetched, whatever the list or a page's need says (the terminal's
    // -R); lower case with their dot.
    void reject(const QStringList& extensions);

    // ext: lower case with its dot (".png"); empty for a URL without extension.
    bool fetches(const QString& ext, LinkRole role) const;

    // Types a page needs to be displayed that the check list has no item for.
    static bool IsRequisiteOnlyType(const QString& ext);

private:
    StringList m_download;
    StringList m_rejected;
};

// ext as FetchRule takes it. The types of the pages a site is made of: a link to one is a page,
// never fetched by the walk as a file of the page that names it.
bool IsHtmlPageExtension(const QString& ext);
// What the crawl follows as a page: the page types, a URL without extension, and ".php" (the
// walk fetches a ".php" that is not listed as a file, since FetchRule always takes it).
bool IsCrawledPageExtension(const QString& ext);

// An attribute of an element that carries a link, and how it is written.
struct LinkSlot {
    QString attribute;
    LinkRole role = LinkRole::Listed;
    enum class Form {
        Url,    // one URL
        SrcSet, // a srcset list of candidates
    } form = Form::Url;
    bool keepsFragment = false; // the fragment names a part of the file (an SVG symbol)
};

// The attributes of element (tag name as the model gives it, upper case) that carry links, in
// the order they are handled. LINK imagesrcset is a srcset list like any other. The generic link rule's slots come first, as ever: BODY, TABLE
// and TD background, FRAME, IFRAME, SCRIPT and IMG src, LINK and A href.
const std::vector<LinkSlot>& LinkSlotsOf(const html::Element& element, const QString& tag);

// Attributes that are dropped from element whatever else happens to it (IMG srcset: the
// browser would pick a candidate on the web over the local src).
const QStringList& DroppedAttributesOf(const QString& tag);

// What the links of a loaded page are resolved against: its first <base href> resolved against
// landed (where the page came from after redirects), or landed itself.
QString DocumentBase(const html::Document& doc, const QString& protocol,
                     const QString& siteHostDir, const QString& landed);

// One candidate of a srcset list: its URL and its descriptor text ("2x", "640w"), as written.
struct SrcSetCandidate {
    QString url;
    QString descriptor;
};
std::vector<SrcSetCandidate> ParseSrcSet(const QString& value);
// A list written back; a URL must hold no blank and no comma at its ends (the caller escapes).
QString FormatSrcSet(const std::vector<SrcSetCandidate>& candidates);

} // namespace sm
