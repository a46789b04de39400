/*
 * Turns the command line into an Options value or a usage message, and writes the help text. Two
 * static tables drive this: the program's own options, and Wget's with the answer each one gets.
 * ParseOptions lets ReadArguments split the words into options and positional arguments without
 * judging values, then checks the values and decides whether the one positional argument is a copy
 * folder or a start URL. The first problem found ends it with a usage error. A new row in the
 * option table is recognised and documented at once, but takes effect only when ParseOptions acts
 * on its id.
 */
#include "cli/Options.h"

#include "cli/CommandLine.h"
#include "runtime/Error.h"
#include "site/MirrorRules.h"
#include "site/SiteMirror.h"
#include "urls/Url.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <optional>

namespace sm::cli {

namespace {

// The left column of the help text: "-l, --depth N", or "    --list-only" when there is no short
// name. An entry needs at least one name, as first() must have something to return.
QString OptionLabel(const OptionEntry& entry)
{
    QString label;
    for (const QString& name : entry.names) {
        if (!label.isEmpty())
            label += QStringLiteral(", ");
        label += OptionName(name);
    }
    // Four blanks are the width of a short name with its comma and blank ("-l, "), so the long
    // names start in the same column.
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
    // The caller has already written up to indent, so the first line gets no indent here and
    // counting starts from that column.
    int column = indent;
    // Runs of blanks count as one break and are not kept.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // column > indent means the line already holds a word. With width 79 and column 70, a word
        // of 8 still fits (70 + 1 + 8 = 79) and one of 9 goes to the next line. A word wider than
        // the whole column stays unbroken on a line of its own, with no empty line before it.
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
    // Only the ASCII digits pass, so digits of other scripts are refused along with signs, blanks
    // and exponents.
    for (const QChar c : text) {
        if (c == QLatin1Char('.'))
            ++dots;
        else if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            ++digits;
        else
            return false;
    }
    // Refuses "" and "." for want of a digit, and "1.2.3" for its second dot.
    if (digits == 0 || dots > 1)
        return false;
    bool ok = false;
    // value is written even if the test below then fails, so a caller may use it only after true.
    // A run of digits too long for a double is refused there.
    value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

// SECONDS of --wait and --timeout: a decimal of at most a billion seconds, in milliseconds.
bool ParseSeconds(const QString& text, std::chrono::milliseconds& value)
{
    double seconds = 0;
    // The limit keeps the product below at 10^12 at most, far inside the range of the 64-bit
    // integer that llround returns.
    if (!ParseDecimal(text, seconds) || seconds > 1e9)
        return false;
    // "2.5" gives 2500; fractions of a millisecond are rounded to the nearest one. value is left
    // as it was when the text is refused.
    value = std::chrono::milliseconds(std::llround(seconds * 1000));
    return true;
}

// Resolves path against the current folder at the time of the call and takes out ".", ".." and
// doubled slashes by text alone. Except for the root, the result has no slash at its end, so
// callers that want a folder prefix add one.
QString AbsolutePath(const QString& path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// Empty when the program can fetch the start URL, otherwise what is wrong with it.
QString StartUrlProblem(const QString& startUrl, const QString& saveParent)
{
    SiteSettings settings;
    // This step is run for its exceptions as well as its result: a text it cannot take apart ends
    // here with the message of the exception. The handler for Error stands first so that its own
    // English text is used.
    try {
        settings = DeriveSiteSettings(startUrl, saveParent);
    } catch (const Error& error) {
        return error.english();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
    // The settings take the text apart as the copy names its files; whether it is a URL the
    // program can fetch at all is the URL type's to tell.
    const std::optional<Url> url = Url::parse(startUrl);
    // Both have to hold: the text parses as a URL, and its scheme is one the program fetches. This
    // is the one way to the empty result that means success.
    if (url && url->isHttp())
        return QString();
    const QString scheme = settings.FProtocol.toLower();
    // The scheme is right but the text still did not parse, so the message blames the host or
    // port. An ftp URL that gets this far ends with the last message, whether it parsed or not.
    if (!url && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return QStringLiteral("its host or port is not one a URL may have");
    return QStringLiteral("only http and https URLs can be fetched");
}

// The most tries of --tries: with the pauses between them, about ten minutes at worst.
constexpr int kMostTries = 20;

// Starts from a fresh ParseResult, so the notes and option values gathered before the error are
// not passed on with it.
ParseResult Usage(const QString& message)
{
    ParseResult result;
    result.outcome = ParseOutcome::UsageError;
    result.message = message;
    return result;
}

// Plain text without line breaks: HelpText wraps it to its own width.
const QString kDescription = QStringLiteral(
    "Makes an offline copy of a small web site: lists the pages linked from URL up to the given "
    "depth, then downloads them with their images, style sheets and scripts into DIR/000/HOST, "
    "where the links of the saved pages point at each other. Status and progress go to "
    "standard error, and a closing report follows every run.");

} // namespace

// The tables hold names without dashes, and the length decides: "l" gives "-l", "depth" gives
// "--depth". Wget's two-letter options break this rule and go through WgetSpelling instead.
QString OptionName(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Gives the first name in the entry, which is the short one where there is one: OutputDir gives
// "-o", ListOnly "--list-only". An id without a row gives an empty string. The texts inside
// OptionTable cannot use this function, since it would enter the table's initialisation again
// while that is still running.
QString OptionName(OptionId id)
{
    for (const OptionEntry& entry : OptionTable())
        if (entry.id == id)
            return OptionName(entry.names.first());
    return QString();
}

// 30000 gives "30" and 2500 gives "2.5". The number keeps six significant digits, so 1234567 gives
// "1234.57".
QString SecondsText(std::chrono::milliseconds value)
{
    return QString::number(double(value.count()) / 1000);
}

const QStringList& DefaultExtensions()
{
    // The defaults are the first kTickedAtStart items of the check list, so the order of that list
    // decides what is downloaded by default. The copy is made at the first call and the reference
    // stays valid to the end of the program.
    static const QStringList extensions = CheckListExtensions().mid(0, kTickedAtStart);
    return extensions;
}

// Built at the first call and not changed afterwards, so the references and pointers that others
// take into it stay valid. The help text and the manual page list the rows in the order they have
// here.
const QList<OptionEntry>& OptionTable()
{
    // The defaults the texts name are those a run takes.
    static const Options defaults;
    // A row holds the id, the names, the value name, the help text, the longer text for the manual
    // page and, where it differs from the default, the listing. The short name must come first,
    // because the label and OptionName go by the first one. An empty value name makes the option a
    // switch, and ReadArguments then refuses "--name=value" for it.
    static const QList<OptionEntry> table = {
        {OptionId::Depth, {QStringLiteral("l"), QStringLiteral("depth")}, QStringLiteral("N"),
         QStringLiteral("Link levels to follow, 0 to 3 (default %1).").arg(defaults.depth),
         QStringLiteral("Follow links N levels deep, 0 to 3 (default %1). Depth 0 lists the start "
                        "page and its frames; each further level adds the in-site pages that the "
                        "listed pages link to.")
             .arg(defaults.depth)},
        {OptionId::Extensions, {QStringLiteral("e"), QStringLiteral("extensions")},
         QStringLiteral("LIST"),
         QStringLiteral("Extensions of the files to download, comma-separated; LIST replaces "
                        "the default (%1), +LIST adds to it. Media and other types the list "
                        "has no item for come anyway.")
             .arg(DefaultExtensions().join(QLatin1Char(','))),
         QStringLiteral("Extensions of the files to download with the pages, comma-separated "
                        "(.pdf,.zip). LIST replaces the default list (%1); +LIST (+.pdf) adds "
                        "to it. A type that has an item in the window's check list comes only "
                        "when it is named here; what a page needs to be shown and the list has "
                        "no item for comes anyway: images such as .svg .webp .avif, fonts, and "
                        "video, audio and their tracks (.mp4 .webm .ogg .mp3 .vtt ...), also as "
                        "<object> and <embed> targets. -R keeps a type out; --quota and the "
                        "size limits bound what comes. Wget's -e robots=off is accepted: "
                        "robots.txt is ignored unless --robots is given.")
             .arg(DefaultExtensions().join(QLatin1Char(',')))},
        {OptionId::Reject, {QStringLiteral("R"), QStringLiteral("reject")},
         QStringLiteral("LIST"),
         QStringLiteral("Never fetch files of these extensions, comma-separated (.mp4,.pdf)."),
         QStringLiteral("Never fetch files with these extensions, comma-separated, with or "
                        "without the dot (mp4,.pdf), whatever -e or a page's need says; their "
                        "links stay on the web. Pages are listed and saved as ever.")},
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
        {OptionId::Verbose, {QStringLiteral("v"), QStringLiteral("verbose")}, QString(),
         QStringLiteral("Also show a line for every fetch with its outcome."),
         QStringLiteral("Also show a line for every page and file fetched, with its outcome "
                        "(200, 304, or why it failed), as plain lines, also in the log.")},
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
                        "%1; 0: no limit); one silent for 30 seconds ends anyway.")
             .arg(SecondsText(defaults.timeout)),
         QStringLiteral("Give up a transfer that takes longer than SECONDS in all (default %1; "
                        "0: no limit). Whatever this says, a transfer also fails when nothing "
                        "arrives for 30 seconds or when it stays below 1 KiB/s over 30 seconds, "
                        "and a body is refused past 64 MiB for a page or style sheet and 2 GiB "
                        "for a file. A transfer that ends that way can be tried again with "
                        "--tries.")
             .arg(SecondsText(defaults.timeout))},
        {OptionId::Tries, {QStringLiteral("t"), QStringLiteral("tries")}, QStringLiteral("N"),
         QStringLiteral("Try a transfer up to N times when it times out, loses its connection "
                        "or gets a 5xx answer (default %1).")
             .arg(defaults.tries),
         QStringLiteral("Try a transfer up to N times, 1 to 20 (default %1), when it times out, "
                        "cannot make or loses its connection, or gets an answer of 500 to 599. "
                        "The pause before a further try grows by a second each time, up to 10 "
                        "seconds. Other failures (404, a refused type) are not tried again.")
             .arg(defaults.tries)},
        {OptionId::Quota, {QStringLiteral("Q"), QStringLiteral("quota")}, QStringLiteral("SIZE"),
         QStringLiteral("Fetch no more once SIZE bytes arrived (k, m, g suffixes; 0: no limit)."),
         QStringLiteral("Fetch nothing more once SIZE bytes have arrived in this run. SIZE is a "
                        "number of bytes, or of kilobytes, megabytes or gigabytes with the "
                        "suffix k, m or g (k is 1024 bytes, m 1024 k, g 1024 m); decimals are "
                        "allowed; 0 sets no limit. The report then gives one line: how much "
                        "arrived and how many items were left, and the run ends with exit "
                        "status 3, as an incomplete copy.")},
        {OptionId::Connections, {QStringLiteral("connections")}, QStringLiteral("N"),
         QStringLiteral("Use at most N connections at once per host, 1 to 16 (default %1).")
             .arg(defaults.connections),
         QStringLiteral("Keep up to N requests at once on each host, 1 to 16 (default %1), for "
                        "pages and files alike. With --wait there is one at a time.")
             .arg(defaults.connections)},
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
                        "URL. Either way the depth and extensions of the copy's last run are "
                        "used, and the first status line says so, unless -l or -e is given: "
                        "then those are used, and stored for the next refresh.")},
        {OptionId::Continue, {QStringLiteral("continue")}, QString(),
         QStringLiteral("Finish an earlier copy that was cut short: fetch what it lacks."),
         QStringLiteral("Finish an earlier copy that was cancelled or failed: fetch only what "
                        "it lacks. The copy folder (DIR/000/HOST) may be given instead of the "
                        "URL; the depth and extensions are taken as with --update. The report "
                        "counts what was fetched and what was kept from the earlier run, and "
                        "says so when nothing was missing.")},
        {OptionId::Browser, {QStringLiteral("browser")}, QString(),
         QStringLiteral("Also open each page in a headless browser and take what its scripts "
                        "ask for into the copy."),
         QStringLiteral("Also open each listed page in a headless browser (the chromium "
                        "package) while the copy is made, scroll it to its end and wait until "
                        "it is quiet; every file the page asked for (images and backgrounds "
                        "set by script, modules, fetch() data, fonts) comes into the copy by "
                        "the same rules as the files of its markup, where the page's relative "
                        "reference finds it from disk.")},
        {OptionId::Snapshot, {QStringLiteral("snapshot")}, QString(),
         QStringLiteral("With --browser: save each page as the browser shows it, without its "
                        "scripts."),
         QStringLiteral("With --browser: save each page as the browser shows it once its "
                        "scripts ran (its DOM), with the scripts left out; links and files are "
                        "rewritten as for any page. For pages that build their content by "
                        "script.")},
        {OptionId::Tabs, {QStringLiteral("tabs")}, QStringLiteral("N"),
         QStringLiteral("Pages the browser opens at once, 1 to 16 (default %1).")
             .arg(defaults.tabs),
         QString()},
        {OptionId::BrowserNoSandbox, {QStringLiteral("browser-no-sandbox")}, QString(),
         QStringLiteral("Run the browser without its sandbox (it needs this as root)."),
         QStringLiteral("Run the browser without its sandbox. Chromium refuses to run as root "
                        "with it; the program never drops it unasked.")},
        {OptionId::Verify, {QStringLiteral("verify")}, QString(),
         QStringLiteral("Open the copy from disk in the browser and list what does not load."),
         QStringLiteral("Open every saved page of the copy from disk in the headless browser, "
                        "with the web blocked, and list one line for each thing that does not "
                        "load: a missing local file, a request that would go to the web, what "
                        "the browser's file:// rules refuse. With a URL the copy just made is "
                        "checked; with a copy folder (DIR/000/HOST) instead of the URL, that "
                        "copy alone. Exit status 3 when something does not load.")},
        {OptionId::Help, {QStringLiteral("h"), QStringLiteral("help")}, QString(),
         QStringLiteral("Show this help and exit."), QString()},
        {OptionId::Version, {QStringLiteral("V"), QStringLiteral("version")}, QString(),
         QStringLiteral("Show the version and exit."), QString()},
        {OptionId::ManPage, {QStringLiteral("man-page")}, QString(),
         QStringLiteral("Print the manual page (roff) and exit."), QString(),
         OptionListing::Hidden},
    };
    return table;
}

// Reads a size such as "1.5k", which is 1.5 * 1024 = 1536 bytes. bytes is written only on success.
bool ParseSize(const QString& text, qint64& bytes)
{
    QString number = text.trimmed();
    double unit = 1;
    // back() needs a character to return, so an empty text skips the suffix and is refused by
    // ParseDecimal below.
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
        // Only a suffix changes unit, so this tells whether there is a letter to cut. "k" alone
        // becomes empty and is refused, and so is "10 k", because the blank left at the end is not
        // a digit.
        if (unit != 1)
            number.chop(1);
    }
    double value = 0;
    if (!ParseDecimal(number, value))
        return false;
    // Part bytes are dropped: "1.0005k" is 1024.512 and gives 1024.
    value = std::floor(value * unit);
    // The bound lies below 2^63 (about 9.22e18). Converting a larger double to qint64 would be
    // undefined, so the test has to come before the cast.
    if (value > 9.0e18)
        return false;
    bytes = static_cast<qint64>(value);
    return true;
}

// Wget writes its two-letter options with one dash: "np" gives "-np", "r" gives "-r" and "level"
// gives "--level". A long name of two letters would therefore be spelled wrongly here, and the
// table has none.
QString WgetSpelling(const QString& name)
{
    return (name.size() <= 2 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Sorts the Wget table by answer into three paragraphs for the help text. Only the options that
// have a replacement carry their text, as in "-P/--directory-prefix (-o DIR)"; the others are
// listed by name to keep the help short.
QStringList WgetOptionsSummary()
{
    QStringList nothing;
    QStringList instead;
    QStringList notHere;
    for (const WgetOption& entry : WgetOptionTable()) {
        QStringList spelled;
        for (const QString& name : entry.names)
            spelled << WgetSpelling(name);
        const QString names = spelled.join(QLatin1Char('/'));
        switch (entry.answer) {
        case WgetAnswer::ChangesNothing:
            nothing << names;
            break;
        case WgetAnswer::UseInstead:
            // Both values go in with one arg call, so a percent sign in the first could not be
            // taken for a place to fill with the second.
            instead << QStringLiteral("%1 (%2)").arg(names, entry.text);
            break;
        case WgetAnswer::NotHere:
            notHere << names;
            break;
        }
    }
    // The robots=off form is added by hand, because -e belongs to this program's own table and has
    // no row in Wget's.
    return {QStringLiteral("Accepted, with a note that they change nothing here: %1, and -e "
                           "robots=off.")
                .arg(nothing.join(QStringLiteral(", "))),
            QStringLiteral("Answered with the option to use instead: %1.")
                .arg(instead.join(QStringLiteral(", "))),
            QStringLiteral("Not supported: %1.").arg(notHere.join(QStringLiteral(", ")))};
}

QString HelpText()
{
    // kWidth leaves the last column of an 80-column terminal free, and the option texts start
    // after kColumn characters.
    constexpr int kWidth = 79;
    constexpr int kColumn = 30;
    QString text = QStringLiteral("Usage: sitemirror-cli [OPTION]... URL\n"
                                  "  or:  sitemirror-cli --update|--continue [OPTION]... "
                                  "COPY-FOLDER\n"
                                  "  or:  sitemirror-cli --verify [OPTION]... COPY-FOLDER\n\n")
        + Wrap(kDescription, kWidth, 0) + QStringLiteral("\n\nOptions:\n");
    for (const OptionEntry& entry : OptionTable()) {
        if (entry.listing == OptionListing::Hidden)
            continue;
        QString line = QStringLiteral("  ") + OptionLabel(entry);
        // At least two blanks must part the label from its text. "      --no-check-certificate"
        // has 28 characters and just fits (28 + 2 = 30); a label one longer would get a line of
        // its own, with the text below it at column 30.
        if (line.size() + 2 > kColumn)
            line += QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
        else
            line += QString(kColumn - line.size(), QLatin1Char(' '));
        // line now ends exactly at kColumn, which is what Wrap expects of its indent.
        text += line + Wrap(entry.help, kWidth, kColumn) + QLatin1Char('\n');
    }
    text += QStringLiteral("\nWget's options:\n");
    for (const QString& paragraph : WgetOptionsSummary())
        text += QStringLiteral("  ") + Wrap(paragraph, kWidth, 2) + QLatin1Char('\n');
    text += QStringLiteral("\nExit status:\n");
    // The number is set right-aligned in three places between two blanks on either side, 2 + 3 + 2
    // = 7, which is the indent for the lines that follow.
    for (const ExitStatusEntry& entry : ExitStatusTable())
        text += QStringLiteral("  %1  ").arg(entry.status, 3)
            + Wrap(entry.meaning, kWidth, 7) + QLatin1Char('\n');
    return text;
}

// Lists only names that this program does not use itself: -l and --continue are its own, so their
// rows hold "level" and "c" alone. ReadArguments asks the program's own table first, so a name in
// both would never get its answer from here.
const QList<WgetOption>& WgetOptionTable()
{
    using A = WgetAnswer;
    // Lets the rows below be written with plain literals; the names have no dashes, as in
    // OptionTable.
    const auto names = [](std::initializer_list<const char*> list) {
        QStringList out;
        for (const char* name : list)
            out << QString::fromLatin1(name);
        return out;
    };
    // The flag after the names says that the option takes a value: the manual page then shows
    // VALUE, and ReadArguments steps over that value. The texts are clauses set after a colon or
    // after "use", so they start in lower case and have no full stop.
    static const QList<WgetOption> table = {
        {names({"r", "recursive"}), false, A::ChangesNothing,
         QStringLiteral("links are always followed, as deep as -l N says (default 0)")},
        {names({"p", "page-requisites"}), false, A::ChangesNothing,
         QStringLiteral("the images, style sheets and scripts a page needs always come with it")},
        {names({"k", "convert-links"}), false, A::ChangesNothing,
         QStringLiteral("the links of the saved pages always point at each other on disk")},
        {names({"np", "no-parent"}), false, A::ChangesNothing,
         QStringLiteral("the page list always keeps below the start page's folder")},
        {names({"E", "adjust-extension"}), false, A::ChangesNothing,
         QStringLiteral("pages are saved under the names they have on the site")},
        {names({"nH", "no-host-directories"}), false, A::ChangesNothing,
         QStringLiteral("the copy always goes into DIR/000/HOST")},
        {names({"x", "force-directories"}), false, A::ChangesNothing,
         QStringLiteral("the copy always keeps the site's folders")},
        {names({"nv", "no-verbose"}), false, A::ChangesNothing,
         QStringLiteral("the status lines are few already; -q shows only what fails")},
        {names({"level"}), true, A::UseInstead, QStringLiteral("-l N")},
        {names({"m", "mirror"}), false, A::UseInstead,
         QStringLiteral("-l 3")},
        {names({"P", "directory-prefix"}), true, A::UseInstead, QStringLiteral("-o DIR")},
        {names({"N", "timestamping"}), false, A::UseInstead, QStringLiteral("--update")},
        {names({"c"}), false, A::UseInstead, QStringLiteral("--continue")},
        {names({"A", "accept"}), true, A::UseInstead,
         QStringLiteral("-e LIST or -e +LIST")},
        {names({"spider"}), false, A::UseInstead, QStringLiteral("--list-only")},
        {names({"a", "append-output"}), true, A::UseInstead,
         QStringLiteral("-j FILE")},
        {names({"D", "domains"}), true, A::UseInstead,
         QStringLiteral("-H")},
        {names({"i", "input-file"}), true, A::NotHere,
         QStringLiteral("one start URL a run")},
        {names({"limit-rate"}), true, A::NotHere,
         QStringLiteral("-w SECONDS spares a small server instead")},
        {names({"nd", "no-directories"}), false, A::NotHere,
         QStringLiteral("the copy keeps the site's folders, so that its links work")},
        {names({"O", "output-document"}), true, A::NotHere,
         QStringLiteral("the copy is a folder tree; -o DIR says where it goes")},
    };
    return table;
}

namespace {

// One option as the command line gave it: its table entry and its value.
struct Given {
    OptionId id;
    // Empty for a switch, but also for an option typed with an empty value such as "--log=".
    // Whether an option was given is therefore told by its entry in the list, not by this text.
    QString value;
};

// name comes without dashes and must match in full and in case: "t" is --tries and "T" is
// --timeout, and a shortened long name is not found. The pointer leads into the static table and
// stays valid; null means there is no such option.
const OptionEntry* FindOption(const QString& name)
{
    for (const OptionEntry& entry : OptionTable())
        if (entry.names.contains(name))
            return &entry;
    return nullptr;
}

// The same exact lookup in Wget's table, with null when the name is not there either.
const WgetOption* FindWgetOption(const QString& name)
{
    for (const WgetOption& entry : WgetOptionTable())
        if (entry.names.contains(name))
            return &entry;
    return nullptr;
}

// The note for a Wget option that changes nothing, or the usage error for another; spelled is
// the option as typed.
QString WgetAnswerText(const WgetOption& entry, const QString& spelled)
{
    // The note is a whole sentence with its full stop, while the two errors are fragments, like
    // the other messages handed to Usage.
    switch (entry.answer) {
    case WgetAnswer::ChangesNothing:
        return QStringLiteral("%1 changes nothing here: %2.").arg(spelled, entry.text);
    case WgetAnswer::UseInstead:
        return QStringLiteral("for %1, use %2").arg(spelled, entry.text);
    case WgetAnswer::NotHere:
        return QStringLiteral("%1 is not supported: %2").arg(spelled, entry.text);
    }
    // The three answers return above; this ends the function for a value outside the enum.
    return QString();
}

// The command line read into the options given, in order, and the positional arguments.
struct ReadLine {
    // The order is kept because it has a meaning: a later option overrides an earlier one, and the
    // -e lists build on each other.
    QList<Given> given;
    QStringList positional;
    // Filled as the words are read, and passed on only if no error follows.
    QStringList notes;
    QString error; // empty: read
};

// Goes over the words once and stops at the first error, so options after the faulty word are not
// seen. Values are stored as typed; their meaning is checked in ParseOptions.
ReadLine ReadArguments(const QStringList& arguments)
{
    ReadLine line;
    // A Wget option: a note when it changes nothing, else the error.
    const auto wget = [&line](const WgetOption& entry, const QString& spelled) {
        const QString text = WgetAnswerText(entry, spelled);
        // The text holds the option as it was typed, so -r given twice leaves one note, while -r
        // and --recursive leave two.
        if (entry.answer != WgetAnswer::ChangesNothing)
            line.error = text;
        else if (!line.notes.contains(text))
            line.notes << text;
    };
    // Starts at 1 because word 0 is the program's name. The index is declared outside the loop so
    // that valueOf can move it past a value that is a word of its own.
    qsizetype i = 1;
    // The value of an option that takes one: inline when the word holds it, else the next
    // argument. False when there is none.
    const auto valueOf = [&](const std::optional<QString>& inlineValue, QString& value) {
        // The optional tells an empty value from none: "--log=" has an empty one and does not
        // reach for the next word.
        if (inlineValue) {
            value = *inlineValue;
            return true;
        }
        if (i + 1 >= arguments.size())
            return false;
        // The next word is taken whatever it looks like, so "-o -q" names a folder "-q" and does
        // not turn on quiet.
        value = arguments.at(++i);
        return true;
    };
    bool optionsEnded = false;
    for (; i < arguments.size() && line.error.isEmpty(); ++i) {
        const QString& word = arguments.at(i);
        // An empty word and a lone "-" count as positional arguments. optionsEnded is asked first,
        // so after "--" even words with dashes are positional, a second "--" among them.
        if (optionsEnded || word.size() < 2 || !word.startsWith(QLatin1Char('-'))) {
            line.positional << word;
            continue;
        }
        if (word == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (word.startsWith(QLatin1String("--"))) {
            // The first equals sign parts name and value, so "--extensions=robots=off" has the
            // value "robots=off". In "--depth=2" it stands at 7, which gives a name of 7 - 2 = 5
            // letters; without one, -1 takes the rest of the word.
            const qsizetype equals = word.indexOf(QLatin1Char('='));
            const QString name = word.mid(2, equals < 0 ? -1 : equals - 2);
            std::optional<QString> inlineValue;
            if (equals >= 0)
                inlineValue = word.mid(equals + 1);
            const QString spelled = QStringLiteral("--") + name;
            // The length test keeps "--l" from passing as "-l": FindOption knows the one-letter
            // names too. Such a word falls through to the unknown option below.
            if (const OptionEntry* entry = FindOption(name); entry && name.size() > 1) {
                if (entry->valueName.isEmpty()) {
                    if (inlineValue)
                        line.error = QStringLiteral("%1 takes no value").arg(spelled);
                    else
                        line.given.append({entry->id, QString()});
                    continue;
                }
                QString value;
                if (!valueOf(inlineValue, value))
                    line.error =
                        QStringLiteral("%1 needs a value (%2)").arg(spelled, entry->valueName);
                else
                    line.given.append({entry->id, value});
                continue;
            }
            if (const WgetOption* entry = FindWgetOption(name); entry && name.size() > 1) {
                QString ignored;
                // The value is stepped over so that it is not read as a positional argument.
                // Whether there was one does not matter, since nothing is done with it.
                if (entry->takesValue)
                    valueOf(inlineValue, ignored);
                wget(*entry, spelled);
                continue;
            }
            line.error = QStringLiteral("unknown option '%1'").arg(spelled);
            continue;
        }
        // A single dash: one of Wget's two-letter options, read whole, or letters run together.
        const QString letters = word.mid(1);
        // This has to come before the letters are read one by one, or "-np" would fail on an
        // unknown "-n". Only words of exactly two letters are tried here; longer ones are taken as
        // letters run together.
        if (const WgetOption* entry = FindWgetOption(letters); entry && letters.size() == 2) {
            QString ignored;
            if (entry->takesValue)
                valueOf(std::nullopt, ignored);
            wget(*entry, word);
            continue;
        }
        // Switches may share a word, and the first option that takes a value ends it: "-ql2" is -q
        // and then -l with the value 2, while "-qo" takes its folder from the next word.
        for (qsizetype j = 0; j < letters.size() && line.error.isEmpty(); ++j) {
            const QString letter = letters.mid(j, 1);
            const QString spelled = QStringLiteral("-") + letter;
            const QString rest = letters.mid(j + 1);
            // No letters left means no inline value, which sends valueOf to the next word.
            const std::optional<QString> inlineValue =
                rest.isEmpty() ? std::nullopt : std::optional<QString>(rest);
            if (const OptionEntry* entry = FindOption(letter)) {
                if (entry->valueName.isEmpty()) {
                    line.given.append({entry->id, QString()});
                    continue;
                }
                QString value;
                if (!valueOf(inlineValue, value))
                    line.error =
                        QStringLiteral("%1 needs a value (%2)").arg(spelled, entry->valueName);
                else
                    line.given.append({entry->id, value});
                break; // the rest of the word was its value
            }
            if (const WgetOption* entry = FindWgetOption(letter)) {
                wget(*entry, spelled);
                // As with the program's own options, what is left of the word is the value, so no
                // further letters may be read from it.
                if (entry->takesValue) {
                    QString ignored;
                    valueOf(inlineValue, ignored);
                    break;
                }
                continue;
            }
            // In a word of several letters the message names the whole word as well, so that the
            // user can find the letter.
            line.error = letters.size() == 1
                ? QStringLiteral("unknown option '%1'").arg(spelled)
                : QStringLiteral("unknown option '%1' in '%2'").arg(spelled, word);
        }
    }
    return line;
}

// Extensions of a comma-separated LIST; each must start with a dot unless dotOptional, which
// puts one before a bare name. Gives the problem with an item, or empty.
QString ReadExtensions(const QString& list, bool dotOptional, QStringList& extensions)
{
    // Items are added straight to extensions, so after a problem it may already hold the ones
    // before the bad item; callers then give up the whole run. Empty items are skipped, which lets
    // ".pdf,,.zip" and a trailing comma pass.
    for (const QString& item : list.split(QLatin1Char(','))) {
        QString extension = item.trimmed();
        if (extension.isEmpty())
            continue;
        if (dotOptional && !extension.startsWith(QLatin1Char('.')))
            extension.prepend(QLatin1Char('.'));
        // The first character is left out because it is the dot itself; the skip over empty items
        // above ensures that there is one. The result counts only for dotOptional: "tar.gz"
        // becomes ".tar.gz" and is refused there for its inner dot, as is "*.mp4" for its star,
        // while -e takes ".tar.gz".
        const bool plain = std::none_of(extension.begin() + 1, extension.end(), [](QChar c) {
            return c == QLatin1Char('.') || c == QLatin1Char('*') || c == QLatin1Char('?')
                || c == QLatin1Char('/') || c == QLatin1Char('[') || c.isSpace();
        });
        // A lone "." is refused in both forms. Without dotOptional a bare "mp4" is refused as
        // well, since no dot was put before it.
        if (!extension.startsWith(QLatin1Char('.')) || extension.size() < 2
            || (dotOptional && !plain))
            return dotOptional
                ? QStringLiteral("--reject takes extensions (mp4,.pdf), not '%1'").arg(item)
                : QStringLiteral("an extension starts with a dot (.gif), not '%1'").arg(item);
        // Duplicates are told without regard to case, and the spelling that came first stays:
        // ".PDF" after ".pdf" adds nothing.
        if (!extensions.contains(extension, Qt::CaseInsensitive))
            extensions.append(extension);
    }
    return QString();
}

} // namespace

// Works through the options in a fixed order, whatever order they were typed in, so with several
// mistakes the message is about the one checked first. A word that cannot be read comes before any
// bad value.
ParseResult ParseOptions(const QStringList& arguments)
{
    const ReadLine line = ReadArguments(arguments);
    const auto isSet = [&line](OptionId id) {
        return std::any_of(line.given.begin(), line.given.end(),
                           [id](const Given& g) { return g.id == id; });
    };
    // The value given last: a later option overrides an earlier one, as in Wget.
    const auto value = [&line](OptionId id) {
        // Searches from the end, so "-l 1 -l 2" gives 2. Values that were overridden are not
        // checked: "-l 9 -l 2" is accepted.
        for (auto it = line.given.rbegin(); it != line.given.rend(); ++it)
            if (it->id == id)
                return it->value;
        return QString();
    };

    ParseResult result;
    // Asked before the reading error, so "--help --bogus" still shows the help. "--bogus --help"
    // is a usage error, because reading stopped before it came to --help. Given together, help
    // comes before version, and version before the manual page.
    if (isSet(OptionId::Help) || isSet(OptionId::Version) || isSet(OptionId::ManPage)) {
        result.outcome = isSet(OptionId::Help)      ? ParseOutcome::ShowHelp
            : isSet(OptionId::Version) ? ParseOutcome::ShowVersion
                                       : ParseOutcome::ShowManPage;
        return result;
    }
    if (!line.error.isEmpty())
        return Usage(line.error);
    result.notes = line.notes;
    // Refers into result, so what is set below is what gets returned, and an option that was not
    // given keeps its default.
    Options& o = result.options;
    bool ok = false;

    if (isSet(OptionId::Depth)) {
        // toInt refuses an empty text and trailing letters, so "2x" gets the same message as a
        // number out of range.
        o.depth = value(OptionId::Depth).toInt(&ok);
        if (!ok || o.depth < 0 || o.depth > 3)
            return Usage(QStringLiteral("the depth must be 0, 1, 2 or 3, not '%1'")
                             .arg(value(OptionId::Depth)));
        // Noted because an update or continue run takes the depth of the copy's last run unless
        // one was typed; the value alone could not tell a typed default from none.
        o.depthOrigin = Origin::Typed;
    }

    // Each -e in turn: LIST replaces the list so far, +LIST adds to it; Wget's robots=off is
    // what this program does anyway.
    for (const Given& given : line.given) {
        if (given.id != OptionId::Extensions)
            continue;
        const QString text = given.value.trimmed();
        // An equals sign marks a command of Wget's -e and not a list of extensions. Blanks are
        // removed before the comparison, so "robots = off" is known too.
        if (text.contains(QLatin1Char('='))) {
            QString command = text;
            command.remove(QLatin1Char(' '));
            if (command.compare(QLatin1String("robots=off"), Qt::CaseInsensitive) == 0) {
                const QString note = QStringLiteral(
                    "-e robots=off changes nothing here: robots.txt is ignored unless --robots "
                    "is given.");
                if (!result.notes.contains(note))
                    result.notes << note;
                continue;
            }
            if (command.compare(QLatin1String("robots=on"), Qt::CaseInsensitive) == 0)
                return Usage(QStringLiteral("for -e robots=on, use --robots"));
            return Usage(QStringLiteral("-e takes extensions here (-e .pdf, or -e +.pdf to add "
                                        "to the default list); of Wget's -e commands only "
                                        "robots=off is known, not '%1'")
                             .arg(given.value));
        }
        QStringList extensions;
        QString list = text;
        if (list.startsWith(QLatin1Char('+'))) {
            list.remove(0, 1);
            // +LIST starts from the list as it stands, not from the defaults: "-e .pdf -e +.zip"
            // gives both, while "-e +.zip -e .pdf" leaves .pdf alone.
            extensions = o.extensions;
        }
        const QString problem = ReadExtensions(list, false, extensions);
        if (!problem.isEmpty())
            return Usage(problem);
        // Replaced only once the whole LIST has been read without a problem. An empty LIST is
        // accepted and leaves no extensions.
        o.extensions = extensions;
        o.extensionsOrigin = Origin::Typed;
    }
    for (const Given& given : line.given) {
        if (given.id != OptionId::Reject)
            continue;
        // Unlike -e, each -R adds to the ones before it, so "-R mp4 -R .pdf" rejects both types.
        const QString problem = ReadExtensions(given.value, true, o.rejected);
        if (!problem.isEmpty())
            return Usage(problem);
    }
    // Rejected extensions are kept in lower case, while those of -e stay as they were typed.
    for (QString& extension : o.rejected)
        extension = extension.toLower();

    if (isSet(OptionId::ListOnly))
        o.commands = Commands::ListOnly;
    if (isSet(OptionId::Quiet) && isSet(OptionId::Verbose))
        return Usage(QStringLiteral("-q and -v cannot be used together"));
    if (isSet(OptionId::Quiet))
        o.verbosity = Verbosity::Quiet;
    if (isSet(OptionId::Verbose))
        o.verbosity = Verbosity::Verbose;

    // The folder starts as the current one and is made absolute below with whatever -o gives. An
    // empty name is refused instead of being taken as the current folder.
    o.saveParent = QDir::currentPath();
    if (isSet(OptionId::OutputDir)) {
        if (value(OptionId::OutputDir).isEmpty())
            return Usage(QStringLiteral("the output folder is empty"));
        o.saveParent = value(OptionId::OutputDir);
    }
    o.saveParent = AbsolutePath(o.saveParent);
    // saveParent ends in a slash from here on: "copies" typed in /home/u becomes
    // "/home/u/copies/". The root already ends in one, hence the test.
    if (!o.saveParent.endsWith(QLatin1Char('/')))
        o.saveParent += QLatin1Char('/');

    if (isSet(OptionId::Log)) {
        if (value(OptionId::Log).isEmpty())
            return Usage(QStringLiteral("the log file name is empty"));
        o.logFile = AbsolutePath(value(OptionId::Log));
    }

    if (isSet(OptionId::UserAgent)) {
        o.userAgent = value(OptionId::UserAgent);
        // A line break in the value would end the header and begin another one in the request. The
        // range covers tabs as well; a blank is allowed, and so is an empty text.
        for (const QChar c : o.userAgent) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return Usage(QStringLiteral("the user agent cannot hold control characters"));
        }
    }

    // The value is parsed straight into the option, and only when it was given; when that fails,
    // Usage returns a fresh result without it.
    if (isSet(OptionId::Wait) && !ParseSeconds(value(OptionId::Wait), o.wait))
        return Usage(QStringLiteral("--wait takes seconds, 0 or more (2, 0.5), not '%1'")
                         .arg(value(OptionId::Wait)));
    if (isSet(OptionId::Timeout) && !ParseSeconds(value(OptionId::Timeout), o.timeout))
        return Usage(QStringLiteral("--timeout takes seconds, 0 or more (30, 2.5), not '%1'")
                         .arg(value(OptionId::Timeout)));
    if (isSet(OptionId::Tries)) {
        o.tries = value(OptionId::Tries).toInt(&ok);
        if (!ok || o.tries < 1 || o.tries > kMostTries)
            return Usage(QStringLiteral("--tries takes 1 to %1, not '%2'")
                             .arg(kMostTries)
                             .arg(value(OptionId::Tries)));
    }
    // "200k" stores 200 * 1024 = 204800.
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
        // Looked up here so that a wrong name is a usage error before anything is fetched. A
        // folder of that name is refused too.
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

    if (isSet(OptionId::Browser))
        o.browser = BrowserUse::On;
    // Relies on o.browser having been set just above. The order on the command line does not
    // matter, since isSet looks at the whole of it.
    if (isSet(OptionId::Snapshot)) {
        if (o.browser != BrowserUse::On)
            return Usage(QStringLiteral("--snapshot needs --browser"));
        o.pageForm = PageForm::Snapshot;
    }
    if (isSet(OptionId::Tabs)) {
        // Accepted with or without --browser, unlike --snapshot.
        o.tabs = value(OptionId::Tabs).toInt(&ok);
        if (!ok || o.tabs < 1 || o.tabs > 16)
            return Usage(QStringLiteral("--tabs takes 1 to 16, not '%1'").arg(value(OptionId::Tabs)));
    }
    if (isSet(OptionId::BrowserNoSandbox))
        o.sandbox = browser::Sandbox::Off;
    o.verify = isSet(OptionId::Verify);

    if (isSet(OptionId::Update) && isSet(OptionId::Continue))
        return Usage(QStringLiteral("--update and --continue cannot be used together"));
    // With neither option copyMode keeps its default, and the tests below compare it with Fresh to
    // tell a new copy from a refresh.
    if (isSet(OptionId::Update))
        o.copyMode = CopyMode::Update;
    else if (isSet(OptionId::Continue))
        o.copyMode = CopyMode::Continue;

    const QStringList& positional = line.positional;
    if (positional.size() != 1)
        return Usage(positional.isEmpty() ? QStringLiteral("no start URL given")
                                          : QStringLiteral("one start URL only"));
    // The one positional argument is a copy folder to check, a copy folder to refresh or a start
    // URL. With --update or --continue next to --verify the folder goes to the second branch, and
    // verify stays set. Whether it is a folder is asked of the disk, so the name of a missing
    // folder is treated as a URL and reported as a bad one.
    if (o.verify && o.copyMode == CopyMode::Fresh && QFileInfo(positional.first()).isDir()) {
        // Neither option fits a check of a folder that is there already: --browser acts while a
        // copy is made, and --list-only makes a page list from the web.
        if (o.browser == BrowserUse::On || o.commands == Commands::ListOnly)
            return Usage(QStringLiteral("a copy folder is checked alone: --verify with a URL "
                                        "makes a copy first"));
        // AbsolutePath takes off a slash at the end, so one is put back, and the folder has the
        // same form as saveParent.
        o.verifyFolder = AbsolutePath(positional.first()) + QLatin1Char('/');
    } else if (o.copyMode != CopyMode::Fresh && QFileInfo(positional.first()).isDir()) {
        o.copyFolder = AbsolutePath(positional.first()) + QLatin1Char('/');
    } else {
        o.startUrl = positional.first();
        // Needs the final saveParent, so it has to come after the output folder is settled. The
        // check takes the URL apart and fetches nothing.
        const QString problem = StartUrlProblem(o.startUrl, o.saveParent);
        if (!problem.isEmpty())
            return Usage(QStringLiteral("bad start URL '%1': %2").arg(o.startUrl, problem));
    }

    // Set last, once the checks have passed; the returns above carry other outcomes.
    result.outcome = ParseOutcome::Run;
    return result;
}

} // namespace sm::cli
