// The command-line program against loopback servers over http and https, run as a separate
// process: the cause of each start-page failure with its exit status, the items a copy lacks in
// the report, the user agent, the wait between requests, certificates, robots.txt.
#include "net/FetchResult.h"
#include "support/Certificates.h"
#include "support/FolderTest.h"
#include "support/Process.h"
#include "support/SiteServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "support/TestText.h"

using sm::test::ClosedPortUrl;
using sm::test::FilesBelow;
using sm::test::Finished;
using sm::test::HtmlPage;
using sm::test::Manifests;
using sm::test::Route;
using sm::test::RunCli;
using sm::test::SiteServer;
using sm::test::TestCertificates;

namespace {

const QString kFailureLine = QStringLiteral("Cannot make the page list: the start page did not load.");

// Standard error of a run whose start page failed: its status line, the failure line, the cause (a pattern) on the next line, then the closing report's outcome.
QRegularExpression StartPageFailed(const QString& url, const QString& cause)
{
    const QString lines = QStringLiteral("Listing: ") + url + "\n" + kFailureLine + "\n";
    return QRegularExpression("^" + QRegularExpression::escape(lines) + "cause: " + cause
                              + "\nFailed after [0-9.]+ s\\.\n$");
}

// Standard error of a run refused before anything was fetched.
QRegularExpression BadStartUrl(const QString& url, const QString& why)
{
    return QRegularExpression("^" + QRegularExpression::escape(
                                  "sitemirror-cli: bad start URL '" + url + "': " + why
                                  + "\nTry 'sitemirror-cli --help'.\n")
                              + "$");
}

class CliFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        serveSite(server);
    }

    // The same small site on any server: a start page with a link and two images.
    static void serveSite(SiteServer& on)
    {
        on.addPage("/site/index.html",
                   HtmlPage("<a href=\"a.html\">a</a> <img src=\"pic.gif\"> <img src=\"pic.png\">"));
        on.addPage("/site/a.html", HtmlPage("<p>a</p>"));
        on.addPage("/site/pic.gif", "GIF89a", "image/gif");
        on.addPage("/site/pic.png", "\x89PNG", "image/png");
    }

    QString copyOf(const SiteServer& on) const { return on.copyRoot(out.path()); }

    // Downloads the site of on at depth 1 with the options given and expects the whole copy,
    // every file of it, and a run that says so.
    void expectWholeCopy(const SiteServer& on, const QStringList& options)
    {
        const Finished run =
            RunCli(options + QStringList{"-l", "1", "-o", out.path(), on.url("/site/index.html")});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, copyOf(on) + "jump_downloadpage.html\n");
        EXPECT_EQ(FilesBelow(copyOf(on), Manifests::Skipped),
                  QStringList({"jump_downloadpage.html", "jump_originalwebpage.html",
                               "site/a.html", "site/index.html", "site/pic.gif",
                               "site/pic.png"}))
            << run.err.toStdString();
    }

    SiteServer server;
    QTemporaryDir out;
};

} // namespace

TEST_F(CliFetchTest, StartPageFailuresGiveTheirCauseAndExitStatus)
{
    const TestCertificates certificates;
    SiteServer selfSigned(certificates.selfSigned());
    serveSite(selfSigned);
    const QString closedPort = ClosedPortUrl("/site/index.html");
    Route broken;
    broken.path = "/site/broken.html";
    broken.status = 500;
    broken.body = HtmlPage("<p>oops</p>");
    server.add(broken);
    Route silent;
    silent.path = "/site/silent.html";
    silent.fault = Route::Fault::NoResponse;
    silent.stallMs = 10000;
    server.add(silent);
    QString plainOverHttps = server.url("/site/index.html");
    plainOverHttps.replace(0, 4, QStringLiteral("https"));
    const QString ftp = "ftp://127.0.0.1:" + QString::number(server.port()) + "/site/index.html";

    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        QRegularExpression err;
    } cases[] = {
        {"closed port", {closedPort}, 1, StartPageFailed(closedPort, "connection refused")},
        {"missing page", {server.url("/site/missing.html")}, 1,
         StartPageFailed(server.url("/site/missing.html"), "HTTP 404 Not Found")},
        {"server error", {server.url("/site/broken.html")}, 1,
         StartPageFailed(server.url("/site/broken.html"), "HTTP 500 Internal Server Error")},
        {"image as start page", {server.url("/site/pic.gif")}, 1,
         StartPageFailed(server.url("/site/pic.gif"), "refused: Content-Type image/gif")},
        {"silent server", {"--timeout", "0.5", server.url("/site/silent.html")}, 1,
         StartPageFailed(server.url("/site/silent.html"), "timed out[^\n]*")},
        {"self-signed certificate", {selfSigned.url("/site/index.html")}, 1,
         StartPageFailed(selfSigned.url("/site/index.html"),
                         "certificate: self.signed certificate")},
        {"https against plain http", {plainOverHttps}, 1,
         StartPageFailed(plainOverHttps, "secure connection failed: [^\n]+")},
        {"ftp", {ftp}, 2, BadStartUrl(ftp, "only http and https URLs can be fetched")},
        {"file", {"file:///etc/hosts"}, 2, BadStartUrl("file:///etc/hosts", "Host field is empty")},
        {"no host", {"http:///site/index.html"}, 2,
         BadStartUrl("http:///site/index.html", "Host field is empty")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.err.isValid()) << c.name;
        const Finished run = RunCli(c.arguments + QStringList{"-o", out.path()});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err.toStdString();
        EXPECT_TRUE(c.err.match(run.err).hasMatch()) << c.name << ": " << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << c.name << ": " << run.out.toStdString();
    }
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(server.hits("/site/index.html"), 0); // neither ftp: nor https reached it as a page
}

