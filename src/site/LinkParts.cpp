#include "site/LinkParts.h"

#include "runtime/PathText.h"
#include "urls/UrlOps.h"
#include "urls/UrlPath.h"

namespace sm {

namespace {

std::atomic<long> g_linksResolved{0};

} // namespace

long LinksResolved()
{
    return g_linksResolved.load(std::memory_order_relaxed);
}

bool ResolveLink(const QString& raw, const QString& protocol, const QString& siteHostDir,
                 const QString& base, LinkParts& out)
{
    g_linksResolved.fetch_add(1, std::memory_order_relaxed);
    out.raw = raw;
    out.link = ResolveLinkUrl(protocol, siteHostDir, base, out.raw);
    return !out.link.isEmpty() && !out.link.startsWith('#');
}

void SplitLink(LinkParts& out)
{
    QString rawForParams = EscapeRefusedLinkChars(out.raw);
    SplitUrlParams(rawForParams, out.params);
    out.linkNoParams = out.link;
    if (!out.params.isEmpty()) {
        const int at = out.linkNoParams.indexOf(out.params);
        if (at >= 0)
            out.linkNoParams.remove(at, out.params.size());
    }
    out.ext = path::ExtractFileExt(out.linkNoParams).toLower();
    out.linkNoFragment = CutAtFragment(out.link);
    out.fragment = out.link.mid(out.linkNoFragment.size());
}

} // namespace sm
