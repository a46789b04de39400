// The option table and its parser: defaults, every option's value, the usage errors, the
// start URL check, and the help text and manual page written from the one table.
#include "cli/CommandLine.h"
#include "cli/ManPage.h"
#include "cli/Options.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

#include "support/TestText.h"

using namespace std::chrono_literals;
using sm::cli::OptionEntry;
using sm::cli::OptionListing;
using sm::cli::Options;
using sm::cli::ParseOptions;
using sm::cli::ParseOutcome;
using sm::cli::ParseResult;

namespace {

// ParseOptions expects the program name as the first element, so it is put in front here and the
// tests write only what a user would type. The list comes in by value, so the prepend leaves the
// caller's list as it was.
ParseResult Parse(QStringList arguments)
{
    arguments.prepend(QStringLiteral("sitemirror-cli"));
    return ParseOptions(arguments);
}

// A start URL that passes the scheme and host checks, for cases where the URL is not what is
// tested. The tests only parse it; nothing is fetched.
const QString kUrl = QStringLiteral("http://example.com/index.html");

} // namespace

TEST(OptionsTest, Defaults)
{
    const ParseResult parsed = Parse({kUrl});
    // ASSERT and not EXPECT: unless the outcome is Run, the fields below say nothing, and the
    // parser's message is the useful thing to print.
    ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << parsed.message.toStdString();
    const Options& o = parsed.options;
    EXPECT_EQ(o.startUrl, kUrl);
    EXPECT_TRUE(o.copyFolder.isEmpty());
    EXPECT_EQ(o.depth, 0);
    EXPECT_EQ(o.extensions, sm::cli::DefaultExtensions());
    EXPECT_EQ(o.commands, sm::cli::Commands::ListAndDownload);
    EXPECT_EQ(o.verbosity, sm::cli::Verbosity::Normal);
    // The copy goes below the current folder, as Wget's does.
    EXPECT_EQ(o.saveParent, QDir::currentPath() + "/");
    EXPECT_TRUE(o.logFile.isEmpty());
    EXPECT_EQ(o.userAgent, "MyApp");
    EXPECT_EQ(o.wait, 0ms);
    EXPECT_EQ(o.timeout, 3600s); // a transfer ends at last
    EXPECT_EQ(o.quotaBytes, 0);
    EXPECT_EQ(o.connections, 6);
    EXPECT_TRUE(o.caCertificate.isEmpty());
    EXPECT_EQ(o.certificates, sm::cli::CertificateCheck::Verify);
    EXPECT_EQ(o.robots, sm::cli::RobotsRule::Ignore);
    EXPECT_EQ(o.hosts, sm::cli::HostSpan::StartHostOnly);
    EXPECT_EQ(o.copyMode, sm::cli::CopyMode::Fresh);
}

