// Links to listed pages that have no file in the copy: a page that climbs above the site root,
// whose fetch fails or succeeds, is linked on the web by its absolute URL, and the pages that
// link to it are saved with exactly the attributes they had.
#include "site/SiteMirror.h"
#include "site/View.h"
#include "support/SavedPage.h"
#include "support/SiteServer.h"
#include "support/TestText.h"
#include "urls/UrlOps.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace sm;
using sm::test::Attributes;
using sm::test::HtmlPage;
using sm::test::ReadBytes;

namespace {

// The start page: an image, one link that climbs four folders from /site/, above the root, and
// one to a page of the site that fails (fixed up after the page loop).
const std::string kStartPage = HtmlPage(
    "<body><img src=\"a.png\"><a href=\"x/../../../../y.html\">y</a>"
    "<table><tr><td>cell</td></tr></table><a href=\"gone.html\">gone</a></body>");

} // namespace

TEST(LinksToPagesWithoutAFile, AreWrittenAbsoluteAndAddNoAttribute)
{
    struct Case {
        const char* name;
        bool targetServed; // whether the server has the page the climbing link lands on
    };
    const Case cases[] = {{"target answers 404", false}, {"target answers 200", true}};
    for (const Case& c : cases) {
        test::SiteServer server;
        server.addPage("/site/index.html", kStartPage);
        server.addPage("/site/a.png", "picture", "image/png");
        if (c.targetServed)
            server.addPage("/y.html", HtmlPage("<p>y</p>"));
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        NullView view;
        SiteMirror mirror(view);
        mirror.options.fetchSettings.connectTimeoutMs = 3000;
        mirror.options.fetchSettings.inactivityTimeoutMs = 3000;
        mirror.options.saveParent = out.path() + "/";

        mirror.MakeList(server.url("/site/index.html"), 1);
        const QString climbing = server.url("/site/x/../../../../y.html");
        const QString gone = server.url("/site/gone.html");
        ASSERT_EQ(mirror.FListLinkPages.count(), 3) << c.name;
        EXPECT_EQ(mirror.FListLinkPages.at(1), climbing) << c.name;
        EXPECT_EQ(mirror.FListLinkPages.at(2), gone) << c.name;
        ASSERT_TRUE(mirror.Download({".png"})) << c.name;

        const QString saved = server.copyRoot(out.path()) + "site/index.html";
        const QByteArray bytes = ReadBytes(saved);
        ASSERT_FALSE(bytes.isEmpty()) << c.name;
        EXPECT_EQ(Attributes(saved, 65001, "A", "href"), QStringList({climbing, gone}))
            << c.name;
        EXPECT_EQ(Attributes(saved, 65001, "IMG", "src"), QStringList{"a.png"}) << c.name;
        QStringList added;
        for (const char* attribute : {"background", "data-src", "data-lazy-src", "data-original"})
            if (bytes.contains(attribute))
                added.append(attribute);
        EXPECT_EQ(added, QStringList()) << c.name << "\n" << bytes.toStdString();
        // The climbing link is the only place the page's text names y.html.
        EXPECT_EQ(bytes.count("y.html"), 1) << c.name << "\n" << bytes.toStdString();

        QStringList failed;
        for (const RunRecord::Failure& failure : mirror.record().failures) {
            failed.append(failure.url);
            EXPECT_FALSE(failure.cause.isEmpty()) << c.name << ": " << failure.url.toStdString();
        }
        failed.sort();
        EXPECT_EQ(failed, QStringList({gone, climbing})) << c.name; // sorted
    }
}
