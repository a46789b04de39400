// How a download records what went wrong with a page or a file: a page on disk is never told as
// one that could not be written, and a manifest that refuses a file's record ends the command
// with that error instead of passing for a failed element.
#include "runtime/Error.h"
#include "site/Manifest.h"
#include "site/SiteMirror.h"
#include "site/View.h"
#include "support/SavedPage.h"
#include "support/SiteServer.h"
#include "support/TestText.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

using namespace sm;

namespace {

class PageOutcome : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        mirror.options.fetchSettings.connectTimeoutMs = 3000;
        mirror.options.fetchSettings.inactivityTimeoutMs = 3000;
        mirror.options.saveParent = out.path() + "/";
    }

    QString root() const { return server.copyRoot(out.path()); }

    test::SiteServer server;
    QTemporaryDir out;
    NullView view;
    SiteMirror mirror{view};
};

// The clean-up pass cannot remove a block that is the root element itself; the page is written
// all the same, with the other blocks gone, and the run does not call it unwritten.
TEST_F(PageOutcome, APageWrittenDespiteAFailedCleanUpIsNoWriteFailure)
{
    const struct {
        const char* what;
        std::string page;
    } cases[] = {
        {"sharing block as the root",
         "<!DOCTYPE html>\n<html class=\"share-button sectionfooter\"><body>\n<p>content</p>"
         "<ins class=\"adsbygoogle\">ad</ins>\n</body></html>\n"},
        {"advertising class on the root",
         "<!DOCTYPE html>\n<html class=\"sharedaddy sd-sharing-enabled\"><body>\n<p>content</p>"
         "<div class=\"share-button sectionfooter\">share</div>\n</body></html>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.addPage("/index.html", c.page);
        mirror.MakeList(server.url("/index.html"), 0);
        ASSERT_TRUE(mirror.Download({}));

        const QString text = QString::fromUtf8(test::ReadBytes(root() + "index.html"));
        EXPECT_TRUE(text.contains(QStringLiteral("<p>content</p>"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("adsbygoogle"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("<div class=\"share-button")))
            << text.toStdString();
        EXPECT_EQ(mirror.record().pagesSaved, 1);
        EXPECT_EQ(mirror.record().pagesFailed, 0);
        for (const RunRecord::Failure& failure : mirror.record().failures)
            ADD_FAILURE() << failure.url.toStdString() << ": " << failure.cause.toStdString();
    }
}

// A manifest that refuses one image's record. The record runs inside the fetch of the image,
// under the page walk; the command ends with the manifest's error, and the run is not recorded
// as done.
TEST_F(PageOutcome, AFileRecordTheManifestRefusesEndsTheDownloadWithItsError)
{
    // Enough images after the refused one that the refusal is told while the walk still takes
    // images, inside one of their records.
    constexpr int kImages = 300;
    std::string page = "<!DOCTYPE html>\n<html><body>\n";
    for (int i = 0; i < kImages; ++i) {
        const std::string name = "/img/i" + std::to_string(i) + ".png";
        server.addPage(name, "picture " + std::to_string(i), "image/png");
        page += "<img src=\"" + name.substr(1) + "\">\n";
    }
    server.addPage("/index.html", page + "</body></html>\n");

    mirror.MakeList(server.url("/index.html"), 0);
    ASSERT_EQ(mirror.FListLinkPages.count(), 1);
    {
        // The copy's manifest exists before the run, refusing the first image.
        const Manifest made(root(), ManifestOpen::CreateIfMissing);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                    QStringLiteral("refusing"));
        db.setDatabaseName(root() + ManifestFileName());
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN new.url LIKE '%/img/i0.png' "
            "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refusing"));

    const QString error = test::ErrorOf([&] { mirror.Download({".png"}); });
    EXPECT_TRUE(error.endsWith(QStringLiteral("refused by the test"))) << error.toStdString();

    const Manifest reader(root(), ManifestOpen::ExistingOnly);
    const std::optional<ManifestRun> last = reader.lastRun();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state, RunState::Failed);
}

} // namespace
