#include "documents/HtmlDocument.h"

#include "documents/HtmlDepthGuard.h"
#include "documents/HtmlDocumentData.h"
#include "documents/HtmlDocumentImpl.h"

#include "runtime/AsciiText.h"
#include "runtime/Error.h"

#include <gumbo.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The document and its elements as the program sees them: the parse, the tag names, the
// attributes and the collections. How the elements are held is told in HtmlDocumentData.h.

namespace sm::html {

namespace {

// A collection filtered by this tag holds nothing: tag names never contain a space.
const QString& NoTag()
{
    static const QString none = QStringLiteral(" ");
    return none;
}

bool IsElementNode(const GumboNode* g)
{
    return g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE;
}

// Tag names of the known tags, upper case, made once.
const std::vector<QString>& KnownTagNames()
{
    static const std::vector<QString> names = [] {
        std::vector<QString> v;
        v.reserve(GUMBO_TAG_UNKNOWN);
        for (int t = 0; t < GUMBO_TAG_UNKNOWN; ++t) {
            std::string n = gumbo_normalized_tagname(GumboTag(t));
            for (char& c : n)
                c = AsciiUpper(c);
            v.push_back(QString::fromLatin1(n.data(), qsizetype(n.size())));
        }
        return v;
    }();
    return names;
}

struct ParseJob {
    const GumboOptions* options;
    const char* text;
    size_t length;
    GumboOutput* output = nullptr;
};

void* RunParse(void* arg)
{
    auto* job = static_cast<ParseJob*>(arg);
    job->output = gumbo_parse_with_options(job->options, job->text, job->length);
    return nullptr;
}

// Stack left to the calling thread below this frame, or 0 when it cannot be told. The bounds
// are asked for once per thread (for the main thread that reads /proc/self/maps).
size_t StackLeft()
{
    struct Bounds {
        uintptr_t low = 0;
        size_t size = 0;
    };
    thread_local const Bounds bounds = [] {
        Bounds b;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return b;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) {
            b.low = reinterpret_cast<uintptr_t>(low);
            b.size = size;
        }
        pthread_attr_destroy(&attr);
        return b;
    }();
    const char here = 0;
    const auto top = reinterpret_cast<uintptr_t>(&here);
    if (bounds.size == 0 || top <= bounds.low || top - bounds.low > bounds.size)
        return 0;
    return size_t(top - bounds.low);
}

// gumbo parses with loops, but when a <frameset> replaces a body it frees the body's subtree
// with a function that calls itself for every level (about 32 bytes of stack a level). The parse
// therefore runs on a thread whose stack holds the deepest tree the text can make; the stack is
// only reserved address space, of which a page of normal depth touches a few pages.
GumboOutput* ParseOnLargeStack(const GumboOptions& options, const std::string& text)
{
    ParseJob job{&options, text.data(), text.size()};
    // A tree is at most about as deep as two thirds of the bytes (each "<b>" an element, and
    // a copy of it when formatting is reopened): 32 bytes of stack per byte of text cover it,
    // within a bound on the address space asked for. A page whose deepest tree fits, with room
    // to spare, in what is left of the caller's stack is parsed right here.
    constexpr size_t kSpare = size_t(2) << 20;
    if (text.size() < (size_t(64) << 20) && text.size() * 32 + kSpare < StackLeft()) {
        RunParse(&job);
        return job.output;
    }
    const size_t stack = std::min<size_t>((size_t(16) << 20) + text.size() * 32, size_t(1) << 30);
    pthread_attr_t attr;
    bool threaded = false;
    if (pthread_attr_init(&attr) == 0) {
        pthread_t thread;
        if (pthread_attr_setstacksize(&attr, stack) == 0 &&
            pthread_create(&thread, &attr, &RunParse, &job) == 0) {
            pthread_join(thread, nullptr);
            threaded = true;
        }
        pthread_attr_destroy(&attr);
    }
    if (!threaded)
        RunParse(&job); // no thread to be had: the calling thread's stack serves normal pages
    return job.output;
}


} // namespace

DocumentData::~DocumentData() = default; // the arena takes gumbo's tree with it

void DocumentData::parse(const QString& text)
{
    m_text = text.toStdString();
    // The parser's time grows with the square of the depth: a page nested past any real page's
    // depth is refused before it could hold the program up for minutes.
    if (EstimateNestingDepth(m_text, kMaxNestingDepth) > kMaxNestingDepth)
        throw Error(QStringLiteral("The page is nested deeper than %1 levels.")
                        .arg(kMaxNestingDepth));
    m_output = ParseOnLargeStack(m_options, m_text);
    if (!m_output || !m_output->root) {
        m_output = nullptr;
        throw Error(QStringLiteral("The page could not be parsed."));
    }
    try {
        buildNodes();
    } catch (...) {
        nodes.clear();
        m_output = nullptr; // the document stays unwritten
        throw;
    }
}

