// Small helpers shared by the files of the HTML document model; not part of its interface.
#pragma once

#include "runtime/AsciiText.h"

#include <gumbo.h>

#include <QStringView>

#include <cstddef>
#include <string>
#include <string_view>

namespace sm::html {

inline bool EqualsIgnoringAsciiCase(const char* a, size_t aLen, const char* b, size_t bLen)
{
    if (aLen != bLen)
        return false;
    for (size_t i = 0; i < aLen; ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

// The same for UTF-8 bytes and an all-ASCII text, which need no copy to be compared.
inline bool EqualsIgnoringAsciiCase(std::string_view bytes, QStringView ascii)
{
    if (bytes.size() != size_t(ascii.size()))
        return false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (AsciiLower(bytes[i]) != AsciiLower(char(ascii[qsizetype(i)].unicode())))
            return false;
    }
    return true;
}

// The HTML elements that hold no content: the start tag is all the parser reads of them and all
// that is serialised.
inline bool IsVoidTag(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
        return true;
    default:
        return false;
    }
}

// The HTML elements whose content the parser takes as text, as it stands, up to their end tag
// (a plaintext element: to the end of the page), and so are written unescaped. A noscript
// element is not among them: gumbo parses its content as markup (as a browser without scripts
// does), so its text was decoded and has to be escaped again to say what the page said.
inline bool IsRawTextTag(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_PLAINTEXT:
        return true;
    default:
        return false;
    }
}

inline bool IsHtml(const GumboNode* g)
{
    return g->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

// Elements whose text children are written as they stand.
inline bool HoldsRawText(const GumboNode* g)
{
    return IsHtml(g) && IsRawTextTag(g->v.element.tag);
}

// The element's local name as the HTML serialiser writes it: lower case for HTML and MathML,
// the proper mixed case for SVG ("clipPath", "foreignObject").
std::string LocalName(const GumboNode* g);

// The attribute name as markup writes it: the local name, with the prefix of the XLink, XML and
// XMLNS namespaces that foreign content gives some attributes.
std::string QualifiedName(const GumboAttribute* a);

} // namespace sm::html
