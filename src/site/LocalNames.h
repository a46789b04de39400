#pragma once
// The local names of one download: the file of the copy that a page or a file of the site (or of
// another host, when hosts are spanned) is saved as, or why it has none; the names worked out
// lately, kept for the pages in flight; the files of the listed pages; the folders made.
#include "runtime/StringList.h"
#include "site/MirrorRules.h"
#include "site/SiteMirror.h"
#include "urls/UrlOps.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace sm {

// The copy layout of the site's own files.
CopyLayout LayoutOf(const SiteSettings& site);

// The copy layout of the files of another host: OtherFilesFolder/HOST[+PORT]/ holds what the
// host folder URL (scheme "://" host [":" port] "/") of url holds, mapped by the same rules as a
// file of the site (no way out of its folder, no ":" in what the URL adds); none for what is
// not an http(s) URL with a host.
std::optional<CopyLayout> OtherHostOf(const SiteSettings& site, const QString& url);

// A file of another host: OtherFilesFolder/HOST[+PORT]/PATH; none for what is not an http(s)
// URL with a host or has no local path. Throws sm::Error for a name that no file may have.
std::optional<QString> OtherHostFile(const SiteSettings& site, const QString& url);

// Why a URL has no file in the copy.
enum class NoFile {
    NotMapped, // another host, or no path the copy maps: it stays on the web
    ClimbsOut, // a URL of the site whose decoded path climbs out of the save root
    BadName,   // its decoded name cannot be a file name (a NUL, a "|" in it)
    Manifest,  // its name is the copy's manifest
};

// A file of the copy, or why a URL has none. Never an empty name.
class LocalFile {
public:
    LocalFile(std::nullopt_t = std::nullopt) {}
    explicit LocalFile(const QString& file) : m_file(file) {}
    LocalFile(NoFile why, const QString& cause) : m_why(why), m_cause(cause) {}
    explicit operator bool() const { return m_file.has_value(); }
    const QString& operator*() const { return *m_file; }
    // In words, for the failed item; empty for NotMapped.
    const QString& cause() const { return m_cause; }
    // A file of the site that the copy cannot hold: a failure to report, not a link to
    // another host.
    bool isFailure() const { return !m_file && m_why != NoFile::NotMapped; }

private:
    std::optional<QString> m_file;
    NoFile m_why = NoFile::NotMapped;
    QString m_cause;
};

class LocalNames {
public:
    // pages is the download's page list (it may grow: pagesAppended), rule what it fetches;
    // probe asks whether a page URL without extension redirects to its folder.
    LocalNames(const SiteSettings& site, const StringList& pages, const FetchRule& rule,
               RedirectProbe probe);

    // Files of other hosts have a file under their host's folder (OtherHostOf).
    void setSpanHosts(bool span) { m_spanHosts = span; }
    bool spanHosts() const { return m_spanHosts; }

    // The file of url in the site's tree by mode (named from its decoded form), or why it has
    // none; remembered for the pages in flight.
    LocalFile localFile(const QString& url, LocalPathMode mode);
    // A requisite's file: in the site's tree, or under its host's folder when hosts are
    // spanned.
    LocalFile requisiteFile(const QString& url);
    // A link's file by its role: a requisite's as above, any other's in the site's tree.
    LocalFile linkFile(const QString& url, LinkRole role);
    // Whether the rule takes a link of type ext (lower case, with its dot) as a file of the
    // page: a page type never is one.
    bool takesAsFile(const QString& ext, LinkRole role) const;
    // linkFile when the rule takes a link of type ext as a file of the page, else none.
    LocalFile takenFile(const QString& url, const QString& ext, LinkRole role);
    // Makes the folder of file, once per folder and run.
    void makeFolderOf(const QString& file);

    // The file a page is saved as: the file of its download form (normalizedPageUrl, which
    // names it), its folder made; kept as the listed page's file when the page is the list's
    // entry at index listed. A page URL that no file may be named from gives BadName.
    LocalFile pageFile(const QString& pageUrl, int listed, QString& normalizedPageUrl);
    // The file a listed page is saved as, worked out once per page; throws sm::Error as
    // MakePageUrl does (and then keeps nothing). pageFileOf: none instead of the error.
    const LocalFile& listedPageFile(int listed);
    LocalFile pageFileOf(int listed);
    // Whether the copy holds no file of the listed page: none is named, or none is on disk;
    // asked of a page that failed in this download, looked at once.
    bool holdsNoPageFile(int listed);
    // The page list grew.
    void pagesAppended();

    // A file of the copy relative to the save root when inside it, and back.
    QString fromRoot(const QString& file) const;
    QString inRoot(const QString& file) const;

    const SiteSettings& site() const { return m_site; }
    const FetchRule& rule() const { return m_rule; }
    const CopyLayout& layout() const { return m_layout; }
    const RedirectProbe& probe() const { return m_probe; }

private:
    // The file that UrlToLocalPath gives for the decoded url in layout, or why there is none.
    LocalFile mapLocalFile(const QString& url, const CopyLayout& layout, LocalPathMode mode);
    LocalFile spanFile(const QString& url);

    const SiteSettings& m_site;
    const CopyLayout m_layout;
    const StringList& m_pages;
    const FetchRule& m_rule;
    const RedirectProbe m_probe;
    bool m_spanHosts = false;
    QSet<QString> m_madeFolders;
    // The local names worked out lately, by URL: a page's files are named when they are asked
    // for ahead and again when the walk takes them. Two generations of at most kRecent each
    // keep it to what the pages in flight need.
    struct RecentNames {
        static constexpr int kRecent = 2048;
        QHash<QString, LocalFile> current, previous;
        const LocalFile* find(const QString& key) const;
        void add(const QString& key, const LocalFile& name);
    };
    RecentNames m_recentNames;
    std::vector<std::optional<bool>> m_pageFileMissing; // by list index, once known
    std::vector<std::optional<LocalFile>> m_pageFiles;  // by list index, once worked out
};

} // namespace sm