void DocumentData::buildNodes()
{
    struct Frame {
        GumboNode* g;
        uint32_t index; // of this element in nodes
        unsigned next;  // next child to visit
    };
    nodes.reserve(m_text.size() / 40 + 16);
    std::vector<Frame> stack;
    nodes.emplace_back();
    nodes.back().g = m_output->root;
    stack.push_back({m_output->root, 0, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const GumboVector& children = f.g->v.element.children;
        if (f.next == children.length) {
            nodes[f.index].end = uint32_t(nodes.size());
            stack.pop_back();
            continue;
        }
        GumboNode* child = static_cast<GumboNode*>(children.data[f.next++]);
        if (!IsElementNode(child))
            continue;
        const uint32_t index = uint32_t(nodes.size());
        const uint32_t parent = f.index;
        nodes.emplace_back();
        nodes.back().g = child;
        nodes.back().parent = parent;
        stack.push_back({child, index, 0}); // f is not used after this
    }
    nodes.shrink_to_fit();
}

QString DocumentData::tagName(const Node* n) const
{
    const GumboElement& e = n->g->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN && e.tag < GUMBO_TAG_UNKNOWN)
        return KnownTagNames()[size_t(e.tag)];
    std::string name = LocalName(n->g);
    for (char& c : name)
        c = AsciiUpper(c);
    return QString::fromStdString(name);
}

std::vector<Attr>& DocumentData::ownAttrs(Node* n)
{
    if (!n->attrs) {
        auto attrs = std::make_unique<std::vector<Attr>>();
        const GumboVector& ga = n->g->v.element.attributes;
        attrs->reserve(ga.length + 1);
        for (unsigned i = 0; i < ga.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(ga.data[i]);
            attrs->push_back({QualifiedName(a), a->value});
        }
        n->attrs = std::move(attrs);
    }
    return *n->attrs;
}

bool DocumentData::findAttr(const Node* n, const QString& name, std::string* value,
                            size_t* position) const
{
    // The names asked for are ASCII words: they are compared as they are, any other in UTF-8.
    const bool ascii = IsAscii(name);
    const QByteArray wanted = ascii ? QByteArray() : name.toUtf8();
    return VisitAttrs(n, [&](std::string_view attrName, std::string_view attrValue, size_t i) {
        if (ascii ? !EqualsIgnoringAsciiCase(attrName, name)
                  : !EqualsIgnoringAsciiCase(attrName.data(), attrName.size(), wanted.data(),
                                             size_t(wanted.size())))
            return false;
        if (value)
            value->assign(attrValue);
        if (position)
            *position = i;
        return true;
    });
}

// ---------------------------------------------------------------------------------------------

QString AttrValue::toString() const
{
    if (m_null)
        throw Error(QStringLiteral("The attribute value is null."));
    return m_text;
}

namespace {

[[noreturn]] void ThrowNullElement()
{
    throw Error(QStringLiteral("The element does not exist."));
}

// An element in the tree that a collection filtered by tag holds.
bool InTagCollection(const DocumentData& d, const Node& n, const QString& tag)
{
    return !n.removed && d.tagName(&n).compare(tag, Qt::CaseInsensitive) == 0;
}

} // namespace

QString Element::tagName() const
{
    if (!m_node)
        ThrowNullElement();
    return m_doc->tagName(m_node);
}

AttrValue Element::getAttribute(const QString& name) const
{
    if (!m_node)
        ThrowNullElement();
    std::string value;
    if (!m_doc->findAttr(m_node, name, &value, nullptr))
        return AttrValue(QString());
    return AttrValue(QString::fromStdString(value));
}

bool Element::hasAttribute(const QString& name) const
{
    if (!m_node)
        ThrowNullElement();
    return m_doc->findAttr(m_node, name, nullptr, nullptr);
}

void Element::setAttribute(const QString& name, const QString& value)
{
    if (!m_node)
        ThrowNullElement();
    if (name.isEmpty())
        throw Error(QStringLiteral("An attribute needs a name."));
    size_t position = 0;
    const bool present = m_doc->findAttr(m_node, name, nullptr, &position);
    std::vector<Attr>& attrs = m_doc->ownAttrs(m_node);
    if (present) {
        attrs[position].value = value.toStdString();
        return;
    }
    std::string n = name.toStdString();
    if (IsHtml(m_node->g)) {
        for (char& c : n)
            c = AsciiLower(c);
    }
    attrs.push_back({std::move(n), value.toStdString()});
}

