#include "documents/HtmlDocument.h"

#include "documents/HtmlDepthGuard.h"
#include "documents/HtmlDocumentImpl.h"

#include "runtime/AsciiText.h"
#include "runtime/Error.h"

#include <gumbo.h>
#include <pthread.h>

#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The document keeps gumbo's tree as it was parsed and wraps each element in a Node of its own,
// held in one vector in document order. What the program changes lives beside gumbo's data: an
// element whose attributes were written carries its own copy of its attributes, and a removed
// element is flagged. Nothing here recurses along the depth of the tree; deeply nested pages
// are walked with explicit stacks.

namespace sm::html {

namespace {

constexpr uint32_t kNoParent = UINT32_MAX;

// A collection filtered by this tag holds nothing: tag names never contain a space.
const QString& NoTag()
{
    static const QString none = QStringLiteral(" ");
    return none;
}

bool IsHtml(const GumboNode* g)
{
    return g->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

bool IsElementNode(const GumboNode* g)
{
    return g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE;
}


// Elements whose start tag is all that is serialised.
bool SerialisesAsVoid(const GumboNode* g)
{
    return IsHtml(g) && IsVoidTag(g->v.element.tag);
}

// Elements whose text children are written as they stand.
bool HoldsRawText(const GumboNode* g)
{
    return IsHtml(g) && IsRawTextTag(g->v.element.tag);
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

// The element's local name as the HTML serialiser writes it: lower case for HTML and MathML,
// the proper mixed case for SVG ("clipPath", "foreignObject").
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

// The attribute name as markup writes it: the local name, with the prefix of the XLink, XML and
// XMLNS namespaces that foreign content gives some attributes.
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

// Memory for gumbo's tree: blocks cut one after the other from large chunks, all given back at
// once with the document; what gumbo frees while it parses is not reused. On real pages that
// costs less than the C heap does: the blocks gumbo frees are mostly small buffers of the
// tokenizer, and the heap spends as much again on the bookkeeping of the blocks that stay (a
// 5 MB page: 56 MB in the arena, over 60 MB on the heap). Markup made of little but end tags with
// attributes, which gumbo reads and throws away, is the costly case: about 22 times its size.
// Freeing the tree needs no walk over it. gumbo's own gumbo_destroy_output walks the tree by
// calling itself for each level, which a deeply nested page would overflow the stack with.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena()
    {
        for (void* chunk : m_chunks)
            std::free(chunk);
    }

    void* allocate(size_t size) noexcept
    {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (size == 0)
            size = kAlign;
        if (size > m_left) {
            if (size > m_nextChunk / 4) {
                // A large block gets a chunk of its own; the current chunk goes on serving.
                return newChunk(size);
            }
            m_next = static_cast<char*>(newChunk(m_nextChunk));
            if (!m_next) {
                m_left = 0;
                return nullptr;
            }
            m_left = m_nextChunk;
            m_nextChunk = std::min(m_nextChunk * 2, kLargestChunk);
        }
        void* block = m_next;
        m_next += size;
        m_left -= size;
        return block;
    }

    static void* Allocate(void* arena, size_t size)
    {
        return static_cast<Arena*>(arena)->allocate(size);
    }
    static void Free(void*, void*) {} // everything goes with the arena

private:
    static constexpr size_t kAlign = 8; // gumbo's structures hold pointers and sizes at most
    static constexpr size_t kLargestChunk = size_t(4) << 20;

    // Called from inside gumbo, where no exception may pass: out of memory gives null, as
    // gumbo's own allocator does.
    void* newChunk(size_t size) noexcept
    {
        try {
            m_chunks.reserve(m_chunks.size() + 1);
        } catch (...) {
            return nullptr;
        }
        void* chunk = std::malloc(size);
        if (chunk)
            m_chunks.push_back(chunk);
        return chunk;
    }

    std::vector<void*> m_chunks;
    char* m_next = nullptr;
    size_t m_left = 0;
    size_t m_nextChunk = size_t(64) << 10;
};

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

// One element of the document, in document order within DocumentData::nodes.
struct Attr {
    std::string name;  // as written in markup, e.g. "href", "xlink:href"
    std::string value; // UTF-8
};

struct Node {
    GumboNode* g = nullptr;
    uint32_t parent = kNoParent; // index of the parent element
    uint32_t end = 0;            // one past the index of the last descendant
    bool detached = false;       // taken out of its parent by setOuterHTML("")
    bool removed = false;        // not in the tree: detached itself or inside a detached element
    std::unique_ptr<std::vector<Attr>> attrs; // the attributes once the program changed them
    std::unique_ptr<std::string> rawText;     // the content of a raw text element once changed
};

namespace {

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

} // namespace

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

void DocumentData::buildLiveIndex()
{
    const size_t n = nodes.size();
    m_fenwick.assign(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        m_fenwick[i] += 1;
        const size_t up = i + (i & (~i + 1));
        if (up <= n)
            m_fenwick[up] += m_fenwick[i];
    }
}

Node* DocumentData::liveAt(int index)
{
    if (index < 0 || index >= liveCount())
        return nullptr;
    if (m_removedCount == 0)
        return &nodes[size_t(index)];
    // The smallest position whose count of live elements up to it is index + 1.
    size_t pos = 0;
    int32_t remaining = index + 1;
    size_t step = 1;
    while (step * 2 <= nodes.size())
        step *= 2;
    for (; step > 0; step /= 2) {
        if (pos + step <= nodes.size() && m_fenwick[pos + step] < remaining) {
            pos += step;
            remaining -= m_fenwick[pos];
        }
    }
    return &nodes[pos]; // position pos + 1 counted from 1
}

void DocumentData::remove(Node* n)
{
    if (n->detached)
        return;
    if (n->parent == kNoParent)
        throw Error(QStringLiteral("The root element cannot be removed."));
    n->detached = true;
    if (n->removed)
        return; // already out of the tree with a removed ancestor
    if (m_fenwick.empty())
        buildLiveIndex();
    uint32_t i = indexOf(n);
    while (i < n->end) {
        Node& d = nodes[i];
        if (d.removed) {
            i = d.end; // a removed element takes all it holds with it
            continue;
        }
        d.removed = true;
        ++m_removedCount;
        for (size_t p = size_t(i) + 1; p < m_fenwick.size(); p += p & (~p + 1))
            m_fenwick[p] -= 1;
        ++i;
    }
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
