// The local names of a download: the file a link of a page is saved as, or why it has none, and
// the files of the listed pages, named through a real server's redirects.
#include "site/LocalNames.h"

#include "net/Session.h"
#include "site/Manifest.h"
#include "site/PageFetch.h"
#include "support/SiteServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace sm;

namespace {

class LocalNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_site = DeriveSiteSettings(m_server.url("/dir/page.html"), m_dir.path() + u'/');
        // A folder URL without its "/" redirects to its folder form.
        m_server.addRedirect("/dir/sub", m_server.base() + "/dir/sub/", 301);
        m_server.addPage("/dir/sub/", "<p>folder</p>");
    }

    RedirectProbe probe()
    {
        return ProbeThrough(m_session);
    }
    // file below the save root, as the table writes it.
    QString inCopy(const char* file) const { return m_site.FBaseSaveDir + QString::fromUtf8(file); }

    test::SiteServer m_server;
    QTemporaryDir m_dir;
    net::Session m_session;
    SiteSettings m_site;
};

// A link as a page holds it (made absolute), and what its file is.
struct NameCase {
    const char* link;       // a path on the test server, or a whole URL
    LinkRole role;
    bool spanHosts;
    const char* file;       // below the save root; nullptr for none
    const char* failure;    // with no file: a word of the failure's cause, or nullptr when the
                            // link just stays on the web (another host, nothing the copy maps)
};

TEST_F(LocalNamesTest, LinkFilesAndWhyThereIsNone)
{
    const StringList pages;
    const FetchRule rule(QStringList{QStringLiteral(".png")});
    const NameCase cases[] = {
        {"/dir/img/a.png", LinkRole::Requisite, false, "dir/img/a.png", nullptr},
        // Named from the decoded URL: the link written beside it encodes it again.
        {"/dir/a%20b.png", LinkRole::Requisite, false, "dir/a b.png", nullptr},
        {"/dir/%E6%97%A5.png", LinkRole::Listed, false, "dir/日.png", nullptr},
        {"/dir/sub/../c.png", LinkRole::Listed, false, "dir/c.png", nullptr},
        // The escape of a character no name may hold stays an escape.
        {"/dir/a%7Cb.png", LinkRole::Requisite, false, "dir/a%7Cb.png", nullptr},
        // Failures: a file of the site the copy cannot hold.
        {"/%2E%2E/%2E%2E/x.png", LinkRole::Requisite, false, nullptr, "leads out of the copy"},
        {"/dir/a%00b.png", LinkRole::Requisite, false, nullptr, "NUL"},
        {"/.sitemirror.sqlite", LinkRole::Listed, false, nullptr, "manifest"},
        // Another host: on the web, unless hosts are spanned and the link is a requisite.
        {"http://other.test/x.png", LinkRole::Requisite, false, nullptr, nullptr},
        {"http://other.test/x.png", LinkRole::Requisite, true, "OtherFilesFolder/other.test/x.png",
         nullptr},
        {"http://other.test:8080/i/x.png", LinkRole::Requisite, true,
         "OtherFilesFolder/other.test+8080/i/x.png", nullptr},
        {"http://other.test/x.png", LinkRole::Listed, true, nullptr, nullptr},
        // A path under the site's top folder on another host is drawn into the start folder.
        {"http://other.test/dir/y.png", LinkRole::Listed, false, "dir/y.png", nullptr},
        // Another host's file may not climb out of its own folder either.
        {"http://other.test/%2E%2E/x.png", LinkRole::Requisite, true, nullptr,
         "leads out of the copy"},
    };
    for (const NameCase& c : cases) {
        LocalNames names(m_site, pages, rule, probe());
        names.setSpanHosts(c.spanHosts);
        const QString link = QString::fromUtf8(c.link);
        const QString url = link.startsWith(u'/') ? m_server.url(c.link) : link;
        const LocalFile file = names.linkFile(url, c.role);
        SCOPED_TRACE(url.toStdString() + (c.spanHosts ? " (hosts spanned)" : ""));
        if (c.file) {
            ASSERT_TRUE(file);
            EXPECT_EQ(*file, inCopy(c.file));
            continue;
        }
        ASSERT_FALSE(file);
        EXPECT_EQ(file.isFailure(), c.failure != nullptr);
        if (c.failure)
            EXPECT_TRUE(file.cause().contains(QString::fromUtf8(c.failure)))
                << file.cause().toStdString();
        else
            EXPECT_TRUE(file.cause().isEmpty());
        // Asked again, the name kept for the pages in flight says the same.
        EXPECT_EQ(names.linkFile(url, c.role).cause(), file.cause());
    }
}

