// Mapping URLs to files under the save root.
#include "urls/UrlOps.h"

#include "runtime/Error.h"
#include "urls/UrlPath.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using sm::UrlToLocalPath;

// Settings of the start URL http://host/dir/page.html with the program folder /app.
struct Site {
    QString hostDir = QStringLiteral("http://host/");
    QString sourceDir = QStringLiteral("http://host/dir/");
    QString topDir = QStringLiteral("/dir/");
    QString saveDir = QStringLiteral("/app/000/host/");
    QString otherDir = QStringLiteral("/app/000/host/OtherFilesFolder/");

    std::optional<QString> map(const QString& url, bool offSite, bool create = false) const
    {
        return UrlToLocalPath(url, {hostDir, sourceDir, topDir, saveDir, otherDir},
                              offSite ? sm::LocalPathMode::WithFallbacks
                                      : sm::LocalPathMode::SiteTree,
                              create ? sm::LocalFolders::Create : sm::LocalFolders::Leave);
    }
};

// Points the jQuery CDN at a loopback address for one test.
class CdnOnLoopback {
public:
    explicit CdnOnLoopback(const QString& base) : m_saved(sm::JQueryCdnBaseUrl())
    {
        sm::SetJQueryCdnBaseUrl(base);
    }
    ~CdnOnLoopback() { sm::SetJQueryCdnBaseUrl(m_saved); }

private:
    QString m_saved;
};

const QString kCdn = QStringLiteral("http://127.0.0.1:8089/");

enum class OffSite { Either, Cleared, Set };

struct MapCase {
    QString url;
    OffSite offSite;
    const char* result; // below the save root; nullptr for no local file
};

TEST(UrlToLocalPath, MappingTable)
{
    const Site site;
    CdnOnLoopback cdn(kCdn);
    const MapCase cases[] = {
        {"http://host/dir/img/a.png", OffSite::Either, "dir/img/a.png"},
        {"http://host/p=123.html", OffSite::Either, "p=123.html"},
        {"http://host/a.php?x=1", OffSite::Either, "a.phpx=1"},
        {"http://host/a:b.png", OffSite::Either, "ab.png"},
        {"http://host/dir/", OffSite::Either, "dir/"},
        {"http://host/", OffSite::Either, ""},
        {"HTTP://HOST/a.png", OffSite::Either, nullptr},
        {"http://other/x.png", OffSite::Either, nullptr},
        {"https://host/dir/img/a.png", OffSite::Cleared, nullptr},
        {"https://host/dir/img/a.png", OffSite::Set, "dir/img/a.png"},
        {"http://other/dir/x.png", OffSite::Set, "dir/x.png"},
        {"http://other/dir/x.png", OffSite::Cleared, nullptr},
        {kCdn + "jquery-1.11.0.min.js", OffSite::Set, "OtherFilesFolder/jquery-1.11.0.min.js"},
        {kCdn + "ui/1.10.4/jquery-ui.js", OffSite::Set, "OtherFilesFolder/jquery-ui.js"},
        {kCdn + "JQUERY.JS", OffSite::Set, "OtherFilesFolder/JQUERY.JS"},
        {kCdn + "jquery.min.js?v=2", OffSite::Set, nullptr},
        {kCdn + "jquery-1.11.0.min.js", OffSite::Cleared, nullptr},
        {kCdn + "jquery.css", OffSite::Set, nullptr},
        {"https://127.0.0.1:8089/jquery.js", OffSite::Set, nullptr},
        {"http://host/../x.png", OffSite::Either, nullptr},
        {"", OffSite::Either, nullptr},
        // Every "?" goes, also one that stands in the path.
        {"http://host/a?b/c.php?x=1?y", OffSite::Either, "ab/c.phpx=1y"},
        // A backslash in an http path is a "/".
        {"http://host/dir\\img\\a.png", OffSite::Either, "dir/img/a.png"},
        // Climbs that stay under the save root give the resolved file.
        {"http://host/dir/sub/../a.png", OffSite::Either, "dir/a.png"},
        {"http://host/./dir/./a.png", OffSite::Either, "dir/a.png"},
        {"http://host/../host/a.png", OffSite::Either, "a.png"},
        {"http://host/dir//a.png", OffSite::Either, "dir/a.png"},
        {"http://host/dir/..", OffSite::Either, ""},
        // Climbs out of the save root, in every spelling.
        {"http://host/dir/../../x.png", OffSite::Either, nullptr},
        {"http://host/..\\..\\x.png", OffSite::Either, nullptr},
        {"http://host/dir//../../x.png", OffSite::Either, nullptr},
        {"http://host/dir/..:/..:/..:/x.png", OffSite::Either, nullptr},
        {"http://host/../000/host/a.png", OffSite::Cleared, nullptr},
        // The site-top fallback resolves too: it never leaves the save root either.
        {"http://other/dir/../../../x.png", OffSite::Set, nullptr},
    };
    for (const MapCase& c : cases) {
        const std::optional<QString> expected =
            c.result ? std::optional<QString>(site.saveDir + QString::fromUtf8(c.result))
                     : std::nullopt;
        if (c.offSite != OffSite::Set)
            EXPECT_EQ(site.map(c.url, false), expected) << c.url.toStdString() << " (off-site cleared)";
        if (c.offSite != OffSite::Cleared)
            EXPECT_EQ(site.map(c.url, true), expected) << c.url.toStdString() << " (off-site set)";
    }
}

