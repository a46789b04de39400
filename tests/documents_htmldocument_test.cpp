/*
 * Checks the HTML document model from markup in to markup out: a page is written once, its
 * elements are walked through a live collection in document order, attributes and raw text are
 * changed, elements are removed, and the result is compared as serialised text. Small helpers load
 * a page, find an element by tag and give the root's markup, so that most tests are one page and
 * its expected outcome. Tables of cases cover serialisation and the nesting limit. The tests on
 * very deep trees run on a thread with a small stack, where recursion along the tree would show as
 * a crash.
 */
#include "documents/HtmlDocument.h"
#include "runtime/Error.h"

#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include "support/TestText.h"

using sm::html::AttrValue;
using sm::html::Document;
using sm::html::Element;
using sm::html::ElementCollection;

namespace {

// Gives a document that has already had its one write, so a test that needs the state before
// writing, or a write that throws, makes its own Document instead.
std::unique_ptr<Document> Load(const QString& text)
{
    auto doc = std::make_unique<Document>();
    doc->write(text);
    return doc;
}

// Lists the tags in document order, parents before their children. Comparing the whole list also
// catches elements that the parser added or dropped, which a search for one tag would miss.
QStringList TagNames(const Document& doc)
{
    QStringList names;
    const ElementCollection all = doc.all();
    for (int i = 0; i < all.length(); ++i)
        names << all.item(i).tagName();
    return names;
}

// Compares tag names exactly, so the tag must be given in upper case, unlike the argument of
// tags(), which takes either case. With no match the result is a null Element, and asking that for
// its tag name throws.
Element First(const Document& doc, const QString& tag)
{
    const ElementCollection all = doc.all();
    for (int i = 0; i < all.length(); ++i) {
        if (all.item(i).tagName() == tag)
            return all.item(i);
    }
    return Element();
}

// Reaches the root through the body's parent, so it suits pages that have a body or a frameset.
// The doctype is not part of the result, since the root element's markup begins at its own tag.
QString RootMarkup(const Document& doc)
{
    return doc.body().parentElement().outerHTML();
}

} // namespace

// The page leaves out html, head and body, writes names in mixed case and uses the old image tag,
// so the list below shows what the parser supplies and how it reports names.
TEST(HtmlDocument, ElementsInDocumentOrderWithImpliedRootHeadAndBody)
{
    Document doc;
    EXPECT_EQ(doc.readyState(), "uninitialized");
    // Set before the write and again after it: neither call disturbs the parsing or the ready
    // state checked afterwards.
    doc.setDesignMode("on");
    doc.write("<!DOCTYPE html>\r\n<title>t</title><p>a<b>b</b></p><!-- c --><My-Tag></My-Tag>"
              "<svg><clipPath/><foreignObject><i>x</i></foreignObject></svg><image src=a.png>"
              "<template><a href=t.html>t</a></template>");
    doc.setDesignMode("on");
    EXPECT_EQ(doc.readyState(), "complete");

    // The comment and the doctype give no entry, image has become IMG, svg names are in upper case
    // like the others, and the link inside the template is counted as an ordinary descendant.
    EXPECT_EQ(TagNames(doc), QStringList({"HTML", "HEAD", "TITLE", "BODY", "P", "B", "MY-TAG",
                                          "SVG", "CLIPPATH", "FOREIGNOBJECT", "I", "IMG",
                                          "TEMPLATE", "A"}));
    EXPECT_EQ(doc.all().tags("DOCTYPE").length(), 0);
    // tags() ignores the case of its argument: "p" and "P" find the same paragraph.
    EXPECT_EQ(doc.all().tags("p").length(), 1);
    EXPECT_EQ(doc.all().tags("P").item(0).outerHTML(), "<p>a<b>b</b></p>");

    const Element body = doc.body();
    ASSERT_FALSE(body.isNull());
    EXPECT_EQ(body.tagName(), "BODY");
    const Element root = body.parentElement();
    EXPECT_EQ(root.tagName(), "HTML");
    // The walk up ends with a null parent at the root; loops over parentElement() rely on this to
    // stop.
    EXPECT_TRUE(root.parentElement().isNull());
    EXPECT_EQ(First(doc, "I").parentElement().tagName(), "FOREIGNOBJECT");
}