TEST(OptionsTest, EveryOptionReachesTheSettings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The certificate file has to exist and be readable for the parse to reach Run. An empty one
    // is enough, since its content is not judged at this stage.
    QFile ca(dir.filePath("ca.pem"));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.close();

    // Each option here is set to something other than the default checked in the test above, so a
    // value that is parsed but not stored fails. The mode is --continue only, because --update
    // beside it is a usage error.
    const ParseResult parsed =
        Parse({"-l", "2", "-e", ".png, .css", "--list-only", "-o", dir.path() + "/copies/../out",
               "-q", "-j", dir.filePath("run.log"), "-U", "Mozilla/5.0 (X11)", "-w", "0.25",
               "-T", "30", "-Q", "10m", "--connections", "16", "-H", "--ca-certificate",
               dir.filePath("ca.pem"), "--no-check-certificate", "--robots", "--continue",
               "HTTPS://example.com/"});
    ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << parsed.message.toStdString();
    const Options& o = parsed.options;
    // A scheme in capitals is accepted, and the URL is kept as typed.
    EXPECT_EQ(o.startUrl, "HTTPS://example.com/");
    EXPECT_EQ(o.depth, 2);
    // The list is split at the comma and the blank after it is dropped.
    EXPECT_EQ(o.extensions, QStringList({".png", ".css"}));
    EXPECT_EQ(o.commands, sm::cli::Commands::ListOnly);
    EXPECT_EQ(o.verbosity, sm::cli::Verbosity::Quiet);
    // The path is cleaned as text: "copies/../out" becomes "out" although neither folder exists. A
    // closing slash is added, so file names can be appended directly.
    EXPECT_EQ(o.saveParent, dir.path() + "/out/");
    EXPECT_EQ(o.logFile, dir.filePath("run.log"));
    EXPECT_EQ(o.userAgent, "Mozilla/5.0 (X11)");
    // Seconds may have a fraction and are stored finer than that: 0.25 becomes 250 ms.
    EXPECT_EQ(o.wait, 250ms);
    EXPECT_EQ(o.timeout, 30s);
    EXPECT_EQ(o.quotaBytes, 10 * 1024 * 1024);
    EXPECT_EQ(o.connections, 16);
    EXPECT_EQ(o.hosts, sm::cli::HostSpan::AnyHost);
    EXPECT_EQ(o.caCertificate, dir.filePath("ca.pem"));
    EXPECT_EQ(o.certificates, sm::cli::CertificateCheck::Skip);
    EXPECT_EQ(o.robots, sm::cli::RobotsRule::Honour);
    EXPECT_EQ(o.copyMode, sm::cli::CopyMode::Continue);

    // Long names, and the update mode.
    const ParseResult longNames =
        Parse({"--depth", "3", "--log", "run.log", "--user-agent", "", "--wait", "2",
               "--timeout", "0.5", "--quota", "0", "--span-hosts", "--update", kUrl});
    ASSERT_EQ(longNames.outcome, ParseOutcome::Run) << longNames.message.toStdString();
    EXPECT_EQ(longNames.options.depth, 3);
    // A relative log name is made absolute against the current folder during the parse.
    EXPECT_EQ(longNames.options.logFile, QDir::currentPath() + "/run.log");
    // An empty user agent is a valid value and replaces the default, unlike an empty -o or -j,
    // which are usage errors.
    EXPECT_EQ(longNames.options.userAgent, "");
    EXPECT_EQ(longNames.options.wait, 2s);
    EXPECT_EQ(longNames.options.timeout, 500ms);
    EXPECT_EQ(longNames.options.quotaBytes, 0);
    EXPECT_EQ(longNames.options.copyMode, sm::cli::CopyMode::Update);
}

TEST(OptionsTest, CopyFolderInPlaceOfTheUrl)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // No closing slash here, yet copyFolder is expected with one: the parser adds it.
    const QString copy = dir.path() + "/000/example.com";
    ASSERT_TRUE(QDir().mkpath(copy));

    // Either mode reads an existing folder as the copy to work on. Then copyFolder is set and
    // startUrl stays empty, so later code can tell the two cases apart by which one is filled.
    for (const char* mode : {"--update", "--continue"}) {
        const ParseResult parsed = Parse({mode, copy});
        ASSERT_EQ(parsed.outcome, ParseOutcome::Run)
            << mode << ": " << parsed.message.toStdString();
        EXPECT_EQ(parsed.options.copyFolder, copy + "/") << mode;
        EXPECT_TRUE(parsed.options.startUrl.isEmpty()) << mode;
    }
    // Without either, a folder is a start URL, and not one that can be fetched.
    EXPECT_EQ(Parse({copy}).outcome, ParseOutcome::UsageError);
    // With one, a name that is no folder is still a start URL.
    const ParseResult url = Parse({"--update", kUrl});
    EXPECT_EQ(url.options.startUrl, kUrl);
    EXPECT_TRUE(url.options.copyFolder.isEmpty());
    // A folder that does not exist falls through to the start URL check and fails there, so a
    // mistyped copy folder ends in a usage error and not in a new copy.
    EXPECT_EQ(Parse({"--update", dir.path() + "/missing"}).outcome, ParseOutcome::UsageError);
}

