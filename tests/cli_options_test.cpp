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

// Checks the command-line parser and the texts that describe its options, in this process and
// without fetching anything. Most tests hand a list of arguments to one helper, which puts the
// program name in front as argv would, and then compare the outcome, the message, the notes and
// the settings that come back. Tables of cases carry the argument lists beside the expected
// result. The later checks on help text, manual page and README walk the option tables themselves,
// so a new table entry is covered without a change here. The tests share only a sample URL and the
// process's current folder.
ParseResult Parse(QStringList arguments)
{
    arguments.prepend(QStringLiteral("sitemirror-cli"));
    return ParseOptions(arguments);
}

// A start URL that passes the check, so that in a case with a bad option the option is the only
// thing left to complain about.
const QString kUrl = QStringLiteral("http://example.com/index.html");

} // namespace

TEST(OptionsTest, Defaults)
{
    const ParseResult parsed = Parse({kUrl});
    // A failed parse ends the test here, since the settings below would mean nothing; the parser's
    // own message is printed as the reason.
    ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << parsed.message.toStdString();
    const Options& o = parsed.options;
    EXPECT_EQ(o.startUrl, kUrl);
    EXPECT_TRUE(o.copyFolder.isEmpty());
    EXPECT_EQ(o.depth, 0);
    // Compared with the function and not with a written list, so the default extensions can change
    // without touching this test.
    EXPECT_EQ(o.extensions, sm::cli::DefaultExtensions());
    EXPECT_EQ(o.commands, sm::cli::Commands::ListAndDownload);
    EXPECT_EQ(o.verbosity, sm::cli::Verbosity::Normal);
    // The copy goes below the current folder, as Wget's does.
    EXPECT_EQ(o.saveParent, QDir::currentPath() + "/");
    EXPECT_TRUE(o.logFile.isEmpty());
    EXPECT_EQ(o.userAgent, "MyApp");
    // The chrono literals compare by length of time, so the test does not depend on the unit the
    // setting is stored in.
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
    QFile ca(dir.filePath("ca.pem"));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    // The file stays empty. It has to exist and be readable for the parse to succeed, but its
    // contents are not expected to be judged as a certificate at this stage.
    ca.close();

    const ParseResult parsed =
        Parse({"-l", "2", "-e", ".png, .css", "--list-only", "-o", dir.path() + "/copies/../out",
               "-q", "-j", dir.filePath("run.log"), "-U", "Mozilla/5.0 (X11)", "-w", "0.25",
               "-T", "30", "-Q", "10m", "--connections", "16", "-H", "--ca-certificate",
               dir.filePath("ca.pem"), "--no-check-certificate", "--robots", "--continue",
               "HTTPS://example.com/"});
    ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << parsed.message.toStdString();
    const Options& o = parsed.options;
    // The scheme is accepted in capitals and the URL is kept as it was typed.
    EXPECT_EQ(o.startUrl, "HTTPS://example.com/");
    EXPECT_EQ(o.depth, 2);
    // The blank after the comma in ".png, .css" is not part of the second extension.
    EXPECT_EQ(o.extensions, QStringList({".png", ".css"}));
    EXPECT_EQ(o.commands, sm::cli::Commands::ListOnly);
    EXPECT_EQ(o.verbosity, sm::cli::Verbosity::Quiet);
    // "/copies/../out" becomes "/out/": the path is tidied as text, since neither folder exists in
    // the temporary folder, and a closing slash is added.
    EXPECT_EQ(o.saveParent, dir.path() + "/out/");
    EXPECT_EQ(o.logFile, dir.filePath("run.log"));
    EXPECT_EQ(o.userAgent, "Mozilla/5.0 (X11)");
    EXPECT_EQ(o.wait, 250ms);
    EXPECT_EQ(o.timeout, 30s);
    // A quota of 10m counts in binary units: 10 * 1024 * 1024 = 10485760 bytes.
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
    // A relative log name is fixed to the folder the program was started in, unlike the absolute
    // name above, which stays as given.
    EXPECT_EQ(longNames.options.logFile, QDir::currentPath() + "/run.log");
    // An empty user agent is a value of its own and does not fall back to "MyApp", whereas an
    // empty output folder or log name is a usage error.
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
    const QString copy = dir.path() + "/000/example.com";
    // The folder must really exist, because that is what tells a copy from a start URL: a missing
    // path given with --update ends as a usage error further down.
    ASSERT_TRUE(QDir().mkpath(copy));

    for (const char* mode : {"--update", "--continue"}) {
        const ParseResult parsed = Parse({mode, copy});
        ASSERT_EQ(parsed.outcome, ParseOutcome::Run)
            << mode << ": " << parsed.message.toStdString();
        // The folder comes back with a closing slash that was not typed.
        EXPECT_EQ(parsed.options.copyFolder, copy + "/") << mode;
        // Folder and URL exclude each other: whichever one the argument is taken for, the other
        // setting stays empty.
        EXPECT_TRUE(parsed.options.startUrl.isEmpty()) << mode;
    }
    // Without either, a folder is a start URL, and not one that can be fetched.
    EXPECT_EQ(Parse({copy}).outcome, ParseOutcome::UsageError);
    // With one, a name that is no folder is still a start URL.
    const ParseResult url = Parse({"--update", kUrl});
    EXPECT_EQ(url.options.startUrl, kUrl);
    EXPECT_TRUE(url.options.copyFolder.isEmpty());
    // A path that is no folder goes on to the start URL check, and fails there for want of a
    // scheme.
    EXPECT_EQ(Parse({"--update", dir.path() + "/missing"}).outcome, ParseOutcome::UsageError);
}

