#pragma once
// The page mirror of one download command: what every page of the download shares (the session,
// the site settings, the fetch rule, its local names, the files taken, the style sheets), one
// page's way through it (loaded, its files asked for ahead, walked, cleaned and saved), and the
// passes after the page loop (links to pages that failed, the style sheets and what they import).
#include "net/Session.h"
#include "site/ElementPlan.h"
#include "site/FileTaker.h"
#include "site/LocalNames.h"
#include "site/MirrorRules.h"
#include "site/PagePlan.h"
#include "site/PageReadAhead.h"
#include "site/PageSave.h"
#include "site/SheetPass.h"
#include "site/SiteMirror.h"
#include "urls/UrlOps.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace sm::html { class Document; class Element; }

namespace sm {

class Manifest;
class MessagePump;
class SiteView;

// One page on its way through the mirror.
struct MirrorJob {
    QString pageUrl; // as listed
    int listed = -1; // its index in the page list, or -1
    bool loaded = false;
    PageStatus status = PageStatus::Done;
    QString failure; // why the page could not be loaded or saved, in words
    net::FetchResult fetch; // how its body came
    std::unique_ptr<html::Document> doc;
    QString doctypeLine;
    int codePage = 0;
    QString base;              // what its links are resolved against: where it landed, or <base>
    QString pageFile;          // set once the page has a file in the copy; only then is it walked
    // The links written to other listed pages' files: the page's index, the relative link
    // written (never empty: a page without a file is linked by its absolute URL, and is no
    // entry here), the absolute link it stands for.
    struct PageLink {
        int page;
        QString written;
        QString absolute;
    };
    std::vector<PageLink> pageLinks;
    // An unchanged page whose plan stands for it: it is not read unless the replay of the plan
    // finds a decision changed, and then from body, its source.
    std::optional<PagePlan> plan;
    QByteArray body;
    bool snapshot = false; // its source is the browser's snapshot of it, not the server's body
    // The plan the walk of a page read now makes, for the manifest.
    std::optional<PagePlan> recording;
    // What the scan found in the elements the walk has work on, in document order; planned is
    // false when the page was not scanned (loaded while the download was being cancelled), and
    // the walk then reads each element as it comes to it.
    std::vector<ElementPlan> elements;
    bool planned = false;
};

class PageMirror {
public:
    PageMirror(net::Session& session, const SiteSettings& site, const QStringList& extensions,
               const StringList& pages, SiteView& view, MessagePump& messages,
               const CancelToken& cancel, Manifest* manifest);

    // Files on other hosts that pages need are fetched into OtherFilesFolder/HOST/PATH.
    void setSpanHosts(bool span) { m_names.setSpanHosts(span); }
    // Files of these types (lower case, with their dot) are never fetched.
    void rejectTypes(const QStringList& extensions) { m_rule.reject(extensions); }
    // The plans of the copy's manifest as the make-list command read them, so that they are
    // not read from the file a second time.
    void takePlans(QHash<QString, QByteArray> plans);
    // Where set, called for each page that was fetched, before the page is read (its files may
    // be put in place meanwhile); the page is read from what it gives instead, when it gives
    // something (the page as the browser showed it).
    std::function<std::optional<QByteArray>(const QString& pageUrl)> pageSource;

    ~PageMirror(); // waits for the pages still being read ahead
    PageMirror(const PageMirror&) = delete;
    PageMirror& operator=(const PageMirror&) = delete;

    // Reads a page body that arrived ahead into its document on a pool thread, for the later
    // load() of the page (the session's arrival hook); once per page until load() takes it.
    // Small pages are left to load().
    // finalUrl: where the body came from after redirects, when they moved it.
    void readAhead(const QString& pageUrl, const std::optional<Url>& finalUrl,
                   const QByteArray& body);
    FileTaker& files() { return m_files; }
    // How many threads do the work on pages that depends on nothing else: reading a page's
    // bytes into its document, and cleaning, serialising, encoding and writing it. 0: one a
    // processor, up to four. Set before the first page; the copy is the same whatever the
    // number.
    void setWorkers(int workers);

