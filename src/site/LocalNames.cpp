#include "site/LocalNames.h"

#include "runtime/Error.h"
#include "runtime/PathText.h"
#include "urls/UrlPath.h"
#include "site/Manifest.h"

#include <QFileInfo>
#include <QUrl>

#include <utility>

namespace sm {

namespace {

// Why the decoded name of a URL cannot be a file name, in words: the first character that no
// file name may hold, or what the path text said.
QString BadNameCause(const QString& decoded, const Error& error)
{
    if (decoded.contains(QChar(0)))
        return QStringLiteral("its decoded name holds a NUL character (%00), which no file name "
                              "may hold");
    for (const QChar c : decoded) {
        if (!path::HasInvalidPathChars(QString(c)))
            continue;
        const QString shown = c.unicode() < 0x20 ? DisplayUrl(QString(c)) : QString(c);
        return QStringLiteral("its decoded name holds a character that no file name may hold "
                              "(%1)")
            .arg(shown);
    }
    return QStringLiteral("its decoded name: ") + error.english();
}

} // namespace

CopyLayout LayoutOf(const SiteSettings& site)
{
    return {site.FSiteHostDir, site.FSiteSourceDir, site.FSiteTopDir, site.FBaseSaveDir,
            site.FOtherFilesDir};
}

std::optional<CopyLayout> OtherHostOf(const SiteSettings& site, const QString& url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.host().isEmpty()
        || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
        return std::nullopt;
    QUrl root = parsed.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                                | QUrl::RemoveFragment);
    QString folder = parsed.host();
    if (parsed.port() > 0)
        folder += u'+' + QString::number(parsed.port());
    const QString hostFolder = root.toString(QUrl::FullyEncoded) + u'/';
    // The host's tree alone: no start folder to draw other paths into.
    return CopyLayout{hostFolder, hostFolder, QString(), site.FOtherFilesDir + folder + u'/',
                      site.FOtherFilesDir};
}

std::optional<QString> OtherHostFile(const SiteSettings& site, const QString& url)
{
    const std::optional<CopyLayout> host = OtherHostOf(site, url);
    if (!host)
        return std::nullopt;
    return UrlToLocalPath(DecodeUrlForFileName(url), *host, LocalPathMode::SiteTree);
}

LocalNames::LocalNames(const SiteSettings& site, const StringList& pages, const FetchRule& rule,
                       RedirectProbe probe)
    : m_site(site), m_layout(LayoutOf(site)), m_pages(pages), m_rule(rule),
      m_probe(std::move(probe))
{
    m_pageFileMissing.resize(size_t(pages.count()));
    m_pageFiles.resize(size_t(pages.count()));
}

// Every local name is made from the decoded URL, so that the name on disk is the one a browser
// reaches through the (encoded) link written beside it.
LocalFile LocalNames::mapLocalFile(const QString& url, const CopyLayout& layout,
                                   LocalPathMode mode)
{
    const QString decoded = DecodeUrlForFileName(url);
    std::optional<QString> mapped;
    try {
        mapped = UrlToLocalPath(decoded, layout, mode);
    } catch (const Error& error) {
        return LocalFile(NoFile::BadName, BadNameCause(decoded, error));
    }
    if (!mapped) {
        if (decoded.startsWith(layout.hostFolder))
            return LocalFile(NoFile::ClimbsOut,
                             QStringLiteral("its decoded path leads out of the copy"));
        return LocalFile();
    }
    // The copy's manifest is no file of the site, whatever a URL says. Only a name that holds
    // the manifest's can be it: the full path check runs for those alone.
    if (mapped->contains(ManifestFileName()) && IsManifestFile(*mapped, m_layout.saveRoot))
        return LocalFile(NoFile::Manifest, QStringLiteral("its name is the copy's manifest"));
    return LocalFile(*mapped);
}

LocalFile LocalNames::localFile(const QString& url, LocalPathMode mode)
{
    const QString key = (mode == LocalPathMode::WithFallbacks ? u'+' : u'-') + url;
    if (const LocalFile* known = m_recentNames.find(key))
        return *known;
    LocalFile file = mapLocalFile(url, m_layout, mode);
    m_recentNames.add(key, file);
    return file;
}

