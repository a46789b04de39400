// The inside of the HTML document model, shared by its files: the elements in document order
// with what the program changed of them, and the document that holds them with gumbo's tree.
// Not part of the model's interface.
//
// The document keeps gumbo's tree as it was parsed and wraps each element in a Node of its own,
// held in one vector in document order. What the program changes lives beside gumbo's data: an
// element whose attributes were written carries its own copy of its attributes, and a removed
// element is flagged. Nothing here recurses along the depth of the tree; deeply nested pages
// are walked with explicit stacks.
#pragma once

#include "documents/HtmlArena.h"
#include "documents/HtmlDocumentImpl.h"

#include <gumbo.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sm::html {

constexpr uint32_t kNoParent = UINT32_MAX;

struct Attr {
    std::string name;  // as written in markup, e.g. "href", "xlink:href"
    std::string value; // UTF-8
};

// One element of the document, in document order within DocumentData::nodes.
struct Node {
    GumboNode* g = nullptr;
    uint32_t parent = kNoParent; // index of the parent element
    uint32_t end = 0;            // one past the index of the last descendant
    bool detached = false;       // taken out of its parent by setOuterHTML("")
    bool removed = false;        // not in the tree: detached itself or inside a detached element
    std::unique_ptr<std::vector<Attr>> attrs; // the attributes once the program changed them
    std::unique_ptr<std::string> rawText;     // the content of a raw text element once changed
};

// Calls visit(name, value, position) for each attribute of n in order, with the name as markup
// writes it and the changed attributes once there are any, until visit returns true. True when
// it did.
template <typename Visit>
bool VisitAttrs(const Node* n, Visit visit)
{
    if (n->attrs) {
        for (size_t i = 0; i < n->attrs->size(); ++i) {
            const Attr& a = (*n->attrs)[i];
            if (visit(std::string_view(a.name), std::string_view(a.value), i))
                return true;
        }
        return false;
    }
    const GumboVector& ga = n->g->v.element.attributes;
    for (unsigned i = 0; i < ga.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(ga.data[i]);
        std::string qualified;
        if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE)
            qualified = QualifiedName(a);
        const std::string_view name = a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE
            ? std::string_view(a->name)
            : std::string_view(qualified);
        if (visit(name, std::string_view(a->value), size_t(i)))
            return true;
    }
    return false;
}

// The parse and the elements' data live in HtmlDocument.cpp, the serialiser in
// HtmlSerialiser.cpp, the index of the elements still in the tree in HtmlNodeIndex.cpp.
class DocumentData {
public:
    DocumentData()
    {
        m_options = kGumboDefaultOptions;
        m_options.allocator = &Arena::Allocate;
        m_options.deallocator = &Arena::Free;
        m_options.userdata = &m_arena;
        // gumbo's error records each copy the stack of open elements: on a deeply nested page
        // they alone exhaust memory. The program never reads them.
        m_options.max_errors = 0;
    }
    ~DocumentData();

    void parse(const QString& text);
    bool parsed() const { return m_output != nullptr; }

    uint32_t indexOf(const Node* n) const { return uint32_t(n - nodes.data()); }
    int liveCount() const { return int(nodes.size() - m_removedCount); }
    Node* liveAt(int index); // nullptr when out of range
    void remove(Node* n);

    QString tagName(const Node* n) const;
    void serialise(const Node* n, std::string& out) const;
    void appendStartTag(const Node* n, std::string& out) const;
    // Writes n's start tag, and all the rest of n when it is void or its raw text was changed
    // (nothing of its tree below is written then); true in that case.
    bool appendOpening(const Node* n, std::string& out) const;
    // Room for about the markup the element came from.
    void reserveFor(const Node* n, std::string& out) const;

    std::vector<Attr>& ownAttrs(Node* n);
    // Finds an attribute by name, ignoring case; false when the element has none of that name.
    bool findAttr(const Node* n, const QString& name, std::string* value, size_t* position) const;

    std::vector<Node> nodes; // every element in document order

private:
    void buildNodes();
    void buildLiveIndex();

    Arena m_arena; // holds gumbo's tree
    GumboOptions m_options;
    std::string m_text; // the page in UTF-8; gumbo's tree points into it
    GumboOutput* m_output = nullptr;
    size_t m_removedCount = 0;
    std::vector<int32_t> m_fenwick; // live elements per range, made at the first removal
};

} // namespace sm::html