// Each case holds one mistake, with a good URL beside it unless the URL itself is under test.
// Values that begin with a dash, such as the -1 after -l, must be read as the option's value and
// quoted back, not taken for another option. Number forms that general float readers accept, such
// as 1e3 and inf, are refused like plain words.
TEST(OptionsTest, UsageErrors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        QStringList arguments;
        // Only a part of the message, so the wording around it may change; where the part quotes
        // the bad value, the message must name it too.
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
        // A host or a port that no URL may have is refused before any fetch too.
        {{"http://exa mple.com/"}, "'http://exa mple.com/': its host or port is not one"},
        {{"http://example.com:99999/"}, "its host or port is not one"},
        {{"http://example.com:8o/"}, "its host or port is not one"},
        {{"http://[::1/"}, "its host or port is not one"},
        {{"http://256.0.0.1/"}, "its host or port is not one"},
        {{"HTTPS://ex%20ample.com/"}, "its host or port is not one"},
    };
    for (const auto& c : cases) {
        const ParseResult parsed = Parse(c.arguments);
        // The joined arguments name the failing row, as the table has no names of its own.
        EXPECT_EQ(parsed.outcome, ParseOutcome::UsageError) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(parsed.message.contains(QString::fromUtf8(c.inMessage)))
            << c.arguments.join(' ').toStdString() << ": " << parsed.message.toStdString();
    }
}

