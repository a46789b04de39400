// The CSS tokenizer: which references a text holds, where each is written, and its value with
// the escapes resolved.
#include "documents/CssSyntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestText.h"

namespace {

using sm::css::Reference;
using sm::css::ReferenceKind;
using sm::css::ValueForm;
using sm::test::U;

// One reference as a test states it: kind, form, value, the text of its span.
struct Expected {
    // Import covers both spellings of the rule: @import "c.css" and @import url("c.css") give the
    // same kind and the same form. Url covers the rest, with the strings of image-set() among them
    // although no url() is written there.
    ReferenceKind kind;
    ValueForm form;
    // The value once its escapes are resolved, as UTF-8, since the test compares it with
    // QString::toStdString(). The CSS text \61 .png has the value a.png: the blank after the hex
    // digits ends the escape and goes with it.
    const char* value;
    // The span as it stands in the sheet, escapes included, but without the quotes and the blanks
    // next to the parentheses. A rewrite replaces just this span, so a quote or blank taken into
    // it would be lost from the sheet.
    const char* written;
};

// Describe compares with kImport, kBare and kDq by name, so these constants serve the table and
// the printed lines alike.
constexpr ReferenceKind kUrl = ReferenceKind::Url;
constexpr ReferenceKind kImport = ReferenceKind::Import;
constexpr ValueForm kBare = ValueForm::Unquoted;
constexpr ValueForm kDq = ValueForm::DoubleQuoted;
constexpr ValueForm kSq = ValueForm::SingleQuoted;

// One line per reference, so that a failure shows every reference of the case.
std::string Describe(ReferenceKind kind, ValueForm form, const std::string& value,
                     const std::string& written)
{
    // Any kind but kImport prints as "url", and any form but kBare and kDq as "sq". A new
    // enumerator needs a branch of its own here, or two different references could give equal
    // lines and the test would pass. Example: kUrl, kSq, c'd;.png gives: url sq [c'd;.png] written
    // [c\'d;.png].
    return std::string(kind == kImport ? "import " : "url ")
        + (form == kBare ? "bare " : form == kDq ? "dq " : "sq ") + "[" + value + "] written ["
        + written + "]";
}

// Each text is scanned as a whole and its references are compared as an ordered list, so a
// missing, an extra and a misplaced reference all fail. Expected entries must therefore stand in
// the order of the text.
TEST(CssReferences, TokenizerCases)
{
    struct Case {
        const char* name;
        // Escaped twice, once for C++ and once for CSS. In the string with \\e9t\\\n\\\"q.png the
        // tokenizer sees a hex escape ended by the t, a backslash before a line break, which
        // yields nothing, and an escaped quote, so the value is ét"q.png.
        const char* text;
        // An empty list is a claim too: the text must yield no reference at all.
        std::vector<Expected> refs;
    };
    // The block cases can be traced with a stack. In image-set("1.png" ((( [[ )) ]] )) "no.png")
    // the first ")" drops both "[" and one "(", the second drops another "(", and "]]" finds no
    // bracket to end. The next ")" ends the last "(" and the one after it ends image-set itself,
    // so "no.png" is a plain string. A "{" stops such a search, which is why "2.png" still counts
    // after { ) ] ) }.
    const std::vector<Case> cases = {
        {"a comment holding url( and ;",
         "/* a{background:url(no.png);} */ a{background:url(b.png)}",
         {{kUrl, kBare, "b.png", "b.png"}}},
        {"strings holding escaped quotes, ; and url(",
         "a{content:\"x\\\";url(no.png)\";background:url('c\\'d;.png')}",
         {{kUrl, kSq, "c'd;.png", "c\\'d;.png"}}},
        {"blanks inside url(), with and without quotes",
         "a{b:url(  a.png\t) ; c:url(\n 'b c.png' ) ; d:url(\"e.png\")}",
         {{kUrl, kBare, "a.png", "a.png"},
          {kUrl, kSq, "b c.png", "b c.png"},
          {kUrl, kDq, "e.png", "e.png"}}},
        {"escapes in unquoted urls and strings",
         "a{b:url(a\\)b\\ c.png);c:url(\\61 .png);d:url(\"\\e9t\\\n\\\"q.png\")}",
         {{kUrl, kBare, "a)b c.png", "a\\)b\\ c.png"},
          {kUrl, kBare, "a.png", "\\61 .png"},
          {kUrl, kDq, "\xC3\xA9t\"q.png", "\\e9t\\\n\\\"q.png"}}},
        {"an escaped function name is still url()", "a{b:\\75 rl(x.png);c:ur\\l(y.png)}",
         {{kUrl, kBare, "x.png", "x.png"}, {kUrl, kBare, "y.png", "y.png"}}},
        {"several url() in one declaration, multiple backgrounds",
         "a{background:url(1.png) no-repeat, url(\"2.png\") repeat-x,"
         "rgba(0,0,0,.5) url(3.png);color:red}",
         {{kUrl, kBare, "1.png", "1.png"},
          {kUrl, kDq, "2.png", "2.png"},
          {kUrl, kBare, "3.png", "3.png"}}},
        {"image-set strings are urls, type() strings are not",
         "a{background-image:image-set(\"a.avif\" type(\"image/avif\") 1x, url(b.png) 2x,"
         "'c.png' 2x);mask:-WebKit-Image-Set(\"d.png\" 1x)}",
         {{kUrl, kDq, "a.avif", "a.avif"},
          {kUrl, kBare, "b.png", "b.png"},
          {kUrl, kSq, "c.png", "c.png"},
          {kUrl, kDq, "d.png", "d.png"}}},
        {"@import in both forms; its media, layer and supports name no file",
         "@import \"a.css\" screen;\n@import url(b.css) layer(x);\n"
         "@IMPORT url( \"c.css\" ) supports(background: url(no.png));\n@import 'd.css';\n"
         "a{b:url(e.png)}",
         {{kImport, kDq, "a.css", "a.css"},
          {kImport, kBare, "b.css", "b.css"},
          {kImport, kDq, "c.css", "c.css"},
          {kImport, kSq, "d.css", "d.css"},
          {kUrl, kBare, "e.png", "e.png"}}},
        {"@font-face src with format() and local()",
         "@font-face{font-family:\"Data Sans\";src:url(f.woff2) format(\"woff2\"),"
         "url('f.woff') format('woff'),local(\"Data Sans\")}",
         {{kUrl, kBare, "f.woff2", "f.woff2"}, {kUrl, kSq, "f.woff", "f.woff"}}},
        {"data: URLs are left out, their ; included",
         "a{background:url(data:image/png;base64,AAA=);"
         "list-style:url(\" DATA:image/gif;base64,R0l;x\")}b{c:url(real.png)}",
         {{kUrl, kBare, "real.png", "real.png"}}},
        {"\"data\" in a font name and attr(data-x) are nothing special",
         "a{font-family:\"MyData\",data;content:attr(data-x) url(x.png)}",
         {{kUrl, kBare, "x.png", "x.png"}}},
        {"a place in the document, an empty url, @namespace, @document",
         "@namespace svg url(http://www.w3.org/2000/svg);@namespace \"http://x/\";"
         "@-moz-document url(http://h/) {}"
         "a{filter:url(#f);b:url();c:url(\"\");d:url( )}e{f:url(g.png)}",
         {{kUrl, kBare, "g.png", "g.png"}}},
        {"urls that CSS refuses", "a{b:url(a b.png);c:url(a\"b.png);d:url(a(b.png)}",
         {}},
        {"an unterminated string at the end of the text", "a{background:url(\"a.png",
         {{kUrl, kDq, "a.png", "a.png"}}},
        {"an unterminated url at the end of the text", "a{background:url( a.png ",
         {{kUrl, kBare, "a.png", "a.png"}}},
        {"an unterminated string ends at its line break",
         "a{content:\"open\n;background:url(b.png)}",
         {{kUrl, kBare, "b.png", "b.png"}}},
        {"an unterminated comment runs to the end",
         "a{background:url(a.png)} /* b{background:url(b.png)}",
         {{kUrl, kBare, "a.png", "a.png"}}},
        {"URL( ) in any letter case", "a{background:URL(A.PNG);b:Url( \"b.png\" )}",
         {{kUrl, kBare, "A.PNG", "A.PNG"}, {kUrl, kDq, "b.png", "b.png"}}},
        {"a selector's colon, nested rules",
         "a:hover{background:url(h.png)}@media print{p:first-child{b:url(p.png)}}",
         {{kUrl, kBare, "h.png", "h.png"}, {kUrl, kBare, "p.png", "p.png"}}},
        {"a style attribute's declarations",
         "color: red; LIST-STYLE-IMAGE : url('a;b.png') !important; list-style: square "
         "url(\"i (1).png\") inside",
         {{kUrl, kSq, "a;b.png", "a;b.png"},
          {kUrl, kDq, "i (1).png", "i (1).png"}}},
        {"a style attribute with a comment holding a declaration",
         "/* list-style-image: url(no.png) */ color: red",
         {}},
        {"an escaped property name", "list-style\\-image:url(x.png)",
         {{kUrl, kBare, "x.png", "x.png"}}},
        {"a surrogate pair and a hex escape beyond the BMP",
         "a{b:url(\xF0\xA0\xAE\xB7.png);c:url(\\1F600 x.png)}",
         {{kUrl, kBare, "\xF0\xA0\xAE\xB7.png", "\xF0\xA0\xAE\xB7.png"},
          {kUrl, kBare, "\xF0\x9F\x98\x80x.png", "\\1F600 x.png"}}},
        // Closers: a string of image-set() counts only while image-set is the innermost block,
        // and an @import string only at statement level, so these show which block each closer
        // ended.
        {"nested blocks inside image-set each end with their own closer",
         "a{b:image-set(x(\"no1.png\") [\"no2.png\"] \"1.png\" y(((\"no3.png\"))) \"2.png\")}",
         {{kUrl, kDq, "1.png", "1.png"}, {kUrl, kDq, "2.png", "2.png"}}},
        {"a \")\" inside brackets ends the function around them too",
         "a{b:image-set([[\"no1.png\" ) \"no2.png\")}c{d:image-set(\"3.png\")}",
         {{kUrl, kDq, "3.png", "3.png"}}},
        {"closers never end a block beyond a brace block",
         "a{b:image-set(\"1.png\" { ) ] ) } \"2.png\")}",
         {{kUrl, kDq, "1.png", "1.png"}, {kUrl, kDq, "2.png", "2.png"}}},
        {"stray closers at the top level change nothing",
         "))))))))]]]]]]]]}}}}}}}}@import \"i.css\";a{b:image-set(\"1.png\")}",
         {{kImport, kDq, "i.css", "i.css"}, {kUrl, kDq, "1.png", "1.png"}}},
        {"a \"}\" ends every block left open inside its rule",
         "a{b:image-set(f(((([[[[\"no.png\"}@import \"i.css\";c{d:image-set(\"1.png\")}",
         {{kImport, kDq, "i.css", "i.css"}, {kUrl, kDq, "1.png", "1.png"}}},
        {"unbalanced openers and closers inside a function",
         "a{b:image-set(\"1.png\" ((( [[ )) ]] )) \"no.png\")} c{d:image-set(\"2.png\")}",
         {{kUrl, kDq, "1.png", "1.png"}, {kUrl, kDq, "2.png", "2.png"}}},
    };
    for (const Case& c : cases) {
        // Kept in a variable because the offsets of a reference count UTF-16 units of this string,
        // not bytes of c.text. The name made of U+20BB7 and .png takes 8 bytes but 6 units, so its
        // span runs from 8 to 14.
        const QString text = U(c.text);
        std::vector<std::string> got, want;
        // The end offset is exclusive. For a{b:url(  a.png the value starts at 10 and ends at 15,
        // and mid(10, 5) gives a.png. Taking the text through the offsets checks them without
        // writing numbers into the table.
        for (const Reference& r : sm::css::FindReferences(text))
            got.push_back(Describe(r.kind, r.form, r.value.toStdString(),
                                   text.mid(r.start, r.end - r.start).toStdString()));
        // The expected side goes through the same Describe, so a change to the line format cannot
        // break a case by itself.
        for (const Expected& e : c.refs)
            want.push_back(Describe(e.kind, e.form, e.value, e.written));
        // A failed case does not stop the loop; the name tells which of them it was.
        EXPECT_EQ(got, want) << c.name;
    }
}

} // namespace
