// The download command: the page mirror, the style sheet pass and the two redirect pages.
#include "site/SiteMirror.h"

#include "documents/CssRewrite.h"
#include "documents/HtmlLoader.h"
#include "net/Fetch.h"
#include "runtime/CodePages.h"
#include "runtime/Error.h"
#include "runtime/HtmlDocument.h"
#include "runtime/PathText.h"
#include "runtime/Regex.h"
#include "runtime/TextLines.h"
#include "site/PageSave.h"
#include "site/View.h"
#include "urls/UrlOps.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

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
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(file.errorString() + QStringLiteral(" : ") + fileName);
    file.write(codepage::Encode(text::JoinLines(lines), codepage::AnsiCodePage(), false,
                                codepage::Unmappable::Substitute));
    if (!file.commit())
        throw Error(file.errorString() + QStringLiteral(" : ") + fileName);
}

// The copy must not silently come out empty: the save root has to exist and take files.
void EnsureWritableFolder(const QString& folder)
{
    path::ForceDirectories(folder);
    QTemporaryFile probe(folder + QStringLiteral(".sitemirror-XXXXXX"));
    if (!QDir(folder).exists() || !probe.open())
        throw Error(QStringLiteral("保存先フォルダに書き込めません : ") + folder);
}

bool IsPageExtension(const QString& ext)
{
    return ext == QLatin1String(".html") || ext == QLatin1String(".htm")
        || ext == QLatin1String(".asp") || ext == QLatin1String(".aspx");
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
    auto localPath = [&](const QString& url, bool offSite, bool create) {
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
    for (int i = 0; i < length; ++i) {
        bool downloadRuleDone = false;
        try {
            html::Element element = all.item(i);
            const QString tag = element.tagName();
            QString attrName;
            if (tag == QLatin1String("BODY") || tag == QLatin1String("TABLE")
                || tag == QLatin1String("TD"))
                attrName = QStringLiteral("background");
            else if (tag == QLatin1String("FRAME") || tag == QLatin1String("IFRAME")
                     || tag == QLatin1String("SCRIPT"))
                attrName = QStringLiteral("src");
            else if (tag == QLatin1String("LINK") || tag == QLatin1String("A"))
                attrName = QStringLiteral("href");
            else if (tag == QLatin1String("IMG")) {
                element.removeAttribute(QStringLiteral("srcset"));
                attrName = QStringLiteral("src");
            } else if (tag == QLatin1String("UL")) {
                html::Style style = element.style();
                const QString value = style.listStyleImage();
                QStringList groups;
                if (!value.isEmpty()
                    && regex::RegMatch(QStringLiteral("\\((.+?)\\)"), value, regex::None, groups)) {
                    QString target = groups.value(1);
                    // A quoted url('...') is resolved and replaced without its quotes.
                    if (target.size() >= 2 && (target.front() == '\'' || target.front() == '"')
                        && target.back() == target.front())
                        target = target.mid(1, target.size() - 2);
                    const QString link = ResolveLinkUrl(protocol, siteHostDir, pageUrl, target);
                    const QString localFile =
                        link.isEmpty() || link.startsWith('#') ? QString()
                                                               : localPath(link, false, true);
                    // Only a mapped image is rewritten, so the value keeps its url(...) form.
                    if (!target.isEmpty() && !target.startsWith('#') && !localFile.isEmpty()) {
                        QString newValue = value;
                        newValue.replace(newValue.indexOf(target), target.size(),
                                         relativeLink(localFile, LinkContext::CssUrl));
                        newValue.replace(QLatin1Char('\\'), QLatin1Char('/'));
                        style.setListStyleImage(newValue);
                        fetchOnce(link, localFile);
                    }
                }
            }

            if (!attrName.isEmpty()) {
                const QString raw = element.getAttribute(attrName).toString();
                const QString link = ResolveLinkUrl(protocol, siteHostDir, normalizedPageUrl, raw);
                if (!link.isEmpty() && !link.startsWith('#')) {
                    QString rawForParams = raw;
                    QString params;
                    SplitUrlParams(rawForParams, params);
                    QString linkNoParams = link;
                    if (!params.isEmpty()) {
                        const int at = linkNoParams.indexOf(params);
                        if (at >= 0)
                            linkNoParams.remove(at, params.size());
                    }
                    QString ext = path::ExtractFileExt(linkNoParams).toLower();
                    const int hash = link.indexOf('#');
                    const QString fragment = hash >= 0 ? link.mid(hash) : QString();
                    const QString linkNoFragment = hash >= 0 ? link.left(hash) : link;
                    m_view.showStatus(StatusLine::File, QStringLiteral("処理中 : "), linkNoFragment,
                                      160);

                    const int listed = pages.indexOf(linkNoFragment);
                    if (ext == QLatin1String(".cgi")) {
                        element.setAttribute(attrName, link);
                    } else if (listed >= 0) {
                        // The list ignores letter case, the disk does not: link to the file that
                        // the listed entry is saved as.
                        const QString& listedUrl = pages.at(listed);
                        if (params.startsWith(QLatin1String("?p="))
                            || params.startsWith(QLatin1String("?page_id="))) {
                            if (params.contains('&') || params.contains('#'))
                                element.setAttribute(attrName, link);
                            else
                                element.setAttribute(
                                    attrName,
                                    EncodeLocalLink(
                                        MakeRelativePath(baseSaveDir, pageFile,
                                                         localPath(listedUrl, false, false))
                                            + path::ExtractFileExt(defaultFileName),
                                        LinkContext::HtmlAttribute));
                        } else {
                            const QString target = MakePageUrl(listedUrl, true, defaultFileName);
                            element.setAttribute(
                                attrName,
                                relativeLink(localPath(target, false, false),
                                             LinkContext::HtmlAttribute)
                                    + fragment);
                        }
                    } else if (!ext.isEmpty() && downloadExts.contains(ext)
                               && !IsPageExtension(ext)) {
                        QString localFile = localPath(linkNoParams, true, true);
                        if (!localFile.isEmpty() && ext == QLatin1String(".php")) {
                            if (path::ExtractFileName(localFile) == QLatin1String("load.php")
                                && tag == QLatin1String("LINK")
                                && element.getAttribute(QStringLiteral("rel")).toString().toLower()
                                    == QLatin1String("stylesheet")) {
                                ext = QStringLiteral(".css");
                                localFile = path::ChangeFileExt(localFile, ext);
                            }
                            if (ext != QLatin1String(".css")) {
                                localFile.clear();
                                element.setAttribute(attrName, link);
                            }
                        }
                        if (!localFile.isEmpty()) {
                            if (ext == QLatin1String(".css")) {
                                localFile =
                                    MakeUniqueLocalName(linkNoFragment, localFile, cssUrls, cssFiles);
                                cssUrls.append(linkNoFragment);
                                cssFiles.append(localFile);
                            }
                            const QString relative =
                                relativeLink(localFile, LinkContext::HtmlAttribute);
                            element.setAttribute(attrName, fetchOnce(linkNoFragment, localFile)
                                                               ? relative
                                                               : link);
                        }
                        downloadRuleDone = true;
                    } else if (link.contains(QLatin1String("javascript:"), Qt::CaseInsensitive)) {
                        // A script link stays the script it was.
                        element.setAttribute(attrName, raw);
                    } else {
                        element.setAttribute(attrName, link);
                    }
                }
            }
        } catch (const Error&) {
            status = -3;
        } catch (const std::exception&) {
            status = -3;
        }
        if (downloadRuleDone && FIsCancel)
            break;
        m_view.processMessages();
    }

    if (!CleanAndSavePage(doc, pageFile, doctypeLine, codePage))
        status = -1;
    return status;
}

bool SiteMirror::fetchOnce(const QString& url, const QString& localFile)
{
    const QString key = url + QLatin1Char('\n') + localFile;
    if (m_fetched.contains(key) && QFile::exists(localFile))
        return true;
    const bool ok = net::DownloadFile(url, localFile, false);
    if (ok)
        m_fetched.insert(key);
    return ok;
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
    m_fetched.clear();

    FIsCancel = false;
    m_view.setProgressRange(0, FListLinkPages.count());
    m_view.setProgressPosition(0);

    struct IdleOnExit {
        SiteView& view;
        QSet<QString>& fetched;
        ~IdleOnExit()
        {
            view.clearStatus(StatusLine::Page);
            view.clearStatus(StatusLine::File);
            view.setProgressPosition(0);
            fetched.clear();
        }
    } idle{m_view, m_fetched};

    const SiteSettings& s = settings;
    EnsureWritableFolder(s.FBaseSaveDir);

    for (int i = 0; i < FListLinkPages.count(); ++i) {
        m_view.showStatus(StatusLine::Page, QStringLiteral("処理ページ : "), FListLinkPages.at(i),
                          180);
        MirrorPage(s.FProtocol, s.FSiteHostDir, s.FSiteSourceDir, s.FSiteTopDir,
                   FListLinkPages.at(i), s.FBaseSaveDir, s.FOtherFilesDir, s.FDefaultFileName,
                   extensions, FListLinkPages, cssUrls, cssFiles);
        m_view.setProgressPosition(i + 1);
        if (FIsCancel)
            break;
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
