#include "cli/Options.h"

#include "cli/CommandLine.h"
#include "runtime/Error.h"
#include "site/MirrorRules.h"
#include "site/SiteMirror.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <exception>

namespace sm::cli {

namespace {

QString OptionLabel(const OptionEntry& entry)
{
    QString label;
    for (const QString& name : entry.names) {
        if (!label.isEmpty())
            label += QStringLiteral(", ");
        label += OptionName(name);
    }
    if (entry.names.first().size() > 1)
        label.prepend(QStringLiteral("    ")); // long names line up whether a short one leads
    if (!entry.valueName.isEmpty())
        label += QLatin1Char(' ') + entry.valueName;
    return label;
}

// text broken at its blanks into lines that end by column width, for a place that starts at
// column indent; the lines after the first are indented to it.
QString Wrap(const QString& text, int width, int indent)
{
    QString result;
    int column = indent;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (column > indent && column + 1 + word.size() > width) {
            result += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
        } else if (column > indent) {
            result += QLatin1Char(' ');
            ++column;
        }
        result += word;
        column += static_cast<int>(word.size());
    }
    return result;
}

// Plain digits with an optional fraction ("2", "0.5"); no sign, no exponent.
bool ParseDecimal(const QString& text, double& value)
{
    int dots = 0;
    int digits = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('.'))
            ++dots;
        else if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            ++digits;
        else
            return false;
    }
    if (digits == 0 || dots > 1)
        return false;
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

// SECONDS of --wait and --timeout: a decimal of at most a billion seconds, in milliseconds.
bool ParseSeconds(const QString& text, std::chrono::milliseconds& value)
{
    double seconds = 0;
    if (!ParseDecimal(text, seconds) || seconds > 1e9)
        return false;
    value = std::chrono::milliseconds(std::llround(seconds * 1000));
    return true;
}