    // Loads the job's page and asks for the files its walk is going to fetch.
    void load(MirrorJob& job);
    // Walks the loaded page, fetches its files and rewrites its links; then hands it to a
    // worker to be cleaned and saved. What follows from how that went (the page's status, its
    // manifest record, what the fix-up pass needs) is taken in list order, before the walk of
    // the page after the next one (or earlier, when a later page links to it or takes a file
    // of its name), or by finishPages(); whatever the number of workers.
    void walk(MirrorJob job);
    // Waits for every page still being saved and takes what followed from each, in list
    // order. Before the passes after the page loop, and before a run ends.
    void finishPages();

    // The pages of the site that zero-delay refreshes of the pages walked so far lead to and that
    // the list did not hold, in the order met, each once; taken out. The command lists them
    // after the pages it has, so that they are walked like any other (pagesAppended then).
    QStringList takeRefreshTargets();
    void pagesAppended();

    // After the page loop: the pages saved earlier that link to a listed page which then failed
    // (and that the copy does not hold from an earlier run) are saved again with the absolute
    // link in its place.
    void fixUpLinksToFailedPages();

    // The style sheets the pages linked and imported, in the order met, each once.
    SheetList& sheets() { return m_sheets.sheets(); }
    // The style-sheet pass over the listed sheets, once each, and over every sheet they
    // import; the view shows each sheet as it is worked on.
    void processSheets() { m_sheets.processSheets(); }

private:
    using Pass = WalkPass; // asking for files ahead, or taking them

    // A listed page that failed in this download and that the copy does not hold from before.
    bool pageIsGone(int listed);
    // The file the page is saved as (kept in job.pageFile when there is one).
    LocalFile pageFileFor(MirrorJob& job, QString& normalizedPageUrl);
    // pageFileFor, and when the page has no file, the job failed with its cause.
    bool namePageFile(MirrorJob& job, QString& normalizedPageUrl);
    struct ReadPage;
    // The base of a page read, its plan begun, and its files asked for ahead. read: the page
    // as it was read ahead, with the crawl's links.
    void planAhead(MirrorJob& job, const QString& normalizedPageUrl,
                   const ReadPage* read = nullptr);
    // The URL the crawl's links of a page are resolved against: where it landed.
    static QString CrawlLanded(const QString& pageUrl, const std::optional<Url>& finalUrl);
    // The plan of an unchanged page, when the manifest holds one made under these settings
    // for the file the page is saved as.
    bool takePlan(MirrorJob& job);
    // Takes the planned page's files and sheets as its walk did. False as soon as a decision
    // comes out otherwise (a link to a page listed now or no longer, a file held now or no
    // longer, a sheet named otherwise): the page must be read and walked.
    bool replay(MirrorJob& job);
    // Reads the source of a page whose replay failed, as load() reads a changed page.
    void readAfterAll(MirrorJob& job);
    // The link written to listed page `listed` from pageFile; relative is false when it is the
    // absolute link (a page gone, a query that names no file).
    QString listedPageLink(const QString& pageFile, int listed, const QString& absolute,
                           const QString& params, const QString& fragment, bool& relative);
    QString planContext() const { return m_sheets.planContext(); }
    // Relative to the save root when inside it.
    QString fromRoot(const QString& file) const { return m_names.fromRoot(file); }

    // Reads an element's links, style and what else the walk does with it. askAhead: the files
    // its walk is going to take (style sheets aside) are asked for ahead. Never throws: what
    // reading it threw is in the plan, for the walk to meet.
    ElementPlan planElement(MirrorJob& job, html::Element& element, int index, bool askAhead);
    // Plans one slot; throws what reading the attribute throws before its link is resolved.
    void planSlot(MirrorJob& job, const html::Element& element, const QString& tag,
                  SlotPlan& plan, bool askAhead);
    // Whether the walk has anything to do with the element so planned.
    static bool hasWork(const ElementPlan& plan);
    // Walks a planned element: takes its files and rewrites its links and style.
    void walkElement(MirrorJob& job, html::Element& element, ElementPlan& plan,
                     bool& downloadRuleDone, std::vector<html::Element>& removals);
    // The generic link rule for one slot. True when its download rule ran to its end.
    bool walkUrlSlot(MirrorJob& job, html::Element& element, SlotPlan& plan);
    // A srcset list: false when one of its candidates cannot be made local.
    bool walkSrcSetSlot(MirrorJob& job, html::Element& element, SlotPlan& plan);
    // An <iframe srcdoc>'s markup, a page of its own resolved against the page that holds it:
    // its links handled as the page's are, and written back into the attribute (PageSrcDoc.cpp).
    void handleSrcDoc(Pass pass, MirrorJob& job, html::Element& element);
    // A <meta http-equiv="refresh"> pointed at the saved page it names, or at the web's
    // (PageRefresh.cpp).
    void handleRefresh(MirrorJob& job, html::Element& element);

