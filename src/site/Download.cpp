// The download command: the page mirror, the style sheet pass and the two redirect pages.
#include "site/SiteMirror.h"

#include "documents/CssRewrite.h"
#include "documents/CssSyntax.h"
#include "documents/HtmlLoader.h"
#include "net/Session.h"
#include "runtime/CodePages.h"
#include "runtime/Error.h"
#include "runtime/HtmlDocument.h"
#include "runtime/PartFile.h"
#include "runtime/PathText.h"
#include "runtime/TextLines.h"
#include "site/PageSave.h"
#include "site/View.h"
#include "urls/UrlOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <functional>
#include <memory>
#include <vector>

namespace sm {

namespace {

const QString kJumpDownloadPage = QStringLiteral("jump_downloadpage.html");
const QString kJumpOriginalPage = QStringLiteral("jump_originalwebpage.html");

QString RefreshLine(const QString& target)
{
    return QStringLiteral("<meta http-equiv=\"refresh\" content=\"0;URL=") + target
        + QStringLiteral("\">");
}

// The redirect pages carry no charset, so a browser may read them in any single-byte code page:
// the target is written in ASCII, with every other character percent-encoded as UTF-8.
QString AsciiLink(const QString& link)
{
    QString out;
    const QByteArray utf8 = link.toUtf8();
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F)
            out += QChar(b);
        else
            out += QStringLiteral("%%1").arg(b, 2, 16, QChar('0')).toUpper();
    }
    return out;
}

void WriteLines(const QString& fileName, const QStringList& lines)
{
    WriteFileReplacing(fileName, codepage::Encode(text::JoinLines(lines), codepage::AnsiCodePage(),
                                                  false, codepage::Unmappable::Substitute));
}

// The copy must not silently come out empty: the save root has to exist and take files.
void EnsureWritableFolder(const QString& folder)
{
    path::ForceDirectories(folder);
    QTemporaryFile probe(folder + QStringLiteral(".sitemirror-XXXXXX"));
    if (!QDir(folder).exists() || !probe.open())
        throw Error(QStringLiteral("保存先フォルダに書き込めません : ") + folder);
}

bool IsHtmlPageExtension(const QString& ext)
{
    return ext == QLatin1String(".html") || ext == QLatin1String(".htm")
        || ext == QLatin1String(".asp") || ext == QLatin1String(".aspx");
}

// The element rules of the page mirror, shared by the walk, which applies them, and by the scan
// before it, which only learns which files the walk is going to fetch. Everything here reads;
// nothing writes into the document.

// Maps a URL to its local file (off-site mapping and folder creation as asked).
using LocalPathFn = std::function<QString(const QString& url, bool offSite, bool create)>;

// The attribute that carries an element's link, by tag; empty for the tags without one ("UL"
// has its own rule).
QString LinkAttributeOf(const QString& tag)
{
    if (tag == QLatin1String("BODY") || tag == QLatin1String("TABLE") || tag == QLatin1String("TD"))
        return QStringLiteral("background");
    if (tag == QLatin1String("FRAME") || tag == QLatin1String("IFRAME")
        || tag == QLatin1String("SCRIPT") || tag == QLatin1String("IMG"))
        return QStringLiteral("src");
    if (tag == QLatin1String("LINK") || tag == QLatin1String("A"))
        return QStringLiteral("href");
    return QString();
}

// A list-style image of a "UL" element's style attribute: the url() of a list-style-image
// declaration or of the list-style shorthand, resolved against the page URL as listed, and its
// local file. False when the rule leaves the reference alone: only a mapped image is rewritten.
struct ListImage {
    QString link;
    QString localFile;
};

bool ReadListImage(const css::Reference& ref, const QString& protocol, const QString& siteHostDir,
                   const QString& pageUrl, const LocalPathFn& localPath, bool create,
                   ListImage& out)
{
    if (ref.kind != css::ReferenceKind::Url
        || !(css::PropertyIs(ref, QLatin1String("list-style-image"))
             || css::PropertyIs(ref, QLatin1String("list-style"))))
        return false;
    out.link = ResolveLinkUrl(protocol, siteHostDir, pageUrl, ref.value);
    if (out.link.isEmpty() || out.link.startsWith('#'))
        return false;
    out.localFile = localPath(out.link, false, create);
    return !out.localFile.isEmpty();
}

