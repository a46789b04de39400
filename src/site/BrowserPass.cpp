#include "site/BrowserPass.h"

#include "browser/Browser.h"
#include "runtime/PathText.h"
#include "urls/UrlPath.h"
#include "site/LocalNames.h"
#include "site/SheetPass.h"
#include "urls/UrlOps.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

namespace sm {

namespace {

// The resource types that the markup's rules give the role of a link the page merely lists
// (a script, a video): fetched only when the check list has their type ticked. Every other
// request is something the page needs to be shown.
LinkRole RoleOf(const QString& type)
{
    if (type == QLatin1String("Script") || type == QLatin1String("Media"))
        return LinkRole::Listed;
    return LinkRole::Requisite;
}

// Requests that are no file of the copy: the page documents (the crawl's), reports and
// connections.
bool IsTakenType(const QString& type)
{
    static const QStringList skipped = {
        QStringLiteral("Document"), QStringLiteral("WebSocket"), QStringLiteral("EventSource"),
        QStringLiteral("Ping"), QStringLiteral("CSPViolationReport"), QStringLiteral("Preflight"),
        QStringLiteral("SignedExchange")};
    return !skipped.contains(type);
}

} // namespace

BrowserPass::BrowserPass(browser::Browser& browser, net::Session& session,
                         const SiteSettings& site, const QStringList& extensions, HostSpan hosts,
                         PageForm form, std::function<bool()> cancelled)
    : m_browser(browser), m_session(session), m_site(site), m_rule(extensions), m_hosts(hosts),
      m_form(form), m_cancelled(std::move(cancelled))
{
}

BrowserPass::~BrowserPass() = default;

// A type with an item on the check list comes as its item is ticked, as in the markup. The
// browser saw the page need what it asked for, so a type the list has no item for comes as a
// requisite of the markup does (data for fetch(), a font, an image), and what the markup only
// lists (a script, a video) stays out as there. A module is a script.
bool BrowserPass::takesType(const QString& ext, const QString& type) const
{
    const QString item = ext == QLatin1String(".mjs") ? QStringLiteral(".js") : ext;
    if (IsHtmlPageExtension(item))
        return false;
    const LinkRole role = RoleOf(type);
    if (CheckListExtensions().contains(item))
        return m_rule.fetches(item, role);
    return role == LinkRole::Requisite;
}

std::optional<QString> BrowserPass::fileFor(const Url& url, const QString& type) const
{
    if (!IsTakenType(type) || !url.isHttp())
        return std::nullopt;
    // From disk a query or fragment never reaches the file: a browser drops them from a file
    // URL, so the file is the one of the bare path.
    const QString bare = url.withoutQuery().text();
    std::optional<QString> file;
    try {
        if (!takesType(path::ExtractFileExt(bare).toLower(), type))
            return std::nullopt;
        file = UrlToLocalPath(DecodeUrlForFileName(bare), LayoutOf(m_site),
                              LocalPathMode::WithFallbacks);
        if (!file && m_hosts == HostSpan::AnyHost)
            file = OtherHostFile(m_site, bare);
    } catch (const std::exception&) {
        return std::nullopt; // a URL no local path can hold
    }
    // A URL that ends in "/" names no file; nor can anything be the copy's manifest.
    if (!file || file->isEmpty() || file->endsWith(u'/')
        || IsManifestFile(*file, m_site.FBaseSaveDir))
        return std::nullopt;
    return file;
}

void BrowserPass::visitPages(const StringList& pages)
{
    browser::VisitOptions options;
    options.snapshot = m_form == PageForm::Snapshot;
    // The pass asks for the bodies of what it is going to take; called on the browser's
    // events, it only applies the rules.
    options.wantBody = [this](const browser::Request& request) {
        if (request.status < 200 || request.status >= 300
            || request.mimeType.startsWith(QLatin1String("text/html")))
            return false;
        const std::optional<Url> url = Url::parse(request.url);
        return url && fileFor(*url, request.type).has_value();
    };
    for (const QString& page : pages.items()) {
        m_browser.queue(page, options, [this, page](browser::Visit&& visit) {
            ++m_counts.pages;
            if (!visit.loaded || visit.crashed)
                m_failures.append({page, ItemKind::Page,
                                   QStringLiteral("in the browser: %1").arg(visit.failure),
                                   std::nullopt});
            std::optional<QByteArray> dom;
            if (visit.dom)
                dom = visit.dom->toUtf8();
            m_snapshots.insert(page, std::move(dom));
            m_done.push_back(std::move(visit));
        });
    }
}

std::optional<QByteArray> BrowserPass::beforeLoad(const QString& pageUrl)
{
    if (!m_snapshots.contains(pageUrl)) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (m_snapshots.contains(pageUrl) || m_cancelled() || m_browser.pending() == 0)
                loop.quit();
        });
        poll.start();
        loop.exec();
    }
    takeDone();
    if (m_form != PageForm::Snapshot)
        return std::nullopt;
    const auto it = m_snapshots.constFind(pageUrl);
    return it == m_snapshots.constEnd() ? std::nullopt : *it;
}

