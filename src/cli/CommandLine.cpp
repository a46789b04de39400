#include "cli/CommandLine.h"

#include "browser/Browser.h"
#include "cli/ManPage.h"
#include "cli/Options.h"
#include "cli/TerminalView.h"
#include "net/Session.h"
#include "runtime/Error.h"
#include "site/CopyCheck.h"
#include "site/Manifest.h"
#include "site/Report.h"
#include "site/SiteMirror.h"
#include "urls/UrlOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace sm::cli {

namespace {

int UsageError(const QString& message)
{
    WriteText(stderr,
              QStringLiteral("sitemirror-cli: %1\nTry 'sitemirror-cli --help'.\n").arg(message));
    return kExitUsage;
}

QString ErrorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->english();
    return QString::fromLocal8Bit(error.what());
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The settings of a run as its manifest keeps them, in the words of the command line: the
// depth, extensions, time-out and connections always, the others where they are not the
// defaults.
QString OptionsText(const Options& o)
{
    const Options defaults;
    QStringList words;
    const auto option = [&words](OptionId id, const QString& value) {
        words << OptionName(id) << value;
    };
    const auto flag = [&words](OptionId id) { words << OptionName(id); };
    option(OptionId::Depth, QString::number(o.depth));
    option(OptionId::Extensions, o.extensions.join(u','));
    if (!o.rejected.isEmpty())
        option(OptionId::Reject, o.rejected.join(u','));
    if (o.userAgent != defaults.userAgent)
        option(OptionId::UserAgent, o.userAgent);
    if (o.wait != defaults.wait)
        option(OptionId::Wait, SecondsText(o.wait));
    option(OptionId::Timeout, SecondsText(o.timeout));
    if (o.tries != defaults.tries)
        option(OptionId::Tries, QString::number(o.tries));
    if (o.quotaBytes != defaults.quotaBytes)
        option(OptionId::Quota, QString::number(o.quotaBytes));
    option(OptionId::Connections, QString::number(o.connections));
    if (o.hosts != defaults.hosts)
        flag(OptionId::SpanHosts);
    if (o.robots != defaults.robots)
        flag(OptionId::Robots);
    if (o.certificates != defaults.certificates)
        flag(OptionId::NoCheckCertificate);
    if (o.caCertificate != defaults.caCertificate)
        option(OptionId::CaCertificate, o.caCertificate);
    if (o.copyMode == CopyMode::Update)
        flag(OptionId::Update);
    else if (o.copyMode == CopyMode::Continue)
        flag(OptionId::Continue);
    return words.join(u' ');
}

// The depth and extensions a refresh takes from the copy's last run where the command line gave
// none; gives them in the command line's words ("-l 1", "-e .gif,.png"), or nothing when both
// were typed.
QStringList TakeStoredSettings(Options& o, const ManifestRun& last)
{
    QStringList used;
    if (o.depthOrigin == Origin::Default) {
        o.depth = last.depth;
        used << OptionName(OptionId::Depth) + u' ' + QString::number(o.depth);
    }
    if (o.extensionsOrigin == Origin::Default) {
        o.extensions = last.extensions;
        used << OptionName(OptionId::Extensions) + u' ' + o.extensions.join(u',');
    }
    return used;
}

// For a copy folder given in place of the start URL (DIR/000/HOST): the start URL of its last
// run, DIR as the folder that holds "000", and the depth and extensions of that run where none
// were typed (stored: which, in words); manifest is the copy's, open for the run. Gives what
// makes the folder no copy to start from (a usage error: no manifest, no run, not
// DIR/000/HOST), or empty. Throws sm::Error when its manifest is there but cannot be read, as
// a run that opened it would.
QString TakeSettingsFromCopy(Options& o, std::unique_ptr<Manifest>& manifest,
                             QStringList& stored)
{
    std::optional<ManifestRun> last;
    try {
        manifest = std::make_unique<Manifest>(o.copyFolder, ManifestOpen::ExistingOnly,
                                              kRunBatch);
        last = manifest->lastRun();
    } catch (const Error& error) {
        manifest.reset();
        if (QFileInfo::exists(QDir(o.copyFolder).filePath(ManifestFileName())))
            throw;
        return error.english();
    }
    if (!last)
        return QStringLiteral("the manifest of %1 holds no run").arg(o.copyFolder);
    QDir parent(o.copyFolder);
    if (!parent.cdUp() || parent.dirName() != QLatin1String("000") || !parent.cdUp())
        return QStringLiteral("%1 is not a copy folder (DIR/000/HOST)").arg(o.copyFolder);
    o.startUrl = last->startUrl;
    o.saveParent = parent.absolutePath() + u'/';
    try {
        const SiteSettings site = DeriveSiteSettings(o.startUrl, o.saveParent);
        if (QFileInfo(site.FBaseSaveDir).canonicalFilePath()
            != QFileInfo(o.copyFolder).canonicalFilePath())
            return QStringLiteral("%1 is not the copy of its start URL %2")
                .arg(o.copyFolder, o.startUrl);
    } catch (const Error& error) {
        return error.english();
    }
    stored = TakeStoredSettings(o, *last);
    return QString();
}

// For a refresh given the start URL: the copy it goes to is found as the folder form finds it,
// and the depth and extensions of its last run are taken where none were typed (stored: which,
// in words); manifest is the copy's, open for the run. Nothing happens when that copy has no
// manifest. Throws sm::Error when its manifest is there but cannot be read.
void TakeSettingsFromUrlCopy(Options& o, std::unique_ptr<Manifest>& manifest,
                             QStringList& stored)
{
    const SiteSettings site = DeriveSiteSettings(o.startUrl, o.saveParent);
    if (!QFileInfo::exists(QDir(site.FBaseSaveDir).filePath(ManifestFileName())))
        return;
    manifest = std::make_unique<Manifest>(site.FBaseSaveDir, ManifestOpen::ExistingOnly,
                                          kRunBatch);
    if (const std::optional<ManifestRun> last = manifest->lastRun())
        stored = TakeStoredSettings(o, *last);
}

// The browser for --browser and --verify, started; or the message that ends the run (exit 2):
// no browser installed names its package.
std::unique_ptr<browser::Browser> StartBrowser(const Options& o, const QString& forOption,
                                               QString& problem)
{
    const std::optional<QString> executable = browser::FindChromium();
    if (!executable) {
        problem = QStringLiteral("%1 needs a web browser: install the package %2 "
                                 "(or name the program in SITEMIRROR_CHROMIUM)")
                      .arg(forOption, QLatin1String(browser::kBrowserPackage));
        return nullptr;
    }
    browser::LaunchOptions launch;
    launch.executable = *executable;
    launch.sandbox = o.sandbox;
    launch.tabs = o.tabs;
    auto started = std::make_unique<browser::Browser>(launch);
    if (const std::optional<QString> failed = started->start()) {
        problem = QStringLiteral("%1: %2").arg(forOption, *failed);
        if (geteuid() == 0 && o.sandbox == browser::Sandbox::On)
            problem += QStringLiteral("; as root chromium runs only without its sandbox, which "
                                      "--browser-no-sandbox allows");
        return nullptr;
    }
    return started;
}

// The check of a copy from disk: one line a problem and the closing count on standard output.
// Gives the exit status: 0 when every page loads whole, 3 when some do not, 130 when cancelled.
int VerifyCopy(browser::Browser& browser, const QString& folder)
{
    CancelToken cancel;
    const InterruptToken interrupts(cancel);
    const std::optional<CopyCheck> check = CheckCopy(browser, folder, &cancel);
    if (!check)
        return kExitCancelled;
    QString lines;
    for (const CopyProblem& problem : check->problems)
        lines += ProblemLine(problem) + QLatin1Char('\n');
    lines += CheckSummary(*check) + QLatin1Char('\n');
    WriteText(stdout, lines);
    return check->problems.empty() ? kExitOk : kExitIncomplete;
}

QString VerifyOption()
{
    return OptionName(OptionId::Verify);
}

void PrintReport(TerminalView& view, const Report& report)
{
    for (const ReportLine& line : FormatReport(report)) {
        if (line.kind != ReportLineKind::Summary)
            view.printLine(line.text);
        else
            view.printNotice(line.text);
    }
}

// What the command line asks of the commands, with the browser of the browser pass (null:
// none).
MirrorOptions MirrorOptionsOf(const Options& options, browser::Browser* browser)
{
    MirrorOptions m;
    m.saveParent = options.saveParent;
    m.hosts = options.hosts;
    m.rejectedTypes = options.rejected;
    m.robots = options.robots;
    m.copyMode = options.copyMode;
    m.runOptions = OptionsText(options);
    net::SessionSettings& fetch = m.fetchSettings;
    fetch.userAgent = options.userAgent;
    fetch.waitMs = int(options.wait.count());
    fetch.totalTimeoutMs = options.timeout.count();
    fetch.quotaBytes = options.quotaBytes;
    fetch.connectionsPerHost = options.connections;
    fetch.tries = options.tries;
    fetch.caCertificateFile = options.caCertificate;
    fetch.verifyCertificates = options.certificates == CertificateCheck::Verify;
    m.browser = browser;
    m.pageForm = options.pageForm;
    return m;
}

} // namespace