bool IsImageExtension(const QString& lowerExt)
{
    return lowerExt == QLatin1String(".gif") || lowerExt == QLatin1String(".jpg")
        || lowerExt == QLatin1String(".png") || lowerExt == QLatin1String(".bmp");
}

// The parts of an element's link that the generic rule works with.
struct LinkParts {
    QString raw;
    QString link;           // absolute, with query and fragment
    QString params;         // the query of the raw value as SplitUrlParams gives it
    QString linkNoParams;
    QString ext;            // of the link without parameters, lower case
    QString fragment;       // from the first "#" on, or empty
    QString linkNoFragment; // keeps the query
};

// False when the link is empty or points into the page itself: the element stays unchanged.
bool ReadLink(const html::Element& element, const QString& attrName, const QString& protocol,
              const QString& siteHostDir, const QString& normalizedPageUrl, LinkParts& out)
{
    out.raw = element.getAttribute(attrName).toString();
    out.link = ResolveLinkUrl(protocol, siteHostDir, normalizedPageUrl, out.raw);
    if (out.link.isEmpty() || out.link.startsWith('#'))
        return false;
    QString rawForParams = out.raw;
    SplitUrlParams(rawForParams, out.params);
    out.linkNoParams = out.link;
    if (!out.params.isEmpty()) {
        const int at = out.linkNoParams.indexOf(out.params);
        if (at >= 0)
            out.linkNoParams.remove(at, out.params.size());
    }
    out.ext = path::ExtractFileExt(out.linkNoParams).toLower();
    const int hash = out.link.indexOf('#');
    out.fragment = hash >= 0 ? out.link.mid(hash) : QString();
    out.linkNoFragment = hash >= 0 ? out.link.left(hash) : out.link;
    return true;
}

// The first case of the generic rule that applies.
enum class LinkCase { Cgi, ListedPage, Download, Script, Plain };

LinkCase ClassifyLink(const LinkParts& parts, const StringList& pages,
                      const StringList& downloadExts, int& listed)
{
    listed = pages.indexOf(parts.linkNoFragment);
    if (parts.ext == QLatin1String(".cgi"))
        return LinkCase::Cgi;
    if (listed >= 0)
        return LinkCase::ListedPage;
    if (!parts.ext.isEmpty() && downloadExts.contains(parts.ext) && !IsHtmlPageExtension(parts.ext))
        return LinkCase::Download;
    if (parts.link.contains(QLatin1String("javascript:"), Qt::CaseInsensitive))
        return LinkCase::Script;
    return LinkCase::Plain;
}

// Where the download rule puts a file: the local file (empty when the URL is not part of the
// copy, or when a ".php" link is refused) and the extension it is treated by. refused: a ".php"
// link that is no load.php style sheet, whose absolute link is written instead.
struct DownloadTarget {
    QString localFile;
    QString ext;
    bool refused = false;
};

DownloadTarget FindDownloadTarget(const LinkParts& parts, const html::Element& element,
                                  const QString& tag, const LocalPathFn& localPath, bool create)
{
    DownloadTarget target;
    target.ext = parts.ext;
    target.localFile = localPath(parts.linkNoParams, true, create);
    if (!target.localFile.isEmpty() && target.ext == QLatin1String(".php")) {
        if (path::ExtractFileName(target.localFile) == QLatin1String("load.php")
            && tag == QLatin1String("LINK")
            && element.getAttribute(QStringLiteral("rel")).toString().toLower()
                == QLatin1String("stylesheet")) {
            target.ext = QStringLiteral(".css");
            target.localFile = path::ChangeFileExt(target.localFile, target.ext);
        }
        if (target.ext != QLatin1String(".css")) {
            target.localFile.clear();
            target.refused = true;
        }
    }
    return target;
}

} // namespace

QString MakeUniqueLocalName(const QString& link, const QString& localFile, const StringList& urls,
                            const StringList& files)
{
    const int index = files.indexOf(localFile);
    if (index < 0 || urls.at(index) == link)
        return localFile;
    const QString dir = path::ExtractFileDir(localFile);
    const QString name = path::ExtractFileNameWithoutExt(localFile);
    const QString ext = path::ExtractFileExt(path::ExtractFileName(localFile));
    for (int n = 1;; ++n) {
        const QString candidate = dir + QLatin1Char('/') + name + QLatin1Char('-')
            + QStringLiteral("%1").arg(n, 2, 10, QChar('0')) + ext;
        if (!files.contains(candidate))
            return candidate;
    }
}