QString AbsolutePath(const QString& path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// Empty when the program can fetch the start URL, otherwise what is wrong with it.
QString StartUrlProblem(const QString& startUrl, const QString& saveParent)
{
    SiteSettings settings;
    try {
        settings = DeriveSiteSettings(startUrl, saveParent);
    } catch (const Error& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
    const QString scheme = settings.FProtocol.toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QStringLiteral("only http and https URLs can be fetched");
    return QString();
}

ParseResult Usage(const QString& message)
{
    ParseResult result;
    result.outcome = ParseOutcome::UsageError;
    result.message = message;
    return result;
}

const QString kDescription = QStringLiteral(
    "Makes an offline copy of a small web site: lists the pages linked from URL up to the given "
    "depth, then downloads them with their images, style sheets and scripts into DIR/000/HOST, "
    "where the links of the saved pages point at each other. Status and progress go to "
    "standard error, and a closing report follows every run.");

} // namespace

QString OptionName(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

QString OptionName(OptionId id)
{
    for (const OptionEntry& entry : OptionTable())
        if (entry.id == id)
            return OptionName(entry.names.first());
    return QString();
}

QString SecondsText(std::chrono::milliseconds value)
{
    return QString::number(double(value.count()) / 1000);
}

const QStringList& DefaultExtensions()
{
    static const QStringList extensions = CheckListExtensions().mid(0, kTickedAtStart);
    return extensions;
}

const QList<OptionEntry>& OptionTable()
{
    // The defaults the texts name are those a run takes.
    static const Options defaults;
    static const QList<OptionEntry> table = {
        {OptionId::Depth, {QStringLiteral("l"), QStringLiteral("depth")}, QStringLiteral("N"),
         QStringLiteral("Link levels to follow, 0 to 3 (default %1).").arg(defaults.depth),
         QStringLiteral("Follow links N levels deep, 0 to 3 (default %1). Depth 0 lists the start "
                        "page and its frames; each further level adds the in-site pages that the "
                        "listed pages link to.")
             .arg(defaults.depth)},
        {OptionId::Extensions, {QStringLiteral("e"), QStringLiteral("extensions")},
         QStringLiteral("LIST"),
         QStringLiteral("Extensions of the files to download, comma-separated (default: %1); "
                        "media and other types the list has no item for come anyway.")
             .arg(DefaultExtensions().join(QLatin1Char(','))),
         QStringLiteral("Extensions of the files to download, comma-separated, as the window's "
                        "check list gives them (default: %1). A type that has an item in the "
                        "check list comes only when it is named here; what a page needs to be "
                        "shown and the list has no item for comes anyway: images such as .svg "
                        ".webp .avif, fonts, and video, audio and their tracks (.mp4 .webm .ogg "
                        ".mp3 .vtt ...), also as <object> and <embed> targets. --quota and the "
                        "size limits bound what comes.")
             .arg(DefaultExtensions().join(QLatin1Char(',')))},
        {OptionId::ListOnly, {QStringLiteral("list-only")}, QString(),
         QStringLiteral("Only make the page list and print it, one URL a line."),
         QStringLiteral("Only make the page list and print it to standard output, one decoded "
                        "URL a line; nothing is saved.")},
        {OptionId::OutputDir, {QStringLiteral("o"), QStringLiteral("output-dir")},
         QStringLiteral("DIR"),
         QStringLiteral("Put the copy under DIR/000/HOST (default: the current folder)."),
         QString()},
        {OptionId::Quiet, {QStringLiteral("q"), QStringLiteral("quiet")}, QString(),
         QStringLiteral("Show no status, progress or report; only what failed."), QString()},
        {OptionId::Log, {QStringLiteral("j"), QStringLiteral("log")}, QStringLiteral("FILE"),
         QStringLiteral("Also write every status line and the report to FILE."),
         QStringLiteral("Also write every status line and the whole closing report to FILE, "
                        "as plain lines, whatever the terminal shows (also with -q). FILE is "
                        "replaced. (-j for journal: -o names the output folder.)")},
        {OptionId::UserAgent, {QStringLiteral("U"), QStringLiteral("user-agent")},
         QStringLiteral("TEXT"),
         QStringLiteral("Send TEXT as the User-Agent of every request (default %1).")
             .arg(defaults.userAgent),
         QString()},
        {OptionId::Wait, {QStringLiteral("w"), QStringLiteral("wait")}, QStringLiteral("SECONDS"),
         QStringLiteral("Wait SECONDS between requests (decimals allowed), to spare a small "
                        "server."),
         QString()},
        {OptionId::Timeout, {QStringLiteral("T"), QStringLiteral("timeout")},
         QStringLiteral("SECONDS"),
         QStringLiteral("Give up a transfer that takes longer than SECONDS in all (default "
                        "%1; 0: no limit).")
             .arg(SecondsText(defaults.timeout)),
         QStringLiteral("Give up a transfer that takes longer than SECONDS in all (default %1; "
                        "0: no limit). Whatever this says, a transfer also fails when nothing "
                        "arrives for 30 seconds or when it stays below 1 KiB/s over 30 seconds, "
                        "and a body is refused past 64 MiB for a page or style sheet and 2 GiB "
                        "for a file.")
             .arg(SecondsText(defaults.timeout))},
        {OptionId::Quota, {QStringLiteral("Q"), QStringLiteral("quota")}, QStringLiteral("SIZE"),
         QStringLiteral("Fetch no more once SIZE bytes arrived (k, m, g suffixes; 0: no limit)."),
         QStringLiteral("Fetch nothing more once SIZE bytes have arrived in this run. SIZE is a "
                        "number of bytes, or of kilobytes, megabytes or gigabytes with the "
                        "suffix k, m or g (k is 1024 bytes, m 1024 k, g 1024 m); decimals are "
                        "allowed; 0 sets no limit.")},
        {OptionId::Connections, {QStringLiteral("connections")}, QStringLiteral("N"),
         QStringLiteral("Use at most N connections at once, 1 to 16 (default %1).")
             .arg(defaults.connections),
         QString()},
        {OptionId::SpanHosts, {QStringLiteral("H"), QStringLiteral("span-hosts")}, QString(),
         QStringLiteral("Also fetch the files (scripts and media too) that pages take from "
                        "other hosts."),
         QStringLiteral("Also fetch the files (images, style sheets, fonts, scripts, media, "
                        "<object> and <embed> targets) that the pages take from other hosts, "
                        "into OtherFilesFolder/HOST[+PORT]/, and link the pages to them; the page "
                        "list keeps to the start host.")},
        {OptionId::CaCertificate, {QStringLiteral("ca-certificate")}, QStringLiteral("FILE"),
         QStringLiteral("Trust the certificate authorities in FILE (PEM) for https."),
         QString()},
        {OptionId::NoCheckCertificate, {QStringLiteral("no-check-certificate")}, QString(),
         QStringLiteral("Do not check the certificates of https servers."), QString()},
        {OptionId::Robots, {QStringLiteral("robots")}, QString(),
         QStringLiteral("Keep the pages that the site's robots.txt disallows off the list."),
         QStringLiteral("Honour the site's robots.txt: the pages it disallows are not listed. "
                        "Off by default.")},
        {OptionId::Update, {QStringLiteral("update")}, QString(),
         QStringLiteral("Refresh an earlier copy: fetch again what changed on the server."),
         QStringLiteral("Refresh an earlier copy of the site: fetch again what changed on the "
                        "server. The copy folder (DIR/000/HOST) may be given instead of the "
                        "URL.")},
        {OptionId::Continue, {QStringLiteral("continue")}, QString(),
         QStringLiteral("Finish an earlier copy that was cut short: fetch what it lacks."),
         QStringLiteral("Finish an earlier copy that was cancelled or failed: fetch only what "
                        "it lacks. The copy folder (DIR/000/HOST) may be given instead of the "
                        "URL.")},
        {OptionId::Help, {QStringLiteral("h"), QStringLiteral("help")}, QString(),
         QStringLiteral("Show this help and exit."), QString()},
        {OptionId::Version, {QStringLiteral("v"), QStringLiteral("version")}, QString(),
         QStringLiteral("Show the version and exit."), QString()},
        {OptionId::ManPage, {QStringLiteral("man-page")}, QString(),
         QStringLiteral("Print the manual page (roff) and exit."), QString(),
         OptionListing::Hidden},
    };
    return table;
}

bool ParseSize(const QString& text, qint64& bytes)
{
    QString number = text.trimmed();
    double unit = 1;
    if (!number.isEmpty()) {
        switch (number.back().toLower().unicode()) {
        case 'k':
            unit = 1024.0;
            break;
        case 'm':
            unit = 1024.0 * 1024;
            break;
        case 'g':
            unit = 1024.0 * 1024 * 1024;
            break;
        default:
            break;
        }
        if (unit != 1)
            number.chop(1);
    }
    double value = 0;
    if (!ParseDecimal(number, value))
        return false;
    value = std::floor(value * unit);
    if (value > 9.0e18)
        return false;
    bytes = static_cast<qint64>(value);
    return true;
}

QString HelpText()
{
    constexpr int kWidth = 79;
    constexpr int kColumn = 30;
    QString text = QStringLiteral("Usage: sitemirror-cli [OPTION]... URL\n"
                                  "  or:  sitemirror-cli --update|--continue [OPTION]... "
                                  "COPY-FOLDER\n\n")
        + Wrap(kDescription, kWidth, 0) + QStringLiteral("\n\nOptions:\n");
    for (const OptionEntry& entry : OptionTable()) {
        if (entry.listing == OptionListing::Hidden)
            continue;
        QString line = QStringLiteral("  ") + OptionLabel(entry);
        if (line.size() + 2 > kColumn)
            line += QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
        else
            line += QString(kColumn - line.size(), QLatin1Char(' '));
        text += line + Wrap(entry.help, kWidth, kColumn) + QLatin1Char('\n');
    }
    text += QStringLiteral("\nExit status:\n");
    for (const ExitStatusEntry& entry : ExitStatusTable())
        text += QStringLiteral("  %1  ").arg(entry.status, 3)
            + Wrap(entry.meaning, kWidth, 7) + QLatin1Char('\n');
    return text;
}

ParseResult ParseOptions(const QStringList& arguments)
{
    const QList<OptionEntry>& table = OptionTable();
    QList<QCommandLineOption> options;
    for (const OptionEntry& entry : table)
        options.append(QCommandLineOption(entry.names, entry.help, entry.valueName));
    QCommandLineParser parser;
    parser.addOptions(options);
    auto option = [&](OptionId id) -> const QCommandLineOption& {
        qsizetype i = 0;
        while (table.at(i).id != id)
            ++i;
        return options.at(i);
    };
    auto isSet = [&](OptionId id) { return parser.isSet(option(id)); };
    auto value = [&](OptionId id) { return parser.value(option(id)); };

    if (!parser.parse(arguments))
        return Usage(parser.errorText());

    ParseResult result;
    if (isSet(OptionId::Help) || isSet(OptionId::Version) || isSet(OptionId::ManPage)) {
        result.outcome = isSet(OptionId::Help)      ? ParseOutcome::ShowHelp
            : isSet(OptionId::Version) ? ParseOutcome::ShowVersion
                                       : ParseOutcome::ShowManPage;
        return result;
    }
    Options& o = result.options;
    bool ok = false;

    if (isSet(OptionId::Depth)) {
        o.depth = value(OptionId::Depth).toInt(&ok);
        if (!ok || o.depth < 0 || o.depth > 3)
            return Usage(QStringLiteral("the depth must be 0, 1, 2 or 3, not '%1'")
                             .arg(value(OptionId::Depth)));
    }

    if (isSet(OptionId::Extensions)) {
        o.extensions.clear();
        for (const QString& item : value(OptionId::Extensions).split(QLatin1Char(','))) {
            const QString extension = item.trimmed();
            if (extension.isEmpty())
                continue;
            if (!extension.startsWith(QLatin1Char('.')) || extension.size() < 2)
                return Usage(
                    QStringLiteral("an extension starts with a dot (.gif), not '%1'").arg(item));
            o.extensions.append(extension);
        }
    }

    if (isSet(OptionId::ListOnly))
        o.commands = Commands::ListOnly;
    if (isSet(OptionId::Quiet))
        o.verbosity = Verbosity::Quiet;

    o.saveParent = QDir::currentPath();
    if (isSet(OptionId::OutputDir)) {
        if (value(OptionId::OutputDir).isEmpty())
            return Usage(QStringLiteral("the output folder is empty"));
        o.saveParent = value(OptionId::OutputDir);
    }
    o.saveParent = AbsolutePath(o.saveParent);
    if (!o.saveParent.endsWith(QLatin1Char('/')))
        o.saveParent += QLatin1Char('/');

    if (isSet(OptionId::Log)) {
        if (value(OptionId::Log).isEmpty())
            return Usage(QStringLiteral("the log file name is empty"));
        o.logFile = AbsolutePath(value(OptionId::Log));
    }

    if (isSet(OptionId::UserAgent)) {
        o.userAgent = value(OptionId::UserAgent);
        for (const QChar c : o.userAgent) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return Usage(QStringLiteral("the user agent cannot hold control characters"));
        }
    }

    if (isSet(OptionId::Wait) && !ParseSeconds(value(OptionId::Wait), o.wait))
        return Usage(QStringLiteral("--wait takes seconds, 0 or more (2, 0.5), not '%1'")
                         .arg(value(OptionId::Wait)));
    if (isSet(OptionId::Timeout) && !ParseSeconds(value(OptionId::Timeout), o.timeout))
        return Usage(QStringLiteral("--timeout takes seconds, 0 or more (30, 2.5), not '%1'")
                         .arg(value(OptionId::Timeout)));
    if (isSet(OptionId::Quota) && !ParseSize(value(OptionId::Quota), o.quotaBytes))
        return Usage(QStringLiteral("--quota takes a size in bytes (500000, 200k, 10m, 1g), "
                                    "not '%1'")
                         .arg(value(OptionId::Quota)));

    if (isSet(OptionId::Connections)) {
        o.connections = value(OptionId::Connections).toInt(&ok);
        if (!ok || o.connections < 1 || o.connections > 16)
            return Usage(QStringLiteral("--connections takes 1 to 16, not '%1'")
                             .arg(value(OptionId::Connections)));
    }

    if (isSet(OptionId::CaCertificate)) {
        const QFileInfo file(value(OptionId::CaCertificate));
        if (!file.isFile() || !file.isReadable())
            return Usage(QStringLiteral("cannot read the certificate file '%1'")
                             .arg(value(OptionId::CaCertificate)));
        o.caCertificate = AbsolutePath(file.filePath());
    }
    if (isSet(OptionId::NoCheckCertificate))
        o.certificates = CertificateCheck::Skip;
    if (isSet(OptionId::Robots))
        o.robots = RobotsRule::Honour;
    if (isSet(OptionId::SpanHosts))
        o.hosts = HostSpan::AnyHost;

    if (isSet(OptionId::Update) && isSet(OptionId::Continue))
        return Usage(QStringLiteral("--update and --continue cannot be used together"));
    if (isSet(OptionId::Update))
        o.copyMode = CopyMode::Update;
    else if (isSet(OptionId::Continue))
        o.copyMode = CopyMode::Continue;

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return Usage(positional.isEmpty() ? QStringLiteral("no start URL given")
                                          : QStringLiteral("one start URL only"));
    if (o.copyMode != CopyMode::Fresh && QFileInfo(positional.first()).isDir()) {
        o.copyFolder = AbsolutePath(positional.first()) + QLatin1Char('/');
    } else {
        o.startUrl = positional.first();
        const QString problem = StartUrlProblem(o.startUrl, o.saveParent);
        if (!problem.isEmpty())
            return Usage(QStringLiteral("bad start URL '%1': %2").arg(o.startUrl, problem));
    }

    result.outcome = ParseOutcome::Run;
    return result;
}

} // namespace sm::cli
