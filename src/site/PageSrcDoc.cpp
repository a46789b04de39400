// An <iframe srcdoc>: the frame's whole document is the attribute's text. A browser resolves its
// links against the document that holds the frame, so its files are fetched and its links
// rewritten as that page's are, and the rewritten markup goes back into the attribute (the
// serialiser escapes it as an attribute value).
#include "site/PageMirror.h"

#include "documents/HtmlDocument.h"

namespace sm {

namespace {

// Frames of markup nest inside each other only by escaping their quotes once more at every
// level; a page that nests deeper than this is no page anyone made by hand, and the walk does not
// follow it down (the markup deeper in stays as it was).
constexpr int kMaxSrcDocDepth = 8;

} // namespace

void PageMirror::handleSrcDoc(Pass pass, MirrorJob& job, html::Element& element)
{
    const html::AttrValue value = element.getAttribute(QStringLiteral("srcdoc"));
    if (value.isNull() || value.toString().trimmed().isEmpty() || m_srcDocDepth >= kMaxSrcDocDepth)
        return;
    ++m_srcDocDepth;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_srcDocDepth};
    MirrorJob frame;
    frame.pageUrl = job.pageUrl;
    frame.base = job.base;
    frame.pageFile = job.pageFile;
    frame.codePage = job.codePage;
    frame.doc = std::make_unique<html::Document>();
    frame.doc->write(value.toString());

    std::vector<html::Element> removals;
    const html::ElementCollection all = frame.doc->all();
    const int length = all.length();
    for (int i = 0; i < length; ++i) {
        html::Element inner = all.item(i);
        // The frame's document is read again when it is walked: a frame's markup is rare and
        // small, and its plan would have to live as long as the page's.
        ElementPlan plan = planElement(frame, inner, i, /*askAhead=*/pass == Pass::Scan);
        if (pass == Pass::Scan || !hasWork(plan))
            continue;
        bool downloadRuleDone = false;
        try {
            walkElement(frame, inner, plan, downloadRuleDone, removals);
        } catch (const std::exception&) {
            // This element stays as it was; the rest of the frame's document goes on.
        }
    }
    if (pass == Pass::Scan)
        return;
    for (html::Element& removed : removals)
        removed.setOuterHTML(QString());
    const html::Element body = frame.doc->body();
    const html::Element root = body.isNull() ? html::Element() : body.parentElement();
    if (!root.isNull())
        element.setAttribute(QStringLiteral("srcdoc"), root.outerHTML());
}

} // namespace sm