// A host that does not resolve cannot be had without asking a name server, which the tests do
// not; the report prints the words of the fetch result as the cases above do.
TEST(CliFetchCause, AnUnknownHostIsNamedAsSuch)
{
    sm::net::FetchResult result;
    result.status = sm::net::FetchStatus::HostNotFound;
    EXPECT_EQ(result.cause(), QStringLiteral("host not found"));
}

TEST_F(CliFetchTest, CopyWithFailedItemsListsEachWithItsCauseAndExits3)
{
    // Besides what fails, a page and a style sheet that are written again after they were
    // first saved: the link to the missing page made absolute, the sheet's URL made relative.
    server.addPage("/site/index.html",
                   HtmlPage("<link rel=\"stylesheet\" href=\"css/s.css\">"
                        " <a href=\"a.html\">a</a> <a href=\"gone.html\">gone</a>"
                        " <img src=\"pic.gif\"> <img src=\"lost.png\"> <img src=\"page.jpg\">"
                        " <img src=\"broken.gif\">"));
    server.addPage("/site/css/s.css", "body { background: url(/site/img/bg.gif) }\n", "text/css");
    server.addPage("/site/img/bg.gif", "GIF89a", "image/gif");
    server.addPage("/site/page.jpg", HtmlPage("<p>not an image</p>"));
    Route broken;
    broken.path = "/site/broken.gif";
    broken.status = 500;
    broken.contentType = "image/gif";
    broken.body = "GIF89a";
    server.add(broken);
    const QStringList failures = {
        "failed: " + server.url("/site/broken.gif") + " (HTTP 500 Internal Server Error)",
        "failed: " + server.url("/site/gone.html") + " (HTTP 404 Not Found)",
        "failed: " + server.url("/site/lost.png") + " (HTTP 404 Not Found)",
        "failed: " + server.url("/site/page.jpg") + " (refused: Content-Type text/html)",
    };

    const Finished run = RunCli({"-l", "1", "-o", out.path(), server.url("/site/index.html")});
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    const QString root = copyOf(server);
    EXPECT_EQ(run.out, root + "jump_downloadpage.html\n");
    const QStringList files = FilesBelow(root, Manifests::Skipped);
    EXPECT_EQ(files, QStringList({"jump_downloadpage.html", "jump_originalwebpage.html",
                                  "site/a.html", "site/css/s.css", "site/img/bg.gif",
                                  "site/index.html", "site/pic.gif"}));
    qint64 written = 0;
    for (const QString& file : files)
        if (!file.startsWith("jump_"))
            written += QFileInfo(root + file).size();

    // The counts match the files on disk; each failed item once, after the copy's line.
    const QRegularExpression report(
        "\nFinished in [0-9.]+ s; 4 items failed\\.\nPages: 3 listed, 2 saved, 1 failed\\.\n"
        "Files: 3 fetched, 0 reused from this run, 3 failed, 0 skipped\\.\n"
        "Written: " + QString::number(written) + " bytes\\.\nCopy: "
        + QRegularExpression::escape(root) + "\n((failed: [^\n]*\n){4})$");
    const QRegularExpressionMatch match = report.match(run.err);
    ASSERT_TRUE(match.hasMatch()) << run.err.toStdString();
    QStringList listed = match.captured(1).split('\n', Qt::SkipEmptyParts);
    listed.sort();
    EXPECT_EQ(listed, failures);

    // -q keeps the failure lines alone.
    QTemporaryDir quietOut;
    const Finished quiet =
        RunCli({"-q", "-l", "1", "-o", quietOut.path(), server.url("/site/index.html")});
    EXPECT_EQ(quiet.exitCode, 3);
    QStringList quietLines = quiet.err.split('\n', Qt::SkipEmptyParts);
    quietLines.sort();
    EXPECT_EQ(quietLines, failures) << quiet.err.toStdString();
    EXPECT_TRUE(quiet.err.endsWith('\n'));
}