int ProcessCssFile(net::Session& session, const QString& protocol, const QString& siteHostDir,
                   const QString& siteSourceDir, const QString& siteTopDir,
                   const QString& baseSaveDir, const QString& otherFilesDir, const QString& cssUrl,
                   const QString& cssFile, ProgressReporter* progress)
{
    if (!QFileInfo(cssFile).isFile())
        return 0;
    const CssResolver resolve = [&](const css::Reference& ref) {
        if (ref.kind != css::ReferenceKind::Url)
            return CssAnswer::keep();
        try {
            QString url = ResolveLinkUrl(protocol, siteHostDir, cssUrl, ref.value);
            QString params;
            SplitUrlParams(url, params);
            if (!IsImageExtension(path::ExtractFileExt(url).toLower()))
                return CssAnswer::keep();
            // The file is named from the decoded URL; the link written leads a browser back to
            // that name. The fetch uses the URL as it is.
            const QString localFile = UrlToLocalPath(DecodeUrl(url), siteHostDir, siteSourceDir,
                                                     siteTopDir, baseSaveDir, otherFilesDir, true,
                                                     true);
            if (localFile.isEmpty())
                return CssAnswer::keep();
            // A failed fetch still gets the local link.
            session.DownloadFile(url, localFile, net::Accept::NotHtml);
            return CssAnswer::localFile(localFile);
        } catch (const std::exception&) {
            return CssAnswer::keep(); // this reference stays; the pass goes on with the next
        }
    };
    return RewriteCssFile(baseSaveDir, cssFile, resolve, progress).rewritten;
}

QString SiteMirror::jumpDownloadPagePath() const
{
    return settings.FBaseSaveDir + kJumpDownloadPage;
}

// What every page of one download shares.
struct SiteMirror::MirrorWork {
    MirrorWork(net::Session& session, const SiteSettings& site, const QStringList& extensions,
               const StringList& pages)
        : session(session), site(site), pages(pages)
    {
        for (const QString& ext : extensions)
            downloadExts.append(ext.toLower());
        downloadExts.append(QStringLiteral(".php"));
        localPath = [this](const QString& url, bool offSite, bool create) {
            return localFile(url, offSite, create);
        };
        probe = [this](const QString& url) { return this->session.GetRedirectUrl(url); };
    }

    // Every local name is made from the decoded URL, so that the name on disk is the one a
    // browser reaches through the (encoded) link written beside it. A folder is made once per
    // download.
    QString localFile(const QString& url, bool offSite, bool create)
    {
        const QString file = UrlToLocalPath(DecodeUrl(url), site.FSiteHostDir, site.FSiteSourceDir,
                                            site.FSiteTopDir, site.FBaseSaveDir,
                                            site.FOtherFilesDir, offSite, false);
        if (create && !file.isEmpty()) {
            const QString folder = path::ExtractFileDir(file);
            if (!madeFolders.contains(folder)) {
                path::ForceDirectories(folder);
                madeFolders.insert(folder);
            }
        }
        return file;
    }

    net::Session& session;
    const SiteSettings& site;
    const StringList& pages;
    StringList downloadExts;
    LocalPathFn localPath;
    RedirectProbe probe;
    QSet<QString> madeFolders;
};

// One page on its way through the mirror.
struct SiteMirror::MirrorJob {
    QString pageUrl;
    bool loaded = false; // LoadMirrorPage has run
    PageStatus status = PageStatus::Done;
    std::unique_ptr<html::Document> doc;
    QString doctypeLine;
    int codePage = 0;
    QString normalizedPageUrl;
    QString pageFile;
};

