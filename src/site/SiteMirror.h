#pragma once
// The state that the main window owns (site settings, the page list, the cancel flag) and the
// bodies of its two commands: make list and download. The window (and the terminal) wrap them
// in their busy and idle states; the commands themselves never touch widgets.
#include "runtime/StringList.h"

#include <QString>
#include <QStringList>

namespace sm {

namespace net { class Prefetch; }
class ProgressReporter;
class SiteView;

// Site settings derived from the start URL. Local folders are native paths ending in "/".
struct SiteSettings {
    QString FBaseSourceUrl;   // normalised start URL
    QString FProtocol;        // its scheme, letter case as typed
    QString FSiteHostDir;     // scheme "://" host [":" port when not the default] "/"
    QString FSiteTopDir;      // "/" first folder "/", or empty
    QString FSiteSourceDir;   // folder URL of the start page, ending in "/"
    QString FBaseSaveDir;     // save parent + "000/" + host + "/"
    QString FOtherFilesDir;   // FBaseSaveDir + "OtherFilesFolder/"
    QString FDefaultFileName; // "index.html"
};

// "/" + first path segment + "/", or empty when the path has fewer than two fields.
QString GetSiteTopDir(const QString& path);

// Derives the site settings from the start URL text as typed (steps of the make-list command
// before the crawl). saveParent is the folder (ending in "/") that holds "000". Throws sm::Error.
SiteSettings DeriveSiteSettings(const QString& startText, const QString& saveParent);

// The local file for a style sheet: localFile, or localFile with "-01", "-02", ... before its
// extension when the file list already holds it for another URL.
QString MakeUniqueLocalName(const QString& link, const QString& localFile, const StringList& urls,
                            const StringList& files);

// The style sheet pass over one saved sheet, cssFile, fetched from cssUrl: every url() that
// names a GIF, JPEG, PNG or BMP image inside the copy is fetched and pointed at the local file
// by a relative link; the rest of the sheet stays byte for byte. Returns the number of links
// rewritten; 0 when the file does not exist. Throws sm::Error when the sheet cannot be read or
// written.
int ProcessCssFile(const QString& protocol, const QString& siteHostDir, const QString& siteSourceDir,
                   const QString& siteTopDir, const QString& baseSaveDir,
                   const QString& otherFilesDir, const QString& cssUrl, const QString& cssFile,
                   ProgressReporter* progress);

class SiteMirror {
public:
    explicit SiteMirror(SiteView& view);

    SiteSettings settings;
    StringList FListLinkPages;
    bool FIsCancel = false;
    // Folder (ending in "/") in which the copy's "000" folder is made; the program's folder by
    // default, another with the command line's -o.
    QString saveParent;

    // The make-list command: derives the settings from startText and builds the page list up to
    // depth (0..3; a negative depth walks no level). Errors that end the command are thrown as
    // sm::Error after the view got what the command had shown so far.
    void MakeList(const QString& startText, int depth);

    // One page of the crawl: appends the in-site pages that pageUrl links to. 0, -1 (walk
    // failed), -2 (page could not be loaded).
    int CollectPageLinks(const QString& protocol, const QString& siteHostDir,
                         const QString& siteSourceDir, const QString& pageUrl, StringList& list,
                         int level);

    // The download command with the ticked extension item texts (in item order). Returns false
    // when the page list is empty (nothing happened). Errors that end the command are thrown.
    bool Download(const QStringList& tickedExtensions);

    // One page of the download: 0, -2 (not loaded), -3 (an element failed), -1 (not saved).
    int MirrorPage(const QString& protocol, const QString& siteHostDir,
                   const QString& siteSourceDir, const QString& siteTopDir, const QString& pageUrl,
                   const QString& baseSaveDir, const QString& otherFilesDir,
                   const QString& defaultFileName, const QStringList& extensions,
                   const StringList& pages, StringList& cssUrls, StringList& cssFiles);

    // The local file of jump_downloadpage.html, valid after a download.
    QString jumpDownloadPagePath() const;

private:
    // Points m_pagesAhead at the scope of the pass or page loop in progress, and away from it on
    // every way out.
    class PagesAheadBinding {
    public:
        PagesAheadBinding(SiteMirror& mirror, net::Prefetch& scope) : m_mirror(mirror)
        {
            m_mirror.m_pagesAhead = &scope;
        }
        ~PagesAheadBinding() { m_mirror.m_pagesAhead = nullptr; }
        PagesAheadBinding(const PagesAheadBinding&) = delete;
        PagesAheadBinding& operator=(const PagesAheadBinding&) = delete;

    private:
        SiteMirror& m_mirror;
    };

    SiteView& m_view;
    // The pages of the list fetched ahead during the pass or the page loop in progress; the
    // walks let it go on where they have just let a cancel request arrive.
    net::Prefetch* m_pagesAhead = nullptr;
};

} // namespace sm
