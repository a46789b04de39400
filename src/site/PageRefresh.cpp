// A <meta http-equiv="refresh"> is a redirect the page asks for: its target, when the copy holds
// it as a listed page, is linked as that page's saved file; a zero-delay refresh to a page of the
// site that the list lacks (its holder was listed at the last level, where pages are not read)
// adds the target to the list, as the crawl would have; any other target, and one that fails, is
// written as its absolute URL, so that no refresh lands on a local file the copy lacks.
#include "site/PageMirror.h"

#include "documents/MetaRefresh.h"
#include "runtime/Error.h"
#include "documents/HtmlDocument.h"
#include "urls/UrlPath.h"

namespace sm {

QStringList PageMirror::takeRefreshTargets()
{
    QStringList taken;
    taken.swap(m_refreshTargets);
    return taken;
}

void PageMirror::pagesAppended()
{
    m_names.pagesAppended();
    const size_t count = size_t(m_pages.count());
    if (m_pageStatus.size() < count)
        m_pageStatus.resize(count);
}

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
    // What the refresh links to, and which targets it adds to the list, is decided by each
    // walk: a page that holds one is walked whenever it is taken, never replayed.
    if (m_recording)
        m_unplannable = true;
    const QString page = CutAtFragment(link);
    const int listed = m_pages.indexOf(page);
    std::optional<QString> file;
    int index = listed; // the page's index in the list, as it is or once the target is listed
    if (listed >= 0) {
        if (!pageIsGone(listed)) {
            if (const LocalFile known = m_names.pageFileOf(listed))
                file = *known;
        }
    } else if (refresh->delay == 0 && page.startsWith(m_site.FSiteSourceDir)) {
        if (const auto known = m_refreshTargetFiles.constFind(page);
            known != m_refreshTargetFiles.constEnd()) {
            file = *known;
        } else {
            try {
                if (IsCrawledPageExtension(path::ExtractFileExt(page).toLower())) {
                    if (const LocalFile mapped = m_names.localFile(
                            MakePageUrl(page, true, m_site.FDefaultFileName, m_names.probe()),
                            LocalPathMode::SiteTree))
                        file = *mapped;
                }
            } catch (const Error&) {
                file.reset();
            }
            if (file) {
                index = m_pages.count() + int(m_refreshTargets.size());
                m_refreshTargets.append(page);
                m_refreshTargetFiles.insert(page, *file);
            }
        }
    }
    QString written = link;
    if (file)
        written = EncodeLocalLink(MakeRelativePath(m_site.FBaseSaveDir, job.pageFile, *file),
                                  LinkContext::HtmlAttribute)
            + link.mid(page.size());
    const QString rewritten = WithRefreshUrl(content, *refresh, written);
    element.setAttribute(QStringLiteral("content"), rewritten);
    // A target that then fails has its refresh written absolute by the fix-up after the loop.
    if (file && index >= 0)
        job.pageLinks.push_back({index, rewritten, WithRefreshUrl(content, *refresh, link)});
}

} // namespace sm