void SiteMirror::LoadMirrorPage(MirrorWork& work, MirrorJob& job)
{
    if (job.loaded)
        return;
    job.loaded = true;
    job.doc = std::make_unique<html::Document>();
    if (!LoadHtmlDocument(work.session, job.pageUrl, *job.doc, job.doctypeLine, job.codePage)) {
        job.status = PageStatus::NotLoaded;
        job.doc.reset();
        return;
    }
    try {
        job.normalizedPageUrl = MakePageUrl(job.pageUrl, true, work.site.FDefaultFileName,
                                            work.probe);
        job.pageFile = work.localPath(job.normalizedPageUrl, false, true);
    } catch (const Error&) {
        job.pageFile.clear();
    }
    if (job.pageFile.isEmpty()) {
        job.status = PageStatus::Failed;
        job.doc.reset();
        return;
    }

    // The files that the walk is going to fetch (style sheets aside: their local names depend
    // on the lists as the walk leaves them) are fetched ahead while the walk goes on. The scan
    // creates no folder; the walk does, before it takes each file.
    if (FIsCancel)
        return;
    const SiteSettings& s = work.site;
    const html::ElementCollection all = job.doc->all();
    const int length = all.length();
    for (int i = 0; i < length; ++i) {
        try {
            const html::Element element = all.item(i);
            const QString tag = element.tagName();
            if (tag == QLatin1String("UL")) {
                const QString style = element.getAttribute(QStringLiteral("style")).toString();
                for (const css::Reference& ref :
                     css::FindReferences(style, css::TextKind::Declarations)) {
                    ListImage image;
                    if (ReadListImage(ref, s.FProtocol, s.FSiteHostDir, job.pageUrl,
                                      work.localPath, false, image))
                        work.session.fetchAheadToFile(image.link, image.localFile,
                                                      net::Accept::NotHtml);
                }
                continue;
            }
            const QString attrName = LinkAttributeOf(tag);
            LinkParts parts;
            int listed = -1;
            if (attrName.isEmpty()
                || !ReadLink(element, attrName, s.FProtocol, s.FSiteHostDir,
                             job.normalizedPageUrl, parts)
                || ClassifyLink(parts, work.pages, work.downloadExts, listed) != LinkCase::Download)
                continue;
            const DownloadTarget target =
                FindDownloadTarget(parts, element, tag, work.localPath, false);
            if (!target.localFile.isEmpty() && target.ext != QLatin1String(".css"))
                work.session.fetchAheadToFile(parts.linkNoFragment, target.localFile,
                                              net::Accept::NotHtml);
        } catch (const std::exception&) {
            // The walk meets the same error and deals with it.
        }
    }
}