// The two views differ on purpose here: walking all() shows the element named doctype, while
// tags() answers nothing for that name in either case.
TEST(HtmlDocument, DoctypeIsNeverAnElementNorIsAnElementNamedLikeIt)
{
    const auto doc = Load("<!DOCTYPE html><doctype>x</doctype>");
    EXPECT_EQ(TagNames(*doc), QStringList({"HTML", "HEAD", "BODY", "DOCTYPE"}));
    EXPECT_EQ(doc->all().tags("DOCTYPE").length(), 0);
    EXPECT_EQ(doc->all().tags("doctype").length(), 0);
}

// With a frameset there is no BODY element. body() answers with the frameset, so code that starts
// from the body, such as RootMarkup, works for these pages too.
TEST(HtmlDocument, FramesetPageHasTheFramesetAsBody)
{
    const auto doc = Load("<html><head></head><frameset cols=\"50%,*\"><frame src=\"a.html\">"
                          "<frame src=\"b.html\"></frameset></html>");
    EXPECT_EQ(doc->body().tagName(), "FRAMESET");
    EXPECT_EQ(RootMarkup(*doc), "<html><head></head><frameset cols=\"50%,*\"><frame src=\"a.html\">"
                                "<frame src=\"b.html\"></frameset></html>");
}

TEST(HtmlDocument, SecondWriteAndBadIndicesAreErrors)
{
    Document doc;
    // Before the write, a document answers with an empty collection and a null body rather than an
    // error.
    EXPECT_EQ(doc.all().length(), 0);
    EXPECT_TRUE(doc.body().isNull());
    doc.write("<p>x</p>");
    EXPECT_THROW(doc.write("<p>y</p>"), sm::Error);
    const ElementCollection all = doc.all();
    // HTML, HEAD, BODY and P make four, so the valid indices are 0 to 3; 4 and -1 lie just outside
    // on each side.
    EXPECT_EQ(all.length(), 4);
    EXPECT_THROW(all.item(4), sm::Error);
    EXPECT_THROW(all.item(-1), sm::Error);
    // The index counts within the filtered collection: there is one P, so 1 is already out of
    // range, although all() has an item 1.
    EXPECT_THROW(all.tags("P").item(1), sm::Error);
    EXPECT_THROW(all.tags("DOCTYPE").item(0), sm::Error);
    EXPECT_THROW(Element().tagName(), sm::Error);
}

// Lookup ignores case, and values come back with entities decoded: &amp; in the markup is a plain
// & in getAttribute. className() keeps the blanks as written, so comparing it to a class list is
// an exact match.
TEST(HtmlDocument, AttributesReadWrittenAndRemoved)
{
    const auto doc = Load("<a HREF=\"page.html?a=1&amp;b=2\" class=\" nav  top \" data-x=''>t</a>"
                          "<img src=\"p.png\" srcset=\"p2.png 2x\" alt=\"\">");
    Element a = First(*doc, "A");
    EXPECT_EQ(a.getAttribute("href").toString(), "page.html?a=1&b=2");
    EXPECT_EQ(a.getAttribute("HRef").toString(), "page.html?a=1&b=2");
    EXPECT_EQ(a.className(), " nav  top ");

    // A missing attribute reads as an empty string, not as null, so callers can use toString()
    // without a check. Only a value made by AttrValue::null() throws there.
    const AttrValue missing = a.getAttribute("target");
    EXPECT_FALSE(missing.isNull());
    EXPECT_EQ(missing.toString(), "");
    EXPECT_FALSE(a.getAttribute("data-x").isNull());
    EXPECT_THROW(AttrValue::null().toString(), sm::Error);
    // Only hasAttribute tells a missing attribute from an empty one.
    EXPECT_FALSE(a.hasAttribute("target"));
    EXPECT_TRUE(a.hasAttribute("data-x"));
    EXPECT_TRUE(a.hasAttribute("Data-X"));
    EXPECT_TRUE(a.hasAttribute("href"));

    // Changing an attribute keeps its place in the tag and a new one goes last, which is why href
    // stays first and target ends the tag in the markup below. Names are written in lower case
    // whatever case set them.
    a.setAttribute("Href", "local/ページ.html");
    a.setAttribute("Target", "_blank");
    EXPECT_EQ(a.getAttribute("href").toString(), "local/ページ.html");
    EXPECT_EQ(a.getAttribute("target").toString(), "_blank");
    EXPECT_EQ(a.outerHTML(), "<a href=\"local/ページ.html\" class=\" nav  top \" data-x=\"\" "
                             "target=\"_blank\">t</a>");

    Element img = First(*doc, "IMG");
    // Removal ignores case as well, and removing an attribute that is not there does nothing.
    img.removeAttribute("SRCSET");
    img.removeAttribute("nothing");
    EXPECT_EQ(img.getAttribute("srcset").toString(), "");
    EXPECT_FALSE(img.hasAttribute("srcset"));
    EXPECT_TRUE(a.hasAttribute("target")); // set above
    EXPECT_EQ(img.outerHTML(), "<img src=\"p.png\" alt=\"\">");
    // The changes made through the two element handles appear in their parent's markup, so the
    // handles work on the document's tree and not on copies.
    EXPECT_EQ(doc->body().outerHTML(),
              "<body><a href=\"local/ページ.html\" class=\" nav  top \" data-x=\"\" "
              "target=\"_blank\">t</a><img src=\"p.png\" alt=\"\"></body>");
    EXPECT_EQ(First(*doc, "BODY").className(), "");
}

