#pragma once
// The page mirror of one download command: what every page of the download shares (the session,
// the site settings, the fetch rule, the folders made, the style-sheet lists), one page's way
// through it (loaded, its files asked for ahead, walked, cleaned and saved), and the passes after
// the page loop (links to pages that failed, the style sheets and what they import).
#include "net/Session.h"
#include "site/MirrorRules.h"
#include "site/PageSave.h"
#include "site/SiteMirror.h"
#include "urls/UrlOps.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace sm::html { class Document; class Element; }
namespace sm::css { struct Reference; }

namespace sm {

struct CssAnswer;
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
    QString pageFile;
    // The links written to other listed pages: the page's index, the link written, the absolute
    // link it stands for.
    struct PageLink {
        int page;
        QString written;
        QString absolute;
    };
    std::vector<PageLink> pageLinks;
};

class PageMirror {
public:
    PageMirror(net::Session& session, const SiteSettings& site, const QStringList& extensions,
               const StringList& pages, SiteView& view, MessagePump& messages,
               const bool& cancel, Manifest* manifest);

    // Files on other hosts that pages need are fetched into OtherFilesFolder/HOST/PATH.
    bool spanHosts = false;

    ~PageMirror(); // waits for the pages still being read ahead
    PageMirror(const PageMirror&) = delete;
    PageMirror& operator=(const PageMirror&) = delete;

    // Reads a page body that arrived ahead into its document on a pool thread, for the later
    // load() of the page (the session's arrival hook); once per page until load() takes it.
    // Small pages are left to load().
    void readAhead(const QString& pageUrl, const QByteArray& body);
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
    void walk(MirrorJob job, StringList& cssUrls, StringList& cssFiles);
    // Waits for every page still being saved and takes what followed from each, in list
    // order. Before the passes after the page loop, and before a run ends.
    void finishPages();

    // After the page loop: the pages saved earlier that link to a listed page which then failed
    // (and that the copy does not hold from an earlier run) are saved again with the absolute
    // link in its place.
    void fixUpLinksToFailedPages();

    // The style-sheet pass over the recorded sheets from index `from` on, once each, and over
    // every sheet they import, whatever the depth of the chain (imports are appended to the
    // lists); the view shows each sheet as it is worked on.
    void processSheets(StringList& cssUrls, StringList& cssFiles, int from = 0);
    // One sheet: its url()s fetched by the fetch rule and pointed at their local files, what it
    // imports fetched, linked and appended to the lists. Returns the number of references
    // rewritten; 0 when the file is not there.
    int processSheet(const QString& cssUrl, const QString& cssFile, StringList& cssUrls,
                     StringList& cssFiles, ProgressReporter* progress);

private:
    enum class Pass { Scan, Walk }; // asking for files ahead, or taking them

    QString localFile(const QString& url, bool offSite, bool create);
    QString spanFile(const QString& url);
    // A requisite's file: in the site's tree, or under its host's folder when hosts are
    // spanned; empty when it has none.
    QString requisiteFile(const QString& url);
    // A link's file by its role: a requisite's as above, any other's in the site's tree.
    QString linkFile(const QString& url, LinkRole role);
    // linkFile when the fetch rule takes a link of type ext as a file of the page, else empty.
    QString takenFile(const QString& url, const QString& ext, LinkRole role);
    void makeFolderOf(const QString& file);
    // The file a listed page is saved as, worked out once per page; throws sm::Error as
    // MakePageUrl does (and then keeps nothing). pageFileOf: empty instead of the error.
    const QString& listedPageFile(int listed);
    QString pageFileOf(int listed);
    bool pageIsGone(int listed);
    bool takeFile(Pass pass, const QString& url, const QString& file,
                  net::FileUse use = net::FileUse::Kept);

    void handleElement(Pass pass, MirrorJob& job, html::Element& element, const QString& tag,
                       StringList& cssUrls, StringList& cssFiles, bool& downloadRuleDone,
                       std::vector<html::Element>& removals);
    bool applyUrlSlot(Pass pass, MirrorJob& job, html::Element& element, const QString& tag,
                      const LinkSlot& slot, StringList& cssUrls, StringList& cssFiles);
    bool applySrcSetSlot(Pass pass, MirrorJob& job, html::Element& element, const LinkSlot& slot);
    void askForSheetFiles(const QString& cssUrl, const QString& cssFile);
    CssAnswer answerCss(Pass pass, const css::Reference& ref, const QString& base,
                        StringList& cssUrls, StringList& cssFiles);

    net::Session& m_session;
    const SiteSettings& m_site;
    FetchRule m_rule;
    const StringList& m_pages;
    SiteView& m_view;
    MessagePump& m_messages;
    const bool& m_cancel;
    Manifest* m_manifest; // null: the pages are recorded nowhere
    RedirectProbe m_probe;
    QSet<QString> m_madeFolders;
    // The local names worked out lately, by URL: a page's files are named when they are asked
    // for ahead and again when the walk takes them. Two generations of at most kRecent each
    // keep it to what the pages in flight need.
    struct RecentNames {
        static constexpr int kRecent = 2048;
        QHash<QString, QString> current, previous;
        const QString* find(const QString& key) const;
        void add(const QString& key, const QString& name);
    };
    RecentNames m_recentNames;
    std::vector<std::optional<bool>> m_pageGone; // by list index, once known
    std::vector<std::optional<QString>> m_pageFiles; // by list index, once known
    std::vector<std::optional<PageStatus>> m_pageStatus;
    struct SavedPage {
        QString url;
        QString file;
        int codePage = 0;
        std::vector<MirrorJob::PageLink> links;
    };
    std::vector<SavedPage> m_saved;
    QSet<QString> m_sheetsAskedFor; // sheet files whose files were asked for
    // A page body read into its document, as LoadHtmlFromBytes leaves it.
    struct ReadPage {
        QByteArray body;
        bool loaded = false;
        std::unique_ptr<html::Document> doc;
        QString doctypeLine;
        int codePage = 0;
        QString failure;
        QByteArray packed; // the source as the manifest keeps it; empty without a manifest
    };
    std::unordered_map<QString, std::future<ReadPage>> m_reading; // by page URL

    // A walked page on its way to disk, in list order: the save is under way on a worker
    // (not valid for a page that had nothing to save).
    struct SavingPage {
        MirrorJob job;
        PageStatus status = PageStatus::Done; // as the walk left it
        std::future<PageSaveOutcome> saved;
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
    // Takes pages in order until none in flight saves file (a page file).
    void finishSavesOf(const QString& file);
    // Takes pages in order until the listed page at index listed is no longer in flight.
    void finishListedPage(int listed);
    QThreadPool m_pool;
};

} // namespace sm
