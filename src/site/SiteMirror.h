#pragma once
// The state that the main window owns (site settings, the page list, the cancel flag) and the
// bodies of its two commands: make list and download. The window (and the terminal) wrap them
// in their busy and idle states; the commands themselves never touch widgets.
#include "net/Session.h"
#include "runtime/Cancel.h"
#include "runtime/Error.h"
#include "runtime/StringList.h"
#include "site/CopyLock.h"
#include "site/ManifestMemory.h"
#include "site/PageFetch.h"
#include "site/PagePlan.h"
#include "site/PageReadAhead.h"
#include "site/Robots.h"
#include "site/View.h"
#include "urls/Url.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace sm::browser { class Browser; }
namespace sm::html { class Document; }

namespace sm {

class ProgressReporter;

// How one page of a command went. The numbers are part of what the user sees (the failure
// message of the make-list command shows them).
enum class PageStatus {
    Done = 0,
    Failed = -1,        // the walk ended with an error, or the page could not be saved
    NotLoaded = -2,     // the page could not be fetched or loaded
    ElementFailed = -3, // an element of the page raised an error; the page was saved
};

// The save folder of a download cannot be made or written into: the copy would come out empty.
class SaveFolderError : public Error {
public:
    explicit SaveFolderError(const QString& folder)
        : Error(QStringLiteral("cannot write into the save folder ") + folder), m_folder(folder)
    {
    }
    const QString& folder() const { return m_folder; }

private:
    QString m_folder;
};

// How a download's run writes the copy's manifest: many records a commit (a fast site gives
// thousands a second), and at least every fifth of a second, so that a killed run loses little.
constexpr ManifestBatch kRunBatch{1000, 200};

// Whether the crawl keeps the pages that the site's robots.txt disallows off the list.
enum class RobotsRule { Ignore, Honour };
// Whether files that pages need are also fetched from other hosts.
enum class HostSpan { StartHostOnly, AnyHost };

// How a page is saved: as the server sent it, or as the headless browser showed it once its
// scripts ran (its DOM, without the scripts).
enum class PageForm { AsServed, Snapshot };

// What the browser pass of the last download did.
struct BrowserPassCounts {
    int pages = 0;      // visits done
    int requests = 0;   // requests the pages made
    int taken = 0;      // requests that the rules let into the copy
    int handedOver = 0; // of those, written from the body the browser received
    int fetched = 0;    // of those, fetched by the session (no body handed over)
};

// Site settings derived from the start URL. Local folders are native paths ending in "/".
struct SiteSettings {
    QString FBaseSourceUrl;   // normalised start URL
    QString FProtocol;        // its scheme, letter case as typed
    QString FSiteHostDir;     // scheme "://" host [":" port when not the default] "/"
    QString FSiteTopDir;      // "/" first folder "/", or empty
    QString FSiteSourceDir;   // folder URL of the start page, ending in "/"
    QString FBaseSaveDir;     // save parent + "000/" + host ["+" port when not the default] + "/"
    QString FOtherFilesDir;   // FBaseSaveDir + "OtherFilesFolder/"
    QString FDefaultFileName; // "index.html"
};

// "/" + first path segment + "/", or empty when the path has fewer than two fields.
QString GetSiteTopDir(const QString& path);

// Derives the site settings from the start URL text as typed (steps of the make-list command
// before the crawl). saveParent is the folder (ending in "/") that holds "000". The text may be
// raw (the kanji itself) or encoded as an address bar copies it (http://HOST/%E6%97%A5.html):
// both give the same URL, its escapes kept as they stand. Throws sm::Error.
SiteSettings DeriveSiteSettings(const QString& startText, const QString& saveParent);

// The local file for a style sheet: localFile, or localFile with "-01", "-02", ... before its
// extension when the file list already holds it for another URL; a link listed before gets the
// name it was listed under.
QString MakeUniqueLocalName(const QString& link, const QString& localFile, const StringList& urls,
                            const StringList& files);

// The folder that holds a copy's "000" folder unless the caller names another: the program's.
QString ProgramSaveParent();

// What the last download did, for the closing report: the counts of its run and the items
// that failed (each once, with its latest cause, in the order they first failed), as the copy's
// manifest keeps them.
struct RunRecord : ManifestCounts {
    using Failure = ManifestFailure;
    QList<Failure> failures;
    BrowserPassCounts browser; // of the browser pass, when the download had one
};

// The style sheet pass over one saved sheet, cssFile, fetched from cssUrl: every url() that the
// extension list (or, for a type the check list has no item for, the page's need) lets into the
// copy is fetched and pointed at its local file by a relative link; one that stays on the web is
// written as its absolute URL; what the sheet imports is fetched, linked and processed the same
// way, once. The rest of the sheet stays byte for byte. Returns the number of references
// rewritten; 0 when the file does not exist. Throws sm::Error when a sheet cannot be read or
// written.
int ProcessCssFile(net::Session& session, const SiteSettings& site, const QStringList& extensions,
                   const QString& cssUrl, const QString& cssFile, ProgressReporter* progress);

// What the commands are asked to do: set before a make-list command, read by it and by the
// download after it.
struct MirrorOptions {
    // What the sessions of the commands are made with (time-outs, limits, connections).
    net::SessionSettings fetchSettings;
    // With AnyHost, files on other hosts that pages need are fetched into
    // OtherFilesFolder/HOST/PATH; pages on other hosts are still not followed.
    HostSpan hosts = HostSpan::StartHostOnly;
    RobotsRule robots = RobotsRule::Ignore;
    // Types of files the download never fetches (lower case, with their dot), whatever the
    // ticked extensions or a page's need say.
    QStringList rejectedTypes;
    // How the commands treat a copy that exists already: Update and Continue need its
    // manifest, which the make-list command opens (and the download after it uses).
    CopyMode copyMode = CopyMode::Fresh;
    // The run's settings in words, kept with the run in the copy's manifest.
    QString runOptions;
    // With a browser (started by the caller), each page of the download is also opened in it
    // and what the page asks for comes into the copy; null: no browser pass.
    browser::Browser* browser = nullptr;
    PageForm pageForm = PageForm::AsServed; // Snapshot needs the browser
    // How many threads the download's page work uses beside the command's own (0: one a
    // processor, up to four). The copy is byte for byte the same whatever the number.
    int pageWorkers = 0;
    // Folder (ending in "/") in which the copy's "000" folder is made: the program's folder
    // (ProgramSaveParent), another with the command line's -o.
    QString saveParent = ProgramSaveParent();
};

class SiteMirror {
public:
    explicit SiteMirror(SiteView& view);