PageStatus SiteMirror::WalkMirrorPage(MirrorWork& work, MirrorJob& job, StringList& cssUrls,
                                      StringList& cssFiles)
{
    LoadMirrorPage(work, job);
    if (!job.doc)
        return job.status;

    const SiteSettings& s = work.site;
    const StringList& pages = work.pages;
    const LocalPathFn& localPath = work.localPath;
    const QString& pageFile = job.pageFile;
    const QString& normalizedPageUrl = job.normalizedPageUrl;
    PageStatus status = PageStatus::Done;

    auto relativeLink = [&](const QString& localFile, LinkContext context) {
        return EncodeLocalLink(MakeRelativePath(s.FBaseSaveDir, pageFile, localFile), context);
    };

    const html::ElementCollection all = job.doc->all();
    const int length = all.length();
    for (int i = 0; i < length; ++i) {
        bool downloadRuleDone = false;
        try {
            html::Element element = all.item(i);
            const QString tag = element.tagName();
            const QString attrName = LinkAttributeOf(tag);
            if (tag == QLatin1String("IMG")) {
                element.removeAttribute(QStringLiteral("srcset"));
            } else if (tag == QLatin1String("UL")) {
                std::vector<ListImage> images;
                const CssTextRewrite style = RewriteCssText(
                    element.getAttribute(QStringLiteral("style")).toString(),
                    css::TextKind::Declarations, {s.FBaseSaveDir, pageFile}, job.codePage,
                    [&](const css::Reference& ref) {
                        ListImage image;
                        if (!ReadListImage(ref, s.FProtocol, s.FSiteHostDir, job.pageUrl, localPath,
                                           true, image))
                            return CssAnswer::keep();
                        images.push_back(image);
                        return CssAnswer::localFile(image.localFile);
                    });
                if (style.rewritten > 0)
                    element.setAttribute(QStringLiteral("style"), style.text);
                for (const ListImage& image : images)
                    work.session.DownloadFile(image.link, image.localFile, net::Accept::NotHtml);
            }

            LinkParts parts;
            if (!attrName.isEmpty()
                && ReadLink(element, attrName, s.FProtocol, s.FSiteHostDir, normalizedPageUrl,
                            parts)) {
                const QString& link = parts.link;
                m_view.showStatus(StatusLine::File, QStringLiteral("処理中 : "),
                                  parts.linkNoFragment, 160);
                int listed = -1;
                switch (ClassifyLink(parts, pages, work.downloadExts, listed)) {
                case LinkCase::Cgi:
                    element.setAttribute(attrName, link);
                    break;
                case LinkCase::ListedPage: {
                    // The list ignores letter case, the disk does not: link to the file that the
                    // listed entry is saved as.
                    const QString& listedUrl = pages.at(listed);
                    const QString& params = parts.params;
                    if (params.startsWith(QLatin1String("?p="))
                        || params.startsWith(QLatin1String("?page_id="))) {
                        if (params.contains('&') || params.contains('#'))
                            element.setAttribute(attrName, link);
                        else
                            element.setAttribute(
                                attrName,
                                EncodeLocalLink(MakeRelativePath(s.FBaseSaveDir, pageFile,
                                                                 localPath(listedUrl, false, false))
                                                    + path::ExtractFileExt(s.FDefaultFileName),
                                                LinkContext::HtmlAttribute));
                    } else {
                        const QString target =
                            MakePageUrl(listedUrl, true, s.FDefaultFileName, work.probe);
                        element.setAttribute(attrName,
                                             relativeLink(localPath(target, false, false),
                                                          LinkContext::HtmlAttribute)
                                                 + parts.fragment);
                    }
                    break;
                }
                case LinkCase::Download: {
                    const DownloadTarget target =
                        FindDownloadTarget(parts, element, tag, localPath, true);
                    if (target.refused)
                        element.setAttribute(attrName, link);
                    QString localFile = target.localFile;
                    if (!localFile.isEmpty()) {
                        if (target.ext == QLatin1String(".css")) {
                            localFile = MakeUniqueLocalName(parts.linkNoFragment, localFile,
                                                            cssUrls, cssFiles);
                            cssUrls.append(parts.linkNoFragment);
                            cssFiles.append(localFile);
                        }
                        const QString relative = relativeLink(localFile, LinkContext::HtmlAttribute);
                        const net::FetchResult fetched = work.session.DownloadFile(
                            parts.linkNoFragment, localFile, net::Accept::NotHtml);
                        element.setAttribute(attrName, fetched.ok() ? relative : link);
                    }
                    downloadRuleDone = true;
                    break;
                }
                case LinkCase::Script:
                    // A script link stays the script it was.
                    element.setAttribute(attrName, parts.raw);
                    break;
                case LinkCase::Plain:
                    element.setAttribute(attrName, link);
                    break;
                }
            }
        } catch (const std::exception&) {
            status = PageStatus::ElementFailed;
        }
        if (downloadRuleDone && FIsCancel)
            break;
        LetMessagesIn();
    }

    if (!CleanAndSavePage(*job.doc, pageFile, job.doctypeLine, job.codePage))
        status = PageStatus::Failed;
    job.doc.reset();
    return status;
}

PageStatus SiteMirror::MirrorPage(net::Session& session, const SiteSettings& site,
                                  const QString& pageUrl, const QStringList& extensions,
                                  const StringList& pages, StringList& cssUrls,
                                  StringList& cssFiles)
{
    MirrorWork work(session, site, extensions, pages);
    MirrorJob job;
    job.pageUrl = pageUrl;
    const PageStatus status = WalkMirrorPage(work, job, cssUrls, cssFiles);
    session.dropFilesAhead();
    return status;
}

bool SiteMirror::Download(const QStringList& tickedExtensions)
{
    net::Session session(fetchSettings);
    return Download(tickedExtensions, session);
}

