#include "documents/HtmlDepthGuard.h"

#include "documents/HtmlDocumentImpl.h"

#include "runtime/AsciiText.h"

#include <gumbo.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sm::html {

namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The elements that bound a scope in the parser's search for an open element (the default
// scope): an element beyond one of them is never closed by what comes after it.
bool BoundsScope(std::string_view name)
{
    return IsOneOf(name, {"applet", "caption", "html", "table", "td", "th", "marquee", "object",
                          "template", "mi", "mo", "mn", "ms", "mtext", "annotation-xml",
                          "foreignobject", "desc", "title"});
}

// The parser's "special" elements, at which an end tag of any other element, and the search of
// <li>, <dd> and <dt> for the one they close, stop.
bool IsSpecial(std::string_view name)
{
    return BoundsScope(name)
        || IsOneOf(name, {"address", "area", "article", "aside", "base", "basefont", "bgsound",
                          "blockquote", "body", "br", "button", "center", "col", "colgroup",
                          "dd", "details", "dir", "div", "dl", "dt", "embed", "fieldset",
                          "figcaption", "figure", "footer", "form", "frame", "frameset", "h1",
                          "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr",
                          "iframe", "img", "input", "keygen", "li", "link", "listing", "main",
                          "menu", "meta", "nav", "noembed", "noframes", "noscript", "ol", "p",
                          "param", "plaintext", "pre", "script", "search", "section", "select",
                          "source", "style", "summary", "tbody", "textarea", "tfoot", "thead",
                          "tr", "track", "ul", "wbr", "xmp"});
}

// Start tags that close an open paragraph in button scope. A table does so only outside quirks
// mode, so it is left out: the estimate stays at or above the parser's depth.
bool ClosesParagraph(std::string_view name)
{
    return IsOneOf(name, {"address", "article", "aside", "blockquote", "center", "details",
                          "dialog", "dir", "div", "dl", "fieldset", "figcaption", "figure",
                          "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
                          "search", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5",
                          "h6", "pre", "listing", "form", "plaintext", "xmp", "li", "dd", "dt"});
}

// The HTML elements whose content is text up to their end tag: raw text, and the text of
// textarea and title, whose character references are decoded.
bool HoldsOnlyText(GumboTag tag)
{
    return IsRawTextTag(tag) || tag == GUMBO_TAG_TEXTAREA || tag == GUMBO_TAG_TITLE;
}

// Start tags that end foreign content: the parser closes the open svg or math elements and
// reads the tag as HTML. A font tag does so only with a color, face or size attribute.
bool BreaksOutOfForeignContent(std::string_view name, bool namesFontLook)
{
    if (name == "font")
        return namesFontLook;
    static const std::string_view kBreakOut[] = {
        "b",      "big",   "blockquote", "body", "br",    "center", "code", "dd",
        "div",    "dl",    "dt",         "em",   "embed", "h1",     "h2",   "h3",
        "h4",     "h5",    "h6",         "head", "hr",    "i",      "img",  "li",
        "listing", "menu", "meta",       "nobr", "ol",    "p",      "pre",  "ruby",
        "s",      "small", "span",       "strong", "strike", "sub", "sup",  "table",
        "tt",     "u",     "ul",         "var"};
    return std::find(std::begin(kBreakOut), std::end(kBreakOut), name) != std::end(kBreakOut);
}

// Whether the content of an element is foreign (svg or math, where "/>" closes an element),
// given where the element stands. The elements of svg and math that hold HTML give it back.
bool HoldsForeignContent(std::string_view name, bool inForeign)
{
    if (name == "svg" || name == "math")
        return true;
    if (!inForeign)
        return false;
    static const std::string_view kHoldsHtml[] = {"foreignobject", "desc", "title", "mi",
                                                  "mo",            "mn",   "ms",    "mtext"};
    return std::find(std::begin(kHoldsHtml), std::end(kHoldsHtml), name) == std::end(kHoldsHtml);
}

// Whether c ends a tag name, as the tokenizer reads one: everything else, "<" and non-ASCII
// bytes included, belongs to the name ("<p<div>" is one element named "p<div", not a p).
bool EndsTagName(char c)
{
    return IsAsciiBlank(c) || c == '/' || c == '>';
}

// Where "</name" (any letter case) starts at or after from, or text.size().
size_t FindEndTag(const std::string& text, std::string_view name, size_t from)
{
    for (size_t at = text.find("</", from); at != std::string::npos; at = text.find("</", at + 2)) {
        if (at + 2 + name.size() > text.size())
            break;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k)
            same = AsciiLower(text[at + 2 + k]) == name[k];
        if (same)
            return at;
    }
    return text.size();
}

