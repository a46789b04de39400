// The download command: the page mirror, the style sheet pass and the two redirect pages.
#include "site/SiteMirror.h"

#include "documents/HtmlDocument.h"
#include "net/Session.h"
#include "runtime/CodePages.h"
#include "runtime/Error.h"
#include "runtime/PartFile.h"
#include "runtime/PathText.h"
#include "urls/UrlPath.h"
#include "runtime/TextLines.h"
#include "urls/UrlText.h"
#include "site/BrowserPass.h"
#include "site/PageFetch.h"
#include "site/PageMirror.h"
#include "site/SheetPass.h"
#include "site/View.h"
#include "urls/UrlOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace sm {

namespace {

// Whether the session holds page's body, to be taken without waiting. A page asked for ahead
// was parsed then, and stays held for its load.
bool PageArrived(const net::Session& session, UrlsAsWritten& written, const QString& page)
{
    const std::optional<Url> url = written.parse(page, UrlsAsWritten::Hold::ForLater);
    return url && session.pageArrived(*url);
}

const QString kJumpDownloadPage = QStringLiteral("jump_downloadpage.html");
const QString kJumpOriginalPage = QStringLiteral("jump_originalwebpage.html");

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
            uri::AppendPercentEscaped(out, QByteArrayView(&c, 1));
    }
    return out;
}

// A page that sends the browser on to target at once; the comment lines come first.
void WriteRedirectPage(const QString& fileName, QStringList lines, const QString& target)
{
    lines << QStringLiteral("<html>") << QStringLiteral("<head>")
          << QStringLiteral("<meta http-equiv=\"refresh\" content=\"0;URL=") + target
            + QStringLiteral("\">")
          << QStringLiteral("</head>") << QStringLiteral("</html>");
    WriteFileReplacing(fileName, codepage::Encode(text::JoinLines(lines), codepage::AnsiCodePage(),
                                                  false, codepage::Unmappable::Substitute));
}

// The copy must not silently come out empty: the save root has to exist and take files.
void EnsureWritableFolder(const QString& folder)
{
    path::ForceDirectories(folder);
    QTemporaryFile probe(folder + QStringLiteral(".sitemirror-XXXXXX"));
    if (!QDir(folder).exists() || !probe.open())
        throw SaveFolderError(folder);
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
        // A numbered name that the same URL was given before is its name again.
        const int holder = files.indexOf(candidate);
        if (holder < 0 || urls.at(holder) == link)
            return candidate;
    }
}

int ProcessCssFile(net::Session& session, const SiteSettings& site, const QStringList& extensions,
                   const QString& cssUrl, const QString& cssFile, ProgressReporter* progress)
{
    const StringList noPages;
    const FetchRule rule(extensions);
    LocalNames names(site, noPages, rule, ProbeThrough(session));
    FileTaker files(session, names, nullptr);
    // Nothing shown, nothing let in, never cancelled: the sheets of one call are all processed.
    SheetPass pass(names, files, extensions, nullptr, {});
    pass.sheets().append(cssUrl, cssFile);
    const int rewritten = pass.processSheet(cssUrl, cssFile, progress);
    // What it imports, and what they import, once each.
    pass.processSheets(1);
    return rewritten;
}

void SiteMirror::handOverManifest(std::unique_ptr<Manifest> manifest)
{
    m_handedManifest = std::move(manifest);
}

QString SiteMirror::jumpDownloadPagePath() const
{
    return settings.FBaseSaveDir + kJumpDownloadPage;
}

bool SiteMirror::Download(const QStringList& tickedExtensions)
{
    net::Session session(options.fetchSettings);
    return Download(tickedExtensions, session);
}