TEST(OptionsTest, Sizes)
{
    const struct {
        const char* text;
        bool ok;
        // Compared only in rows that parse; the 0 in the other rows is a filler. The suffixes are
        // powers of 1024, so 1.5m is 1.5 * 1048576 = 1572864. The two largest rows stand on either
        // side of the qint64 limit of about 9.22e18: 8000000000g is about 8.59e18 and fits,
        // 9000000000g is about 9.66e18 and must be refused, not wrapped round.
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
        // Starts at a value no row expects, so a call that reports success without storing a
        // result is caught even for "0".
        qint64 bytes = -1;
        EXPECT_EQ(sm::cli::ParseSize(QString::fromUtf8(c.text), bytes), c.ok) << c.text;
        // What a refused size leaves in the variable is not laid down.
        if (c.ok)
            EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

TEST(OptionsTest, HelpVersionAndManPageAreAskedFor)
{
    EXPECT_EQ(Parse({"--help"}).outcome, ParseOutcome::ShowHelp);
    // Help wins over a mistake in the same command: a depth of 9 alone would be a usage error.
    EXPECT_EQ(Parse({"-h", "-l", "9"}).outcome, ParseOutcome::ShowHelp);
    EXPECT_EQ(Parse({"--version"}).outcome, ParseOutcome::ShowVersion);
    EXPECT_EQ(Parse({"--man-page"}).outcome, ParseOutcome::ShowManPage);
    // Qt's own command-line parser offers --help-all beside --help; here the name has to be
    // unknown.
    EXPECT_EQ(Parse({"--help-all"}).outcome, ParseOutcome::UsageError);
}

TEST(OptionsTest, HelpAndManPageListTheSameOptions)
{
    const QString help = sm::cli::HelpText();
    const QString man = sm::cli::ManPage();
    for (const OptionEntry& entry : sm::cli::OptionTable()) {
        for (const QString& name : entry.names) {
            const QString dashed = (name.size() == 1 ? "-" : "--") + name;
            // In roff every "-" is written "\-".
            const QString roff = "\\fB" + QString(dashed).replace("-", "\\-") + "\\fR";
            // The expected answer for both texts, so the loop checks two things: a listed option
            // is present, and an unlisted one is absent.
            const bool listed = entry.listing == OptionListing::Listed;
            // The comma or blank after the name marks its end. Without it, a name would also be
            // found as the beginning of a longer one.
            EXPECT_EQ(help.contains(dashed + ",") || help.contains(dashed + " "), listed)
                << dashed.toStdString();
            // The bold and roman font marks enclose the whole name, so no longer name can match.
            EXPECT_EQ(man.contains(roff), listed) << dashed.toStdString();
        }
        // Switches have no value name, and searching for an empty one between the font marks would
        // say nothing about them.
        if (entry.listing == OptionListing::Listed && !entry.valueName.isEmpty())
            EXPECT_TRUE(man.contains("\\fI" + entry.valueName + "\\fR"))
                << entry.valueName.toStdString();
    }
    EXPECT_FALSE(help.contains("--help-all"));
    // The hyphen inside the name is escaped as well, as in the rest of the roff text; the plain
    // spelling would be absent whatever the page said.
    EXPECT_FALSE(man.contains("help\\-all"));
    // The newline added in the check makes sure that the heading ends there and has no further
    // words on its line.
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                                ".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES",
                                ".SH EXAMPLES"})
        EXPECT_TRUE(man.contains(QString::fromUtf8(section) + "\n")) << section;
    EXPECT_TRUE(man.contains("SITEMIRROR_JQUERY_CDN_BASE"));
    for (const sm::cli::ExitStatusEntry& entry : sm::cli::ExitStatusTable()) {
        // In the man macros .TP starts a paragraph whose tag is the next line, so each exit status
        // must stand alone and bold as the tag of its explanation.
        EXPECT_TRUE(man.contains(".TP\n\\fB" + QString::number(entry.status) + "\\fR\n"))
            << entry.status;
        // The status is padded on the left to three columns, so 3 is looked for as "  3  ". A bare
        // digit would be found almost anywhere in the help.
        EXPECT_TRUE(help.contains(QStringLiteral("%1  ").arg(entry.status, 3))) << entry.status;
    }
    // Every help line fits a terminal of 80 columns.
    for (const QString& line : help.split('\n'))
        EXPECT_LE(line.size(), 79) << line.toStdString();
}

TEST(OptionsTest, ManPageIsCleanRoff)
{
    const QString groff = QStandardPaths::findExecutable("groff");
    // Groff is a tool of the machine and not of the program, so its absence skips the test instead
    // of failing it.
    if (groff.isEmpty())
        GTEST_SKIP() << "groff is not installed";
    QProcess process;
    // With -z groff formats the page but prints none of it, and -ww turns on every warning, so
    // whatever comes out is a complaint on standard error.
    process.start(groff, {"-man", "-Tutf8", "-ww", "-z"});
    ASSERT_TRUE(process.waitForStarted(10000));
    process.write(sm::cli::ManPage().toUtf8());
    // Groff reads its standard input to the end. Unless the channel is closed it goes on waiting
    // for more, and the wait below runs into its 30 seconds.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    // This is the stricter check of the two, because a warning alone does not give groff a failing
    // exit status.
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), "");
}

