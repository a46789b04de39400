#include "site/PageMirror.h"

#include "documents/CssRewrite.h"
#include "documents/CssSyntax.h"
#include "documents/HtmlDocument.h"
#include "documents/HtmlLoader.h"
#include "documents/MetaRefresh.h"
#include "runtime/Error.h"
#include "runtime/PathText.h"
#include "urls/UrlPath.h"
#include "runtime/PoolTask.h"
#include "site/Manifest.h"
#include "site/PageFetch.h"
#include "site/PagePlan.h"
#include "site/PageSave.h"
#include "site/LinkParts.h"
#include "site/View.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <utility>

namespace sm {

namespace {

// A smaller page is read when it is walked: handing a page of about 1 KiB to a pool thread and
// its document back cost more CPU time, in wake-ups and in memory moving between processors,
// than reading it there, and saved next to no time. Pages of a few kilobytes (measured with
// 6.5 KB ones) are read ahead: the command's thread was what the copy waited for.
constexpr qsizetype kReadAheadFromBytes = 2 * 1024;

// The rule takes a ".php" file (FetchRule always lets one in) only as MediaWiki's load.php
// named by a style sheet link: the sheet it serves. Any other ".php" is no file of the page.
bool IsLoadPhpSheet(const html::Element& element, const QString& tag, const QString& file)
{
    return path::ExtractFileName(file) == QLatin1String("load.php")
        && tag == QLatin1String("LINK")
        && element.getAttribute(QStringLiteral("rel")).toString().toLower()
        == QLatin1String("stylesheet");
}

} // namespace

PageMirror::PageMirror(net::Session& session, const SiteSettings& site,
                       const QStringList& extensions, const StringList& pages, SiteView& view,
                       MessagePump& messages, const CancelToken& cancel, Manifest* manifest)
    : m_session(session), m_site(site), m_rule(extensions),
      m_pages(pages), m_view(view),
      m_messages(messages), m_cancel(cancel), m_manifest(manifest),
      m_names(site, pages, m_rule,
              ProbeThrough(session)),
      m_files(session, m_names, manifest),
      m_sheets(m_names, m_files, extensions, manifest, {&view, &messages, &cancel})
{
    // A page saved under the same name goes first, as it did when pages were saved in turn.
    m_files.beforeFetch = [this](const QString& file) {
        if (m_filesSaving.contains(file))
            finishSavesOf(file);
    };
    m_sheets.packedPlan = [this](const QString& url) { return packedPlan(url); };
    m_pageStatus.resize(size_t(pages.count()));
    setWorkers(0);
}

PageMirror::~PageMirror()
{
    // Every task on the pool ends before what it calls back (m_taker) goes.
    m_pool.waitForDone();
    m_reading.waitForAll();
    for (SavingPage& page : m_saving) {
        if (page.saved.valid())
            page.saved.wait();
    }
}

void PageMirror::setWorkers(int workers)
{
    // No more pages are in flight than the pages fetched ahead and the two being saved, so a
    // few threads are enough; each one more only holds memory of its own (its allocator arena,
    // its converters and expression caches).
    constexpr int kDefaultWorkers = 4;
    m_pool.setMaxThreadCount(
        workers > 0 ? workers : std::clamp(QThread::idealThreadCount(), 1, kDefaultWorkers));
}

QString PageMirror::CrawlLanded(const QString& pageUrl, const std::optional<Url>& finalUrl)
{
    return LandedUrl(finalUrl, MakePageUrl(pageUrl, false, QString()));
}

void PageMirror::readAhead(const QString& pageUrl, const std::optional<Url>& finalUrl,
                           const QByteArray& body)
{
    if (body.size() < kReadAheadFromBytes || m_reading.reading(pageUrl))
        return;
    // With a manifest, the page's plan begins with the links the crawl reads from it; that
    // depends on the page alone, and is read here too.
    const bool plan = m_manifest != nullptr;
    QString crawlLanded;
    if (plan) {
        try {
            crawlLanded = CrawlLanded(pageUrl, finalUrl);
        } catch (const std::exception&) {
            // Read when the page is planned, which meets the same error.
        }
    }
    m_reading.start(pageUrl, [body, plan, crawlLanded, scope = SiteMirror::ScopeOf(m_site)] {
        ReadPage read;
        read.body = body;
        read.doc = std::make_unique<html::Document>();
        CountPageRead();
        read.loaded =
            LoadHtmlFromBytes(body, *read.doc, read.doctypeLine, read.codePage, &read.failure);
        if (read.loaded && plan) {
            read.packed = PackSource(body);
            if (!crawlLanded.isEmpty()) {
                read.crawlLanded = crawlLanded;
                read.crawl.emplace();
                try {
                    SiteMirror::PlanCrawlLinks(*read.doc, crawlLanded, scope, *read.crawl);
                } catch (const std::exception&) {
                    read.crawl->crawlKnown = false;
                    read.crawl->crawlLinks.clear();
                }
            }
        }
        return read;
    });
}

// A listed page that failed in this download and that the copy does not hold from before.
bool PageMirror::pageIsGone(int listed)
{
    if (listed < 0 || size_t(listed) >= m_pageStatus.size())
        return false;
    // A page walked before this one and still being saved: how its save went decides.
    if (!m_pageStatus[size_t(listed)])
        finishListedPage(listed);
    if (!m_pageStatus[size_t(listed)])
        return false;
    const PageStatus status = *m_pageStatus[size_t(listed)];
    if (status != PageStatus::NotLoaded && status != PageStatus::Failed)
        return false;
    return m_names.holdsNoPageFile(listed);
}

void PageMirror::load(MirrorJob& job)
{
    if (job.loaded)
        return;
    job.loaded = true;
    PageLoad loadInfo;
    QByteArray packed; // the source packed for the manifest, when it was read ahead
    const std::optional<Url> pageUrl = m_files.parse(job.pageUrl);
    bool loaded = false;
    if (pageUrl) {
        loaded = FetchPage(m_session, *pageUrl, loadInfo);
        // Each page is loaded once a download: the session need not keep its body any longer
        // (at -l 2 and up, the bodies of every page the crawl read would stay to the end).
        m_session.forgetPage(*pageUrl);
    } else {
        loadInfo.fetch.status = net::FetchStatus::NotWebUrl;
        loadInfo.failure = loadInfo.fetch.cause();
    }
    if (loaded && pageSource) {
        if (std::optional<QByteArray> source = pageSource(job.pageUrl)) {
            loadInfo.body = std::move(*source);
            job.snapshot = true;
        }
    }
    std::optional<ReadPage> read;
    const ReadPage* aheadRead = nullptr; // the read that the job took its document from
    if (loaded)
        read = m_reading.take(job.pageUrl);
    else
        m_reading.drop(job.pageUrl);
    job.fetch = loadInfo.fetch;
    if (!loaded) {
        job.status = PageStatus::NotLoaded;
        job.failure = loadInfo.failure;
        return;
    }
    if (loaded && read && read->body == loadInfo.body) {
        // Read meanwhile, from the very bytes just taken.
        loaded = read->loaded;
        job.doc = std::move(read->doc);
        job.doctypeLine = read->doctypeLine;
        job.codePage = read->codePage;
        loadInfo.failure = read->failure;
        packed = std::move(read->packed);
        aheadRead = &*read;
    } else if (loadInfo.fetch.status == net::FetchStatus::NotModified && !job.snapshot
               && takePlan(job)) {
        // Unchanged, and planned when it was saved: the plan stands for the page, which is
        // read only if a decision of the plan comes out otherwise now.
        job.body = std::move(loadInfo.body);
        if (!m_cancel)
            m_files.askForPlannedFiles(*job.plan);
        return;
    }
    if (loaded && !job.doc) {
        job.doc = std::make_unique<html::Document>();
        CountPageRead();
        loaded = LoadHtmlFromBytes(loadInfo.body, *job.doc, job.doctypeLine, job.codePage,
                                   &loadInfo.failure);
    }
    if (!loaded) {
        job.status = PageStatus::NotLoaded;
        job.failure = loadInfo.failure;
        job.doc.reset();
        return;
    }
    // The source as it came, for a later run that refreshes the copy or finishes this one.
    if (m_manifest && loadInfo.fetch.status != net::FetchStatus::NotModified) {
        if (packed.isEmpty())
            m_manifest->storeSource(job.pageUrl, loadInfo.body);
        else
            m_manifest->storePackedSource(job.pageUrl, packed);
    }
    QString normalizedPageUrl; // the download form, which names the page's file
    if (!namePageFile(job, normalizedPageUrl))
        return;
    planAhead(job, normalizedPageUrl, aheadRead);
}

LocalFile PageMirror::pageFileFor(MirrorJob& job, QString& normalizedPageUrl)
{
    const LocalFile pageFile = m_names.pageFile(job.pageUrl, job.listed, normalizedPageUrl);
    if (pageFile)
        job.pageFile = *pageFile;
    return pageFile;
}

bool PageMirror::namePageFile(MirrorJob& job, QString& normalizedPageUrl)
{
    const LocalFile pageFile = pageFileFor(job, normalizedPageUrl);
    if (!pageFile) {
        job.status = PageStatus::Failed;
        job.failure = pageFile.cause().isEmpty() ? QStringLiteral("no local file for this URL")
                                                 : QStringLiteral("no local file for this URL: ")
                + pageFile.cause();
        job.doc.reset();
        return false;
    }
    return true;
}

void PageMirror::planAhead(MirrorJob& job, const QString& normalizedPageUrl,
                           const ReadPage* read)
{
    // Links are resolved against where the page landed after redirects, or against its <base>.
    // A page that stayed where it was listed counts as its download form.
    const QString landed = LandedUrl(job.fetch.finalUrl, job.pageUrl);
    job.base = DocumentBase(*job.doc, m_site.FProtocol, m_site.FSiteHostDir,
                            landed == job.pageUrl ? normalizedPageUrl : landed);
    // A browser's snapshot may differ on each visit, whatever the server says: it is not
    // planned, and the page is read every time.
    if (m_manifest && !job.snapshot) {
        // The plan starts with what the crawl reads from the page, before the walk changes it,
        // resolved as the collector resolves them.
        job.recording.emplace();
        job.recording->context = planContext();
        job.recording->pageFile = fromRoot(job.pageFile);
        job.recording->codePage = job.codePage;
        try {
            const QString landed = CrawlLanded(job.pageUrl, job.fetch.finalUrl);
            if (read && read->crawl && read->crawlLanded == landed) {
                // Read with the page, for the very URL it landed at.
                job.recording->scope = read->crawl->scope;
                job.recording->crawlKnown = read->crawl->crawlKnown;
                job.recording->crawlLinks = read->crawl->crawlLinks;
            } else {
                SiteMirror::PlanCrawlLinks(*job.doc, landed, SiteMirror::ScopeOf(m_site),
                                           *job.recording);
            }
        } catch (const std::exception&) {
            job.recording->crawlKnown = false;
            job.recording->crawlLinks.clear();
        }
    }

    // The files that the walk is going to fetch (style sheets aside: their local names depend
    // on the list as the walk leaves it) are fetched ahead while the walk goes on. The scan
    // creates no folder; the walk does, before it takes each file.
    job.elements.clear();
    job.planned = false;
    if (m_cancel)
        return;
    const html::ElementCollection all = job.doc->all();
    const int length = all.length();
    for (int i = 0; i < length; ++i) {
        html::Element element;
        try {
            element = all.item(i);
        } catch (const std::exception&) {
            continue; // the walk meets the same error and deals with it
        }
        ElementPlan plan = planElement(job, element, i, /*askAhead=*/true);
        if (hasWork(plan))
            job.elements.push_back(std::move(plan));
    }
    job.planned = true;
}

void PageMirror::walk(MirrorJob job)
{
    load(job);
    SavingPage page;
    if (job.plan) {
        if (replay(job)) {
            // The page on disk stands as it is: nothing to save, and its plan stays.
            page.status = PageStatus::Done;
            page.replayed = true;
            page.job = std::move(job);
            m_saving.push_back(std::move(page));
            while (m_saving.size() > kPagesSaving)
                finishFirstPage();
            return;
        }
        // A decision of the plan comes out otherwise now: the page is read and saved again.
        readAfterAll(job);
    }
    page.status = job.status;
    if (job.doc) {
        m_recording = job.recording ? &*job.recording : nullptr;
        struct RecordingEnds {
            PagePlan*& recording;
            ~RecordingEnds() { recording = nullptr; }
        } recordingEnds{m_recording};
        m_unplannable = false;
        PageStatus status = PageStatus::Done;
        std::vector<html::Element> removals;
        const html::ElementCollection all = job.doc->all();
        // The scan's plans, or (a page that was not scanned) each element read as the walk
        // comes to it.
        const int length = job.planned ? int(job.elements.size()) : all.length();
        for (int i = 0; i < length; ++i) {
            bool downloadRuleDone = false;
            try {
                if (job.planned) {
                    ElementPlan& plan = job.elements[size_t(i)];
                    html::Element element = all.item(plan.index);
                    walkElement(job, element, plan, downloadRuleDone, removals);
                } else {
                    html::Element element = all.item(i);
                    ElementPlan plan = planElement(job, element, i, /*askAhead=*/false);
                    if (hasWork(plan))
                        walkElement(job, element, plan, downloadRuleDone, removals);
                }
            } catch (const std::exception&) {
                status = PageStatus::ElementFailed;
            }
            if (downloadRuleDone && m_cancel) {
                page.plannable = false;
                break;
            }
            m_messages.letIn();
        }
        job.elements.clear();
        // Elements taken out (a <source> whose images are not all in the copy) go after the
        // walk, which counts on the collection it started with.
        for (html::Element& element : removals) {
            try {
                element.setOuterHTML(QString());
            } catch (const std::exception&) {
                status = PageStatus::ElementFailed;
            }
        }
        page.status = status;
        if (std::exchange(m_unplannable, false))
            page.plannable = false;
        // The rest depends on this page alone; the document goes with the work, and is freed
        // there.
        std::shared_ptr<html::Document> doc(std::move(job.doc));
        // The document is freed by the worker that saved it, not when the command's thread
        // takes the result: its memory came from the heap of the worker that read it, and
        // freeing it on the command's thread took that heap's lock for every block.
        auto save = std::make_shared<std::packaged_task<PageSaveOutcome()>>(
            [doc, file = job.pageFile, doctypeLine = job.doctypeLine,
             codePage = job.codePage]() mutable {
                PageSaveOutcome outcome = CleanAndSavePage(*doc, file, doctypeLine, codePage);
                doc.reset();
                return outcome;
            });
        page.saved = save->get_future();
        // A page whole on disk is recorded soon, not only when the walk of a later page comes
        // to take it: a run killed while that walk waits for its files has the page recorded.
        m_pool.start([save, taker = &m_taker, this] {
            (*save)();
            QMetaObject::invokeMethod(taker, [this] { finishReadyPages(); },
                                      Qt::QueuedConnection);
        });
        ++m_filesSaving[job.pageFile];
    }
    page.job = std::move(job);
    m_saving.push_back(std::move(page));
    while (m_saving.size() > kPagesSaving)
        finishFirstPage();
}

void PageMirror::finishPages()
{
    while (!m_saving.empty())
        finishFirstPage();
}

void PageMirror::finishReadyPages()
{
    using namespace std::chrono_literals;
    while (!m_saving.empty()
           && (!m_saving.front().saved.valid()
               || m_saving.front().saved.wait_for(0s) == std::future_status::ready))
        finishFirstPage();
}

void PageMirror::finishSavesOf(const QString& file)
{
    while (!m_saving.empty() && m_filesSaving.contains(file))
        finishFirstPage();
}

void PageMirror::finishListedPage(int listed)
{
    const auto inFlight = [&] {
        for (const SavingPage& page : m_saving) {
            if (page.job.listed == listed)
                return true;
        }
        return false;
    };
    while (inFlight())
        finishFirstPage();
}

void PageMirror::finishFirstPage()
{
    SavingPage page = std::move(m_saving.front());
    m_saving.pop_front();
    MirrorJob& job = page.job;
    PageStatus status = page.status;
    const bool walked = page.saved.valid(); // the page was walked and saved now
    if (walked) {
        if (--m_filesSaving[job.pageFile] <= 0)
            m_filesSaving.remove(job.pageFile);
        const PageSaveOutcome saved = page.saved.get();
        if (!saved.written()) {
            status = PageStatus::Failed;
            // The cause names the file and the system's reason.
            job.failure = saved.cause.isEmpty()
                ? QStringLiteral("cannot write %1").arg(job.pageFile)
                : saved.cause;
        } else {
            // A block the clean-up could not remove is an element's failure: the page is there.
            if (saved.kind == PageSaveOutcome::Kind::SavedBlocksLeft)
                status = PageStatus::ElementFailed;
            if (!job.pageLinks.empty())
                m_saved.push_back(
                    {job.pageUrl, job.pageFile, job.codePage, std::move(job.pageLinks)});
        }
    } else if (page.replayed && !job.pageLinks.empty()) {
        m_saved.push_back({job.pageUrl, job.pageFile, job.codePage, std::move(job.pageLinks)});
    }
    if (job.listed >= 0 && size_t(job.listed) < m_pageStatus.size())
        m_pageStatus[size_t(job.listed)] = status;
    if (!m_manifest)
        return;
    const bool failed = status == PageStatus::NotLoaded || status == PageStatus::Failed;
    ManifestItem item = FetchRecord(job.pageUrl, ItemKind::Page, job.pageFile, job.fetch);
    if (failed) {
        item.outcome = ItemOutcome::Failed;
        item.cause = job.failure;
    } else {
        // A page is written (or found unchanged) whatever its body came from.
        item.outcome = job.fetch.status == net::FetchStatus::NotModified
            ? ItemOutcome::NotModified
            : ItemOutcome::Fetched;
        item.size = QFileInfo(job.pageFile).size();
    }
    if (walked) {
        // The page as saved now is what a later refresh replays; a page walked in part, with
        // an element that failed, or not saved, has no plan, and is read again next time.
        if (status == PageStatus::Done && page.plannable && job.recording)
            m_manifest->storePlan(job.pageUrl, job.recording->pack());
        else
            m_manifest->dropPlan(job.pageUrl);
    }
    m_manifest->record(item);
}

QString PageMirror::listedPageLink(const QString& pageFile, int listed, const QString& absolute,
                                   const QString& params, const QString& fragment,
                                   bool& relative)
{
    relative = false;
    // A page that failed, and that no earlier copy holds, is linked on the web; so is one
    // that has no file in the copy (its path climbs out of the save root).
    if (pageIsGone(listed))
        return absolute;
    // The list ignores letter case, the disk does not: link to the file that the listed entry
    // is saved as.
    if (params.startsWith(QLatin1String("?p=")) || params.startsWith(QLatin1String("?page_id="))) {
        if (params.contains('&') || params.contains('#'))
            return absolute;
        const LocalFile target = m_names.localFile(m_pages.at(listed), LocalPathMode::SiteTree);
        if (!target)
            return absolute;
        relative = true;
        return EncodeLocalLink(MakeRelativePath(m_site.FBaseSaveDir, pageFile, *target)
                                   + path::ExtractFileExt(m_site.FDefaultFileName),
                               LinkContext::HtmlAttribute);
    }
    const LocalFile& target = m_names.listedPageFile(listed);
    if (!target)
        return absolute;
    relative = true;
    return EncodeLocalLink(MakeRelativePath(m_site.FBaseSaveDir, pageFile, *target),
                           LinkContext::HtmlAttribute)
        + fragment;
}

void PageMirror::takePlans(QHash<QString, QByteArray> plans)
{
    m_plans = std::move(plans);
}

const QByteArray* PageMirror::packedPlan(const QString& url)
{
    if (!m_manifest)
        return nullptr;
    if (!m_plans)
        m_plans = m_manifest->plans();
    const auto packed = m_plans->constFind(url);
    return packed == m_plans->constEnd() ? nullptr : &*packed;
}

bool PageMirror::takePlan(MirrorJob& job)
{
    const QByteArray* packed = packedPlan(job.pageUrl);
    if (!packed)
        return false;
    std::optional<PagePlan> plan = PagePlan::unpack(*packed);
    if (!plan || plan->context != planContext())
        return false;
    QString normalizedPageUrl;
    // The page stands only where it was saved, and only while its file is there.
    if (!pageFileFor(job, normalizedPageUrl) || fromRoot(job.pageFile) != plan->pageFile
        || !QFileInfo(job.pageFile).isFile())
        return false;
    job.codePage = plan->codePage;
    job.plan = std::move(plan);
    return true;
}

bool PageMirror::replay(MirrorJob& job)
{
    const PagePlan& plan = *job.plan;
    std::vector<MirrorJob::PageLink> links;
    try {
        // What depends on the page list and on the sheets listed before is checked first,
        // while nothing is changed yet.
        for (const PagePlan::PageLink& link : plan.pageLinks) {
            const int listed = m_pages.indexOf(link.url);
            if ((listed >= 0) != link.listed)
                return false;
            if (listed < 0)
                continue;
            bool relative = false;
            if (listedPageLink(job.pageFile, listed, link.absolute, link.params, link.fragment,
                               relative)
                != link.written)
                return false;
            if (relative)
                links.push_back({listed, link.written, link.absolute});
        }
    } catch (const std::exception&) {
        return false;
    }
    if (!m_sheets.replayFiles(plan))
        return false;
    job.pageLinks = std::move(links); // taken in with the page, in list order
    return true;
}

void PageMirror::readAfterAll(MirrorJob& job)
{
    job.plan.reset();
    const QByteArray body = std::exchange(job.body, QByteArray());
    job.doc = std::make_unique<html::Document>();
    CountPageRead();
    QString failure;
    if (!LoadHtmlFromBytes(body, *job.doc, job.doctypeLine, job.codePage, &failure)) {
        job.status = PageStatus::NotLoaded;
        job.failure = failure;
        job.doc.reset();
        return;
    }
    QString normalizedPageUrl;
    if (!namePageFile(job, normalizedPageUrl))
        return;
    planAhead(job, normalizedPageUrl);
}

ElementPlan PageMirror::planElement(MirrorJob& job, html::Element& element, int index,
                                    bool askAhead)
{
    ElementPlan plan;
    plan.index = index;
    try {
        plan.tag = element.tagName();
        for (const LinkSlot& slot : LinkSlotsOf(element, plan.tag)) {
            plan.linkSlots.emplace_back().slot = &slot;
            planSlot(job, element, plan.tag, plan.linkSlots.back(), askAhead);
            if (plan.linkSlots.back().state == SlotPlan::State::Failed)
                return plan; // the walk fails the element there
        }
    } catch (const std::exception&) {
        // Before any slot was planned, or in the one that threw before its link was resolved:
        // that slot goes, and the walk throws where it stood.
        if (!plan.linkSlots.empty())
            plan.linkSlots.pop_back();
        plan.failure = std::current_exception();
        return plan;
    }
    if (askAhead && plan.tag == QLatin1String("IFRAME"))
        handleSrcDoc(Pass::Scan, job, element);

    // Styles: a style attribute on any element, and a <style> block.
    try {
        const html::AttrValue style = element.getAttribute(QStringLiteral("style"));
        const bool hasStyle = !style.isNull() && !style.toString().isEmpty();
        bool isBlock = plan.tag == QLatin1String("STYLE");
        QString text = hasStyle ? style.toString() : QString();
        if (isBlock) {
            try {
                text = element.rawText();
            } catch (const Error&) {
                isBlock = false; // a <style> of SVG content: its text is markup, not a sheet
            }
        }
        if (!hasStyle && !isBlock)
            return plan;
        plan.style = isBlock ? ElementPlan::Style::Block : ElementPlan::Style::Attribute;
        plan.styleText = std::move(text);
    } catch (const std::exception&) {
        plan.failure = std::current_exception();
        plan.failedAtStyle = true;
        return plan;
    }
    if (askAhead) {
        try {
            for (const css::Reference& ref : css::FindReferences(plan.styleText))
                if (ref.kind == css::ReferenceKind::Url)
                    m_sheets.answer(Pass::Scan, ref, job.base, nullptr);
        } catch (const std::exception&) {
            // The walk meets the same trouble and deals with it.
        }
    }
    return plan;
}

void PageMirror::planSlot(MirrorJob& job, const html::Element& element, const QString& tag,
                          SlotPlan& plan, bool askAhead)
{
    const LinkSlot& slot = *plan.slot;
    const html::AttrValue value = element.getAttribute(slot.attribute);
    if (slot.form == LinkSlot::Form::SrcSet) {
        if (value.isNull() || value.toString().trimmed().isEmpty())
            return; // nothing to take, and nothing taken out
        plan.srcSet = ParseSrcSet(value.toString());
        for (const SrcSetCandidate& candidate : plan.srcSet) {
            CandidatePlan planned;
            if (!HasOtherScheme(candidate.url)) {
                if (!ResolveLink(candidate.url, m_site.FProtocol, m_site.FSiteHostDir, job.base,
                                 planned.parts)) {
                    planned.state = CandidatePlan::State::Unresolved;
                } else {
                    try {
                        SplitLink(planned.parts);
                        planned.taken = m_names.takenFile(planned.parts.linkNoParams,
                                                          planned.parts.ext, slot.role);
                    } catch (const std::exception&) {
                        plan.state = SlotPlan::State::Failed;
                        plan.failure = std::current_exception();
                        return;
                    }
                    planned.state = CandidatePlan::State::Resolved;
                    if (askAhead && planned.taken) {
                        QString file = *planned.taken;
                        m_files.takeForm(Pass::Scan, planned.parts.linkNoFragment, file);
                    }
                }
            }
            plan.candidates.push_back(std::move(planned));
        }
        plan.state = SlotPlan::State::Resolved;
        return;
    }

    // An attribute an element does not have is left alone, except the ones the generic rule
    // has always read (a missing one reads as empty and leaves the element unchanged anyway).
    const QString raw = value.toString();
    // A data: URL is the content itself, an about:, javascript:, mailto: ... link names no file
    // of a site: never resolved, fetched or rewritten.
    if (raw.isEmpty() || HasOtherScheme(raw))
        return;
    LinkParts& parts = plan.parts;
    if (!ResolveLink(raw, m_site.FProtocol, m_site.FSiteHostDir, job.base, parts)) {
        parts = LinkParts();
        return;
    }
    try {
        SplitLink(parts);
        if (slot.keepsFragment) {
            // The fragment names a part of the file (an SVG symbol): the file is the link
            // without it.
            parts.linkNoParams = CutAtFragment(parts.linkNoParams);
            parts.ext = path::ExtractFileExt(parts.linkNoParams).toLower();
        }
        if (parts.ext == QLatin1String(".cgi"))
            plan.scanned = LinkCase::Cgi;
        else if (m_pages.indexOf(parts.linkNoFragment) >= 0)
            plan.scanned = LinkCase::ListedPage;
        else if (m_names.takesAsFile(parts.ext, slot.role))
            plan.scanned = LinkCase::Download;
        else if (ContainsIgnoringCase(parts.link, QStringLiteral("javascript:")))
            plan.scanned = LinkCase::Script;
        else
            plan.scanned = LinkCase::Plain;
        if (plan.scanned == LinkCase::Download) {
            plan.local = m_names.linkFile(parts.linkNoParams, slot.role);
            plan.sheet = parts.ext == QLatin1String(".css");
            if (plan.local && parts.ext == QLatin1String(".php")) {
                plan.sheet = IsLoadPhpSheet(element, tag, *plan.local);
                plan.local = plan.sheet
                    ? LocalFile(path::ChangeFileExt(*plan.local, QStringLiteral(".css")))
                    : std::nullopt;
            }
        }
    } catch (const std::exception&) {
        // A link that cannot be mapped to a local file (a character no path may hold): the walk
        // writes it as its absolute URL and fails the element.
        plan.state = SlotPlan::State::Failed;
        plan.failure = std::current_exception();
        return;
    }
    plan.state = SlotPlan::State::Resolved;
    // Style sheets are not asked for ahead: their local names depend on the list as the walk
    // leaves it.
    if (askAhead && plan.scanned == LinkCase::Download && plan.local && !plan.sheet) {
        QString file = *plan.local;
        m_files.takeForm(Pass::Scan, parts.linkNoFragment, file);
    }
}

bool PageMirror::hasWork(const ElementPlan& plan)
{
    if (plan.failure || plan.style != ElementPlan::Style::None)
        return true;
    for (const SlotPlan& slot : plan.linkSlots)
        if (slot.state != SlotPlan::State::Left)
            return true;
    return !DroppedAttributesOf(plan.tag).isEmpty() || plan.tag == QLatin1String("BASE")
        || plan.tag == QLatin1String("IFRAME") || plan.tag == QLatin1String("META");
}

void PageMirror::walkElement(MirrorJob& job, html::Element& element, ElementPlan& plan,
                             bool& downloadRuleDone, std::vector<html::Element>& removals)
{
    const QString& tag = plan.tag;
    for (const QString& name : DroppedAttributesOf(tag))
        element.removeAttribute(name);
    // Every link written is relative to the page file or absolute.
    if (tag == QLatin1String("BASE"))
        element.removeAttribute(QStringLiteral("href"));

    for (SlotPlan& slot : plan.linkSlots) {
        if (slot.slot->form == LinkSlot::Form::SrcSet) {
            if (!walkSrcSetSlot(job, element, slot))
                removals.push_back(element);
        } else if (walkUrlSlot(job, element, slot)) {
            downloadRuleDone = true;
        }
    }
    if (plan.failure && !plan.failedAtStyle)
        std::rethrow_exception(plan.failure);
    if (tag == QLatin1String("IFRAME"))
        handleSrcDoc(Pass::Walk, job, element);
    else if (tag == QLatin1String("META"))
        handleRefresh(job, element);
    if (plan.failure)
        std::rethrow_exception(plan.failure);
    if (plan.style == ElementPlan::Style::None)
        return;
    const CssTextRewrite rewritten = RewriteCssText(
        plan.styleText, {m_site.FBaseSaveDir, job.pageFile}, job.codePage,
        [&](const css::Reference& ref) {
            return m_sheets.answer(Pass::Walk, ref, job.base, m_recording);
        });
    if (rewritten.rewritten > 0) {
        if (plan.style == ElementPlan::Style::Block)
            element.setRawText(rewritten.text);
        else
            element.setAttribute(QStringLiteral("style"), rewritten.text);
    }
}

bool PageMirror::walkUrlSlot(MirrorJob& job, html::Element& element, SlotPlan& plan)
{
    const LinkSlot& slot = *plan.slot;
    LinkParts& parts = plan.parts;
    if (plan.state == SlotPlan::State::Left)
        return false;
    if (plan.state == SlotPlan::State::Failed) {
        // Never a relative link to a file the copy lacks.
        if (!parts.link.isEmpty())
            element.setAttribute(slot.attribute, parts.link);
        std::rethrow_exception(plan.failure);
    }
    try {
        m_view.fileStarted(parts.linkNoFragment);
        const auto relativeLink = [&](const QString& file) {
            return EncodeLocalLink(MakeRelativePath(m_site.FBaseSaveDir, job.pageFile, file),
                                   LinkContext::HtmlAttribute);
        };
        // The list may have grown since the page was read (refresh targets are appended).
        int listed = -1;
        LinkCase linkCase = plan.scanned;
        if (linkCase != LinkCase::Cgi) {
            listed = m_pages.indexOf(parts.linkNoFragment);
            if (listed >= 0)
                linkCase = LinkCase::ListedPage;
        }
        switch (linkCase) {
        case LinkCase::Cgi:
            element.setAttribute(slot.attribute, parts.link);
            return false;
        case LinkCase::ListedPage: {
            bool relative = false;
            const QString written = listedPageLink(job.pageFile, listed, parts.link,
                                                   parts.params, parts.fragment, relative);
            element.setAttribute(slot.attribute, written);
            if (relative)
                job.pageLinks.push_back({listed, written, parts.link});
            if (m_recording)
                m_recording->pageLinks.push_back({parts.linkNoFragment, true, parts.link,
                                                  parts.params, parts.fragment, written});
            return false;
        }
        case LinkCase::Download: {
            if (m_recording)
                m_recording->pageLinks.push_back({parts.linkNoFragment, false, {}, {}, {}, {}});
            if (!plan.local) {
                m_files.reportNoFile(Pass::Walk, parts.linkNoFragment, plan.local);
                // Outside what the copy maps (another host, the copy's manifest), or a ".php"
                // that is no sheet: the web's file, by its absolute URL, so that no relative
                // link lands on a local file.
                element.setAttribute(slot.attribute, parts.link);
                return true;
            }
            QString file = *plan.local;
            // Once in the list, however many pages name it: the sheet pass takes each entry
            // once.
            const QString listedAs = file;
            if (plan.sheet)
                m_sheets.sheets().list(parts.linkNoFragment, file);
            const bool held = plan.sheet
                ? m_files.take(Pass::Walk, parts.linkNoFragment, file, net::FileUse::ReadWhole)
                : m_files.takeForm(Pass::Walk, parts.linkNoFragment, file);
            if (m_recording)
                m_recording->files.push_back({parts.linkNoFragment, fromRoot(file),
                                              fromRoot(listedAs),
                                              plan.sheet ? PagePlan::FileKind::LinkedSheet
                                                         : PagePlan::FileKind::File,
                                              held});
            if (held && plan.sheet)
                m_sheets.askForSheetFiles(parts.linkNoFragment, file);
            element.setAttribute(slot.attribute,
                                 held ? relativeLink(file)
                                         + (slot.keepsFragment ? parts.fragment : QString())
                                      : parts.link);
            return true;
        }
        case LinkCase::Script:
            // A script link stays the script it was.
            element.setAttribute(slot.attribute, parts.raw);
            if (m_recording)
                m_recording->pageLinks.push_back({parts.linkNoFragment, false, {}, {}, {}, {}});
            return false;
        case LinkCase::Plain:
            element.setAttribute(slot.attribute, parts.link);
            if (m_recording)
                m_recording->pageLinks.push_back({parts.linkNoFragment, false, {}, {}, {}, {}});
            return false;
        }
    } catch (...) {
        // Whatever failed, the link goes to the web as its absolute URL, never as a relative
        // link to a file the copy lacks.
        element.setAttribute(slot.attribute, parts.link);
        throw;
    }
    return false;
}

// Every candidate is fetched and pointed at its local file. False when one of them cannot be
// made local: the element goes, so that the browser falls back to what follows (the <img> of a
// <picture>).
bool PageMirror::walkSrcSetSlot(MirrorJob& job, html::Element& element, SlotPlan& plan)
{
    const LinkSlot& slot = *plan.slot;
    if (plan.state == SlotPlan::State::Left)
        return true;
    bool allLocal = true;
    for (size_t i = 0; i < plan.candidates.size(); ++i) {
        const CandidatePlan& candidate = plan.candidates[i];
        if (candidate.state == CandidatePlan::State::Kept)
            continue;
        if (candidate.state == CandidatePlan::State::Unresolved) {
            allLocal = false;
            continue;
        }
        const LinkParts& parts = candidate.parts;
        m_files.reportNoFile(Pass::Walk, parts.linkNoFragment, candidate.taken);
        QString file = candidate.taken ? *candidate.taken : QString();
        const bool held =
            candidate.taken && m_files.takeForm(Pass::Walk, parts.linkNoFragment, file);
        if (candidate.taken && m_recording)
            m_recording->files.push_back({parts.linkNoFragment, fromRoot(file),
                                          fromRoot(*candidate.taken), PagePlan::FileKind::File,
                                          held});
        if (!held) {
            allLocal = false;
            continue;
        }
        plan.srcSet[i].url = EncodeLocalLink(
            MakeRelativePath(m_site.FBaseSaveDir, job.pageFile, file), LinkContext::SrcSet);
    }
    if (plan.state == SlotPlan::State::Failed)
        std::rethrow_exception(plan.failure);
    if (allLocal)
        element.setAttribute(slot.attribute, FormatSrcSet(plan.srcSet));
    return allLocal;
}

void PageMirror::fixUpLinksToFailedPages()
{
    for (SavedPage& saved : m_saved) {
        QHash<QString, QString> replacements;
        for (const MirrorJob::PageLink& link : saved.links)
            if (pageIsGone(link.page))
                replacements.insert(link.written, link.absolute);
        if (replacements.isEmpty())
            continue;
        QFile file(saved.file);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        file.close();
        html::Document doc;
        QString doctypeLine;
        int codePage = 0;
        CountPageRead();
        if (!LoadHtmlFromBytes(bytes, doc, doctypeLine, codePage, nullptr, saved.codePage))
            continue;
        bool changed = false;
        const html::ElementCollection all = doc.all();
        for (int i = 0; i < all.length(); ++i) {
            try {
                html::Element element = all.item(i);
                for (const LinkSlot& slot : LinkSlotsOf(element, element.tagName())) {
                    // Only a link the page holds is put back; an attribute it lacks stays out.
                    if (!element.hasAttribute(slot.attribute))
                        continue;
                    const html::AttrValue value = element.getAttribute(slot.attribute);
                    if (value.isNull())
                        continue;
                    const auto it = replacements.constFind(value.toString());
                    if (it == replacements.constEnd())
                        continue;
                    element.setAttribute(slot.attribute, *it);
                    changed = true;
                }
                if (RefreshOf(element)) { // its content is what handleRefresh wrote
                    const auto it = replacements.constFind(
                        element.getAttribute(QStringLiteral("content")).toString());
                    if (it != replacements.constEnd()) {
                        element.setAttribute(QStringLiteral("content"), *it);
                        changed = true;
                    }
                }
            } catch (const std::exception&) {
            }
        }
        if (changed && CleanAndSavePage(doc, saved.file, doctypeLine, saved.codePage).written()
            && m_manifest) {
            m_manifest->rewritten(saved.url, QFileInfo(saved.file).size());
            // Its plan wrote the links as they were before: the page is read again next time.
            m_manifest->dropPlan(saved.url);
        }
    }
}

} // namespace sm