    MirrorOptions options;
    // The settings the last make-list command derived from its start URL.
    SiteSettings settings;
    // What the last download did; empty after a make-list command. The pages the browser could
    // not open are among its failures.
    const RunRecord& record() const { return m_record; }
    StringList FListLinkPages;
    // The cancel token of the commands: the window's cancel button and the terminal's Ctrl+C
    // set it; each command clears it as it starts and hands it to its session.
    CancelToken FIsCancel;

    // The make-list command: derives the settings from startText and builds the page list up to
    // depth (0..3; a negative depth walks no level). Each page is fetched and read once; later
    // passes use the links kept from the first read. Errors that end the command are thrown as
    // sm::Error after the view got what the command had shown so far. Without a session the
    // command makes its own from options.fetchSettings.
    void MakeList(const QString& startText, int depth, net::Session& session);
    void MakeList(const QString& startText, int depth);

    // What a page's links are resolved against and kept inside of: the site settings'
    // FProtocol, FSiteHostDir and FSiteSourceDir, and the source folder as a URL (none when
    // the settings' text is no URL). A link is inside when it is under the folder's text (a
    // frame: holds the host's), as the page list and the local names are written, and, as a
    // URL, on the folder's host key.
    struct LinkScope {
        QString protocol;
        QString siteHostDir;
        QString siteSourceDir;
        std::optional<Url> source;
    };
    // The scope of a site: its pages' links as the crawl keeps them.
    static LinkScope ScopeOf(const SiteSettings& site)
    {
        return {site.FProtocol, site.FSiteHostDir, site.FSiteSourceDir,
                Url::parse(site.FSiteSourceDir)};
    }
    // One page of the crawl: appends the in-site pages that pageUrl links to. Done, Failed (the
    // walk raised an error) or NotLoaded. A page is read once a command, for the one scope the
    // command crawls.
    PageStatus CollectPageLinks(net::Session& session, const LinkScope& scope,
                                const QString& pageUrl, StringList& list, int level);

