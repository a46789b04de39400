#pragma once
// The HTML document model: a page parsed by gumbo into a tree that a browser would build, with
// the element operations the crawl, the mirror and the clean-up use. Element handles stay valid
// for the life of their document, also after the element was removed from the tree. A style
// attribute is text like any other; reading CSS is no business of the model.
#include <QString>
#include <cstddef>
#include <memory>

namespace sm::html {

class DocumentData;
struct Node;

// An attribute value as read: empty text for a missing attribute; null only for what really has
// no value. Converting a null value to text throws sm::Error.
class AttrValue {
public:
    AttrValue() = default;
    explicit AttrValue(const QString& text) : m_text(text), m_null(false) {}
    static AttrValue null() { AttrValue v; v.m_null = true; return v; }
    bool isNull() const { return m_null; }
    QString toString() const; // throws on null

private:
    QString m_text;
    bool m_null = false;
};

class Element {
public:
    Element() = default;
    bool isNull() const { return m_node == nullptr; }

    QString tagName() const; // upper case ("A", "IMG"); unknown tags upper-cased as written
    // Attribute names compare without regard to case, as HTML does.
    AttrValue getAttribute(const QString& name) const;
    // Whether the element has the attribute at all: getAttribute reads a missing one as empty.
    bool hasAttribute(const QString& name) const;
    void setAttribute(const QString& name, const QString& value);
    void removeAttribute(const QString& name);
    QString className() const; // the whole class attribute
    // Only the empty text is supported: it removes the element (and its contents) from the tree.
    // Any other text throws sm::Error.
    void setOuterHTML(const QString& html);
    Element parentElement() const; // null for the root element
    QString outerHTML() const;    // serialised as the HTML standard serialises a node
    // The content of an element that holds raw text (<style>, <script>), and its replacement,
    // written back as it stands. Both throw sm::Error for any other element.
    QString rawText() const;
    void setRawText(const QString& text);

private:
    friend class DocumentData;
    friend class ElementCollection;
    friend class Document;
    Element(DocumentData* doc, Node* node) : m_doc(doc), m_node(node) {}
    DocumentData* m_doc = nullptr;
    Node* m_node = nullptr;
};

// A live view of elements in document order: length and items reflect the tree at each call.
class ElementCollection {
public:
    int length() const;
    Element item(int index) const; // throws sm::Error when out of range
    // Elements of this collection whose tag name equals tag ignoring case. "DOCTYPE" always
    // gives an empty collection: the doctype is not an element.
    ElementCollection tags(const QString& tag) const;

private:
    friend class Document;
    ElementCollection(DocumentData* doc, QString tag) : m_doc(doc), m_tag(std::move(tag)) {}
    DocumentData* m_doc;
    QString m_tag; // empty: all elements
};

// Pages whose elements nest deeper than this are refused by Document::write. Real pages stay
// far below it (a few dozen levels; Blink stops nesting at 512); the parser needs about a tenth
// of a second for a page this deep, and minutes for 200 000 levels.
constexpr size_t kMaxNestingDepth = 4096;

class Document {
public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    void setDesignMode(const QString& mode);
    QString readyState() const; // "uninitialized" before write, "complete" after it
    // Parses the whole page text into the document (one write per document). Throws sm::Error
    // for a page nested deeper than kMaxNestingDepth.
    void write(const QString& text);

    ElementCollection all() const;
    Element body() const; // null when there is none

private:
    std::unique_ptr<DocumentData> d;
};

} // namespace sm::html
