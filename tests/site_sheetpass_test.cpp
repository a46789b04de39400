// The style-sheet pass against a loopback site, with what it reports to and asks (a view, a
// cancel request) given or left out.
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