    // For the plan of a page read from doc, landed where landed says: the links the collector
    // follows from it, as it would read them, and the scope they were read for (PlanScope).
    static void PlanCrawlLinks(const html::Document& doc, const QString& landed,
                               const LinkScope& scope, PagePlan& plan);
    static QString PlanScope(const LinkScope& scope);

    // The download command with the ticked extension item texts (in item order). Returns false
    // when the page list is empty (nothing happened). Errors that end the command are thrown.
    // A session that made the list just before gives the pages it fetched from memory.
    bool Download(const QStringList& tickedExtensions, net::Session& session);
    bool Download(const QStringList& tickedExtensions);

    // The local file of jump_downloadpage.html, valid after a download.
    QString jumpDownloadPagePath() const;

    // The copy's manifest, opened (with kRunBatch) by a caller that read its last run: the next
    // make-list command of an Update or Continue run into that copy takes it instead of opening
    // and checking the file again. Any other make-list command closes it.
    void handOverManifest(std::unique_ptr<Manifest> manifest);

private:
    // The links of a page as the collector reads them: every element that can carry one, in
    // document order, with the value of its attribute and the in-site page it leads to. An
    // element whose attribute could not be read ends the list with that error.
    struct PageLinks {
        bool loaded = false;
        QString failure; // why it was not, in words
        struct Link {
            QString tag;
            QString value;
            std::exception_ptr error;
            // The in-site page without its fragment, or empty when the link leads to none;
            // resolveError when resolving failed (it counts only where the tag is followed).
            QString page;
            std::exception_ptr resolveError;
        };
        std::vector<Link> links;
    };
    // Fills the page a link leads to, or its resolve error.
    static void ResolveLink(PageLinks::Link& link, const QString& base, const LinkScope& scope);
    const PageLinks& ReadPageLinks(net::Session& session, const LinkScope& scope,
                                   const QString& page);
    // A page fetched ahead that has arrived is read on a pool thread meanwhile.
    void ReadInBackground(const QString& page, const std::optional<Url>& finalUrl,
                          const QByteArray& body, const LinkScope& scope);
    // The links of a page from its bytes, resolved against where it landed or its <base>; no
    // network, any thread.
    static PageLinks ReadLinks(const QByteArray& bytes, const QString& landed,
                               const LinkScope& scope);
    static void LinksOf(const html::Document& doc, const QString& landed,
                        const LinkScope& scope, PageLinks& read);
    // The links the plan of a page that answered 304 kept, when it has a plan for this scope.
    std::optional<PageLinks> PlannedLinks(const QString& page, const LinkScope& scope);
    // Makes the session answer to this command's cancel flag and report into its record.
    void UseSession(net::Session& session);
    // Records a file's fetch in the copy's manifest. It runs inside the session's fetch, under
    // the page walk, which takes an element's error for that element's alone: a record that
    // fails is kept here instead, stops the session's fetches, and is thrown by
    // ThrowRecordFailure where the command can end with it.
    void Observe(const QString& fileName, const net::FetchResult& result, const Url& url);
    void ThrowRecordFailure();

    SiteView& m_view;
    MessagePump m_messages;
    RunRecord m_record;
    RobotsRules m_robots; // of the make-list command in progress
    int m_listDepth = 0;  // of the last make-list command
    // The copy's manifest and what it tells the session, from the make-list command of an
    // Update or Continue run to the end of the download after it.
    std::unique_ptr<Manifest> m_manifest;
    std::unique_ptr<ManifestMemory> m_memory;
    std::unique_ptr<Manifest> m_handedManifest; // for the next make-list command
    std::optional<QHash<QString, QByteArray>> m_plans; // the manifest's, read once needed
    // The copy this run works on, held from the make-list command that opens its manifest (or
    // finds its folder there) or from the download that makes it, to the download's end.
    std::unique_ptr<CopyLock> m_lock;
    // Takes the lock of the copy in folder unless it is held already; throws sm::Error when
    // another run holds it.
    void LockCopy(const QString& folder);
    std::exception_ptr m_recordFailure; // the first record of the command in progress that failed
    // The texts of the URLs this command hands its session, for what the session tells back.
    UrlsAsWritten m_written;
    CancelToken m_sessionStop{&FIsCancel}; // what the session reads: FIsCancel, or that failure
    // The pages read by the make-list command in progress, by the URL they were loaded from.
    QHash<QString, PageLinks> m_pageLinks;
    PageReadAhead<PageLinks> m_reading; // pages being read meanwhile
};

} // namespace sm
