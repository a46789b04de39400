// The document model on any page text: parsing, the element operations the mirror uses, and
// serialisation. A saved page read again saves the same, and writing back a raw text element's
// own text changes nothing.
//
// "Saved page" means one that was serialised and read once: the HTML standard warns that a tree
// which the parser built while recovering from errors need not survive its serialisation (an
// end tag </p> inside <math> makes an HTML p there, which written out as <p> breaks out of the
// math when read again). One reading puts the markup in the form the parser itself builds; from
// then on serialising and reading must change nothing.
#include "FuzzCheck.h"

#include "runtime/Error.h"
#include "runtime/HtmlDocument.h"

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

// Serialising and reading a saved page changes nothing.
void CheckStable(const QString& serialised)
{
    const QString saved = Reread(serialised);
    SM_FUZZ_CHECK_EQ(Reread(saved), saved);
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
    CheckStable(first);

    // Writing back what a raw text element holds leaves the page as it was.
    const auto all = doc.all();
    for (int i = 0; i < all.length(); ++i) {
        Element e = all.item(i);
        const QString tag = e.tagName();
        if (tag == QLatin1String("STYLE") || tag == QLatin1String("SCRIPT"))
            e.setRawText(e.rawText());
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
    CheckStable(Serialised(doc));
    return 0;
}