// Attributes of svg elements go by the name markup writes them with, prefix included, before and
// after one of them changes; a changed raw text is written in place of the parsed one, for the
// element itself and as a child.
TEST(HtmlDocument, PrefixedAttributesAndChangedRawText)
{
    const auto doc = Load("<div><svg><use xlink:href=\"#a\" Xml:Lang=\"en\"/></svg>"
                          "<style>a{b:url(x.png)}</style></div>");
    Element use = First(*doc, "USE");
    EXPECT_EQ(use.getAttribute("xlink:href").toString(), "#a");
    EXPECT_EQ(use.getAttribute("XLINK:HREF").toString(), "#a");
    EXPECT_EQ(use.getAttribute("xml:lang").toString(), "en");
    // The prefix is part of the name: an attribute written as xlink:href is not found as href.
    // Code looking for links in svg has to ask for both.
    EXPECT_EQ(use.getAttribute("href").toString(), "");
    use.setAttribute("xlink:href", "#b");
    EXPECT_EQ(use.getAttribute("xlink:href").toString(), "#b");
    EXPECT_EQ(use.outerHTML(), "<use xlink:href=\"#b\" xml:lang=\"en\"></use>");

    Element style = First(*doc, "STYLE");
    EXPECT_EQ(style.rawText(), "a{b:url(x.png)}");
    // The new text holds an end tag to show that style content is written without escaping.
    // Escaping it would turn the "<" into "&lt;", which a browser would not decode inside a style
    // element.
    style.setRawText("a{b:url(y.png)} </p>");
    EXPECT_EQ(style.rawText(), "a{b:url(y.png)} </p>");
    EXPECT_EQ(style.outerHTML(), "<style>a{b:url(y.png)} </p></style>");
    EXPECT_EQ(First(*doc, "DIV").outerHTML(),
              "<div><svg><use xlink:href=\"#b\" xml:lang=\"en\"></use></svg>"
              "<style>a{b:url(y.png)} </p></style></div>");
    // A div has child nodes and no raw text of its own, so asking for it is an error rather than
    // an empty string.
    EXPECT_THROW(First(*doc, "DIV").rawText(), sm::Error);
}