TEST(UrlToLocalPath, TopFolderFallbackFollowsTheStartFolder)
{
    Site site;
    site.sourceDir = QStringLiteral("http://host/dir/sub/");
    EXPECT_EQ(site.map(QStringLiteral("https://host/dir/img/a.png"), true),
              QStringLiteral("/app/000/host/dir/sub/img/a.png"));

    // A start page at the host's top has no top folder, and nothing is drawn in.
    site.sourceDir = site.hostDir;
    site.topDir.clear();
    EXPECT_EQ(site.map(QStringLiteral("https://host/dir/img/a.png"), true), std::nullopt);
    EXPECT_EQ(site.map(QStringLiteral("http://other/x.png"), true), std::nullopt);
}

TEST(UrlToLocalPath, CdnDefaultsToJQuery)
{
    const Site site;
    EXPECT_EQ(sm::JQueryCdnBaseUrl(), QStringLiteral("http://code.jquery.com/"));
    EXPECT_EQ(site.map(QStringLiteral("http://code.jquery.com/jquery-1.11.0.min.js"), true),
              site.otherDir + QStringLiteral("jquery-1.11.0.min.js"));
    EXPECT_EQ(site.map(QStringLiteral("https://code.jquery.com/jquery-1.11.0.min.js"), true),
              std::nullopt);
}

TEST(UrlToLocalPath, InvalidCharacterFailsAndCreatesNothing)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    Site site;
    site.saveDir = tmp.path() + QStringLiteral("/000/host/");
    site.otherDir = site.saveDir + QStringLiteral("OtherFilesFolder/");

    for (const char* url : {"http://host/dir/a<b.png", "http://host/dir/a\"b.png", "http://host/a\tb/c.png"}) {
        try {
            site.map(QString::fromUtf8(url), true, true);
            ADD_FAILURE() << "no error for " << url;
        } catch (const sm::Error& e) {
            EXPECT_EQ(e.message(), sm::path::kInvalidCharsMessage) << url;
        }
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/000")));
}

QStringList EntriesUnder(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

TEST(UrlToLocalPath, CreatesTheFoldersOfWhatItMaps)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    Site site;
    // Our own folder may hold a ":"; only the URL's text loses its colons.
    site.saveDir = tmp.path() + QStringLiteral("/000:x/host/");
    site.otherDir = site.saveDir + QStringLiteral("OtherFilesFolder/");
    CdnOnLoopback cdn(kCdn);

    EXPECT_EQ(site.map(QStringLiteral("http://host/dir/img/a:b.png"), false, false),
              site.saveDir + QStringLiteral("dir/img/ab.png"));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/000:x")));

    EXPECT_EQ(site.map(QStringLiteral("http://host/dir/img/a:b.png"), false, true),
              site.saveDir + QStringLiteral("dir/img/ab.png"));
    EXPECT_EQ(site.map(QStringLiteral("http://host/dir/sub/../s.css"), false, true),
              site.saveDir + QStringLiteral("dir/s.css"));
    EXPECT_EQ(site.map(QStringLiteral("http://other/dir/f/x.png"), true, true),
              site.saveDir + QStringLiteral("dir/f/x.png"));
    EXPECT_EQ(site.map(kCdn + QStringLiteral("jquery.js"), true, true),
              site.otherDir + QStringLiteral("jquery.js"));
    // Nothing is created for what stays outside.
    EXPECT_EQ(site.map(QStringLiteral("http://host/../../up/x.png"), true, true), std::nullopt);
    EXPECT_EQ(site.map(QStringLiteral("http://host/dir/../../../up/x.png"), true, true),
              std::nullopt);

    EXPECT_EQ(EntriesUnder(tmp.path()),
              QStringList({"000:x", "000:x/host", "000:x/host/OtherFilesFolder", "000:x/host/dir",
                           "000:x/host/dir/f", "000:x/host/dir/img"}));
}

} // namespace