// Wget's options are known by name: those that change nothing here run with one note each,
// the others are usage errors that name what to use; a value they take is never read as the
// start URL.
TEST(OptionsTest, WgetOptionsAreAnsweredByName)
{
    // Note means that the run goes ahead with a remark, Error that it is refused.
    enum class Answer { Note, Error };
    const struct {
        // Options are given in the several ways a value can be attached: after "=", in the same
        // word, or as the next argument. Words such as -np and -nH must be recognised whole, not
        // as a row of single letters, and "robots = OFF" is answered in the tidy form robots=off.
        QStringList arguments;
        Answer answer;
        const char* text; // in the note or in the message
    } cases[] = {
        {{"-r", kUrl}, Answer::Note, "-r changes nothing here: links are always followed"},
        {{"--recursive", kUrl}, Answer::Note, "--recursive changes nothing here"},
        {{"-p", kUrl}, Answer::Note, "-p changes nothing here"},
        {{"-k", kUrl}, Answer::Note, "-k changes nothing here"},
        {{"-np", kUrl}, Answer::Note, "-np changes nothing here: the page list always keeps"},
        {{"--no-parent", kUrl}, Answer::Note, "--no-parent changes nothing here"},
        {{"-E", kUrl}, Answer::Note, "-E changes nothing here"},
        {{"-nH", kUrl}, Answer::Note, "-nH changes nothing here: the copy always goes into"},
        {{"-x", kUrl}, Answer::Note, "-x changes nothing here"},
        {{"-e", "robots=off", kUrl}, Answer::Note,
         "-e robots=off changes nothing here: robots.txt is ignored unless --robots"},
        {{"-e", "robots = OFF", kUrl}, Answer::Note, "-e robots=off changes nothing here"},
        {{"--level=2", kUrl}, Answer::Error, "for --level, use -l N"},
        {{"--level", "2", kUrl}, Answer::Error, "for --level, use -l N"},
        {{"-m", kUrl}, Answer::Error, "for -m, use -l 3"},
        {{"--mirror", kUrl}, Answer::Error, "for --mirror, use -l 3"},
        {{"-P", "copies", kUrl}, Answer::Error, "for -P, use -o DIR"},
        {{"-Pcopies", kUrl}, Answer::Error, "for -P, use -o DIR"},
        {{"--directory-prefix=copies", kUrl}, Answer::Error, "for --directory-prefix, use -o DIR"},
        {{"-N", kUrl}, Answer::Error, "for -N, use --update"},
        {{"-c", kUrl}, Answer::Error, "for -c, use --continue"},
        {{"-A", ".pdf", kUrl}, Answer::Error, "for -A, use -e LIST or -e +LIST"},
        {{"--accept=pdf", kUrl}, Answer::Error, "for --accept, use -e LIST"},
        {{"--spider", kUrl}, Answer::Error, "for --spider, use --list-only"},
        {{"-D", "example.org", kUrl}, Answer::Error, "for -D, use -H"},
        {{"-i", "urls.txt"}, Answer::Error, "-i is not supported: one start URL a run"},
        {{"--limit-rate=20k", kUrl}, Answer::Error, "--limit-rate is not supported"},
        {{"--limit-rate", "20k", kUrl}, Answer::Error, "--limit-rate is not supported"},
        {{"-nd", kUrl}, Answer::Error, "-nd is not supported"},
        {{"-O", "page.html", kUrl}, Answer::Error, "-O is not supported"},
        {{"-e", "robots=on", kUrl}, Answer::Error, "for -e robots=on, use --robots"},
        {{"-e", "wait=2", kUrl}, Answer::Error, "of Wget's -e commands only robots=off"},
    };
    for (const auto& c : cases) {
        const std::string name = c.arguments.join(' ').toStdString();
        const ParseResult parsed = Parse(c.arguments);
        const QString text = QString::fromUtf8(c.text);
        if (c.answer == Answer::Note) {
            ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << name << ": "
                                                         << parsed.message.toStdString();
            // The URL must survive next to the option: had robots=off not been taken as the value
            // of -e, it would have been left over as a second start URL.
            EXPECT_EQ(parsed.options.startUrl, kUrl) << name;
            // Must hold before first() is called below, which is not allowed on an empty list.
            ASSERT_EQ(parsed.notes.size(), 1) << name;
            EXPECT_TRUE(parsed.notes.first().startsWith(text))
                << name << ": " << parsed.notes.first().toStdString();
        } else {
            EXPECT_EQ(parsed.outcome, ParseOutcome::UsageError) << name;
            // For -i the case gives no URL at all, yet the answer has to be about -i, which is the
            // more useful thing to know.
            EXPECT_TRUE(parsed.message.contains(text))
                << name << ": " << parsed.message.toStdString();
        }
    }
    // One note per option, however often it is given, in the order given.
    const ParseResult many = Parse({"-k", "-r", "-k", "--convert-links", "-rk", kUrl});
    ASSERT_EQ(many.outcome, ParseOutcome::Run) << many.message.toStdString();
    // Five words give three notes: the second -k and the joined -rk repeat spellings already
    // answered, while --convert-links, Wget's long name for -k, is a spelling of its own and gets
    // its own note.
    ASSERT_EQ(many.notes.size(), 3);
    EXPECT_TRUE(many.notes.at(0).startsWith("-k "));
    EXPECT_TRUE(many.notes.at(1).startsWith("-r "));
    EXPECT_TRUE(many.notes.at(2).startsWith("--convert-links "));
}