TEST_F(CliFetchTest, UserAgentReachesTheServer)
{
    expectWholeCopy(server, {"-U", "Mirror-Test/2.0 (loopback)"});
    for (const char* path : {"/site/index.html", "/site/a.html", "/site/pic.gif", "/site/pic.png"})
        EXPECT_EQ(server.requestHeader(path, "User-Agent"), "Mirror-Test/2.0 (loopback)") << path;

    const Finished plain = RunCli({"--list-only", server.url("/site/index.html")});
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_EQ(server.requestHeader("/site/index.html", "User-Agent"), "MyApp");
}

TEST_F(CliFetchTest, WaitSpacesTheRequests)
{
    // The start page and its three files: four requests, one after another.
    server.addPage("/site/index.html",
                   HtmlPage("<img src=\"pic.gif\"> <img src=\"pic.png\"> <img src=\"more.gif\">"));
    server.addPage("/site/more.gif", "GIF89a", "image/gif");
    const auto wait = std::chrono::milliseconds(300);
    const auto tolerance = std::chrono::milliseconds(20); // timer granularity of both sides

    const Finished run = RunCli({"-w", "0.3", "-o", out.path(), server.url("/site/index.html")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto arrivals = server.arrivals();
    ASSERT_GE(arrivals.size(), 4u);
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_GE(arrivals[i] - arrivals[i - 1], wait - tolerance)
            << "request " << i << ": " << server.requests()[i];
}

TEST_F(CliFetchTest, HttpsIsRefusedUnlessTheCertificateIsTrusted)
{
    const TestCertificates certificates;
    SiteServer secure(certificates.signedByAuthority());
    serveSite(secure);
    const QString start = secure.url("/site/index.html");
    ASSERT_TRUE(start.startsWith("https://127.0.0.1:"));

    // The system does not know the authority; nor does a file that holds another certificate.
    const QRegularExpression refused =
        StartPageFailed(start, "certificate: unable to get local issuer certificate");
    for (const QStringList& options :
         {QStringList(), QStringList{"--ca-certificate", certificates.selfSigned().certificate}}) {
        const Finished run = RunCli(options + QStringList{"-o", out.path(), start});
        EXPECT_EQ(run.exitCode, 1) << options.join(' ').toStdString();
        EXPECT_TRUE(refused.match(run.err).hasMatch()) << run.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(out.path() + "/000"));

    expectWholeCopy(secure, {"--ca-certificate", certificates.authority().certificate});
}

TEST_F(CliFetchTest, NoCheckCertificateAcceptsAnyCertificate)
{
    const TestCertificates certificates;
    SiteServer selfSigned(certificates.selfSigned());
    serveSite(selfSigned);
    expectWholeCopy(selfSigned, {"--no-check-certificate"});
}

TEST_F(CliFetchTest, RobotsKeepsADisallowedPageOffTheList)
{
    server.addPage("/robots.txt", "User-agent: *\nDisallow: /site/private\n", "text/plain");
    server.addPage("/site/index.html",
                   HtmlPage("<a href=\"a.html\">a</a> <a href=\"private.html\">private</a>"));
    server.addPage("/site/private.html", HtmlPage("<p>private</p>"));
    const QString start = server.url("/site/index.html");
    const QString a = server.url("/site/a.html");
    const QString privatePage = server.url("/site/private.html");

    const Finished honoured = RunCli({"--robots", "--list-only", "-l", "2", start});
    EXPECT_EQ(honoured.exitCode, 0) << honoured.err.toStdString();
    EXPECT_EQ(honoured.out, start + "\n" + a + "\n");
    EXPECT_EQ(server.hits("/robots.txt"), 1);
    EXPECT_EQ(server.hits("/site/private.html"), 0);

    // By default robots.txt is neither asked for nor followed.
    server.clearLog();
    const Finished ignored = RunCli({"--list-only", "-l", "2", start});
    EXPECT_EQ(ignored.exitCode, 0) << ignored.err.toStdString();
    EXPECT_EQ(ignored.out, start + "\n" + a + "\n" + privatePage + "\n");
    EXPECT_EQ(server.hits("/robots.txt"), 0);
    EXPECT_EQ(server.hits("/site/private.html"), 1);
}