struct TagEnd {
    size_t at;        // the ">" that ends the tag, or text.size()
    bool selfClosing; // "/>" ends it (a "/" that ends an unquoted value does not)
    bool namesFontLook = false; // it has a color, face or size attribute
};

// Where the tag whose attributes start at from ends, read as the parser's tokenizer reads it: a
// quote opens a value only right after "=" (elsewhere it is part of a name or of an unquoted
// value), so a stray quote cannot hide the tags after it.
TagEnd FindTagEnd(const std::string& text, size_t from)
{
    enum class State { BeforeName, Name, AfterName, BeforeValue, Quoted, Unquoted, AfterQuoted };
    State state = State::BeforeName;
    char quote = 0;
    bool slash = false; // the last byte was a "/" that may close the tag
    size_t nameStart = 0;
    TagEnd end{text.size(), false, false};
    const auto nameEnds = [&](size_t at) {
        const char* name = text.data() + nameStart;
        const size_t len = at - nameStart;
        end.namesFontLook = end.namesFontLook || EqualsIgnoringAsciiCase(name, len, "color", 5)
            || EqualsIgnoringAsciiCase(name, len, "face", 4)
            || EqualsIgnoringAsciiCase(name, len, "size", 4);
    };
    for (size_t at = from; at < text.size(); ++at) {
        const char c = text[at];
        if (state == State::Quoted) {
            if (c == quote)
                state = State::AfterQuoted;
            continue;
        }
        const State before = state;
        if (c == '>') {
            if (before == State::Name)
                nameEnds(at);
            end.at = at;
            end.selfClosing = slash;
            return end;
        }
        slash = false;
        switch (state) {
        case State::Unquoted:
            if (IsAsciiBlank(c))
                state = State::BeforeName;
            break;
        case State::BeforeValue:
            if (c == '"' || c == '\'') {
                quote = c;
                state = State::Quoted;
            } else if (!IsAsciiBlank(c)) {
                state = State::Unquoted;
            }
            break;
        case State::Name:
        case State::AfterName:
            if (c == '=') {
                state = State::BeforeValue;
                break;
            }
            [[fallthrough]];
        default: // BeforeName, AfterQuoted, and a name going on
            if (c == '/') {
                slash = true;
                state = State::BeforeName;
            } else if (IsAsciiBlank(c)) {
                state = state == State::Name || state == State::AfterName ? State::AfterName
                                                                           : State::BeforeName;
            } else {
                state = State::Name;
            }
            break;
        }
        if (state == State::Name && before != State::Name)
            nameStart = at;
        else if (before == State::Name && state != State::Name)
            nameEnds(at);
    }
    return end;
}

// Where a comment whose "<!--" ends just before from ends, as the tokenizer reads it: "<!-->" and
// "<!--->" are whole (empty) comments, and "--!>" ends one as "-->" does. Reading on to a later
// "-->" would take the tags between for comment text and miss how deep they nest.
size_t CommentEnd(const std::string& text, size_t from)
{
    if (text.compare(from, 1, ">") == 0)
        return from + 1;
    if (text.compare(from, 2, "->") == 0)
        return from + 2;
    for (size_t dashes = text.find("--", from); dashes != std::string::npos;
         dashes = text.find("--", dashes + 1)) {
        if (text.compare(dashes + 2, 1, ">") == 0)
            return dashes + 3;
        if (text.compare(dashes + 2, 2, "!>") == 0)
            return dashes + 4;
    }
    return text.size();
}

} // namespace