// Short options run together are read the same way wherever they stand: switches in a row, and
// a letter that takes a value takes the rest of the word or else the next argument.
TEST(OptionsTest, ShortOptionsRunTogether)
{
    using sm::cli::HostSpan;
    using sm::cli::Verbosity;
    const struct {
        QStringList arguments;
        int depth;
        Verbosity verbosity;
        HostSpan hosts;
        // Number of notes, one for each Wget switch found inside the word: -rkpH gives three, for
        // r, k and p, and the H still widens the hosts. In -qrH only the r is noted.
        int notes;
    } cases[] = {
        {{"-qH", kUrl}, 0, Verbosity::Quiet, HostSpan::AnyHost, 0},
        {{"-Hq", kUrl}, 0, Verbosity::Quiet, HostSpan::AnyHost, 0},
        {{"-l2", kUrl}, 2, Verbosity::Normal, HostSpan::StartHostOnly, 0},
        {{"-ql", "2", kUrl}, 2, Verbosity::Quiet, HostSpan::StartHostOnly, 0},
        {{"-Hvl3", kUrl}, 3, Verbosity::Verbose, HostSpan::AnyHost, 0},
        {{kUrl, "-vH"}, 0, Verbosity::Verbose, HostSpan::AnyHost, 0},
        {{"-rkpH", kUrl}, 0, Verbosity::Normal, HostSpan::AnyHost, 3},
        {{"--depth=1", "-qrH", kUrl}, 1, Verbosity::Quiet, HostSpan::AnyHost, 1},
    };
    for (const auto& c : cases) {
        const std::string name = c.arguments.join(' ').toStdString();
        const ParseResult parsed = Parse(c.arguments);
        ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << name << ": "
                                                     << parsed.message.toStdString();
        EXPECT_EQ(parsed.options.depth, c.depth) << name;
        EXPECT_EQ(parsed.options.verbosity, c.verbosity) << name;
        EXPECT_EQ(parsed.options.hosts, c.hosts) << name;
        EXPECT_EQ(parsed.notes.size(), c.notes) << name;
        // Shows that a joined word takes no more than it should: -ql uses up the 2 after it but
        // not the URL, and -l2 uses up nothing.
        EXPECT_EQ(parsed.options.startUrl, kUrl) << name;
    }
    // A value in the same word, for every option that takes one.
    const ParseResult joined = Parse({"-e.png,.css", "-R.mp4", "-t3", "-w0.5", "-Q2k", kUrl});
    // No option here may reach for the next argument, since each has its value in its own word;
    // the URL at the end would be lost otherwise.
    ASSERT_EQ(joined.outcome, ParseOutcome::Run) << joined.message.toStdString();
    EXPECT_EQ(joined.options.extensions, QStringList({".png", ".css"}));
    EXPECT_EQ(joined.options.rejected, QStringList({".mp4"}));
    EXPECT_EQ(joined.options.tries, 3);
    EXPECT_EQ(joined.options.wait, 500ms);
    EXPECT_EQ(joined.options.quotaBytes, 2048);
    // "--" ends the options.
    const ParseResult ended = Parse({"-q", "--", kUrl});
    EXPECT_EQ(ended.outcome, ParseOutcome::Run);
    // The argument after "--" still counts as the start URL; it is only no longer looked at as an
    // option.
    EXPECT_EQ(ended.options.startUrl, kUrl);

    // An unknown letter is named together with its word when the word holds more than that letter.
    // In -ql followed by the URL, the l takes the URL as its value, so the complaint is about the
    // depth; a value is reported as missing only when no argument follows. Long names cannot be
    // shortened, so --d is not read as --depth.
    const struct {
        QStringList arguments;
        const char* inMessage;
    } errors[] = {
        {{"-qn", kUrl}, "unknown option '-n' in '-qn'"},
        {{"-n", kUrl}, "unknown option '-n'"},
        {{"-nq", kUrl}, "unknown option '-n' in '-nq'"},
        {{"-Z", kUrl}, "unknown option '-Z'"},
        {{"--quiet=yes", kUrl}, "--quiet takes no value"},
        {{kUrl, "-l"}, "-l needs a value (N)"},
        {{kUrl, "--depth"}, "--depth needs a value (N)"},
        {{"-ql", kUrl}, "the depth must be 0, 1, 2 or 3"},
        {{"--d", kUrl}, "unknown option '--d'"},
    };
    for (const auto& e : errors) {
        const ParseResult parsed = Parse(e.arguments);
        EXPECT_EQ(parsed.outcome, ParseOutcome::UsageError) << e.arguments.join(' ').toStdString();
        EXPECT_TRUE(parsed.message.contains(QString::fromUtf8(e.inMessage)))
            << e.arguments.join(' ').toStdString() << ": " << parsed.message.toStdString();
    }
}