void Element::removeAttribute(const QString& name)
{
    if (!m_node)
        ThrowNullElement();
    size_t position = 0;
    if (!m_doc->findAttr(m_node, name, nullptr, &position))
        return;
    std::vector<Attr>& attrs = m_doc->ownAttrs(m_node);
    attrs.erase(attrs.begin() + std::ptrdiff_t(position));
}

QString Element::className() const
{
    return getAttribute(QStringLiteral("class")).toString();
}

void Element::setOuterHTML(const QString& html)
{
    if (!m_node)
        ThrowNullElement();
    if (!html.isEmpty())
        throw Error(QStringLiteral("Only removing an element through its markup is supported."));
    m_doc->remove(m_node);
}

Element Element::parentElement() const
{
    if (!m_node)
        ThrowNullElement();
    if (m_node->detached || m_node->parent == kNoParent)
        return Element();
    return Element(m_doc, &m_doc->nodes[m_node->parent]);
}

QString Element::rawText() const
{
    if (!m_node)
        ThrowNullElement();
    if (!HoldsRawText(m_node->g))
        throw Error(QStringLiteral("The element holds no raw text."));
    if (m_node->rawText)
        return QString::fromStdString(*m_node->rawText);
    std::string text;
    const GumboVector& children = m_node->g->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const GumboNode* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE
            || child->type == GUMBO_NODE_CDATA)
            text += child->v.text.text;
    }
    return QString::fromStdString(text);
}

void Element::setRawText(const QString& text)
{
    if (!m_node)
        ThrowNullElement();
    if (!HoldsRawText(m_node->g))
        throw Error(QStringLiteral("The element holds no raw text."));
    m_node->rawText = std::make_unique<std::string>(text.toStdString());
}

QString Element::outerHTML() const
{
    if (!m_node)
        ThrowNullElement();
    std::string out;
    m_doc->reserveFor(m_node, out);
    m_doc->serialise(m_node, out);
    return QString::fromStdString(out);
}

// ---------------------------------------------------------------------------------------------

int ElementCollection::length() const
{
    if (!m_doc->parsed())
        return 0;
    if (m_tag.isEmpty())
        return m_doc->liveCount();
    if (m_tag == NoTag())
        return 0;
    int count = 0;
    for (const Node& n : m_doc->nodes) {
        if (InTagCollection(*m_doc, n, m_tag))
            ++count;
    }
    return count;
}

Element ElementCollection::item(int index) const
{
    if (m_doc->parsed()) {
        if (m_tag.isEmpty()) {
            if (Node* n = m_doc->liveAt(index))
                return Element(m_doc, n);
        } else if (m_tag != NoTag() && index >= 0) {
            int seen = 0;
            for (Node& n : m_doc->nodes) {
                if (InTagCollection(*m_doc, n, m_tag) && seen++ == index)
                    return Element(m_doc, &n);
            }
        }
    }
    throw Error(QStringLiteral("There is no element at index %1.").arg(index));
}

ElementCollection ElementCollection::tags(const QString& tag) const
{
    // The doctype is no element; an element that happens to be called "doctype" does not
    // stand in for it.
    if (tag.isEmpty() || tag.compare(QLatin1String("DOCTYPE"), Qt::CaseInsensitive) == 0 ||
        tag.compare(QLatin1String("!DOCTYPE"), Qt::CaseInsensitive) == 0 ||
        (!m_tag.isEmpty() && m_tag.compare(tag, Qt::CaseInsensitive) != 0))
        return ElementCollection(m_doc, NoTag());
    return ElementCollection(m_doc, tag);
}

// ---------------------------------------------------------------------------------------------

Document::Document() : d(std::make_unique<DocumentData>()) {}

Document::~Document() = default;

void Document::setDesignMode(const QString&) {}

QString Document::readyState() const
{
    return d->parsed() ? QStringLiteral("complete") : QStringLiteral("uninitialized");
}

void Document::write(const QString& text)
{
    if (d->parsed())
        throw Error(QStringLiteral("The document has been written already."));
    d->parse(text);
}

ElementCollection Document::all() const
{
    return ElementCollection(d.get(), QString());
}

Element Document::body() const
{
    if (!d->parsed())
        return Element();
    // The first body or frameset element among the root element's children.
    const Node& root = d->nodes[0];
    const GumboVector& children = root.g->v.element.children;
    uint32_t element = 1;
    for (unsigned i = 0; i < children.length; ++i) {
        const GumboNode* child = static_cast<const GumboNode*>(children.data[i]);
        if (!IsElementNode(child))
            continue;
        Node& n = d->nodes[element];
        element = n.end;
        if (n.detached || !IsHtml(child))
            continue;
        if (child->v.element.tag == GUMBO_TAG_BODY || child->v.element.tag == GUMBO_TAG_FRAMESET)
            return Element(d.get(), &n);
    }
    return Element();
}

} // namespace sm::html
