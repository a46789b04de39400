// The download command: the page mirror, the style sheet pass and the two redirect pages.
#include "site/SiteMirror.h"

#include "documents/CssRewrite.h"
#include "documents/CssSyntax.h"
#include "documents/HtmlLoader.h"
#include "net/Fetch.h"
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
#include <QTemporaryFile>

#include <functional>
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

// How many pages of the list are fetched ahead of the one being mirrored, and how many of a
// page's files are held (fetched ahead or on their way) and how many are on the network at once.
constexpr int kPagesAhead = 3;
constexpr int kFilesHeld = 8;
constexpr int kFilesInFlight = 6;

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

int ProcessCssFile(const QString& protocol, const QString& siteHostDir, const QString& siteSourceDir,
                   const QString& siteTopDir, const QString& baseSaveDir,
                   const QString& otherFilesDir, const QString& cssUrl, const QString& cssFile,
                   ProgressReporter* progress)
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
            net::DownloadFile(url, localFile, false); // a failed fetch still gets the local link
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

int SiteMirror::MirrorPage(const QString& protocol, const QString& siteHostDir,
                           const QString& siteSourceDir, const QString& siteTopDir,
                           const QString& pageUrl, const QString& baseSaveDir,
                           const QString& otherFilesDir, const QString& defaultFileName,
                           const QStringList& extensions, const StringList& pages,
                           StringList& cssUrls, StringList& cssFiles)
{
    int status = 0;
    StringList downloadExts;
    for (const QString& ext : extensions)
        downloadExts.append(ext.toLower());
    downloadExts.append(QStringLiteral(".php"));

    html::Document doc;
    QString doctypeLine;
    int codePage = 0;
    if (!LoadHtmlDocument(pageUrl, doc, doctypeLine, codePage))
        return -2;

    // Every local name is made from the decoded URL, so that the name on disk is the one a
    // browser reaches through the (encoded) link written beside it.
    const LocalPathFn localPath = [&](const QString& url, bool offSite, bool create) {
        return UrlToLocalPath(DecodeUrl(url), siteHostDir, siteSourceDir, siteTopDir, baseSaveDir,
                              otherFilesDir, offSite, create);
    };

    QString pageFile;
    QString normalizedPageUrl;
    try {
        normalizedPageUrl = MakePageUrl(pageUrl, true, defaultFileName);
        pageFile = localPath(normalizedPageUrl, false, true);
    } catch (const Error&) {
        pageFile.clear();
    }
    if (pageFile.isEmpty())
        return -1;

    auto relativeLink = [&](const QString& localFile, LinkContext context) {
        return EncodeLocalLink(MakeRelativePath(baseSaveDir, pageFile, localFile), context);
    };

    const html::ElementCollection all = doc.all();
    const int length = all.length();

    // The files that the walk is going to fetch (style sheets aside: their local names depend
    // on the lists as the walk leaves them) are fetched ahead, a few at a time, while the walk
    // goes on. The scan creates no folder; the walk does, before it takes each file.
    net::Prefetch filesAhead({net::Prefetch::Pace::Eager, kFilesHeld, kFilesInFlight, &FIsCancel});
    if (!FIsCancel) {
        for (int i = 0; i < length; ++i) {
            try {
                const html::Element element = all.item(i);
                const QString tag = element.tagName();
                if (tag == QLatin1String("UL")) {
                    const QString style = element.getAttribute(QStringLiteral("style")).toString();
                    for (const css::Reference& ref :
                         css::FindReferences(style, css::TextKind::Declarations)) {
                        ListImage image;
                        if (ReadListImage(ref, protocol, siteHostDir, pageUrl, localPath, false,
                                          image))
                            filesAhead.file(image.link, image.localFile, false);
                    }
                    continue;
                }
                const QString attrName = LinkAttributeOf(tag);
                LinkParts parts;
                int listed = -1;
                if (attrName.isEmpty()
                    || !ReadLink(element, attrName, protocol, siteHostDir, normalizedPageUrl, parts)
                    || ClassifyLink(parts, pages, downloadExts, listed) != LinkCase::Download)
                    continue;
                const DownloadTarget target =
                    FindDownloadTarget(parts, element, tag, localPath, false);
                if (!target.localFile.isEmpty() && target.ext != QLatin1String(".css"))
                    filesAhead.file(parts.linkNoFragment, target.localFile, false);
            } catch (const std::exception&) {
                // The walk meets the same error and deals with it.
            }
        }
    }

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
                    css::TextKind::Declarations, {baseSaveDir, pageFile}, codePage,
                    [&](const css::Reference& ref) {
                        ListImage image;
                        if (!ReadListImage(ref, protocol, siteHostDir, pageUrl, localPath, true,
                                           image))
                            return CssAnswer::keep();
                        images.push_back(image);
                        return CssAnswer::localFile(image.localFile);
                    });
                if (style.rewritten > 0)
                    element.setAttribute(QStringLiteral("style"), style.text);
                for (const ListImage& image : images)
                    net::DownloadFile(image.link, image.localFile, false);
            }

            LinkParts parts;
            if (!attrName.isEmpty()
                && ReadLink(element, attrName, protocol, siteHostDir, normalizedPageUrl, parts)) {
                const QString& link = parts.link;
                m_view.showStatus(StatusLine::File, QStringLiteral("処理中 : "),
                                  parts.linkNoFragment, 160);
                int listed = -1;
                switch (ClassifyLink(parts, pages, downloadExts, listed)) {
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
                                EncodeLocalLink(MakeRelativePath(baseSaveDir, pageFile,
                                                                 localPath(listedUrl, false, false))
                                                    + path::ExtractFileExt(defaultFileName),
                                                LinkContext::HtmlAttribute));
                    } else {
                        const QString target = MakePageUrl(listedUrl, true, defaultFileName);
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
                        element.setAttribute(
                            attrName, net::DownloadFile(parts.linkNoFragment, localFile, false)
                                          ? relative
                                          : link);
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
            status = -3;
        }
        if (downloadRuleDone && FIsCancel)
            break;
        m_view.processMessages();
        if (m_pagesAhead)
            m_pagesAhead->advance();
    }

    if (!CleanAndSavePage(doc, pageFile, doctypeLine, codePage))
        status = -1;
    return status;
}