// -v is verbose and -V the version, as in Wget; -e LIST replaces the list, -e +LIST adds to it;
// -R takes extensions with or without their dot; -t takes 1 to 20 tries.
TEST(OptionsTest, VerboseVersionExtensionsRejectAndTries)
{
    EXPECT_EQ(Parse({"-V"}).outcome, ParseOutcome::ShowVersion);
    EXPECT_EQ(Parse({"-v"}).outcome, ParseOutcome::UsageError); // verbose, and no URL
    const ParseResult verbose = Parse({"-v", kUrl});
    ASSERT_EQ(verbose.outcome, ParseOutcome::Run);
    EXPECT_EQ(verbose.options.verbosity, sm::cli::Verbosity::Verbose);
    EXPECT_EQ(Parse({"--verbose", kUrl}).options.verbosity, sm::cli::Verbosity::Verbose);
    EXPECT_TRUE(Parse({"-q", "-v", kUrl}).message.contains("-q and -v cannot be used together"));

    const QStringList defaults = sm::cli::DefaultExtensions();
    const struct {
        QStringList arguments;
        QStringList extensions;
        // Tells a value the user typed from the same value left at its default, which the value
        // alone cannot show.
        sm::cli::Origin origin;
    } lists[] = {
        {{kUrl}, defaults, sm::cli::Origin::Default},
        {{"-e", ".pdf", kUrl}, {".pdf"}, sm::cli::Origin::Typed},
        {{"-e", "+.pdf", kUrl}, defaults + QStringList{".pdf"}, sm::cli::Origin::Typed},
        {{"-e", "+.pdf,.zip", kUrl}, defaults + QStringList{".pdf", ".zip"},
         sm::cli::Origin::Typed},
        {{"-e", "+.gif,.PDF", kUrl}, defaults + QStringList{".PDF"}, sm::cli::Origin::Typed},
        {{"-e", ".png", "-e", "+.pdf", kUrl}, {".png", ".pdf"}, sm::cli::Origin::Typed},
        {{"-e", "+.pdf", "-e", ".png", kUrl}, {".png"}, sm::cli::Origin::Typed},
        {{"-e", "robots=off", kUrl}, defaults, sm::cli::Origin::Default},
    };
    // The rows are applied from left to right: .png and then +.pdf gives both, but +.pdf and then
    // .png gives .png alone, because a list without a plus starts afresh. With "+.gif,.PDF" only
    // .PDF is added, as .gif is among the defaults, and its capitals are kept. A robots=off after
    // -e is no list, so it leaves both the extensions and their origin alone.
    for (const auto& l : lists) {
        const ParseResult parsed = Parse(l.arguments);
        ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << l.arguments.join(' ').toStdString();
        EXPECT_EQ(parsed.options.extensions, l.extensions) << l.arguments.join(' ').toStdString();
        EXPECT_EQ(parsed.options.extensionsOrigin, l.origin)
            << l.arguments.join(' ').toStdString();
    }
    EXPECT_EQ(Parse({kUrl}).options.depthOrigin, sm::cli::Origin::Default);
    // Depth 0 is also the default, so only the origin shows that it was asked for.
    EXPECT_EQ(Parse({"-l", "0", kUrl}).options.depthOrigin, sm::cli::Origin::Typed);
    // The plus is not part of the extension, so the message quotes "pdf"; unlike -R, -e insists on
    // the dot.
    EXPECT_TRUE(Parse({"-e", "+pdf", kUrl}).message.contains("not 'pdf'"));

    const ParseResult rejected = Parse({"-R", "mp4, .PDF,,webm", "--reject=.mp4,svg", kUrl});
    ASSERT_EQ(rejected.outcome, ParseOutcome::Run) << rejected.message.toStdString();
    // From "mp4, .PDF,,webm" come .mp4, .pdf and .webm: dots are added, capitals lowered, blanks
    // and the empty entry dropped. The second list adds to the first instead of replacing it, and
    // its .mp4 is not entered twice, which leaves .svg as the fourth.
    EXPECT_EQ(rejected.options.rejected, QStringList({".mp4", ".pdf", ".webm", ".svg"}));
    // A pattern, a path, a double extension and a lone dot: none of them is a single extension.
    for (const char* bad : {"*.mp4", "a/b", "tar.gz", "."}) {
        const ParseResult parsed = Parse({"-R", QString::fromUtf8(bad), kUrl});
        EXPECT_EQ(parsed.outcome, ParseOutcome::UsageError) << bad;
        EXPECT_TRUE(parsed.message.contains("--reject takes extensions")) << bad;
    }

    EXPECT_EQ(Parse({kUrl}).options.tries, 1);
    EXPECT_EQ(Parse({"-t", "20", kUrl}).options.tries, 20);
    EXPECT_EQ(Parse({"--tries=2", kUrl}).options.tries, 2);
    // The first two lie just outside the range of 1 to 20. The -1 and the empty text must reach
    // the check as values of -t.
    for (const char* bad : {"0", "21", "two", "-1", ""}) {
        const ParseResult parsed = Parse({"-t", QString::fromUtf8(bad), kUrl});
        EXPECT_EQ(parsed.outcome, ParseOutcome::UsageError) << bad;
        EXPECT_TRUE(parsed.message.contains("--tries takes 1 to 20")) << bad;
    }
}