bool SiteMirror::Download(const QStringList& tickedExtensions, net::Session& session)
{
    if (FListLinkPages.isEmpty())
        return false;
    QStringList extensions;
    for (const QString& item : tickedExtensions)
        extensions.append(item.trimmed());

    FIsCancel.reset();
    m_record = RunRecord();
    // The copy is let go once everything of the run is written, however the command ends.
    struct LockGoesOnExit {
        std::unique_ptr<CopyLock>& lock;
        ~LockGoesOnExit() { lock.reset(); }
    } lockGoes{m_lock};
    UseSession(session);
    m_view.passStarted(SiteView::Pass::Pages);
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
    LockCopy(s.FBaseSaveDir);

    // The run goes into the copy's manifest. The command's own ways out end it, done or
    // cancelled, so that a write that fails there (the last batch is committed then) ends the
    // command with that error; when an error ends the command, the guard ends the run as failed.
    if (!m_manifest)
        m_manifest = std::make_unique<Manifest>(s.FBaseSaveDir, ManifestOpen::CreateIfMissing,
                                                kRunBatch);
    struct ManifestRunOnExit {
        SiteMirror& mirror;
        net::Session& session;
        qint64 runId = 0; // until the run has ended
        // Takes the run's counts and failed items into the record, from what the run recorded
        // whether or not the file could keep it (a full disk), and ends the run as state.
        // Throws sm::Error when the manifest cannot be written.
        void end(RunState state)
        {
            Manifest& manifest = *mirror.m_manifest;
            mirror.m_record =
                RunRecord{manifest.runCounts(), manifest.runFailures(), BrowserPassCounts()};
            manifest.endRun(std::exchange(runId, 0), state);
        }
        ~ManifestRunOnExit()
        {
            session.setCopyMemory(nullptr);
            if (runId != 0) {
                try {
                    end(RunState::Failed);
                } catch (const std::exception&) {
                    // The error that ended the command is the one told; the copy stands, and
                    // only the manifest's record of this run is short.
                }
            }
            mirror.m_memory.reset();
            mirror.m_manifest.reset();
        }
    } manifestRun{*this, session};
    ManifestRun run;
    run.startUrl = s.FBaseSourceUrl;
    run.depth = m_listDepth;
    run.extensions = extensions;
    run.options = options.runOptions;
    run.pagesListed = FListLinkPages.count();
    manifestRun.runId = m_manifest->beginRun(run);

    PageMirror mirror(session, s, extensions, FListLinkPages, m_view, m_messages, FIsCancel,
                      m_manifest.get());
    mirror.files().written = &m_written;
    mirror.setSpanHosts(options.hosts == HostSpan::AnyHost);
    mirror.rejectTypes(options.rejectedTypes);
    if (m_plans)
        mirror.takePlans(std::move(*std::exchange(m_plans, std::nullopt)));
    mirror.setWorkers(options.pageWorkers);
    // The browser pass: the pages are visited while the copy is made; what a page asked for is
    // taken before the page is read (so the walk finds the files the browser received), the
    // sheets among it after the page, and what is left at the end.
    std::unique_ptr<BrowserPass> pass;
    if (options.browser) {
        pass = std::make_unique<BrowserPass>(*options.browser, session, s, extensions,
                                             options.hosts, options.pageForm,
                                             [this] {
                                                 m_messages.letIn();
                                                 return FIsCancel.cancelled();
                                             });
        pass->visitPages(FListLinkPages);
        mirror.pageSource = [&pass](const QString& page) { return pass->beforeLoad(page); };
    }
    // The pages the browser could not open, among the run's failures once the record is in.
    const auto noteBrowserPass = [&] {
        if (!pass)
            return;
        m_record.browser = pass->counts();
        m_record.failures.append(pass->failures());
    };
    // The pages fetched ahead are read into their documents on pool threads as they arrive.
    const net::ArrivalHook arrivals(
        session, [this, &mirror](const Url& url, const std::optional<Url>& finalUrl,
                                 const QByteArray& body) {
            mirror.readAhead(m_written.textOf(url), finalUrl, body);
        });
    {
        // The pages of the list are fetched ahead, and the next pages are loaded (their files
        // asked for) before the current one is walked, so that the connections stay busy
        // across pages: two of them, so that more files wait than the connections carry while
        // a page's last files come in.
        constexpr int kPagesLoadedAhead = 2;
        const int connections = std::max(1, session.settings().connectionsPerHost);
        const int pagesAhead = std::max(kPagesLoadedAhead, connections);
        int count = FListLinkPages.count();
        int asked = 0;
        const auto loaded = [&](int index) {
            auto job = std::make_unique<MirrorJob>();
            job->pageUrl = FListLinkPages.at(index);
            job->listed = index;
            mirror.load(*job);
            return job;
        };
        std::deque<std::unique_ptr<MirrorJob>> ahead; // pages i + 1, i + 2, ... loaded
        for (int i = 0; i < count; ++i) {
            m_view.pageStarted(FListLinkPages.at(i));
            // Pages are asked for as far ahead of the last one loaded as there are connections,
            // so that they keep every connection busy while the loaded ones are walked.
            const auto askAhead = [&](int loadedUpTo) {
                for (asked = std::max(asked, i + 1);
                     asked < count && asked <= loadedUpTo + pagesAhead; ++asked)
                    if (const std::optional<Url> url = m_written.parse(
                            FListLinkPages.at(asked), UrlsAsWritten::Hold::ForLater))
                        session.fetchAhead(*url, net::Accept::Html);
            };
            askAhead(i + int(ahead.size()));
            std::unique_ptr<MirrorJob> job;
            if (!ahead.empty()) {
                job = std::move(ahead.front());
                ahead.pop_front();
            } else {
                job = loaded(i);
            }
            // More pages are loaded, of those that have arrived, while what is asked for ahead
            // and not in yet cannot keep every connection busy: pages of few files each would
            // otherwise leave most of --connections idle.
            const auto loadsMore = [&] {
                const int next = i + 1 + int(ahead.size());
                if (FIsCancel || next >= count)
                    return false;
                return int(ahead.size()) < kPagesLoadedAhead
                    || (int(ahead.size()) < pagesAhead && session.pendingAhead() < connections
                        && PageArrived(session, m_written, FListLinkPages.at(next)));
            };
            while (loadsMore()) {
                ahead.push_back(loaded(i + 1 + int(ahead.size())));
                askAhead(i + int(ahead.size()));
            }
            mirror.walk(std::move(*job));
            ThrowRecordFailure();
            if (pass)
                pass->take(mirror.sheets(), false);
            // Refresh targets the list lacked come after the pages it has.
            const QStringList targets = mirror.takeRefreshTargets();
            for (const QString& target : targets)
                if (!FListLinkPages.contains(target))
                    FListLinkPages.append(target);
            if (FListLinkPages.count() > count) {
                count = FListLinkPages.count();
                mirror.pagesAppended();
                m_view.setProgressRange(0, count);
            }
            m_view.setProgressPosition(i + 1);
            m_messages.now();
            if (FIsCancel)
                break;
        }
    }
    // The pages still being saved are taken in, also when the run was cancelled: every page
    // walked is saved and recorded.
    mirror.finishPages();
    ThrowRecordFailure();
    if (pass && !FIsCancel)
        pass->take(mirror.sheets(), true);
    if (!FIsCancel) {
        mirror.fixUpLinksToFailedPages();
        mirror.processSheets();
        ThrowRecordFailure();
    }
    if (FIsCancel) {
        manifestRun.end(RunState::Cancelled);
        noteBrowserPass();
        return true;
    }

    const QString start =
        MakePageUrl(s.FBaseSourceUrl, true, s.FDefaultFileName, ProbeThrough(session));
    const std::optional<QString> local =
        UrlToLocalPath(DecodeUrlForFileName(start), LayoutOf(s), LocalPathMode::SiteTree);
    // A start page without a file in the copy is reached on the web, as links to it are.
    const QString target = local
        ? AsciiLink(EncodeLocalLink(
              MakeRelativePath(s.FBaseSaveDir, s.FBaseSaveDir + kJumpDownloadPage, *local),
              LinkContext::HtmlAttribute))
        : s.FBaseSourceUrl;

    WriteRedirectPage(s.FBaseSaveDir + kJumpDownloadPage, {}, target);
    WriteRedirectPage(s.FBaseSaveDir + kJumpOriginalPage,
                      {QStringLiteral("<!-- Original WebPage URL -->"),
                       QStringLiteral("<!-- ") + s.FBaseSourceUrl + QStringLiteral(" -->")},
                      s.FBaseSourceUrl);
    manifestRun.end(RunState::Done);
    noteBrowserPass();
    return true;
}

} // namespace sm