// Which links are files of the page: what the rule takes, never a page type.
TEST_F(LocalNamesTest, TakenFilesFollowTheRule)
{
    const StringList pages;
    const FetchRule rule(QStringList{QStringLiteral(".zip")});
    LocalNames names(m_site, pages, rule, probe());
    const struct {
        const char* path;
        const char* ext;
        LinkRole role;
        bool taken;
    } cases[] = {
        {"/dir/a.zip", ".zip", LinkRole::Listed, true},
        {"/dir/a.pdf", ".pdf", LinkRole::Listed, false},
        {"/dir/a.webp", ".webp", LinkRole::Requisite, true}, // a requisite without a list item
        {"/dir/a.png", ".png", LinkRole::Requisite, false},  // its list item is not ticked
        {"/dir/b.html", ".html", LinkRole::Listed, false},
        {"/dir/b.html", ".html", LinkRole::Requisite, false},
    };
    for (const auto& c : cases) {
        const LocalFile file =
            names.takenFile(m_server.url(c.path), QString::fromUtf8(c.ext), c.role);
        EXPECT_EQ(bool(file), c.taken) << c.path;
        if (file && c.taken)
            EXPECT_EQ(*file, inCopy(c.path + 1));
    }
}

// The listed pages' files come from their download form, the server asked whether a URL
// without extension is a folder; a page named by its walk keeps the name its links get.
TEST_F(LocalNamesTest, ListedPageFiles)
{
    StringList pages;
    for (const char* path : {"/dir/page.html", "/dir/sub", "/dir/plain", "/dir/"})
        pages.append(m_server.url(path));
    const FetchRule rule(QStringList{});
    LocalNames names(m_site, pages, rule, probe());
    const struct {
        int listed;
        const char* file;
        bool onDisk;
    } cases[] = {
        {0, "dir/page.html", true},
        {1, "dir/sub/index.html", false},
        {2, "dir/plain.html", false},
        {3, "dir/index.html", false},
    };
    QDir().mkpath(inCopy("dir"));
    for (const auto& c : cases) {
        if (c.onDisk) {
            QFile page(inCopy(c.file));
            ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const LocalFile& file = names.listedPageFile(c.listed);
        ASSERT_TRUE(file);
        EXPECT_EQ(*file, inCopy(c.file));
        EXPECT_EQ(names.holdsNoPageFile(c.listed), !c.onDisk);
    }

    // The walk names page 1 (its folder made); the links to it get the same file.
    LocalNames walked(m_site, pages, rule, probe());
    QString normalized;
    const LocalFile file = walked.pageFile(pages.at(1), 1, normalized);
    ASSERT_TRUE(file);
    EXPECT_EQ(normalized, m_server.url("/dir/sub/index.html"));
    EXPECT_EQ(*file, inCopy("dir/sub/index.html"));
    EXPECT_TRUE(QFileInfo(inCopy("dir/sub")).isDir());
    EXPECT_EQ(*walked.listedPageFile(1), *file);

    // A page appended to the list has a file like any other.
    pages.append(m_server.url("/dir/new.html"));
    walked.pagesAppended();
    EXPECT_EQ(*walked.pageFileOf(4), inCopy("dir/new.html"));
    EXPECT_TRUE(walked.holdsNoPageFile(4));
}

} // namespace