    net::Session& m_session;
    const SiteSettings& m_site;
    FetchRule m_rule;
    const StringList& m_pages;
    SiteView& m_view;
    MessagePump& m_messages;
    const CancelToken& m_cancel;
    Manifest* m_manifest; // null: the pages are recorded nowhere
    LocalNames m_names;
    FileTaker m_files;
    SheetPass m_sheets;
    std::vector<std::optional<PageStatus>> m_pageStatus;
    struct SavedPage {
        QString url;
        QString file;
        int codePage = 0;
        std::vector<MirrorJob::PageLink> links;
    };
    std::vector<SavedPage> m_saved;
    int m_srcDocDepth = 0; // how deep in <iframe srcdoc> markup the walk is
    // Refresh targets met and not yet taken by the command, with the files they are saved as.
    QStringList m_refreshTargets;
    QHash<QString, QString> m_refreshTargetFiles;
    // A page body read into its document, as LoadHtmlFromBytes leaves it.
    struct ReadPage {
        QByteArray body;
        bool loaded = false;
        std::unique_ptr<html::Document> doc;
        QString doctypeLine;
        int codePage = 0;
        QString failure;
        QByteArray packed; // the source as the manifest keeps it; empty without a manifest
        // For the page's plan (with a manifest): the links the crawl reads from it, read
        // before the walk changes the document, for the landed URL they were resolved against.
        QString crawlLanded;
        std::optional<PagePlan> crawl;
    };
    PageReadAhead<ReadPage> m_reading{&m_pool};
    // The plan the page walked now makes, or null; the walk's decisions go into it.
    PagePlan* m_recording = nullptr;
    bool m_unplannable = false; // the page walked now met what its plan could not replay
    std::optional<QHash<QString, QByteArray>> m_plans; // the manifest's, read once needed
    // The packed plan the manifest holds for url (a page or a sheet), or null.
    const QByteArray* packedPlan(const QString& url);

    // A walked page on its way to disk, in list order: the save is under way on a worker
    // (not valid for a page that had nothing to save).
    struct SavingPage {
        MirrorJob job;
        PageStatus status = PageStatus::Done; // as the walk left it
        std::future<PageSaveOutcome> saved;
        // False when a cancel stopped the walk part way, or the page holds what a plan does not
        // replay (a refresh to a page): the page gets no plan, and is read again next time.
        bool plannable = true;
        bool replayed = false;   // its plan stood for it: the copy's file was left as it was
    };
    // The page last walked is saved while the next one is walked; the one before it is taken
    // before that walk, and waited for if need be. A fixed point, so that what is taken when
    // (and so the order of the manifest's records) does not depend on the number of workers,
    // and a run that is killed has recorded every page but the last one or two.
    static constexpr std::size_t kPagesSaving = 1;
    std::deque<SavingPage> m_saving;
    QHash<QString, int> m_filesSaving; // page files with a save in flight, and how many
    // Takes the first page in flight: its save's outcome, status, record and links.
    void finishFirstPage();
    // Takes the pages at the front whose saves have ended, in order; called back on the
    // command's thread (through m_taker) when a save ends.
    void finishReadyPages();
    QObject m_taker;
    // Takes pages in order until none in flight saves file (a page file).
    void finishSavesOf(const QString& file);
    // Takes pages in order until the listed page at index listed is no longer in flight.
    void finishListedPage(int listed);
    QThreadPool m_pool;
};

} // namespace sm
