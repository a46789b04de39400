// The document model on any page text: parsing, the element operations the mirror uses, and
// serialisation. Markup the model wrote reads back to the same markup, and writing back a raw
// text element's own text changes nothing.
//
// The round trip is asserted where the HTML standard promises it: for markup that parses
// without a parse error. A tree that the parser built while recovering from errors need not
// survive its serialisation (an end tag </p> inside <math> makes an HTML p there, which written
// out as <p> breaks out of the math when read again; the adoption agency leaves an <a> inside
// an <a>, which the next reading takes apart), and neither does markup that needs recovery.
// What the model writes is read again in every case, to find what that reading breaks.
#include "FuzzCheck.h"

#include "runtime/Error.h"
#include "documents/HtmlDocument.h"

#include <gumbo.h>

namespace {

using sm::html::Document;
using sm::html::Element;

QString Serialised(const Document& doc)
{
    const Element root = doc.all().item(0); // gumbo always makes an html element
    SM_FUZZ_CHECK(root.parentElement().isNull());
    return root.outerHTML();
}

// Reads what the crawl and the mirror read of every element.
void ReadEveryElement(const Document& doc)
{
    const auto all = doc.all();
    for (int i = 0; i < all.length(); ++i) {
        const Element e = all.item(i);
        SM_FUZZ_CHECK(!e.isNull());
        const QString tag = e.tagName();
        SM_FUZZ_CHECK(!tag.isEmpty());
        for (const char* name : {"href", "SRC", "style", "srcset", "content"}) {
            const auto value = e.getAttribute(QString::fromLatin1(name));
            SM_FUZZ_CHECK(!value.isNull());
        }
        (void)e.className();
        const Element parent = e.parentElement();
        SM_FUZZ_CHECK(i == 0 || !parent.isNull());
    }
    SM_FUZZ_CHECK(doc.all().tags(QStringLiteral("DOCTYPE")).length() == 0);
}

// The markup read into a new document and serialised again.
QString Reread(const QString& markup)
{
    Document doc;
    doc.write(markup);
    return Serialised(doc);
}

// Whether a page made of the doctype and this markup parses without a single parse error.
bool ParsesCleanly(const QString& markup)
{
    const std::string page = "<!DOCTYPE html>" + markup.toStdString();
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    const bool clean = output->errors.length == 0;
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return clean;
}

// What the model wrote reads back to itself whenever it is sound markup.
void CheckRoundTrip(const QString& serialised)
{
    const QString again = Reread(QStringLiteral("<!DOCTYPE html>") + serialised);
    if (ParsesCleanly(serialised))
        SM_FUZZ_CHECK_EQ(again, serialised);
    (void)Reread(serialised);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    Document doc;
    try {
        doc.write(text);
    } catch (const sm::Error&) {
        return 0; // nested too deep: refused by the depth guard
    }
    SM_FUZZ_CHECK(doc.readyState() == QLatin1String("complete"));
    ReadEveryElement(doc);

    const QString first = Serialised(doc);
    CheckRoundTrip(first);

    // Writing back what a raw text element holds leaves the page as it was.
    const auto all = doc.all();
    for (int i = 0; i < all.length(); ++i) {
        Element e = all.item(i);
        const QString tag = e.tagName();
        if (tag != QLatin1String("STYLE") && tag != QLatin1String("SCRIPT"))
            continue;
        QString raw;
        try {
            raw = e.rawText();
        } catch (const sm::Error&) {
            continue; // a <style> or <script> of SVG content holds markup, not raw text
        }
        e.setRawText(raw);
    }
    SM_FUZZ_CHECK_EQ(Serialised(doc), first);

    // The changes the mirror makes: links rewritten, attributes removed, elements taken out.
    for (int i = 0; i < all.length(); ++i) {
        Element e = all.item(i);
        const QString tag = e.tagName();
        if (tag == QLatin1String("IMG"))
            e.setAttribute(QStringLiteral("src"), QStringLiteral("a b&\"<.png"));
        else if (tag == QLatin1String("A"))
            e.removeAttribute(QStringLiteral("href"));
        else if (tag == QLatin1String("IFRAME") || tag == QLatin1String("NOSCRIPT"))
            e.setOuterHTML(QString());
    }
    CheckRoundTrip(Serialised(doc));
    return 0;
}
