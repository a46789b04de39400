#include "site/FileTaker.h"

#include "site/Manifest.h"
#include "site/PagePlan.h"
#include "urls/UrlOps.h"

#include <QFileInfo>

namespace sm {

FileTaker::FileTaker(net::Session& session, LocalNames& names, Manifest* manifest)
    : m_session(session), m_names(names), m_manifest(manifest)
{
}

bool FileTaker::take(WalkPass pass, const QString& url, const QString& file, net::FileUse use)
{
    // The scan's parse is held for the walk, which takes the same URL.
    const std::optional<Url> asked =
        parse(url, pass == WalkPass::Scan ? UrlsAsWritten::Hold::ForLater : UrlsAsWritten::Hold::No);
    if (pass == WalkPass::Scan) {
        if (asked)
            m_session.fetchAheadToFile(*asked, file, net::Accept::NotHtml);
        return false;
    }
    if (beforeFetch)
        beforeFetch(file);
    m_names.makeFolderOf(file);
    net::FetchResult fetched;
    if (asked)
        fetched = m_session.DownloadFile(*asked, file, net::Accept::NotHtml, {}, use);
    else
        fetched.status = net::FetchStatus::NotWebUrl;
    if (use == net::FileUse::ReadWhole) {
        // A sheet that did not change is not read by the sheet pass when it has a plan.
        if (fetched.status == net::FetchStatus::NotModified)
            m_unchangedSheets.insert(file);
        else if (!fetched.fromMemory)
            m_unchangedSheets.remove(file);
    }
    // A 304 answers what the copy's memory found on disk just before it asked.
    return fetched.ok() || fetched.status == net::FetchStatus::NotModified
        || QFileInfo(file).isFile();
}

bool FileTaker::takeForm(WalkPass pass, const QString& url, QString& file)
{
    file = m_forms.fileOf(url, file, pass == WalkPass::Walk);
    if (file.isEmpty())
        return false; // a later form of its path: named, and fetched, when the walk takes it
    const bool held = take(pass, url, file);
    if (held)
        file = m_forms.settle(url, file);
    return held;
}

void FileTaker::askForPlannedFiles(const PagePlan& plan)
{
    // Named as the scan of the page names them, so that the forms of a path are told apart
    // in the order the pages come, whether they are read or replayed.
    for (const PagePlan::File& planned : plan.files) {
        if (planned.kind != PagePlan::FileKind::File)
            continue;
        QString file =
            m_names.inRoot(planned.listedAs.isEmpty() ? planned.file : planned.listedAs);
        takeForm(WalkPass::Scan, planned.url, file);
    }
}

void FileTaker::reportNoFile(WalkPass pass, const QString& url, const LocalFile& file)
{
    if (pass != WalkPass::Walk || !file.isFailure() || !m_manifest
        || m_reportedNoFile.contains(url))
        return;
    m_reportedNoFile.insert(url);
    ManifestItem item;
    item.url = url;
    item.kind = CutAtFragment(url).section(u'?', 0, 0).endsWith(QLatin1String(".css"),
                                                                 Qt::CaseInsensitive)
        ? ItemKind::StyleSheet
        : ItemKind::File;
    item.outcome = ItemOutcome::Failed;
    item.cause = file.cause();
    m_manifest->record(item);
}

} // namespace sm