// How deep the tree of the page gets, read off its tags in one pass: close to what the parser
// builds for pages as they are written (an unclosed paragraph or list item is closed by the
// next one or by a block, end tags close what they match near the top and in scope), and
// never below it where the parser keeps an element open: "/>" and text-only content count as
// the parser takes them, on HTML elements and in svg and math content alike.
// The html and body elements count whether or not their tags are written, as the parser makes
// them either way: a page and its serialisation come out alike. Stops counting once past limit.
size_t EstimateNestingDepth(const std::string& text, size_t limit)
{
    constexpr size_t kMatchWindow = 64; // end tags and implied ends look this far down
    constexpr size_t kImplied = 2;      // html, and body (or head) under it
    struct Open {
        std::string name;
        bool foreign; // its content is svg or math
    };
    std::vector<Open> open;
    // Closes the nearest open element that match takes, with everything above it, as the
    // parser does; the search gives up at an element that stops it, as the parser's does, so
    // that nothing the parser keeps open is taken off here.
    const auto closeNearest = [&](auto match, auto stops) {
        for (size_t k = open.size(); k > 0 && open.size() - k < kMatchWindow; --k) {
            const std::string& name = open[k - 1].name;
            if (match(name)) {
                open.resize(k - 1);
                return;
            }
            if (stops(name))
                return;
        }
    };
    const auto popWhileTopIs = [&](std::initializer_list<std::string_view> names) {
        while (!open.empty() && IsOneOf(open.back().name, names))
            open.pop_back();
    };
    size_t deepest = kImplied;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const size_t lt = text.find('<', i);
        if (lt == std::string::npos)
            break;
        i = lt + 1;
        if (i >= n)
            break;
        if (text.compare(i, 3, "!--") == 0) {
            i = CommentEnd(text, i + 3);
            continue;
        }
        if (text[i] == '!' || text[i] == '?') {
            const size_t close = text.find('>', i);
            i = close == std::string::npos ? n : close + 1;
            continue;
        }
        const bool isEnd = text[i] == '/';
        if (isEnd)
            ++i;
        if (i >= n || !IsAsciiAlpha(text[i]))
            continue;
        std::string name;
        while (i < n && !EndsTagName(text[i]))
            name += AsciiLower(text[i++]);
        const TagEnd end = FindTagEnd(text, i);
        const bool selfClosing = end.selfClosing;
        const size_t gt = end.at;
        i = gt < n ? gt + 1 : n;
        if (name == "html" || name == "head" || name == "body")
            continue; // counted in kImplied; a second one nests nothing
        if (isEnd) {
            // An end tag closes its element when it is in scope; one of an element that is
            // not special also stops at a special element.
            const bool special = IsSpecial(name);
            closeNearest([&](const std::string& n) { return n == name; },
                         [&](const std::string& n) {
                             return BoundsScope(n) || (!special && IsSpecial(n))
                                 || (name == "p" && n == "button")
                                 || (name == "li" && (n == "ol" || n == "ul"));
                         });
            continue;
        }
        bool inForeign = !open.empty() && open.back().foreign;
        if (inForeign && BreaksOutOfForeignContent(name, end.namesFontLook)) {
            while (!open.empty() && open.back().foreign)
                open.pop_back();
            inForeign = false;
        }
        // "/>" closes an element of svg or math only; on an HTML element the parser ignores it.
        const bool foreignElement = inForeign || name == "svg" || name == "math";
        const GumboTag tag = gumbo_tagn_enum(name.data(), unsigned(name.size()));
        if ((foreignElement && selfClosing) || (!inForeign && IsVoidTag(tag)))
            continue;
        if (!inForeign && HoldsOnlyText(tag)) {
            i = tag == GUMBO_TAG_PLAINTEXT ? n : FindEndTag(text, name, i);
            continue;
        }
        if (!inForeign) {
            const auto isListItem = [&](const std::string& n) {
                return name == "li" ? n == "li" : n == "dd" || n == "dt";
            };
            if (name == "li" || name == "dd" || name == "dt") {
                closeNearest(isListItem, [](const std::string& n) {
                    return IsSpecial(n) && !IsOneOf(n, {"address", "div", "p"});
                });
            }
            if (ClosesParagraph(name)) {
                closeNearest([](const std::string& n) { return n == "p"; },
                             [](const std::string& n) { return BoundsScope(n) || n == "button"; });
            }
            if (name == "option" || name == "optgroup") {
                popWhileTopIs({"option"});
                if (name == "optgroup")
                    popWhileTopIs({"optgroup"});
            } else if (name == "tr" || name == "td" || name == "th") {
                // A row or cell ends the one before it in the same table.
                closeNearest([&](const std::string& n) {
                                 return name == "tr" ? n == "tr" : n == "td" || n == "th";
                             },
                             [](const std::string& n) {
                                 return IsOneOf(n, {"table", "template", "html"});
                             });
            } else if (IsOneOf(name, {"rb", "rt", "rp", "rtc"})) {
                popWhileTopIs({"rb", "rt", "rp"});
            }
        }
        const bool foreign = HoldsForeignContent(name, inForeign);
        open.push_back({std::move(name), foreign});
        deepest = std::max(deepest, open.size() + kImplied);
        if (deepest > limit)
            break;
    }
    return deepest;
}

} // namespace sm::html