void BrowserPass::take(SheetList& sheets, bool waitForAll)
{
    if (waitForAll)
        m_browser.waitUntilDone(m_cancelled);
    takeDone();
    for (int i = 0; i < m_sheetUrls.count(); ++i)
        sheets.append(m_sheetUrls.at(i), m_sheetFiles.at(i));
    m_sheetUrls.clear();
    m_sheetFiles.clear();
}

void BrowserPass::takeDone()
{
    while (!m_done.empty() && !m_cancelled()) {
        browser::Visit visit = std::move(m_done.front());
        m_done.pop_front();
        takeVisit(visit);
    }
}

namespace {

// The folder part of a URL, up to its last "/", without query or fragment; empty for no URL.
QString FolderOf(const QString& url)
{
    const std::optional<Url> parsed = Url::parse(url);
    if (!parsed)
        return QString();
    const QString bare = parsed->withoutQuery().text();
    return bare.left(bare.lastIndexOf(u'/') + 1);
}

} // namespace

void BrowserPass::takeVisit(browser::Visit& visit)
{
    // The saved page keeps no <base>: from disk, what the page's scripts name relative to its
    // base is found relative to the page's own folder. A request below the base's folder goes
    // where that relative reference lands.
    const QString pageFolder = FolderOf(visit.documentUrl);
    const QString baseFolder = FolderOf(visit.baseUrl);
    const bool rebased = !pageFolder.isEmpty() && !baseFolder.isEmpty() && pageFolder != baseFolder;
    for (browser::Request& request : visit.requests) {
        if (m_cancelled())
            return;
        ++m_counts.requests;
        if (request.status < 200 || request.status >= 300 || !request.failure.isEmpty())
            continue; // nothing came, or the server said no: the copy has nothing to take
        if (request.mimeType.startsWith(QLatin1String("text/html")))
            continue; // a page (a frame, markup fetched by a script) is the crawl's, no file
        const std::optional<Url> asked = Url::parse(request.url);
        if (!asked)
            continue; // the browser names what it asked for by its URL: not seen
        // Parsed once: where it lands is the URL asked for unless the page was rebased.
        std::optional<Url> landing = asked;
        if (rebased && asked->text().startsWith(baseFolder))
            landing = Url::parse(pageFolder + asked->text().mid(baseFolder.size()));
        const std::optional<QString> taken = landing ? fileFor(*landing, request.type) : std::nullopt;
        if (!taken)
            continue;
        const QString& file = *taken;
        ++m_counts.taken;
        path::ForceDirectories(path::ExtractFileDir(file));
        const Url url = asked->withoutFragment();
        net::FetchResult result;
        if (request.body) {
            result = m_session.StoreFile(url, file, *request.body, request.mimeType);
            if (!result.fromMemory)
                ++m_counts.handedOver;
        } else {
            result = m_session.DownloadFile(url, file, net::Accept::NotHtml);
            if (!result.fromMemory)
                ++m_counts.fetched;
        }
        request.body.reset();
        // A sheet a script put in goes through the sheet pass like any other.
        if (result.ok() && file.endsWith(QLatin1String(".css"), Qt::CaseInsensitive)
            && !m_sheetFiles.contains(file)) {
            m_sheetUrls.append(url.text());
            m_sheetFiles.append(file);
        }
    }
}

} // namespace sm
