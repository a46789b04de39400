// The style sheets of a download: the list that names each sheet once, and the pass over it
// against a loopback site, with what it reports to and asks (a view, a cancel request) given or
// left out.
#include "site/SheetPass.h"

#include "net/Session.h"
#include "site/FileTaker.h"
#include "site/LocalNames.h"
#include "site/MirrorRules.h"
#include "site/View.h"
#include "support/FolderTest.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sm;

namespace {

// The list as the walk fills it, sheet after sheet: the name each one gets, and whether it is
// new to the list.
TEST(SheetList, NamesEachSheetOnceAndClashingNamesApart)
{
    const struct {
        const char* url;
        const char* file; // named from its path
        const char* named;
        bool listed;
    } steps[] = {
        {"http://h/css/a.css", "/s/css/a.css", "/s/css/a.css", true},
        {"http://h/css/a.css", "/s/css/a.css", "/s/css/a.css", false},
        // Another URL of the same file name: numbered in the order met.
        {"http://h/css/a.css?v=2", "/s/css/a.css", "/s/css/a-01.css", true},
        {"http://h/css/a.css?v=3", "/s/css/a.css", "/s/css/a-02.css", true},
        {"http://h/css/b.css", "/s/css/b.css", "/s/css/b.css", true},
        // Met again, each keeps the name it was given.
        {"http://h/css/a.css?v=3", "/s/css/a.css", "/s/css/a-02.css", false},
        {"http://h/css/a.css?v=2", "/s/css/a.css", "/s/css/a-01.css", false},
        {"http://h/css/a.css", "/s/css/a.css", "/s/css/a.css", false},
        // A name that is a number's own stays apart from the numbered ones.
        {"http://h/css/a-01.css", "/s/css/a-01.css", "/s/css/a-01-01.css", true},
    };
    SheetList sheets;
    int count = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.url);
        const QString url = QString::fromUtf8(step.url);
        QString file = QString::fromUtf8(step.file);
        EXPECT_EQ(sheets.uniqueName(url, file), QString::fromUtf8(step.named));
        EXPECT_EQ(sheets.list(url, file), step.listed);
        EXPECT_EQ(file, QString::fromUtf8(step.named));
        count += step.listed ? 1 : 0;
        ASSERT_EQ(sheets.count(), count);
    }
    for (int i = 0; i < sheets.count(); ++i)
        for (int j = i + 1; j < sheets.count(); ++j)
            EXPECT_NE(sheets.at(i).file, sheets.at(j).file);
}

// The pass's events as a view sees them.
class SheetEvents : public NullView {
public:
    void passStarted(Pass pass) override
    {
        if (pass == Pass::Sheets)
            events.push_back("pass");
    }
    void sheetStarted(const QString& url) override
    {
        events.push_back("sheet " + url.section(u'/', 3, -1).toStdString());
    }
    std::vector<std::string> events;
};

// A saved sheet, css/style.css, that imports b.css; each names an image.
class SheetPassTest : public test::FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        const QString host = QString::fromStdString(server.base()) + u'/';
        site.FProtocol = QStringLiteral("http");
        site.FSiteHostDir = host;
        site.FSiteSourceDir = host + QStringLiteral("dir/");
        site.FSiteTopDir = QStringLiteral("/dir/");
        site.FBaseSaveDir = dir.path() + QStringLiteral("/site/");
        site.FOtherFilesDir = site.FBaseSaveDir + QStringLiteral("OtherFilesFolder/");
        site.FDefaultFileName = QStringLiteral("index.html");
        ASSERT_TRUE(QDir().mkpath(site.FBaseSaveDir + QStringLiteral("css")));
        write(site.FBaseSaveDir + QStringLiteral("css/style.css"),
              "@import url(b.css);\na{background:url(../img/a.png)}");
        server.addPage("/css/b.css", "b{background:url(../img/b.png)}", "text/css");
        server.addPage("/img/a.png", "png a", "image/png");
        server.addPage("/img/b.png", "png b", "image/png");
    }
    bool saved(const char* file) const
    {
        return QFileInfo(site.FBaseSaveDir + QString::fromUtf8(file)).isFile();
    }

    SiteSettings site;
    const QStringList extensions = CheckListExtensions().mid(0, kTickedAtStart);
};

TEST_F(SheetPassTest, WhatItReportsToAndAsksMayBeLeftOut)
{
    const struct {
        const char* what;
        bool view;
        bool cancelled;
        std::vector<std::string> events;
        bool processed;
    } cases[] = {
        {"nothing given", false, false, {}, true},
        {"a view", true, false, {"pass", "sheet css/style.css", "sheet css/b.css"}, true},
        {"a cancel request", true, true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(site.FBaseSaveDir + QStringLiteral("img")).removeRecursively();
        QFile::remove(site.FBaseSaveDir + QStringLiteral("css/b.css"));
        write(site.FBaseSaveDir + QStringLiteral("css/style.css"),
              "@import url(b.css);\na{background:url(../img/a.png)}");

        net::Session session;
        const StringList noPages;
        const FetchRule rule(extensions);
        LocalNames names(site, noPages, rule, {});
        FileTaker files(session, names, nullptr);
        SheetEvents view;
        CancelToken cancel;
        if (c.cancelled)
            cancel.cancel();
        SheetPass::Hooks hooks;
        if (c.view)
            hooks.view = &view;
        hooks.cancel = &cancel;
        SheetPass pass(names, files, extensions, nullptr, hooks);
        pass.sheets().append(server.url("/css/style.css"),
                             site.FBaseSaveDir + QStringLiteral("css/style.css"));
        pass.processSheets();

        EXPECT_EQ(view.events, c.events);
        // The import is listed after the sheet that names it, and everything is fetched.
        EXPECT_EQ(pass.sheets().count(), c.processed ? 2 : 1);
        if (c.processed) {
            EXPECT_EQ(pass.sheets().at(1).url, server.url("/css/b.css"));
            EXPECT_EQ(pass.sheets().at(1).file, site.FBaseSaveDir + QStringLiteral("css/b.css"));
        }
        EXPECT_EQ(saved("css/b.css"), c.processed);
        EXPECT_EQ(saved("img/a.png"), c.processed);
        EXPECT_EQ(saved("img/b.png"), c.processed);
        EXPECT_EQ(read(site.FBaseSaveDir + QStringLiteral("css/style.css")),
                  QByteArray("@import url(b.css);\na{background:url(../img/a.png)}"));
    }
}

} // namespace