bool SiteMirror::Download(const QStringList& tickedExtensions)
{
    if (FListLinkPages.isEmpty())
        return false;
    QStringList extensions;
    for (const QString& item : tickedExtensions)
        extensions.append(item.trimmed());
    StringList cssUrls;
    StringList cssFiles;
    // Within the run a file that already arrived is not fetched again: one style sheet and its
    // images, named by every page, are fetched once.
    net::DownloadRun run;

    FIsCancel = false;
    m_view.setProgressRange(0, FListLinkPages.count());
    m_view.setProgressPosition(0);

    struct IdleOnExit {
        SiteView& view;
        ~IdleOnExit()
        {
            view.clearStatus(StatusLine::Page);
            view.clearStatus(StatusLine::File);
            view.setProgressPosition(0);
        }
    } idle{m_view};

    const SiteSettings& s = settings;
    EnsureWritableFolder(s.FBaseSaveDir);

    {
        // The next pages of the list are fetched ahead, one after the other, while a page is
        // mirrored.
        net::Prefetch pagesAhead({net::Prefetch::Pace::Paced, kPagesAhead, 1, &FIsCancel});
        PagesAheadBinding binding(*this, pagesAhead);
        int asked = 1; // the entries before this one have been asked for
        for (int i = 0; i < FListLinkPages.count(); ++i) {
            m_view.showStatus(StatusLine::Page, QStringLiteral("処理ページ : "),
                              FListLinkPages.at(i), 180);
            for (; asked < FListLinkPages.count() && asked <= i + kPagesAhead && !FIsCancel;
                 ++asked)
                pagesAhead.stream(FListLinkPages.at(asked), true);
            MirrorPage(s.FProtocol, s.FSiteHostDir, s.FSiteSourceDir, s.FSiteTopDir,
                       FListLinkPages.at(i), s.FBaseSaveDir, s.FOtherFilesDir, s.FDefaultFileName,
                       extensions, FListLinkPages, cssUrls, cssFiles);
            m_view.setProgressPosition(i + 1);
            if (FIsCancel)
                break;
        }
    }
    if (FIsCancel)
        return true;

    for (int k = 0; k < cssUrls.count(); ++k) {
        m_view.showStatus(StatusLine::Page, QStringLiteral("CSS 処理中 : "), cssUrls.at(k), 185);
        m_view.clearStatus(StatusLine::File);
        ProcessCssFile(s.FProtocol, s.FSiteHostDir, s.FSiteSourceDir, s.FSiteTopDir,
                       s.FBaseSaveDir, s.FOtherFilesDir, cssUrls.at(k), cssFiles.at(k), &m_view);
    }

    const QString start = MakePageUrl(s.FBaseSourceUrl, true, s.FDefaultFileName);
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