const QList<ExitStatusEntry>& ExitStatusTable()
{
    static const QList<ExitStatusEntry> table = {
        {kExitOk, QStringLiteral("The copy (or the page list) is complete.")},
        {kExitFailed,
         QStringLiteral("The start page could not be read, or an error ended the run.")},
        {kExitUsage,
         QStringLiteral("Bad usage, or a start URL that cannot be fetched (not http or https, "
                        "or no host).")},
        {kExitIncomplete,
         QStringLiteral("The copy was made, but some items failed; the report names them.")},
        {kExitCancelled, QStringLiteral("Cancelled with Ctrl+C.")},
    };
    return table;
}

ExitStatus ExitStatusOf(const Report& report)
{
    switch (report.result) {
    case RunResult::Done:
        return report.failures.isEmpty() ? kExitOk : kExitIncomplete;
    case RunResult::Failed:
        return kExitFailed;
    case RunResult::Cancelled:
        return kExitCancelled;
    }
    return kExitFailed;
}

int RunCommandLine()
{
    QCoreApplication::setApplicationName(QStringLiteral("sitemirror-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));

    const ParseResult parsed = ParseOptions(QCoreApplication::arguments());
    switch (parsed.outcome) {
    case ParseOutcome::ShowHelp:
        WriteText(stdout, HelpText());
        return kExitOk;
    case ParseOutcome::ShowVersion:
        WriteText(stdout, QStringLiteral("sitemirror-cli %1\n").arg(QLatin1String(kVersion)));
        return kExitOk;
    case ParseOutcome::ShowManPage:
        WriteText(stdout, ManPage());
        return kExitOk;
    case ParseOutcome::UsageError:
        return UsageError(parsed.message);
    case ParseOutcome::Run:
        break;
    }
    Options options = parsed.options;
    InstallInterruptHandler();
    if (!options.verifyFolder.isEmpty()) {
        // A copy checked on its own.
        if (SavedPages(options.verifyFolder).isEmpty())
            return UsageError(QStringLiteral("no saved pages in %1").arg(options.verifyFolder));
        QString problem;
        const auto browser = StartBrowser(options, VerifyOption(), problem);
        if (!browser)
            return UsageError(problem);
        return VerifyCopy(*browser, options.verifyFolder);
    }
    // The browsers are looked for before anything is fetched: a run that needs one and has
    // none ends at once.
    std::unique_ptr<browser::Browser> passBrowser;
    if (options.browser == BrowserUse::On && options.commands == Commands::ListAndDownload) {
        QString problem;
        passBrowser = StartBrowser(options, OptionName(OptionId::Browser), problem);
        if (!passBrowser)
            return UsageError(problem);
    }
    if (options.verify && !browser::FindChromium()) {
        QString problem;
        StartBrowser(options, VerifyOption(), problem);
        return UsageError(problem);
    }
    // A manifest that cannot be read ends the run as a failure, told once the view is there.
    std::optional<Error> copyFailure;
    std::unique_ptr<Manifest> copyManifest; // the run takes it, opened and checked once
    QStringList stored; // the settings a refresh took from the copy, in words
    if (!options.copyFolder.isEmpty()) {
        // The copy folder alone: the start URL is that of its last run, and so are the depth
        // and extensions unless typed.
        try {
            const QString problem = TakeSettingsFromCopy(options, copyManifest, stored);
            if (!problem.isEmpty())
                return UsageError(problem);
        } catch (const Error& error) {
            copyFailure = error;
        }
    } else if (options.copyMode != CopyMode::Fresh) {
        try {
            TakeSettingsFromUrlCopy(options, copyManifest, stored);
        } catch (const Error& error) {
            copyFailure = error;
        }
    }

    std::unique_ptr<std::FILE, FileCloser> log;
    if (!options.logFile.isEmpty()) {
        log.reset(std::fopen(QFile::encodeName(options.logFile).constData(), "w"));
        if (!log)
            return UsageError(QStringLiteral("cannot open the log file '%1': %2")
                                  .arg(options.logFile, QString::fromLocal8Bit(
                                                            std::strerror(errno))));
    }

    TerminalView::Mode mode = TerminalView::Mode::Lines;
    if (options.verbosity == Verbosity::Quiet)
        mode = TerminalView::Mode::Quiet;
    else if (isatty(STDERR_FILENO))
        mode = TerminalView::Mode::Bar;
    TerminalView view(mode, stderr, log.get());
    view.setVerbose(options.verbosity == Verbosity::Verbose);
    if (!stored.isEmpty())
        view.printNotice(QStringLiteral("Using the copy's stored %1 (give %2 or %3 to change "
                                        "them).")
                             .arg(stored.join(QStringLiteral(" and ")),
                                  OptionName(OptionId::Depth),
                                  OptionName(OptionId::Extensions)));
    for (const QString& note : parsed.notes)
        view.printNotice(QStringLiteral("sitemirror-cli: ") + note);
    SiteMirror mirror(view);
    view.setCancelToken(&mirror.FIsCancel);
    mirror.options = MirrorOptionsOf(options, passBrowser.get());
    mirror.handOverManifest(std::move(copyManifest));
    QElapsedTimer clock;
    clock.start();
    Report report;
    report.mode = options.copyMode;
    report.incompleteExitStatus = int(kExitIncomplete);
    if (options.quotaBytes > 0)
        report.quotaBytes = options.quotaBytes;
    // Every run ends here, done, failed or cancelled: the report, then the exit status.
    const net::Session* running = nullptr; // the session of the run, once it is there
    auto endRun = [&](RunResult result) {
        report.result = result;
        if (running)
            report.bytesReceived = running->counts().bytesReceived;
        report.elapsed = std::chrono::milliseconds(clock.elapsed());
        view.finish();
        PrintReport(view, report);
        return ExitStatusOf(report);
    };
    auto fail = [&](const std::exception& error) {
        view.printLine(QStringLiteral("sitemirror-cli: ") + ErrorText(error));
        return endRun(RunResult::Failed);
    };
    if (copyFailure)
        return fail(*copyFailure);
    // What the download did, item by item, as the report shows it.
    auto noteRecord = [&] {
        report.download = static_cast<const ManifestCounts&>(mirror.record());
        report.failures = mirror.record().failures;
    };

    // One session for the whole run: the download takes the pages the crawl just fetched.
    net::Session session(mirror.options.fetchSettings);
    running = &session;
    view.setByteCount([&session] { return session.counts().bytesReceived; });
    // Taken off before the session goes, whatever way the run ends.
    struct ByteCountOff {
        TerminalView& view;
        ~ByteCountOff() { view.setByteCount(nullptr); }
    } byteCountOff{view};
    try {
        mirror.MakeList(options.startUrl, options.depth, session);
    } catch (const std::exception& error) {
        return g_interrupted ? endRun(RunResult::Cancelled) : fail(error);
    }
    if (g_interrupted)
        return endRun(RunResult::Cancelled);
    if (view.failed() || mirror.FListLinkPages.isEmpty())
        return endRun(RunResult::Failed);
    report.pagesListed = mirror.FListLinkPages.count();

    if (options.commands == Commands::ListOnly) {
        view.finish();
        QString lines;
        for (const QString& entry : mirror.FListLinkPages.items())
            lines += DisplayUrl(entry) + QLatin1Char('\n');
        WriteText(stdout, lines);
        return endRun(RunResult::Done);
    }

    // The copy, whole or partial, once the download has made its folder.
    auto noteCopy = [&] {
        if (QFileInfo(mirror.settings.FBaseSaveDir).isDir()) {
            report.copyFolder = mirror.settings.FBaseSaveDir;
            report.finishCommand = QStringLiteral("sitemirror-cli %1 %2")
                                       .arg(OptionName(OptionId::Continue),
                                            ShellWord(report.copyFolder));
        }
    };
    try {
        mirror.Download(options.extensions, session);
    } catch (const std::exception& error) {
        noteCopy();
        noteRecord();
        return g_interrupted ? endRun(RunResult::Cancelled) : fail(error);
    }
    noteCopy();
    noteRecord();
    if (g_interrupted || mirror.FIsCancel)
        return endRun(RunResult::Cancelled);
    view.finish();
    if (passBrowser) {
        const BrowserPassCounts& b = mirror.record().browser;
        view.printNotice(QStringLiteral("Browser: %1 pages opened, %2 requests, %3 for the copy "
                                        "(%4 written from the bodies the browser received, %5 "
                                        "fetched, %6 in it already).")
                             .arg(b.pages)
                             .arg(b.requests)
                             .arg(b.taken)
                             .arg(b.handedOver)
                             .arg(b.fetched)
                             .arg(b.taken - b.handedOver - b.fetched));
        passBrowser.reset(); // ended with the copy
    }
    WriteText(stdout, mirror.jumpDownloadPagePath() + QLatin1Char('\n'));
    const int status = endRun(RunResult::Done);
    if (!options.verify || status == kExitFailed)
        return status;
    QString problem;
    const auto checker = StartBrowser(options, VerifyOption(), problem);
    if (!checker) {
        view.printLine(QStringLiteral("sitemirror-cli: ") + problem);
        return kExitUsage;
    }
    const int checked = VerifyCopy(*checker, mirror.settings.FBaseSaveDir);
    return checked == kExitOk ? status : checked;
}

} // namespace sm::cli