TEST(OptionsTest, UsageErrors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each row gives the arguments without the program name and a fragment the message must
    // contain. Fragments such as "not '-1'" also show that a value starting with a dash is taken
    // as the option's value, not as another option, and that the message repeats the refused text.
    const struct {
        QStringList arguments;
        const char* inMessage;
    } cases[] = {
        {{}, "no start URL given"},
        {{kUrl, kUrl}, "one start URL only"},
        {{"--bogus", kUrl}, "bogus"},
        {{"-l", "4", kUrl}, "the depth must be 0, 1, 2 or 3, not '4'"},
        {{"-l", "-1", kUrl}, "not '-1'"},
        {{"-l", "two", kUrl}, "not 'two'"},
        {{"-e", "gif", kUrl}, "not 'gif'"},
        {{"-o", "", kUrl}, "the output folder is empty"},
        {{"-j", "", kUrl}, "the log file name is empty"},
        {{"-U", "a\nX-Injected: 1", kUrl}, "control characters"},
        {{"-w", "-1", kUrl}, "--wait takes seconds"},
        {{"-w", "1e3", kUrl}, "not '1e3'"},
        {{"-w", "1.2.3", kUrl}, "not '1.2.3'"},
        {{"-w", "inf", kUrl}, "not 'inf'"},
        {{"-w", "", kUrl}, "--wait takes seconds"},
        {{"-w", "2000000000", kUrl}, "--wait takes seconds"},
        {{"-T", "soon", kUrl}, "--timeout takes seconds"},
        {{"-Q", "10x", kUrl}, "--quota takes a size"},
        {{"--quota", "-5", kUrl}, "not '-5'"},
        {{"--connections", "0", kUrl}, "--connections takes 1 to 16, not '0'"},
        {{"--connections", "17", kUrl}, "not '17'"},
        {{"--connections", "six", kUrl}, "not 'six'"},
        {{"--ca-certificate", dir.filePath("missing.pem"), kUrl}, "cannot read the certificate"},
        {{"--ca-certificate", dir.path(), kUrl}, "cannot read the certificate"},
        {{"--update", "--continue", kUrl}, "cannot be used together"},
        // The start URL: one the program can fetch, found out before any fetch.
        {{"www.example.com/"}, "Protocol field is empty"},
        {{"http:///index.html"}, "Host field is empty"},
        {{"ftp://example.com/pub/"}, "'ftp://example.com/pub/': only http and https"},
        {{"file://localhost/etc/hosts"}, "only http and https"},
        {{"file:///etc/hosts"}, "Host field is empty"},
        {{"mailto:someone@example.com"}, "Protocol field is empty"},
    };
    // EXPECT keeps the loop going after a bad row, and the joined arguments tell which row it was.
    for (const auto& c : cases) {
        const ParseResult parsed = Parse(c.arguments);
        EXPECT_EQ(parsed.outcome, ParseOutcome::UsageError) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(parsed.message.contains(QString::fromUtf8(c.inMessage)))
            << c.arguments.join(' ').toStdString() << ": " << parsed.message.toStdString();
    }
}

