#include "site/SheetPass.h"

#include "documents/CssRewrite.h"
#include "documents/CssSyntax.h"
#include "site/LinkParts.h"
#include "site/Manifest.h"
#include "site/PagePlan.h"
#include "site/View.h"
#include "urls/UrlOps.h"
#include "urls/UrlPath.h"

#include <QFileInfo>
#include <QUrl>

#include <exception>

namespace sm {

QString SheetList::uniqueName(const QString& url, const QString& file) const
{
    return MakeUniqueLocalName(url, file, m_urls, m_files);
}

bool SheetList::list(const QString& url, QString& file)
{
    file = uniqueName(url, file);
    return append(url, file);
}

bool SheetList::append(const QString& url, const QString& file)
{
    if (m_files.contains(file))
        return false;
    m_urls.append(url);
    m_files.append(file);
    return true;
}

SheetPass::SheetPass(LocalNames& names, FileTaker& files, const QStringList& extensions,
                     Manifest* manifest, Hooks hooks)
    : m_names(names), m_files(files), m_extensions(extensions), m_manifest(manifest),
      m_hooks(hooks)
{
}

QString SheetPass::planContext() const
{
    const SiteSettings& site = m_names.site();
    QStringList parts = m_extensions;
    parts << (m_names.spanHosts() ? QStringLiteral("any host") : QStringLiteral("start host"))
          << site.FBaseSourceUrl << site.FSiteHostDir << site.FSiteSourceDir << site.FSiteTopDir
          << site.FDefaultFileName;
    return parts.join(u'\n');
}

CssAnswer SheetPass::answer(WalkPass pass, const css::Reference& ref, const QString& base,
                            PagePlan* recording)
{
    const SiteSettings& site = m_names.site();
    try {
        LinkParts parts;
        if (m_names.spanHosts() && !base.startsWith(site.FSiteHostDir, Qt::CaseInsensitive)) {
            // A sheet of another host: its references mean what they mean on that host, which
            // the site's link rule (made for the site's own pages) cannot say.
            if (HasOtherScheme(ref.value) || ref.value.trimmed().startsWith(u'#'))
                return CssAnswer::keep();
            parts.raw = ref.value;
            const QUrl resolved =
                QUrl(base).resolved(QUrl(ref.value.trimmed(), QUrl::TolerantMode));
            parts.link = resolved.isValid() ? resolved.toString(QUrl::FullyEncoded) : QString();
            if (parts.link.isEmpty())
                return CssAnswer::keep();
        } else if (!ResolveLink(ref.value, site.FProtocol, site.FSiteHostDir, base, parts)) {
            return CssAnswer::keep();
        }
        SplitLink(parts);
        const bool walking = pass == WalkPass::Walk;
        const auto onTheWeb = [&] {
            return parts.link == ref.value ? CssAnswer::keep() : CssAnswer::url(parts.link);
        };
        if (ref.kind == css::ReferenceKind::Import) {
            if (!walking)
                return CssAnswer::keep();
            if (!m_names.rule().fetches(QStringLiteral(".css"), LinkRole::Requisite))
                return onTheWeb();
            const LocalFile local = m_names.requisiteFile(parts.linkNoParams);
            if (!local) {
                m_files.reportNoFile(pass, parts.linkNoFragment, local);
                return onTheWeb();
            }
            QString file = *local;
            if (path::ExtractFileExt(file).toLower() != QLatin1String(".css"))
                file += QStringLiteral(".css");
            // A sheet already in the list (this sheet itself, in a cycle) is linked as it is.
            const QString listedAs = file;
            const bool held = !m_sheets.list(parts.linkNoFragment, file)
                || m_files.take(WalkPass::Walk, parts.linkNoFragment, file,
                                net::FileUse::ReadWhole);
            if (recording)
                recording->files.push_back({parts.linkNoFragment, m_names.fromRoot(file),
                                            m_names.fromRoot(listedAs),
                                            PagePlan::FileKind::ImportSheet, held});
            return held ? CssAnswer::localFile(file) : onTheWeb();
        }
        const LocalFile taken =
            m_names.takenFile(parts.linkNoParams, parts.ext, LinkRole::Requisite);
        m_files.reportNoFile(pass, parts.linkNoFragment, taken);
        if (!taken)
            return onTheWeb();
        QString file = *taken;
        const bool held = m_files.takeForm(pass, parts.linkNoFragment, file);
        if (walking && recording)
            recording->files.push_back({parts.linkNoFragment, m_names.fromRoot(file),
                                        m_names.fromRoot(*taken), PagePlan::FileKind::File,
                                        held});
        return held ? CssAnswer::localFile(file) : onTheWeb();
    } catch (const std::exception&) {
        return CssAnswer::keep(); // this reference stays; the rest of the text goes on
    }
}

void SheetPass::askForSheetFiles(const QString& cssUrl, const QString& cssFile)
{
    if (m_sheetsAskedFor.contains(cssFile))
        return;
    m_sheetsAskedFor.insert(cssFile);
    if (const std::optional<PagePlan> plan = sheetPlan(cssUrl, cssFile)) {
        m_files.askForPlannedFiles(*plan);
        return;
    }
    try {
        for (const css::Reference& ref : ReadCssFileReferences(cssFile))
            answer(WalkPass::Scan, ref, cssUrl, nullptr);
    } catch (const std::exception&) {
        // The sheet pass meets the same trouble and deals with it.
    }
}

bool SheetPass::replayFiles(const PagePlan& plan)
{
    // A sheet's name depends on the sheets listed before it: checked before anything is taken.
    for (const PagePlan::File& file : plan.files)
        if (file.kind != PagePlan::FileKind::File
            && m_sheets.uniqueName(file.url, m_names.inRoot(file.listedAs))
                != m_names.inRoot(file.file))
            return false;
    // Then the files are taken as the walk took them; each must come out as it did.
    for (const PagePlan::File& planned : plan.files) {
        if (m_hooks.view)
            m_hooks.view->fileStarted(planned.url);
        const QString file = m_names.inRoot(planned.file);
        bool held = false;
        if (planned.kind == PagePlan::FileKind::File) {
            // Named from its path as the walk named it, then by its query among the forms
            // of that path taken so far: it must come out as the same file.
            QString taken = planned.listedAs.isEmpty() ? file : m_names.inRoot(planned.listedAs);
            held = m_files.takeForm(WalkPass::Walk, planned.url, taken);
            if (taken != file)
                return false;
        } else {
            QString listed = m_names.inRoot(planned.listedAs);
            const bool newly = m_sheets.list(planned.url, listed);
            if (listed != file)
                return false;
            if (planned.kind == PagePlan::FileKind::ImportSheet && !newly) {
                held = true;
            } else {
                held = m_files.take(WalkPass::Walk, planned.url, file, net::FileUse::ReadWhole);
                if (held && planned.kind == PagePlan::FileKind::LinkedSheet)
                    askForSheetFiles(planned.url, file);
            }
        }
        if (held != planned.held)
            return false;
        if (m_hooks.messages)
            m_hooks.messages->letIn();
        if (cancelled())
            break;
    }
    return true;
}

std::optional<PagePlan> SheetPass::sheetPlan(const QString& cssUrl, const QString& cssFile)
{
    if (!m_files.unchangedSheet(cssFile) || !packedPlan)
        return std::nullopt;
    const QByteArray* packed = packedPlan(cssUrl);
    if (!packed)
        return std::nullopt;
    std::optional<PagePlan> plan = PagePlan::unpack(*packed);
    if (!plan || plan->context != planContext() || plan->pageFile != m_names.fromRoot(cssFile))
        return std::nullopt;
    return plan;
}

int SheetPass::processSheet(const QString& cssUrl, const QString& cssFile,
                            ProgressReporter* progress)
{
    if (!QFileInfo(cssFile).isFile())
        return 0;
    // An unchanged sheet stands as the pass left it: its plan says what it takes.
    if (const std::optional<PagePlan> plan = sheetPlan(cssUrl, cssFile))
        if (replayFiles(*plan))
            return 0;
    std::optional<PagePlan> recording;
    if (m_manifest) {
        recording.emplace();
        recording->context = planContext();
        recording->pageFile = m_names.fromRoot(cssFile);
    }
    PagePlan* const records = recording ? &*recording : nullptr;
    CountSheetRead();
    const CssFileRewrite rewrite =
        RewriteCssFile(m_names.site().FBaseSaveDir, cssFile,
                       [&](const css::Reference& ref) {
                           return answer(WalkPass::Walk, ref, cssUrl, records);
                       },
                       progress);
    if (rewrite.written && m_manifest)
        m_manifest->rewritten(cssUrl, QFileInfo(cssFile).size());
    if (recording && !cancelled())
        m_manifest->storePlan(cssUrl, recording->pack());
    return rewrite.rewritten;
}

void SheetPass::processSheets(int from)
{
    // The list holds each sheet once and grows by what the sheets import, so one walk by index
    // takes every sheet once, chains and cycles included.
    if (from < m_sheets.count() && !cancelled() && m_hooks.view)
        m_hooks.view->passStarted(SiteView::Pass::Sheets);
    for (int k = from; k < m_sheets.count() && !cancelled(); ++k) {
        const SheetList::Sheet sheet = m_sheets.at(k);
        if (m_hooks.view) {
            m_hooks.view->sheetStarted(sheet.url);
            m_hooks.view->clearStatus(StatusLine::File);
        }
        processSheet(sheet.url, sheet.file, m_hooks.view);
    }
}

} // namespace sm
