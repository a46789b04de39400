#pragma once
// The options of sitemirror-cli: one table of every option (its names, value, texts), the
// settings a run works from, and the parser that turns the command line into them. The help
// text and the manual page are written from the same table.
#include "browser/Browser.h"
#include "site/SiteMirror.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

namespace sm::cli {

enum class OptionId {
    Depth,
    Extensions,
    Reject,
    ListOnly,
    OutputDir,
    Quiet,
    Verbose,
    Log,
    UserAgent,
    Wait,
    Timeout,
    Tries,
    Quota,
    Connections,
    SpanHosts,
    CaCertificate,
    NoCheckCertificate,
    Robots,
    Update,
    Continue,
    Browser,
    Snapshot,
    Tabs,
    BrowserNoSandbox,
    Verify,
    Help,
    Version,
    ManPage,
};

enum class OptionListing {
    Listed, // in --help and the manual page
    Hidden, // accepted, shown nowhere (for the build)
};

struct OptionEntry {
    OptionId id;
    QStringList names;    // a one-letter name first when there is one
    QString valueName;    // empty for a switch
    QString help;         // one sentence for --help
    QString manText;      // the manual page's paragraph; empty: the help sentence
    OptionListing listing = OptionListing::Listed;
};

// Every option of the program, in the order --help lists them.
const QList<OptionEntry>& OptionTable();

// A name of the table as the command line spells it: "-l" for "l", "--depth" for "depth".
QString OptionName(const QString& name);
// The first name of an option as the command line spells it ("-l", "--connections").
QString OptionName(OptionId id);

// SECONDS of --wait and --timeout as they are written: "3600", "0.5".
QString SecondsText(std::chrono::milliseconds value);

// The extensions ticked in the window at start; -e LIST replaces them, -e +LIST adds to them.
const QStringList& DefaultExtensions();

// How the program answers an option of GNU Wget that it does not have under that name.
enum class WgetAnswer {
    ChangesNothing, // what this program always does: accepted, with a note saying so
    UseInstead,     // a usage error that names this program's option for it
    NotHere,        // a usage error that says what this program does instead
};

struct WgetOption {
    QStringList names; // as Wget spells them without dashes: "r", "recursive", "np"
    bool takesValue = false;
    WgetAnswer answer = WgetAnswer::ChangesNothing;
    QString text; // the note or the error, after "-r: " (or the names used)
};
// Wget's options that a Wget user types without thinking, and the program's answer to each.
const QList<WgetOption>& WgetOptionTable();
// A Wget name as typed: "-r", "-np", "--mirror".
QString WgetSpelling(const QString& name);
// The Wget options in three sentences (accepted, answered, not supported), for --help and the
// manual page.
QStringList WgetOptionsSummary();

enum class Commands { ListAndDownload, ListOnly };
// Whether the pages are also opened in the headless browser while the copy is made.
enum class BrowserUse { Off, On };
enum class Verbosity {
    Normal,
    Quiet,
    Verbose, // also a line for every fetch with its outcome
};
// Where a setting that a refresh can take from the copy came from.
enum class Origin {
    Default, // not typed: a refresh takes the copy's stored setting
    Typed,   // on the command line: used, and stored with the run
};
enum class CertificateCheck { Verify, Skip };
using sm::HostSpan;
using sm::RobotsRule;
using sm::CopyMode;
using sm::PageForm;

// The settings of one run.
struct Options {
    QString startUrl;   // as typed; empty when copyFolder takes its place
    QString copyFolder; // with --update or --continue: an existing copy folder instead of a URL
    int depth = 0;
    Origin depthOrigin = Origin::Default;
    QStringList extensions = DefaultExtensions();
    Origin extensionsOrigin = Origin::Default;
    // Extensions of files kept out whatever else says (-R), lower case with their dot.
    QStringList rejected;
    Commands commands = Commands::ListAndDownload;
    Verbosity verbosity = Verbosity::Normal;
    QString saveParent; // absolute, ends in "/": the folder that holds "000"
    QString logFile;    // empty: no log
    QString userAgent = net::SessionSettings().userAgent;
    std::chrono::milliseconds wait{0};    // between requests
    // The whole of one transfer; 0: no limit.
    std::chrono::milliseconds timeout{net::SessionSettings().totalTimeoutMs};
    int tries = net::SessionSettings().tries; // attempts of a transfer that fails for a while
    qint64 quotaBytes = 0;                // 0: no limit
    int connections = net::SessionSettings().connectionsPerHost;
    QString caCertificate; // absolute path; empty: the system's authorities only
    CertificateCheck certificates = CertificateCheck::Verify;
    RobotsRule robots = RobotsRule::Ignore;
    HostSpan hosts = HostSpan::StartHostOnly;
    CopyMode copyMode = CopyMode::Fresh;
    // --browser: each page is also opened in the headless browser, and what it asks for comes
    // into the copy; --snapshot saves the pages as the browser shows them.
    BrowserUse browser = BrowserUse::Off;
    PageForm pageForm = PageForm::AsServed;
    int tabs = 4;
    browser::Sandbox sandbox = browser::Sandbox::On;
    // --verify: the copy (the one just made, or verifyFolder) opened from disk and checked.
    bool verify = false;
    QString verifyFolder; // absolute, ends in "/"; empty: the copy this run makes
};

enum class ParseOutcome {
    Run,
    ShowHelp,
    ShowVersion,
    ShowManPage,
    UsageError, // message says what was wrong
};

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::UsageError;
    QString message;
    Options options;
    // For a run: one line for each accepted option that changes nothing here, in the order
    // given ("-k changes nothing here: ...").
    QStringList notes;
};

// Parses the arguments (the program name first). Short options can be run together ("-qH",
// "-l2", "-ql 2"): a letter that takes a value takes the rest of the word, or the next argument.
// Long options take their value as "--depth=2" or "--depth 2". Wget's two-letter options
// ("-np", "-nH") are read whole. A relative output folder, log file or
// certificate file is taken from the current folder, which is also the default output folder.
// The start URL is checked before anything is fetched: it needs the http or https scheme and a
// host.
ParseResult ParseOptions(const QStringList& arguments);

// "SIZE" of --quota: bytes, with an optional k, m or g (k 1024 bytes, m 1024 k, g 1024 m;
// decimals allowed). False for anything else.
bool ParseSize(const QString& text, qint64& bytes);

// The --help text.
QString HelpText();

} // namespace sm::cli