// Only exact class values are removed: the blocks marked "stays" have an extra class or the wrong
// tag.
TEST(HtmlDocument, RemovalWalkFromTheEndTakesNestedBlocksOutOfTheLiveCollection)
{
    const auto doc = Load(
        "<div id=keep><div class=\"sharedaddy sd-sharing-enabled\"><p>share</p>"
        "<ins class=\"adsbygoogle\"><span>ad</span></ins></div>"
        "<div class=\"sharedaddy sd-sharing-enabled extra\">stays</div>"
        "<ins class=\"adsbygoogle ad\">stays</ins><div class=adsbygoogle>stays</div>"
        "<ins class=adsbygoogle></ins><em>end</em></div>");
    ElementCollection all = doc->all();
    // Taken before the removals to show that a filtered collection is live too; its length falls
    // from 3 to 1 without being fetched again.
    const ElementCollection ins = all.tags("ins");
    EXPECT_EQ(all.length(), 13);
    EXPECT_EQ(ins.length(), 3);
    // The indices follow document order: 0 to 3 are HTML, HEAD, BODY and the outer DIV, 4 is the
    // block, 5 its paragraph, 6 the ad inside it and 7 that ad's span.
    Element block = all.item(4);
    ASSERT_EQ(block.className(), "sharedaddy sd-sharing-enabled");
    Element innerAd = all.item(6);
    ASSERT_EQ(innerAd.tagName(), "INS");

    QStringList removed;
    // Going down keeps the walk valid while the collection shrinks. Removing item i takes its
    // descendants and moves the items after it, all of which have higher indices and have been
    // visited; the lower ones keep their places. Going up would skip elements.
    for (int i = all.length() - 1; i >= 0; --i) {
        Element e = all.item(i);
        const bool hit = e.className() == "sharedaddy sd-sharing-enabled" ||
                         (e.tagName() == "INS" && e.className() == "adsbygoogle");
        if (hit) {
            removed << e.tagName() + "#" + QString::number(i);
            e.setOuterHTML(QString());
        }
    }
    // The inner ad goes before its block; the block takes its paragraph with it.
    EXPECT_EQ(removed, QStringList({"INS#11", "INS#6", "DIV#4"}));
    // 13 elements lose 1 with INS#11, 2 with INS#6 and its span, and 2 with DIV#4 and its
    // paragraph, leaving 8.
    EXPECT_EQ(all.length(), 8);
    EXPECT_EQ(ins.length(), 1);
    EXPECT_EQ(ins.item(0).className(), "adsbygoogle ad");
    EXPECT_EQ(TagNames(*doc),
              QStringList({"HTML", "HEAD", "BODY", "DIV", "DIV", "INS", "DIV", "EM"}));
    EXPECT_EQ(all.item(7).tagName(), "EM");
    EXPECT_THROW(all.item(8), sm::Error);
    EXPECT_EQ(doc->body().outerHTML(),
              "<body><div id=\"keep\"><div class=\"sharedaddy sd-sharing-enabled extra\">stays</div>"
              "<ins class=\"adsbygoogle ad\">stays</ins><div class=\"adsbygoogle\">stays</div>"
              "<em>end</em></div></body>");

    // A removed element is still usable; what was removed from it stays out of its markup.
    EXPECT_TRUE(block.parentElement().isNull());
    // The paragraph is still there because it left together with its block, whereas the inner ad
    // had been taken out of the block earlier in the walk.
    EXPECT_EQ(block.outerHTML(), "<div class=\"sharedaddy sd-sharing-enabled\"><p>share</p></div>");
    EXPECT_TRUE(innerAd.parentElement().isNull());
    EXPECT_NO_THROW(block.setOuterHTML(QString())); // again: nothing happens
    EXPECT_EQ(all.length(), 8);
}

// setOuterHTML() serves for removal alone: markup that is not empty throws, and so does removing
// the root. The count of 5 afterwards shows that both refusals left the tree unchanged.
TEST(HtmlDocument, OnlyEmptyMarkupRemovesAndTheRootStays)
{
    const auto doc = Load("<p>a</p><p>b</p>");
    Element p = First(*doc, "P");
    EXPECT_THROW(p.setOuterHTML("<p>c</p>"), sm::Error);
    Element root = doc->body().parentElement();
    EXPECT_THROW(root.setOuterHTML(QString()), sm::Error);
    EXPECT_EQ(doc->all().length(), 5);

    // The mirror reads the length once and walks up while nothing is removed.
    const ElementCollection all = doc->all();
    // A plain number taken once, so it stays 5 while the live collection falls to HTML and HEAD. A
    // loop up to a saved length would run past the end after such a removal.
    const int n = all.length();
    doc->body().setOuterHTML(QString());
    EXPECT_EQ(n, 5);
    EXPECT_EQ(all.length(), 2);
    EXPECT_TRUE(doc->body().isNull());
    EXPECT_EQ(root.outerHTML(), "<html><head></head></html>");
}

// One row of the serialisation table. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores; the tag is in upper case because First
// compares it exactly.
struct SerialCase {
    const char* name;
    const char* page;
    const char* tag; // the first element of this tag is serialised
    const char* expected;
};

class HtmlSerialisation : public ::testing::TestWithParam<SerialCase> {};

