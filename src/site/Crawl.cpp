// The make-list command: the site settings taken from the start URL, the level passes of the
// crawl, and the link collector that reads one page.
#include "site/SiteMirror.h"

#include "site/PageFetch.h"

#include "documents/HtmlDocument.h"
#include "documents/HtmlLoader.h"
#include "documents/MetaRefresh.h"
#include "net/FetchOutcomes.h"
#include "net/Session.h"
#include "runtime/Error.h"
#include "runtime/PathText.h"
#include "urls/UrlPath.h"
#include "runtime/PoolTask.h"
#include "urls/UrlText.h"
#include "site/Manifest.h"
#include "site/MirrorRules.h"
#include "site/PagePlan.h"
#include "site/View.h"
#include "urls/UrlOps.h"

#include <QFileInfo>

#include <algorithm>
#include <future>
#include <memory>
#include <exception>
#include <utility>

namespace sm {

namespace {

const QString kFrame = QStringLiteral("FRAME");
const QString kIFrame = QStringLiteral("IFRAME");
const QString kLink = QStringLiteral("LINK");
const QString kAnchor = QStringLiteral("A");
const QString kMeta = QStringLiteral("META");

// The attribute that holds the link of an element at a level, or empty when the element is
// not read at that level. Frames and zero-delay refreshes are followed at every level, anchors
// and LINK elements only from level 1 on.
QString LinkAttribute(const QString& tagName, int level)
{
    if (tagName == kFrame || tagName == kIFrame)
        return QStringLiteral("src");
    if (tagName == kMeta)
        return QStringLiteral("content");
    if (level >= 1 && (tagName == kLink || tagName == kAnchor))
        return QStringLiteral("href");
    return QString();
}

// Whether the site's robots.txt lets a crawler at the URL.
bool RobotsAllow(const RobotsRules& rules, const QString& url)
{
    if (rules.allowsAll())
        return true;
    const std::optional<Url> parsed = Url::parse(url);
    return parsed ? rules.allows(*parsed) : rules.allows(QStringLiteral("/"));
}

} // namespace

QString ProgramSaveParent()
{
    return path::ProgramDir();
}

SiteMirror::SiteMirror(SiteView& view)
    : m_view(view), m_messages(view)
{
}

QString GetSiteTopDir(const QString& path)
{
    uri::FieldSplitOptions options;
    options.separators = QStringLiteral("/");
    options.decode = true;
    options.stripQuotes = false;
    const QStringList fields = uri::SplitHttpFields(path, options);
    if (fields.size() < 2)
        return QString();
    QString top = fields.at(1);
    if (!top.startsWith(u'/'))
        top.prepend(u'/');
    if (!top.endsWith(u'/'))
        top.append(u'/');
    return top;
}

SiteSettings DeriveSiteSettings(const QString& startText, const QString& saveParent)
{
    SiteSettings s;
    // Encoding the escapes a second time would ask for another page (%20 as %2520).
    QString start = uri::EncodeKeepingEscapes(startText);
    start = MakePageUrl(start, false, QString());
    s.FDefaultFileName = QStringLiteral("index.html");

    const uri::Uri parsed = uri::Parse(start);
    s.FProtocol = parsed.protocol;

    // The host prefix is the authority of the start URL as the rebuild writes it: a port that
    // is not the scheme's default stays, so that links written from the site root ("/x.html")
    // resolve to the server the start page came from.
    uri::Uri root;
    root.protocol = parsed.protocol;
    root.host = parsed.host;
    root.port = parsed.port;
    root.path = QStringLiteral("/");
    s.FBaseSourceUrl = uri::Rebuild(parsed);
    s.FSiteHostDir = uri::Rebuild(root);

    s.FSiteTopDir = GetSiteTopDir(parsed.path);
    // The save root is named after the origin: the host, and a port that is not the scheme's
    // default as "+PORT" (":" is refused by some file systems), so that two sites on one host
    // never share a copy folder.
    QString origin = s.FSiteHostDir.mid(s.FSiteHostDir.indexOf(QLatin1String("://")) + 3);
    origin.chop(1); // the final "/"
    origin.replace(u':', u'+');
    s.FBaseSaveDir = saveParent + QStringLiteral("000/") + origin + u'/';
    s.FSiteSourceDir = path::GetDirectoryName(s.FBaseSourceUrl) + u'/';
    s.FOtherFilesDir = s.FBaseSaveDir + QStringLiteral("OtherFilesFolder/");
    return s;
}

void SiteMirror::UseSession(net::Session& session)
{
    // The session stops when the user cancels, and when a record of the copy's manifest
    // failed (the command then ends with that error).
    m_recordFailure = nullptr;
    m_written = UrlsAsWritten(); // what an earlier command held goes
    m_sessionStop.reset();
    session.setCancelToken(&m_sessionStop);
    session.setObserver([this](const Url& url, const QString& fileName,
                               const net::FetchResult& result) { Observe(fileName, result, url); });
}

void SiteMirror::Observe(const QString& fileName, const net::FetchResult& result, const Url& asked)
{
    const QString url = m_written.textOf(asked);
    m_view.fetchEnded(url, result);
    // Files go into the copy's manifest as they end; pages as they are saved.
    if (fileName.isEmpty() || !m_manifest)
        return;
    const ItemKind kind = fileName.endsWith(QLatin1String(".css"), Qt::CaseInsensitive)
        ? ItemKind::StyleSheet
        : ItemKind::File;
    try {
        m_manifest->record(FetchRecord(url, kind, fileName, result));
    } catch (...) {
        if (!m_recordFailure)
            m_recordFailure = std::current_exception();
        m_sessionStop.cancel();
    }
}

void SiteMirror::ThrowRecordFailure()
{
    if (m_recordFailure)
        std::rethrow_exception(std::exchange(m_recordFailure, nullptr));
}

void SiteMirror::LockCopy(const QString& folder)
{
    if (!m_lock || !m_lock->holds(folder)) {
        m_lock.reset();
        m_lock = std::make_unique<CopyLock>(folder);
    }
}

void SiteMirror::MakeList(const QString& startText, int depth)
{
    net::Session session(options.fetchSettings);
    MakeList(startText, depth, session);
}

void SiteMirror::MakeList(const QString& startText, int depth, net::Session& session)
{
    FListLinkPages.clear();
    m_pageLinks.clear();
    m_record = RunRecord();
    m_view.showPageList(QStringList());
    FIsCancel.reset();
    UseSession(session);
    m_view.passStarted(SiteView::Pass::List);
    m_view.listStarted();
    m_view.clearStatus(StatusLine::Page);
    m_view.clearStatus(StatusLine::File);
    m_view.setProgressPosition(0);

    settings = DeriveSiteSettings(startText, options.saveParent);
    const SiteSettings& s = settings;
    m_listDepth = depth;
    m_memory.reset();
    m_manifest.reset();
    m_plans.reset();
    std::unique_ptr<Manifest> handed = std::move(m_handedManifest);
    // A run into a copy that is there holds it from now on, so that a second run into it is
    // turned away before it starts; a failed command lets it go.
    struct LockGoesOnThrow {
        std::unique_ptr<CopyLock>& lock;
        const int exceptions = std::uncaught_exceptions();
        ~LockGoesOnThrow()
        {
            if (std::uncaught_exceptions() > exceptions)
                lock.reset();
        }
    } lockGoes{m_lock};
    if (m_lock && !m_lock->holds(s.FBaseSaveDir))
        m_lock.reset();
    if (options.copyMode != CopyMode::Fresh || QFileInfo(s.FBaseSaveDir).isDir())
        LockCopy(s.FBaseSaveDir);
    if (options.copyMode != CopyMode::Fresh) {
        // The copy to refresh or finish: its manifest says what it holds.
        if (handed && IsManifestFile(handed->fileName(), s.FBaseSaveDir))
            m_manifest = std::move(handed);
        else
            m_manifest = std::make_unique<Manifest>(s.FBaseSaveDir, ManifestOpen::ExistingOnly,
                                                    kRunBatch);
        m_memory = std::make_unique<ManifestMemory>(*m_manifest, options.copyMode);
    }
    session.setCopyMemory(m_memory.get());
    FListLinkPages.append(s.FBaseSourceUrl);
    m_robots = RobotsRules();
    if (options.robots == RobotsRule::Honour) {
        QByteArray text;
        const std::optional<Url> robots = Url::parse(s.FSiteHostDir + QStringLiteral("robots.txt"));
        if (robots && session.DownloadToStream(*robots, text, net::Accept::NotHtml).ok())
            m_robots = RobotsRules::Parse(text, session.settings().userAgent);
    }
    // The pages the passes read next are asked for ahead, a few for every connection, so that
    // the connections stay busy and the pages that arrived are read on pool threads while the
    // walk goes on.
    const int pagesAhead = 4 * std::max(1, session.settings().connectionsPerHost);

    // The pages fetched ahead are read on pool threads as soon as they arrive.
    const LinkScope scope = ScopeOf(s);
    struct KeptOnExit {
        QHash<QString, PageLinks>& links;
        PageReadAhead<PageLinks>& reading;
        ~KeptOnExit()
        {
            // The links are kept for this command only; a page still being read is waited for.
            reading.waitForAll();
            links.clear();
        }
    } kept{m_pageLinks, m_reading};
    // Gone before kept: nothing is read in the background once the waiting begins.
    const net::ArrivalHook arrivals(session, [this, &scope](const Url& url,
                                                            const std::optional<Url>& finalUrl,
                                                            const QByteArray& body) {
        ReadInBackground(m_written.textOf(url), finalUrl, body, scope);
    });

    int asked = 1; // the entries before this one have been asked for
    for (int level = 0; level <= depth; ++level) {
        // Pages found during this pass are walked in the next one only.
        const int pageCount = FListLinkPages.count();
        m_view.setProgressRange(0, pageCount);
        m_view.setProgressPosition(0);
        for (int j = 0; j < pageCount; ++j) {
            if (FIsCancel)
                break;
            // A copy: the collector appends to the list while it reads this entry.
            const QString entry = FListLinkPages.at(j);
            m_view.listPageStarted(entry);
            // Pages this pass or the next will read; those read already are known.
            const int reach = level < depth ? FListLinkPages.count() : pageCount;
            for (asked = std::max(asked, j + 1); asked < reach && asked <= j + pagesAhead;
                 ++asked) {
                try {
                    const QString page = MakePageUrl(FListLinkPages.at(asked), false, QString());
                    if (!m_pageLinks.contains(page))
                        if (const std::optional<Url> url =
                                m_written.parse(page, UrlsAsWritten::Hold::ForLater))
                            session.fetchAhead(*url, net::Accept::Html);
                } catch (const std::exception&) {
                    // The collector meets the same error when it comes to the entry.
                }
            }

            const PageStatus result =
                CollectPageLinks(session, scope, entry, FListLinkPages, level);
            if (level == 0 && result != PageStatus::Done) {
                const auto read = m_pageLinks.constFind(MakePageUrl(entry, false, QString()));
                const QString startFailure =
                    read != m_pageLinks.constEnd() && !read->failure.isEmpty()
                    ? read->failure
                    : QStringLiteral("the page's links could not be read");
                m_view.listFailed(result, startFailure);
                FIsCancel.cancel();
                break;
            }
            if (FIsCancel)
                break;
            m_view.setProgressPosition(j + 1);
            m_messages.now();
        }

        if (FIsCancel) {
            // Nothing of a cancelled crawl may be downloaded.
            session.abort();
            FListLinkPages.clear();
            m_view.showPageList(QStringList());
            m_view.listDropped();
            break;
        }

        m_view.pagesCounted(FListLinkPages.count());
        QStringList lines;
        lines.reserve(FListLinkPages.count());
        for (const QString& page : FListLinkPages.items())
            lines.append(DecodeUrl(page));
        m_view.showPageList(lines);
    }

    m_view.setProgressPosition(0);
    m_view.clearStatus(StatusLine::Page);
    m_view.clearStatus(StatusLine::File);
}

void SiteMirror::ResolveLink(PageLinks::Link& link, const QString& base, const LinkScope& scope)
{
    link.page.clear();
    link.resolveError = nullptr;
    try {
        if (HasOtherScheme(link.value)
            || ContainsIgnoringCase(link.value, QStringLiteral("javascript:")))
            return;
        const QString value = MakePageUrl(EscapeRefusedLinkChars(link.value), false, QString());
        if (value.isEmpty() || value.startsWith(u'#'))
            return;
        const QString resolved = ResolveLinkUrl(scope.protocol, scope.siteHostDir, base, value);
        if (!IsCrawledPageExtension(path::ExtractFileExt(resolved).toLower()))
            return;
        const bool frame = link.tag == kFrame;
        const bool underText = frame ? ContainsIgnoringCase(resolved, scope.siteHostDir)
                                     : resolved.startsWith(scope.siteSourceDir);
        if (!underText)
            return;
        // The text alone lets through a frame on another server whose path holds the site's
        // address ("http://other/go/http://host/x.html"): the host key tells. A link whose dot
        // segments climb out of the folder stays listed, as the page list has always kept it.
        if (scope.source) {
            const std::optional<Url> url = Url::parse(resolved);
            if (!url || url->hostKey() != scope.source->hostKey())
                return;
        }
        link.page = CutAtFragment(resolved);
    } catch (...) {
        link.resolveError = std::current_exception();
    }
}

SiteMirror::PageLinks SiteMirror::ReadLinks(const QByteArray& bytes, const QString& landed,
                                            const LinkScope& scope)
{
    PageLinks read;
    html::Document doc;
    QString doctypeLine;
    int codePage = 0;
    CountPageRead();
    if (!LoadHtmlFromBytes(bytes, doc, doctypeLine, codePage, &read.failure))
        return read;
    read.loaded = true;
    LinksOf(doc, landed, scope, read);
    return read;
}

QString SiteMirror::PlanScope(const LinkScope& scope)
{
    return scope.protocol + u'\n' + scope.siteHostDir + u'\n' + scope.siteSourceDir;
}

void SiteMirror::PlanCrawlLinks(const html::Document& doc, const QString& landed,
                                const LinkScope& scope, PagePlan& plan)
{
    PageLinks read;
    LinksOf(doc, landed, scope, read);
    plan.scope = PlanScope(scope);
    plan.crawlLinks.clear();
    plan.crawlKnown = true;
    for (const PageLinks::Link& link : read.links) {
        if (link.error || link.resolveError) {
            // Where an error ends the walk depends on the level: the crawl reads this page.
            plan.crawlKnown = false;
            plan.crawlLinks.clear();
            return;
        }
        if (!link.page.isEmpty())
            plan.crawlLinks.push_back({link.tag, link.page});
    }
}

std::optional<SiteMirror::PageLinks> SiteMirror::PlannedLinks(const QString& page,
                                                              const LinkScope& scope)
{
    if (!m_manifest)
        return std::nullopt;
    if (!m_plans)
        m_plans = m_manifest->plans();
    const auto packed = m_plans->constFind(page);
    if (packed == m_plans->constEnd())
        return std::nullopt;
    const std::optional<PagePlan> plan = PagePlan::unpack(*packed);
    if (!plan || !plan->crawlKnown || plan->scope != PlanScope(scope))
        return std::nullopt;
    PageLinks read;
    read.loaded = true;
    read.links.reserve(plan->crawlLinks.size());
    for (const PagePlan::CrawlLink& link : plan->crawlLinks) {
        PageLinks::Link kept;
        kept.tag = link.tag;
        kept.page = link.page;
        read.links.push_back(std::move(kept));
    }
    return read;
}

void SiteMirror::LinksOf(const html::Document& doc, const QString& landed,
                         const LinkScope& scope, PageLinks& read)
{
    const QString base = DocumentBase(doc, scope.protocol, scope.siteHostDir, landed);
    const html::ElementCollection all = doc.all();
    const int count = all.length();
    for (int i = 0; i < count; ++i) {
        PageLinks::Link link;
        try {
            const html::Element element = all.item(i);
            link.tag = element.tagName();
            // Every tag that carries a link at some level; which levels read it is the
            // collector's business.
            const QString attribute = LinkAttribute(link.tag, 1);
            if (attribute.isEmpty())
                continue;
            if (link.tag == kMeta) {
                // A refresh without delay is a redirect: its target is part of this page.
                const std::optional<MetaRefresh> refresh = RefreshOf(element);
                if (!refresh || refresh->delay != 0 || refresh->url.trimmed().isEmpty())
                    continue;
                link.value = refresh->url;
            } else {
                link.value = element.getAttribute(attribute).toString();
            }
        } catch (...) {
            link.error = std::current_exception();
        }
        const bool failed = bool(link.error);
        if (!failed)
            ResolveLink(link, base, scope);
        read.links.push_back(std::move(link));
        if (failed)
            break; // the walk ends at this element
    }
}

void SiteMirror::ReadInBackground(const QString& page, const std::optional<Url>& finalUrl,
                                  const QByteArray& body, const LinkScope& scope)
{
    if (m_pageLinks.contains(page))
        return;
    m_reading.start(page, [body, landed = LandedUrl(finalUrl, page), scope] {
        return ReadLinks(body, landed, scope);
    });
}

const SiteMirror::PageLinks& SiteMirror::ReadPageLinks(net::Session& session,
                                                       const LinkScope& scope,
                                                       const QString& page)
{
    const auto known = m_pageLinks.constFind(page);
    if (known != m_pageLinks.constEnd())
        return *known;
    QByteArray bytes;
    net::FetchResult fetch;
    if (const std::optional<Url> url = m_written.parse(page))
        fetch = session.DownloadToStream(*url, bytes, net::Accept::Html);
    else
        fetch.status = net::FetchStatus::NotWebUrl;
    // Read meanwhile, from the very bytes just taken.
    if (std::optional<PageLinks> read = m_reading.take(page))
        return m_pageLinks[page] = std::move(*read);
    if (fetch.kind() != net::FetchKind::Success) {
        PageLinks& read = m_pageLinks[page];
        read.failure = fetch.cause();
        return read;
    }
    // A page that did not change has the links its plan kept: it is not read again.
    if (fetch.status == net::FetchStatus::NotModified)
        if (std::optional<PageLinks> planned = PlannedLinks(page, scope))
            return m_pageLinks[page] = std::move(*planned);
    return m_pageLinks[page] = ReadLinks(bytes, LandedUrl(fetch.finalUrl, page), scope);
}

PageStatus SiteMirror::CollectPageLinks(net::Session& session, const LinkScope& scope,
                                        const QString& pageUrl, StringList& list, int level)
{
    const QString page = MakePageUrl(pageUrl, false, QString());
    if (!m_pageLinks.contains(page)) {
        // A page that is not read yet is fetched now: a cancel that is waiting must come first.
        m_messages.now();
        if (FIsCancel)
            return PageStatus::Done;
    }
    const PageLinks& read = ReadPageLinks(session, scope, page);
    if (!read.loaded)
        return PageStatus::NotLoaded;

    // From here on an error ends the walk of this page; what was appended stays.
    try {
        const QString self =
            CutAtFragment(ResolveLinkUrl(scope.protocol, scope.siteHostDir, page, page));
        if (!list.contains(self))
            list.append(self);

        // A frame page read at once may be read for the first time meanwhile, which may grow
        // the table of pages: what this page's entry says is copied first.
        const std::vector<PageLinks::Link> links = read.links;
        for (const PageLinks::Link& element : links) {
            if (element.error)
                std::rethrow_exception(element.error);
            if (!LinkAttribute(element.tag, level).isEmpty()) {
                if (element.resolveError)
                    std::rethrow_exception(element.resolveError);
                const QString& link = element.page;
                // A frame page, and the target of a refresh, is read at once, and only when it
                // is new, which also keeps frames that load each other from looping.
                if (!link.isEmpty() && !list.contains(link) && RobotsAllow(m_robots, link)) {
                    list.append(link);
                    if (element.tag == kFrame || element.tag == kMeta)
                        CollectPageLinks(session, scope, link, list, level);
                }
            }
            m_messages.letIn();
            if (FIsCancel)
                break;
        }
        return PageStatus::Done;
    } catch (const std::exception&) {
        return PageStatus::Failed;
    }
}

} // namespace sm