const LocalFile* LocalNames::RecentNames::find(const QString& key) const
{
    auto it = current.constFind(key);
    if (it != current.constEnd())
        return &*it;
    it = previous.constFind(key);
    return it != previous.constEnd() ? &*it : nullptr;
}

void LocalNames::RecentNames::add(const QString& key, const LocalFile& name)
{
    if (current.size() >= kRecent) {
        previous = std::move(current);
        current = QHash<QString, LocalFile>();
    }
    current.insert(key, name);
}

LocalFile LocalNames::requisiteFile(const QString& url)
{
    LocalFile file = localFile(url, LocalPathMode::WithFallbacks);
    return !file && m_spanHosts ? spanFile(url) : file;
}

LocalFile LocalNames::linkFile(const QString& url, LinkRole role)
{
    return role == LinkRole::Requisite ? requisiteFile(url)
                                       : localFile(url, LocalPathMode::WithFallbacks);
}

bool LocalNames::takesAsFile(const QString& ext, LinkRole role) const
{
    return m_rule.fetches(ext, role) && !IsHtmlPageExtension(ext);
}

LocalFile LocalNames::takenFile(const QString& url, const QString& ext, LinkRole role)
{
    return takesAsFile(ext, role) ? linkFile(url, role) : std::nullopt;
}

LocalFile LocalNames::spanFile(const QString& url)
{
    const std::optional<CopyLayout> host = OtherHostOf(m_site, url);
    if (!host)
        return std::nullopt;
    return mapLocalFile(url, *host, LocalPathMode::SiteTree);
}

void LocalNames::makeFolderOf(const QString& file)
{
    const QString folder = path::ExtractFileDir(file);
    if (m_madeFolders.contains(folder))
        return;
    path::ForceDirectories(folder);
    m_madeFolders.insert(folder);
}

LocalFile LocalNames::pageFile(const QString& pageUrl, int listed, QString& normalizedPageUrl)
{
    LocalFile file;
    try {
        normalizedPageUrl = MakePageUrl(pageUrl, true, m_site.FDefaultFileName, m_probe);
        file = localFile(normalizedPageUrl, LocalPathMode::SiteTree);
        if (file)
            makeFolderOf(*file);
        // The links of other pages to this one need the same file: worked out once.
        if (listed >= 0 && size_t(listed) < m_pageFiles.size() && m_pages.at(listed) == pageUrl)
            m_pageFiles[size_t(listed)] = file;
    } catch (const Error& error) {
        file = LocalFile(NoFile::BadName, error.english());
    }
    return file;
}

const LocalFile& LocalNames::listedPageFile(int listed)
{
    if (size_t(listed) >= m_pageFiles.size())
        m_pageFiles.resize(size_t(listed) + 1);
    std::optional<LocalFile>& known = m_pageFiles[size_t(listed)];
    if (!known)
        known = localFile(MakePageUrl(m_pages.at(listed), true, m_site.FDefaultFileName, m_probe),
                          LocalPathMode::SiteTree);
    return *known;
}

LocalFile LocalNames::pageFileOf(int listed)
{
    try {
        return listedPageFile(listed);
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool LocalNames::holdsNoPageFile(int listed)
{
    if (listed < 0)
        return false;
    if (size_t(listed) >= m_pageFileMissing.size())
        m_pageFileMissing.resize(size_t(listed) + 1);
    std::optional<bool>& missing = m_pageFileMissing[size_t(listed)];
    if (!missing) {
        const LocalFile file = pageFileOf(listed);
        missing = !file || !QFileInfo(*file).isFile();
    }
    return *missing;
}

QString LocalNames::fromRoot(const QString& file) const
{
    return file.startsWith(m_site.FBaseSaveDir) ? file.mid(m_site.FBaseSaveDir.size()) : file;
}

QString LocalNames::inRoot(const QString& file) const
{
    return file.isEmpty() || QFileInfo(file).isAbsolute() ? file : m_site.FBaseSaveDir + file;
}

void LocalNames::pagesAppended()
{
    const size_t count = size_t(m_pages.count());
    if (m_pageFileMissing.size() < count)
        m_pageFileMissing.resize(count);
    if (m_pageFiles.size() < count)
        m_pageFiles.resize(count);
}

} // namespace sm