bool SiteMirror::Download(const QStringList& tickedExtensions, net::Session& session)
{
    if (FListLinkPages.isEmpty())
        return false;
    QStringList extensions;
    for (const QString& item : tickedExtensions)
        extensions.append(item.trimmed());
    StringList cssUrls;
    StringList cssFiles;

    FIsCancel = false;
    UseSession(session);
    m_view.setProgressRange(0, FListLinkPages.count());
    m_view.setProgressPosition(0);

    struct IdleOnExit {
        SiteView& view;
        net::Session& session;
        ~IdleOnExit()
        {
            session.dropFilesAhead();
            view.clearStatus(StatusLine::Page);
            view.clearStatus(StatusLine::File);
            view.setProgressPosition(0);
        }
    } idle{m_view, session};

    const SiteSettings& s = settings;
    EnsureWritableFolder(s.FBaseSaveDir);

    {
        // The pages of the list are fetched ahead, and the next page is loaded (its files asked
        // for) before the current one is walked, so that the connections stay busy across pages.
        MirrorWork work(session, s, extensions, FListLinkPages);
        const int pagesAhead = std::max(1, session.settings().connectionsPerHost);
        const int count = FListLinkPages.count();
        int asked = 0;
        std::unique_ptr<MirrorJob> next;
        for (int i = 0; i < count; ++i) {
            m_view.showStatus(StatusLine::Page, QStringLiteral("処理ページ : "),
                              FListLinkPages.at(i), 180);
            for (asked = std::max(asked, i + 1); asked < count && asked <= i + pagesAhead;
                 ++asked)
                session.fetchAhead(FListLinkPages.at(asked), net::Accept::Html);
            std::unique_ptr<MirrorJob> job = std::move(next);
            if (!job) {
                job = std::make_unique<MirrorJob>();
                job->pageUrl = FListLinkPages.at(i);
                LoadMirrorPage(work, *job);
            }
            if (i + 1 < count && !FIsCancel) {
                next = std::make_unique<MirrorJob>();
                next->pageUrl = FListLinkPages.at(i + 1);
                LoadMirrorPage(work, *next);
            }
            WalkMirrorPage(work, *job, cssUrls, cssFiles);
            m_view.setProgressPosition(i + 1);
            m_view.processMessages();
            if (FIsCancel)
                break;
        }
    }
    if (FIsCancel)
        return true;

    // Each style sheet once: a second pass over the same file finds its links already local.
    QSet<QString> sheetsDone;
    for (int k = 0; k < cssUrls.count(); ++k) {
        const QString key = cssUrls.at(k) + QLatin1Char('\n') + cssFiles.at(k);
        if (sheetsDone.contains(key))
            continue;
        sheetsDone.insert(key);
        m_view.showStatus(StatusLine::Page, QStringLiteral("CSS 処理中 : "), cssUrls.at(k), 185);
        m_view.clearStatus(StatusLine::File);
        ProcessCssFile(session, s.FProtocol, s.FSiteHostDir, s.FSiteSourceDir, s.FSiteTopDir,
                       s.FBaseSaveDir, s.FOtherFilesDir, cssUrls.at(k), cssFiles.at(k), &m_view);
    }

    const QString start = MakePageUrl(s.FBaseSourceUrl, true, s.FDefaultFileName,
                                      [&session](const QString& url) {
                                          return session.GetRedirectUrl(url);
                                      });
    const QString local = UrlToLocalPath(DecodeUrl(start), s.FSiteHostDir, s.FSiteSourceDir,
                                         s.FSiteTopDir, s.FBaseSaveDir, s.FOtherFilesDir, false,
                                         false);
    const QString relative =
        MakeRelativePath(s.FBaseSaveDir, s.FBaseSaveDir + kJumpDownloadPage, local);
    const QString target = AsciiLink(EncodeLocalLink(relative, LinkContext::HtmlAttribute));

    WriteLines(s.FBaseSaveDir + kJumpDownloadPage,
               {QStringLiteral("<html>"), QStringLiteral("<head>"), RefreshLine(target),
                QStringLiteral("</head>"), QStringLiteral("</html>")});
    WriteLines(s.FBaseSaveDir + kJumpOriginalPage,
               {QStringLiteral("<!-- Original WebPage URL -->"),
                QStringLiteral("<!-- ") + s.FBaseSourceUrl + QStringLiteral(" -->"),
                QStringLiteral("<html>"), QStringLiteral("<head>"), RefreshLine(s.FBaseSourceUrl),
                QStringLiteral("</head>"), QStringLiteral("</html>")});
    return true;
}

} // namespace sm