TEST_P(HtmlSerialisation, OuterHtmlOfTheElement)
{
    const SerialCase& c = GetParam();
    const auto doc = Load(QString::fromUtf8(c.page));
    const Element e = First(*doc, QString::fromUtf8(c.tag));
    // Stops the case here, naming the tag, when the parser made no such element.
    ASSERT_FALSE(e.isNull()) << c.tag;
    EXPECT_EQ(e.outerHTML(), QString::fromUtf8(c.expected));
}

// Expected text differs from the page where parsing loses the original spelling: attributes gain
// double quotes, names lose their case, &#12354; becomes the character itself and &#160; is
// written as &nbsp;. The line feed case follows a rule of HTML, that one line feed right after pre
// or textarea is dropped. Two line feeds before x leave one in the text, so two must be written
// again for the next parse to see the same; the single one before y is dropped and not written
// back.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlSerialisation,
    ::testing::Values(
        SerialCase{"WholeDocumentRoot",
                   "<!DOCTYPE html>\r\n<html lang=ja><head><meta charset=utf-8><title>x</title>"
                   "</head><body>y</body></html>",
                   "HTML",
                   "<html lang=\"ja\"><head><meta charset=\"utf-8\"><title>x</title></head>"
                   "<body>y</body></html>"},
        SerialCase{"VoidElementsHaveNoEndTag",
                   "<div>a<br>b<img src=a.png alt><input type=text><hr/><wbr></div>", "DIV",
                   "<div>a<br>b<img src=\"a.png\" alt=\"\"><input type=\"text\"><hr><wbr></div>"},
        SerialCase{"ScriptAndStyleStayRaw",
                   "<div><script>if (a < b && c > \"&amp;\") {}</script>"
                   "<style>a > b { content: \"&\"; }</style></div>",
                   "DIV",
                   "<div><script>if (a < b && c > \"&amp;\") {}</script>"
                   "<style>a > b { content: \"&\"; }</style></div>"},
        SerialCase{"XmpIframeNoembedStayRaw",
                   "<div><xmp><b>&amp;</b></xmp><iframe><p>&lt;</p></iframe>"
                   "<noembed><i>&</i></noembed></div>",
                   "DIV",
                   "<div><xmp><b>&amp;</b></xmp><iframe><p>&lt;</p></iframe>"
                   "<noembed><i>&</i></noembed></div>"},
        SerialCase{"TextEscapingRoundTrips",
                   "<p>a &amp; b &lt; c &gt; d&nbsp;e \"q\" 'a'</p>", "P",
                   "<p>a &amp; b &lt; c &gt; d&nbsp;e \"q\" 'a'</p>"},
        SerialCase{"EntitiesAreDecodedAndReescaped",
                   "<p title=\"&copy;&#x3042;&lt;\">&copy; &#12354; &AMP; &#160;&gt</p>", "P",
                   "<p title=\"©あ&lt;\">© あ &amp; &nbsp;&gt;</p>"},
        SerialCase{"AttributeQuotesAndMarkupAreEscaped",
                   "<a title='say \"hi\" & <go>' data-a=\"it's\" href=x>t</a>", "A",
                   "<a title=\"say &quot;hi&quot; &amp; &lt;go&gt;\" data-a=\"it's\" "
                   "href=\"x\">t</a>"},
        SerialCase{"CommentsAsWritten",
                   "<div><!-- note -- <b>here</b> --><!--[if IE]><p>x</p><![endif]--></div>",
                   "DIV",
                   "<div><!-- note -- <b>here</b> --><!--[if IE]><p>x</p><![endif]--></div>"},
        SerialCase{"NonAsciiText",
                   "<p class=\"見出し\">日本語のテキスト、ペ😀</p>", "P",
                   "<p class=\"見出し\">日本語のテキスト、ペ😀</p>"},
        SerialCase{"SvgNamesInTheirCase",
                   "<svg viewbox=\"0 0 1 1\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                   "<clippath id=c></clippath><use xlink:href=\"#c\" xml:lang=\"en\"/>"
                   "<foreignobject><p>x</p></foreignobject><path d=\"M0 0\"/></svg>",
                   "SVG",
                   "<svg viewBox=\"0 0 1 1\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                   "<clipPath id=\"c\"></clipPath><use xlink:href=\"#c\" xml:lang=\"en\"></use>"
                   "<foreignObject><p>x</p></foreignObject><path d=\"M0 0\"></path></svg>"},
        SerialCase{"TemplateContents",
                   "<template><tr><td><a href=x.html>x</a></td></tr></template>", "TEMPLATE",
                   "<template><tr><td><a href=\"x.html\">x</a></td></tr></template>"},
        SerialCase{"NoscriptContentWasParsedAsMarkup",
                   "<body><noscript>a &lt;b&gt; <img src=n.png></noscript>", "NOSCRIPT",
                   "<noscript>a &lt;b&gt; <img src=\"n.png\"></noscript>"},
        SerialCase{"TextareaAndTitleEscaped",
                   "<title>a &amp; b</title><textarea>x &lt;/textarea&gt;</textarea>", "TEXTAREA",
                   "<textarea>x &lt;/textarea&gt;</textarea>"},
        SerialCase{"PreKeepsTheLineFeedsItShows", "<div><pre>\n\nx</pre><textarea>\nline"
                   "</textarea><pre>\ny</pre></div>", "DIV",
                   "<div><pre>\n\nx</pre><textarea>line</textarea><pre>y</pre></div>"},
        SerialCase{"UnknownTagsLowerCased", "<My-Tag Data-X=1>t</My-Tag>", "MY-TAG",
                   "<my-tag data-x=\"1\">t</my-tag>"},
        SerialCase{"ParserFixesAreKept", "<table><tr><td>a<p>b</table>", "TABLE",
                   "<table><tbody><tr><td>a<p>b</p></td></tr></tbody></table>"}),
    [](const ::testing::TestParamInfo<SerialCase>& info) { return std::string(info.param.name); });

