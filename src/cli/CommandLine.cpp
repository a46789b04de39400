#include "cli/CommandLine.h"

#include "cli/TerminalView.h"
#include "net/Session.h"
#include "runtime/Error.h"
#include "site/SiteMirror.h"
#include "urls/UrlOps.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <unistd.h>

#include <cstdio>
#include <exception>

namespace sm::cli {

namespace {

const QString kVersion = QStringLiteral("0.1.0");

// The extensions ticked in the window at start.
const QStringList kDefaultExtensions = {
    QStringLiteral(".gif"), QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".bmp"),
    QStringLiteral(".ico"), QStringLiteral(".css"), QStringLiteral(".js"),  QStringLiteral(".txt"),
};

void Print(std::FILE* out, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out);
    std::fflush(out);
}

int UsageError(const QString& message)
{
    Print(stderr, QStringLiteral("sitemirror-cli: %1\nTry 'sitemirror-cli --help'.\n").arg(message));
    return kExitUsage;
}

QString ErrorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromLocal8Bit(error.what());
}

} // namespace

int RunCommandLine()
{
    QCoreApplication::setApplicationName(QStringLiteral("sitemirror-cli"));
    QCoreApplication::setApplicationVersion(kVersion);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes an offline copy of a small web site: lists the pages linked from URL up to the\n"
        "given depth, then downloads them with their images, style sheets and scripts."));
    const QCommandLineOption depthOption(
        {QStringLiteral("l"), QStringLiteral("depth")},
        QStringLiteral("Link levels to follow, 0 to 3 (default 0)."), QStringLiteral("N"),
        QStringLiteral("0"));
    const QCommandLineOption extensionsOption(
        {QStringLiteral("e"), QStringLiteral("extensions")},
        QStringLiteral("Extensions of the files to download, comma-separated (default: %1).")
            .arg(kDefaultExtensions.join(QLatin1Char(','))),
        QStringLiteral("LIST"));
    const QCommandLineOption listOnlyOption(
        QStringLiteral("list-only"),
        QStringLiteral("Only make the page list and print it, one URL a line."));
    const QCommandLineOption outputOption(
        {QStringLiteral("o"), QStringLiteral("output-dir")},
        QStringLiteral("Put the copy under DIR/000/HOST instead of beside the program."),
        QStringLiteral("DIR"));
    const QCommandLineOption quietOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Show no status or progress."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addOptions({depthOption, extensionsOption, listOnlyOption, outputOption, quietOption});
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("The start page."));

    if (!parser.parse(QCoreApplication::arguments()))
        return UsageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        Print(stdout, parser.helpText());
        return kExitOk;
    }
    if (parser.isSet(versionOption)) {
        Print(stdout, QStringLiteral("sitemirror-cli %1\n").arg(kVersion));
        return kExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return UsageError(positional.isEmpty() ? QStringLiteral("no start URL given")
                                               : QStringLiteral("one start URL only"));
    const QString startUrl = positional.first();

    bool depthOk = false;
    const int depth = parser.value(depthOption).toInt(&depthOk);
    if (!depthOk || depth < 0 || depth > 3)
        return UsageError(QStringLiteral("the depth must be 0, 1, 2 or 3, not '%1'")
                              .arg(parser.value(depthOption)));

    QStringList extensions = kDefaultExtensions;
    if (parser.isSet(extensionsOption)) {
        extensions.clear();
        for (const QString& item : parser.value(extensionsOption).split(QLatin1Char(','))) {
            const QString extension = item.trimmed();
            if (extension.isEmpty())
                continue;
            if (!extension.startsWith(QLatin1Char('.')) || extension.size() < 2)
                return UsageError(
                    QStringLiteral("an extension starts with a dot (.gif), not '%1'").arg(item));
            extensions.append(extension);
        }
    }

    TerminalView::Mode mode = TerminalView::Mode::Lines;
    if (parser.isSet(quietOption))
        mode = TerminalView::Mode::Quiet;
    else if (isatty(STDERR_FILENO))
        mode = TerminalView::Mode::Bar;
    TerminalView view(mode, stderr);
    SiteMirror mirror(view);
    view.setCancelFlag(&mirror.FIsCancel);

    if (parser.isSet(outputOption)) {
        const QString dir = parser.value(outputOption);
        if (dir.isEmpty())
            return UsageError(QStringLiteral("the output folder is empty"));
        mirror.saveParent = QDir::cleanPath(QDir(dir).absolutePath()) + QLatin1Char('/');
    }

    // A start URL that cannot give the site settings is a usage error, found before any fetch.
    try {
        DeriveSiteSettings(startUrl, mirror.saveParent);
    } catch (const std::exception& error) {
        return UsageError(ErrorText(error));
    }

    InstallInterruptHandler();
    auto fail = [&view](const std::exception& error) {
        view.finish();
        Print(stderr, QStringLiteral("sitemirror-cli: %1\n").arg(ErrorText(error)));
        return kExitFailed;
    };
    auto cancelled = [&view] {
        view.finish();
        Print(stderr, QStringLiteral("sitemirror-cli: cancelled\n"));
        return kExitCancelled;
    };

    // One session for the whole run: the download takes the pages the crawl just fetched.
    net::Session session(mirror.fetchSettings);
    try {
        mirror.MakeList(startUrl, depth, session);
    } catch (const std::exception& error) {
        return g_interrupted ? cancelled() : fail(error);
    }
    if (g_interrupted)
        return cancelled();
    if (view.failed() || mirror.FListLinkPages.isEmpty()) {
        view.finish();
        return kExitFailed;
    }

    if (parser.isSet(listOnlyOption)) {
        view.finish();
        QString lines;
        for (const QString& entry : mirror.FListLinkPages.items())
            lines += DecodeUrl(entry) + QLatin1Char('\n');
        Print(stdout, lines);
        return kExitOk;
    }

    try {
        mirror.Download(extensions, session);
    } catch (const std::exception& error) {
        return g_interrupted ? cancelled() : fail(error);
    }
    if (g_interrupted || mirror.FIsCancel)
        return cancelled();
    view.finish();
    Print(stdout, mirror.jumpDownloadPagePath() + QLatin1Char('\n'));
    return kExitOk;
}

} // namespace sm::cli