TEST(OptionsTest, Sizes)
{
    // Units are powers of 1024, one letter in either case, with fractions allowed: 1.5m is 1.5 *
    // 1048576 = 1572864. The last two large values lie on either side of the qint64 limit of about
    // 9.22e18: 8000000000g is about 8.59e18 and fits, 9000000000g is about 9.66e18 and must be
    // refused, not wrapped.
    const struct {
        const char* text;
        bool ok;
        qint64 bytes;
    } cases[] = {
        {"0", true, 0},
        {"500000", true, 500000},
        {"2k", true, 2048},
        {"2K", true, 2048},
        {"1.5m", true, 1572864},
        {"1g", true, 1073741824},
        {"0.5k", true, 512},
        {"8000000000g", true, 8000000000LL * 1073741824},
        {"9000000000g", false, 0},
        {"", false, 0},
        {"k", false, 0},
        {"-1", false, 0},
        {"1e3", false, 0},
        {"10 m", false, 0},
        {"10mb", false, 0},
        {"1.2.3", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value no row expects, so a call that accepts "0" without writing the result
        // fails.
        qint64 bytes = -1;
        EXPECT_EQ(sm::cli::ParseSize(QString::fromUtf8(c.text), bytes), c.ok) << c.text;
        // For refused text only the return value counts; the 0 in those rows is a filler and is
        // not compared.
        if (c.ok)
            EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

TEST(OptionsTest, HelpVersionAndManPageAreAskedFor)
{
    // These requests need no start URL, though an empty command line is a usage error.
    EXPECT_EQ(Parse({"--help"}).outcome, ParseOutcome::ShowHelp);
    // Help wins over a bad value elsewhere: a depth of 9 alone would be a usage error.
    EXPECT_EQ(Parse({"-h", "-l", "9"}).outcome, ParseOutcome::ShowHelp);
    EXPECT_EQ(Parse({"--version"}).outcome, ParseOutcome::ShowVersion);
    EXPECT_EQ(Parse({"--man-page"}).outcome, ParseOutcome::ShowManPage);
    EXPECT_EQ(Parse({"--help-all"}).outcome, ParseOutcome::UsageError);
}

TEST(OptionsTest, HelpAndManPageListTheSameOptions)
{
    const QString help = sm::cli::HelpText();
    const QString man = sm::cli::ManPage();
    for (const OptionEntry& entry : sm::cli::OptionTable()) {
        for (const QString& name : entry.names) {
            // One-letter names take one dash, longer ones two. The roff form below works on a
            // copy, because replace changes the string it is called on.
            const QString dashed = (name.size() == 1 ? "-" : "--") + name;
            // In roff every "-" is written "\-".
            const QString roff = "\\fB" + QString(dashed).replace("-", "\\-") + "\\fR";
            const bool listed = entry.listing == OptionListing::Listed;
            // The comma or blank after the name keeps a short name from matching inside a longer
            // one, as "-l" would in "--list-only". Comparing with listed checks both directions:
            // an unlisted option must be absent.
            EXPECT_EQ(help.contains(dashed + ",") || help.contains(dashed + " "), listed)
                << dashed.toStdString();
            // The font marks on both sides enclose the whole name, so no further delimiter is
            // needed here.
            EXPECT_EQ(man.contains(roff), listed) << dashed.toStdString();
        }
        // Options without a value name have no italic word to look for.
        if (entry.listing == OptionListing::Listed && !entry.valueName.isEmpty())
            EXPECT_TRUE(man.contains("\\fI" + entry.valueName + "\\fR"))
                << entry.valueName.toStdString();
    }
    // Checked by itself, because the loop above looks only for names that are in the table.
    EXPECT_FALSE(help.contains("--help-all"));
    EXPECT_FALSE(man.contains("help\\-all"));
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                                ".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES",
                                ".SH EXAMPLES"})
        EXPECT_TRUE(man.contains(QString::fromUtf8(section) + "\n")) << section;
    EXPECT_TRUE(man.contains("SITEMIRROR_JQUERY_CDN_BASE"));
    // Both texts must carry every status in the table. The help pads the number to three places,
    // so 0 is looked for as two blanks, "0" and two blanks.
    for (const sm::cli::ExitStatusEntry& entry : sm::cli::ExitStatusTable()) {
        EXPECT_TRUE(man.contains(".TP\n\\fB" + QString::number(entry.status) + "\\fR\n"))
            << entry.status;
        EXPECT_TRUE(help.contains(QStringLiteral("%1  ").arg(entry.status, 3))) << entry.status;
    }
    // Every help line fits a terminal of 80 columns.
    for (const QString& line : help.split('\n'))
        EXPECT_LE(line.size(), 79) << line.toStdString();
}

TEST(OptionsTest, ManPageIsCleanRoff)
{
    // An empty path means groff was not found on the search path; the test is then skipped, since
    // the page itself is not at fault.
    const QString groff = QStandardPaths::findExecutable("groff");
    if (groff.isEmpty())
        GTEST_SKIP() << "groff is not installed";
    QProcess process;
    // -ww turns on all warnings and -z suppresses the formatted page, so what is left to read is
    // the diagnostics.
    process.start(groff, {"-man", "-Tutf8", "-ww", "-z"});
    ASSERT_TRUE(process.waitForStarted(10000));
    process.write(sm::cli::ManPage().toUtf8());
    // groff reads standard input to its end. Without this close it would go on waiting and the
    // wait below would time out.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    // A warning need not change the exit status, so standard error has to be empty as well.
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), "");
}