// Runs work on a thread with a small stack: anything that recursed along the depth of the
// deepest tree a page may have would overflow it.
void RunOnSmallStack(const std::function<void()>& work)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    // 128 KiB. The size has to be set before start(), since it is used when the thread is created.
    thread->setStackSize(128 * 1024);
    thread->start();
    // Waiting without a time limit keeps the caller's variables, which the work captures by
    // reference, alive until the work is done, and a QThread must not be destroyed while it runs.
    ASSERT_TRUE(thread->wait());
}

TEST(HtmlDocument, TheDeepestPageAllowedLoadsWalksSerialisesAndFrees)
{
    const int depth = int(sm::html::kMaxNestingDepth) - 2; // body and html hold the spans
    QString page = "<!DOCTYPE html><body>";
    for (int i = 0; i < depth; ++i)
        page += "<span class=s>";
    page += "deep &amp; down";

    // The thread only fills these in, and the checks follow once it has ended. The -1 cannot be
    // mistaken for a count if the removal loop is never reached.
    int length = 0, spans = 0, chainLength = 0, afterRemoval = -1;
    qsizetype markupSize = 0;
    bool markupStarts = false, markupEnds = false, innermostText = false;
    RunOnSmallStack([&] {
        // Made inside the lambda so that its destructor, which frees the whole deep tree, also
        // runs on the small stack.
        Document doc;
        doc.write(page);
        const ElementCollection all = doc.all();
        length = all.length();
        for (int i = 0; i < length; ++i) {
            const Element e = all.item(i);
            if (e.tagName() == "SPAN" && e.getAttribute("class").toString() == "s")
                ++spans;
        }
        // Starts at the innermost span, the last element in document order, and counts itself and
        // its ancestors: the spans, body and html. HEAD is not on that path, hence depth + 2
        // against depth + 3 elements in all.
        for (Element e = all.item(length - 1); !e.isNull(); e = e.parentElement())
            ++chainLength;
        const QString markup = RootMarkup(doc);
        markupSize = markup.size();
        markupStarts = markup.startsWith("<html><head></head><body><span class=\"s\"><span");
        markupEnds = markup.endsWith("</span></span></body></html>");
        innermostText = markup.contains("<span class=\"s\">deep &amp; down</span>");
        // Removal from the end, each element holding the one removed before it.
        for (int i = length - 1; i >= 3; --i)
            all.item(i).setOuterHTML(QString());
        // The loop stops at index 3, so HTML, HEAD and BODY are what remains.
        afterRemoval = all.length();
    });
    EXPECT_EQ(length, depth + 3);
    EXPECT_EQ(spans, depth);
    EXPECT_EQ(chainLength, depth + 2);
    // sizeof counts the closing zero byte of the literal, so 1 is taken off: each span adds 23
    // characters. The rest of the page, measured the same way, adds 54. An exact total shows that
    // no level was lost or written twice.
    const qsizetype spanMarkup = qsizetype(depth) * (int(sizeof("<span class=\"s\"></span>")) - 1);
    EXPECT_EQ(markupSize, spanMarkup + qsizetype(sizeof("<html><head></head><body>deep &amp; down"
                                                        "</body></html>")) - 1);
    EXPECT_TRUE(markupStarts);
    EXPECT_TRUE(markupEnds);
    EXPECT_TRUE(innermostText);
    EXPECT_EQ(afterRemoval, 3);
}