// README, --help and the manual page tell the same options: every name of the option table
// and of Wget's table is in all three.
TEST(OptionsTest, ReadmeHelpAndManPageNameTheSameOptions)
{
    // The path is put together at compile time from a macro of the build, so the source folder
    // must still be in place when the test runs.
    QFile readmeFile(QStringLiteral(SM_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readmeFile.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(readmeFile.readAll());
    const QString help = sm::cli::HelpText();
    const QString man = sm::cli::ManPage();
    // Works on a copy, because replace() changes the string it is called on and the plain spelling
    // is still needed for the other texts.
    const auto roff = [](const QString& dashed) {
        return "\\fB" + QString(dashed).replace("-", "\\-") + "\\fR";
    };
    for (const OptionEntry& entry : sm::cli::OptionTable()) {
        // Unlisted options are left out here; that they are absent from help and manual page is
        // checked by the test that compares those two.
        if (entry.listing != OptionListing::Listed)
            continue;
        for (const QString& name : entry.names) {
            const QString dashed = sm::cli::OptionName(name);
            // Only the opening backtick is asked for, so the README may go on with a value inside
            // the same code span.
            EXPECT_TRUE(readme.contains("`" + dashed)) << dashed.toStdString();
            EXPECT_TRUE(help.contains(dashed)) << dashed.toStdString();
            EXPECT_TRUE(man.contains(roff(dashed))) << dashed.toStdString();
        }
    }
    for (const sm::cli::WgetOption& entry : sm::cli::WgetOptionTable()) {
        // The README has to give just the first spelling of each Wget option, while help and
        // manual page must give them all.
        const QString first = sm::cli::WgetSpelling(entry.names.first());
        EXPECT_TRUE(readme.contains("`" + first)) << first.toStdString();
        for (const QString& name : entry.names) {
            const QString dashed = sm::cli::WgetSpelling(name);
            EXPECT_TRUE(help.contains(dashed)) << dashed.toStdString();
            EXPECT_TRUE(man.contains(roff(dashed))) << dashed.toStdString();
        }
    }
    for (const char* text : {"-e robots=off", "+LIST", "--continue DIR/000/HOST"}) {
        EXPECT_TRUE(readme.contains(text)) << text;
        // The --continue example is required of the README and the manual page only; for that text
        // the second half of the condition holds whatever the help says.
        EXPECT_TRUE(help.contains(text) || QString(text).startsWith("--continue")) << text;
        // The page is searched for the escaped form of the text; "+LIST" has no hyphen and is
        // looked for unchanged.
        EXPECT_TRUE(man.contains(QString(text).replace("-", "\\-"))) << text;
    }
}
