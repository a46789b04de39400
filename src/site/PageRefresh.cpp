// A <meta http-equiv="refresh"> is a redirect the page asks for: its target, when the copy holds
// it as a listed page, is linked as that page's saved file; any other target is written as its
// absolute URL, so that no refresh lands on a local file the copy lacks.
#include "site/PageMirror.h"

#include "documents/MetaRefresh.h"
#include "runtime/HtmlDocument.h"

namespace sm {

void PageMirror::handleRefresh(MirrorJob& job, html::Element& element)
{
    const std::optional<MetaRefresh> refresh = RefreshOf(element);
    if (!refresh || refresh->url.isEmpty())
        return;
    const QString content = element.getAttribute(QStringLiteral("content")).toString();
    const QString link = ResolveLinkUrl(m_site.FProtocol, m_site.FSiteHostDir, job.base,
                                        refresh->url);
    if (link.isEmpty() || link.startsWith(u'#'))
        return;
    const QString page = CutAtFragment(link);
    const int listed = m_pages.indexOf(page);
    QString written = link;
    if (listed >= 0 && !pageIsGone(listed)) {
        const QString file = pageFileOf(listed);
        if (!file.isEmpty())
            written = EncodeLocalLink(MakeRelativePath(m_site.FBaseSaveDir, job.pageFile, file),
                                      LinkContext::HtmlAttribute)
                + link.mid(page.size());
    }
    element.setAttribute(QStringLiteral("content"), WithRefreshUrl(content, *refresh, written));
}

} // namespace sm