// Deeper pages are refused before the parser spends minutes on them; what only looks deep in
// the text (paragraphs and list items left open, empty elements, tags in scripts and comments)
// is no reason to refuse a page.
TEST(HtmlDocument, PagesNestedPastTheLimitAreRefused)
{
    const auto repeated = [](const char* piece, int times) {
        QString text;
        for (int i = 0; i < times; ++i)
            text += QString::fromLatin1(piece);
        return text;
    };
    // Rows built from kMaxNestingDepth pin the edge: limit - 2 spans with html and body reach the
    // limit and pass, and one more is refused. The other rows use fixed counts, so they depend on
    // the limit's size: 5000 divs with html and body are 5002 levels, and a limit raised to that
    // would let them through. Rows that must pass repeat their piece thousands of times, so that
    // counting even one level for each piece by mistake would refuse them.
    const struct {
        const char* name;
        QString page;
        bool refused;
    } cases[] = {
        {"200 000 divs", repeated("<div>", 200000), true},
        {"limit + 1 spans", "<body>" + repeated("<span>", int(sm::html::kMaxNestingDepth)), true},
        // html and body are there whether or not the page writes their tags.
        {"as deep as allowed, without html or body tags",
         repeated("<span>", int(sm::html::kMaxNestingDepth) - 2), false},
        {"one deeper, without html or body tags",
         repeated("<span>", int(sm::html::kMaxNestingDepth) - 1), true},
        {"one deeper, the tags of html, head and body written twice",
         "<html><head></head><body><html><body>"
             + repeated("<span>", int(sm::html::kMaxNestingDepth) - 1), true},
        {"unclosed paragraphs", repeated("<p>text", 20000), false},
        {"unclosed list items", "<ul>" + repeated("<li>item", 20000) + "</ul>", false},
        {"closed divs", repeated("<div>a</div>", 20000), false},
        {"empty elements", repeated("<br><img src=x.png><input>", 20000), false},
        {"self-closing svg", "<svg>" + repeated("<path d='M0 0'/>", 20000) + "</svg>", false},
        {"self-closing math", "<math>" + repeated("<mspace width='1em'/>", 20000) + "</math>",
         false},
        {"self-closing svg elements, one after another", repeated("<svg/><math/>", 20000),
         false},
        // "/>" does not close an HTML element: these nest as deep as "<div>" does.
        {"self-closing divs", repeated("<div/>", 5000), true},
        {"self-closing spans in a body", "<body>" + repeated("<span />", 5000), true},
        {"self-closing divs after svg", "<svg></svg>" + repeated("<div/>", 5000), true},
        {"a div breaks out of svg", "<svg><g/>" + repeated("<div/>", 5000), true},
        {"HTML inside svg's foreignObject", "<svg><foreignObject>" + repeated("<div/>", 5000),
         true},
        {"svg's style holds markup", "<svg><style>" + repeated("<g>", 5000) + "</style></svg>",
         true},
        {"svg's title holds HTML", "<svg><title>" + repeated("<div/>", 5000) + "</title></svg>",
         true},
        {"tags in a script", "<script>" + repeated("'<div>'+", 20000) + "''</script>", false},
        {"tags in a title and a textarea", "<title>" + repeated("<div>", 20000) + "</title>"
             + "<textarea>" + repeated("<div>", 20000) + "</textarea>", false},
        {"tags after plaintext", "<plaintext>" + repeated("<div>", 20000), false},
        {"older empty elements", repeated("<basefont><bgsound><keygen>", 20000), false},
        {"tags in a comment", "<!--" + repeated("<div>", 20000) + "-->", false},
        {"tags in a comment ended by --!>", "<!--" + repeated("<div>", 20000) + "--!>", false},
        // Empty comments end at once; "--!>" ends a comment as "-->" does.
        {"tags after an empty comment", "<!-->" + repeated("<div>", 5000) + "-->", true},
        {"tags after an empty comment with a dash", "<!--->" + repeated("<div>", 5000) + "-->",
         true},
        {"tags after a comment ended by --!>",
         "<!-- a --!>" + repeated("<div>", 5000) + "-->", true},
        {"tags in attribute values", repeated("<a title='<div><div>'>x</a>", 20000), false},
        {"tags in values after blanks and in odd places", repeated("<a title = \"<div>\"b"
             "=x'y data-x='<div>'/>x</a>", 20000), false},
        // A quote opens a value only after "="; a "/" ending an unquoted value closes nothing.
        {"a quote in an attribute name", "<div a\"b>" + repeated("<div>", 5000) + "\"", true},
        {"a quote in a name that starts with =", "<div =\"a>" + repeated("<div>", 5000) + "\"",
         true},
        {"a quote inside an unquoted value", "<div a=b\"c>" + repeated("<div>", 5000) + "\"",
         true},
        {"a slash ending an unquoted value in svg", "<svg>" + repeated("<g id=a/>", 5000), true},
        {"a font without color, face or size stays in svg",
         "<svg><font title=size>" + repeated("<g/>", 20000) + "</font></svg>", false},
        {"a font with a color breaks out of svg",
         "<svg><font Color=red>" + repeated("<a/>", 5000), true},
        {"svg elements on both sides of a font",
         "<svg>" + repeated("<g>", 3000) + "<font>" + repeated("<g>", 3000), true},
        {"a slash after a quoted value in svg", "<svg>" + repeated("<g id='a'/><g/>", 5000),
         false},
        // A tag name runs up to a blank, "/" or ">": "<p<b>" is no paragraph that would close
        // the one before it, "<br<b>" no empty element and "</b<i>" closes no b.
        {"names that only begin like p", repeated("<p<b>", 5000), true},
        {"names that only begin like br", repeated("<br<b>", 5000), true},
        {"names that only begin like an end tag", repeated("<b></b<i>", 5000), true},
        // A new paragraph, list item, option, row or cell closes the last one only where the
        // parser finds it, and an end tag closes only what is in scope.
        {"paragraphs ended by blocks", "<p>" + repeated("<div><b><p>", 3000), true},
        {"a paragraph out of scope", repeated("<p><object>", 3000), true},
        {"list items behind sections", "<ul>" + repeated("<li><section>", 3000), true},
        {"list items behind divs and spans", "<ul>" + repeated("<li><div><span>", 5000),
         false},
        {"options behind other elements", repeated("<option><b>", 3000), true},
        {"rows of nested tables", repeated("<table><tr><td>", 1500), true},
        {"rows of one table", "<table>" + repeated("<tr><td><b>x", 5000) + "</table>", false},
        {"end tags out of scope", repeated("<div><object></div>", 3000), true},
        {"end tags stopped by a block", repeated("<span><div></span>", 3000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each row, because a second write to the same one throws and would
        // look like a refusal.
        Document doc;
        if (c.refused) {
            EXPECT_THROW(doc.write(c.page), sm::Error);
            // A refused page leaves the document as empty as before the write, with no partial
            // tree to walk.
            EXPECT_EQ(doc.all().length(), 0);
        } else {
            EXPECT_NO_THROW(doc.write(c.page));
            EXPECT_GE(doc.all().length(), 3); // html, head and body at least
        }
    }
}

TEST(HtmlDocument, FramesetAfterADeepBodyParses)
{
    // gumbo frees the body it replaces with a frameset level by level; the parse must not run
    // on the caller's stack.
    QString page = "<html><head></head>";
    // Makes limit - 3 spans, which with html and body stay one level under the limit, so the page
    // is not refused. Adding 3 to i avoids subtracting from an unsigned limit.
    for (size_t i = 0; i + 3 < sm::html::kMaxNestingDepth; ++i)
        page += "<span>";
    // A parser accepts a frameset this late only while the page has written no body tag and no
    // visible text; either would make it ignore the frameset, and the deep body would never be
    // replaced.
    page += "<frameset><frame src=\"a.html\"></frameset>";
    QStringList tags;
    RunOnSmallStack([&] {
        Document doc;
        doc.write(page);
        tags = TagNames(doc);
    });
    // Neither BODY nor a SPAN is left, which shows that the deep body really was replaced and
    // freed.
    EXPECT_EQ(tags, QStringList({"HTML", "HEAD", "FRAMESET", "FRAME"}));
}
