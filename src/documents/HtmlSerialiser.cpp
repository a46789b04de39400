// The HTML standard's serialisation of the document's elements: start tags with their attributes
// as they are now, text escaped as markup needs it, the contents of raw text elements as they
// stand, elements taken out of the tree left out.
#include "documents/HtmlDocumentData.h"
#include "documents/HtmlDocumentImpl.h"

#include "runtime/AsciiText.h"
#include "runtime/Error.h"

#include <gumbo.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace sm::html {

namespace {

// Elements whose start tag is all that is serialised.
bool SerialisesAsVoid(const GumboNode* g)
{
    return IsHtml(g) && IsVoidTag(g->v.element.tag);
}

// The parser drops a line feed that directly follows the start tag of these elements. When the
// text that the element holds begins with one, a line feed is written after the start tag, so
// that the markup parses to the same text again.
bool NeedsLeadingNewline(const GumboNode* g)
{
    if (!IsHtml(g))
        return false;
    const GumboTag tag = g->v.element.tag;
    if (tag != GUMBO_TAG_PRE && tag != GUMBO_TAG_TEXTAREA && tag != GUMBO_TAG_LISTING)
        return false;
    const GumboVector& children = g->v.element.children;
    if (children.length == 0)
        return false;
    const auto* first = static_cast<const GumboNode*>(children.data[0]);
    return (first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
           first->v.text.text[0] == '\n';
}

} // namespace

std::string LocalName(const GumboNode* g)
{
    const GumboElement& e = g->v.element;
    std::string name;
    if (e.tag != GUMBO_TAG_UNKNOWN) {
        name = gumbo_normalized_tagname(e.tag);
    } else {
        GumboStringPiece piece = e.original_tag;
        gumbo_tag_from_original_text(&piece);
        if (piece.data && piece.length > 0) {
            name.assign(piece.data, piece.length);
            for (char& c : name)
                c = AsciiLower(c);
        }
    }
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG && !name.empty()) {
        const GumboStringPiece lower{name.data(), name.size()};
        if (const char* proper = gumbo_normalize_svg_tagname(&lower))
            name = proper;
    }
    return name;
}

std::string QualifiedName(const GumboAttribute* a)
{
    switch (a->attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return std::string("xlink:") + a->name;
    case GUMBO_ATTR_NAMESPACE_XML:
        return std::string("xml:") + a->name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        if (std::strcmp(a->name, "xmlns") == 0)
            return "xmlns";
        return std::string("xmlns:") + a->name;
    default:
        return a->name;
    }
}

namespace {

void AppendEndTag(const GumboNode* g, std::string& out)
{
    out += "</";
    out += LocalName(g);
    out += '>';
}

void AppendEscaped(std::string& out, const char* text, size_t len, bool inAttribute)
{
    size_t run = 0; // start of the part not yet copied
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        const char* replacement = nullptr;
        size_t skip = 1;
        switch (c) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"':
            if (inAttribute)
                replacement = "&quot;";
            break;
        case '\xC2':
            if (i + 1 < len && text[i + 1] == '\xA0') {
                replacement = "&nbsp;";
                skip = 2;
            }
            break;
        default:
            break;
        }
        if (replacement) {
            out.append(text + run, i - run);
            out.append(replacement);
            i += skip - 1;
            run = i + 1;
        }
    }
    out.append(text + run, len - run);
}

} // namespace

void DocumentData::appendStartTag(const Node* n, std::string& out) const
{
    out += '<';
    out += LocalName(n->g);
    VisitAttrs(n, [&out](std::string_view name, std::string_view value, size_t) {
        out += ' ';
        out += name;
        out += "=\"";
        AppendEscaped(out, value.data(), value.size(), true);
        out += '"';
        return false;
    });
    out += '>';
    if (NeedsLeadingNewline(n->g))
        out += '\n';
}

bool DocumentData::appendOpening(const Node* n, std::string& out) const
{
    appendStartTag(n, out);
    if (SerialisesAsVoid(n->g))
        return true;
    if (!n->rawText)
        return false;
    out += *n->rawText;
    AppendEndTag(n->g, out);
    return true;
}

void DocumentData::reserveFor(const Node* n, std::string& out) const
{
    if (n->parent == kNoParent) {
        out.reserve(m_text.size() + m_text.size() / 16 + 64);
        return;
    }
    const GumboElement& e = n->g->v.element;
    if (e.end_pos.offset > e.start_pos.offset)
        out.reserve(size_t(e.end_pos.offset - e.start_pos.offset) + e.original_end_tag.length + 64);
}

// The HTML standard's serialisation of a node, applied to the element itself: its start tag, its
// contents (a template's contents included), its end tag. Elements taken out of the tree are
// left out of their former parent's markup.
void DocumentData::serialise(const Node* n, std::string& out) const
{
    if (appendOpening(n, out))
        return;
    struct Frame {
        const GumboNode* g;
        unsigned next;
    };
    std::vector<Frame> stack;
    stack.push_back({n->g, 0});
    // The elements below n come in document order, so the next one met is nodes[element].
    uint32_t element = indexOf(n) + 1;
    while (!stack.empty()) {
        Frame& f = stack.back();
        const GumboVector& children = f.g->v.element.children;
        if (f.next == children.length) {
            AppendEndTag(f.g, out);
            stack.pop_back();
            continue;
        }
        const GumboNode* child = static_cast<const GumboNode*>(children.data[f.next++]);
        switch (child->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            if (element >= nodes.size() || nodes[element].g != child)
                throw Error(QStringLiteral("The document's element order is damaged."));
            const Node& c = nodes[element];
            if (c.detached) {
                element = c.end;
                break;
            }
            if (appendOpening(&c, out)) {
                element = c.end;
                break;
            }
            ++element;
            stack.push_back({child, 0}); // f is not used after this
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            const char* text = child->v.text.text;
            if (HoldsRawText(f.g))
                out += text;
            else
                AppendEscaped(out, text, std::strlen(text), false);
            break;
        }
        case GUMBO_NODE_COMMENT:
            out += "<!--";
            out += child->v.text.text;
            out += "-->";
            break;
        default:
            break;
        }
    }
}

} // namespace sm::html
