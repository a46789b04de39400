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
    ListOnly,
    OutputDir,
    Quiet,
    Log,
    UserAgent,
    Wait,
    Timeout,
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

// The extensions ticked in the window at start; -e replaces them.
const QStringList& DefaultExtensions();

enum class Commands { ListAndDownload, ListOnly };
// Whether the pages are also opened in the headless browser while the copy is made.
enum class BrowserUse { Off, On };
enum class Verbosity { Normal, Quiet };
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
    QStringList extensions = DefaultExtensions();
    Commands commands = Commands::ListAndDownload;
    Verbosity verbosity = Verbosity::Normal;
    QString saveParent; // absolute, ends in "/": the folder that holds "000"
    QString logFile;    // empty: no log
    QString userAgent = net::SessionSettings().userAgent;
    std::chrono::milliseconds wait{0};    // between requests
    // The whole of one transfer; 0: no limit.
    std::chrono::milliseconds timeout{net::SessionSettings().totalTimeoutMs};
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
};

// Parses the arguments (the program name first). A relative output folder, log file or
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
