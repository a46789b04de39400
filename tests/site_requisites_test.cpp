// What a present-day page needs, one small site per feature: image types beyond the check list,
// <picture> sources, media, SVG, <base>, data: URLs, lazy-loading markup, LINK icons and
// preloads, <style> blocks with @import, files on other hosts (span hosts), and links the copy
// cannot map. Each case: the files on disk and the links written.
#include "site/MirrorRules.h"
#include "site/SiteMirror.h"
#include "site/View.h"
#include "support/SavedPage.h"
#include "support/SiteServer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "support/TestText.h"

using namespace sm;
using sm::test::Attributes;
using sm::test::ReadBytes;
using sm::test::Route;
using sm::test::SiteServer;

namespace {

const QStringList kDefault = CheckListExtensions().mid(0, kTickedAtStart);

class RequisitesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(out.isValid());
        mirror.options.fetchSettings.connectTimeoutMs = 3000;
        mirror.options.fetchSettings.inactivityTimeoutMs = 3000;
        mirror.options.saveParent = out.path() + "/";
    }

    void file(const std::string& path, const std::string& type, SiteServer& on)
    {
        Route route;
        route.path = path;
        route.contentType = type;
        route.body = "body of " + path;
        on.add(route);
    }
    void file(const std::string& path, const std::string& type) { file(path, type, server); }

    // Serves the page at /site/index.html, mirrors it alone and gives the copy's save root.
    QString mirrorPage(const std::string& body, const QStringList& extensions = kDefault)
    {
        server.addPage("/site/index.html", "<!DOCTYPE html><html><head></head><body>" + body
                                               + "</body></html>");
        mirror.MakeList(server.url("/site/index.html"), 0);
        EXPECT_TRUE(mirror.Download(extensions));
        root = server.copyRoot(out.path());
        return root;
    }
    QStringList values(const char* tag, const char* attr) const
    {
        return Attributes(root + "site/index.html", 65001, tag, attr);
    }
    bool saved(const QString& relative) const { return QFile::exists(root + relative); }
    QString web(const std::string& path) const { return server.url(path); }

    SiteServer server;
    QTemporaryDir out;
    NullView view;
    SiteMirror mirror{view};
    QString root;
};

// Which link types are pages: the walk never fetches one as a file, the crawl follows each,
// and ".php" only to the crawl, since the walk fetches one that is not listed.
TEST(PageExtensions, WhatTheWalkAndTheCrawlTakeForPages)
{
    const struct {
        const char* ext;
        bool htmlPage;
        bool crawled;
    } cases[] = {
        {".html", true, true}, {".htm", true, true},  {".asp", true, true},
        {".aspx", true, true}, {".php", false, true}, {"", false, true},
        {".css", false, false}, {".shtml", false, false}, {".HTML", false, false},
    };
    for (const auto& c : cases) {
        const QString ext = QString::fromLatin1(c.ext);
        EXPECT_EQ(sm::IsHtmlPageExtension(ext), c.htmlPage) << c.ext;
        EXPECT_EQ(sm::IsCrawledPageExtension(ext), c.crawled) << c.ext;
    }
}

// Image types the check list has no item for are fetched as the page's need; a type it has an
// item for follows its tick.
TEST_F(RequisitesTest, PresentDayImageTypesComeAndTheCheckListKeepsItsMeaning)
{
    for (const char* name : {"a.svg", "b.webp", "c.jpeg", "d.avif", "e.png", "f.gif"})
        file(std::string("/site/img/") + name, "image/x-test");
    mirrorPage("<img src=img/a.svg><img src=img/b.webp><img src=img/c.jpeg><img src=img/d.avif>"
               "<img src=img/e.png><img src=img/f.gif>",
               {".gif"});
    EXPECT_EQ(values("IMG", "src"), QStringList({"img/a.svg", "img/b.webp", "img/c.jpeg",
                                                 "img/d.avif", web("/site/img/e.png"),
                                                 "img/f.gif"}));
    EXPECT_TRUE(saved("site/img/d.avif"));
    EXPECT_FALSE(saved("site/img/e.png"));
    EXPECT_EQ(server.hits("/site/img/e.png"), 0);
}

// A <source> has every candidate fetched and pointed at its local file; one whose candidates
// cannot all be made local goes, so that the browser falls back to the <img>.
TEST_F(RequisitesTest, PictureSourcesAreRewrittenOrGiveWayToTheImg)
{
    for (const char* name : {"a.webp", "a2.webp", "b.webp", "fallback.png"})
        file(std::string("/site/img/") + name, "image/webp");
    mirrorPage("<picture><source srcset=\"img/a.webp 1x, img/a2.webp 2x\" type=image/webp>"
               "<img src=img/fallback.png></picture>"
               "<picture><source srcset=\"img/b.webp, img/missing.webp 2x\">"
               "<img src=img/fallback.png srcset=\"img/a2.webp 2x\"></picture>");
    EXPECT_EQ(values("SOURCE", "srcset"), QStringList({"img/a.webp 1x, img/a2.webp 2x"}));
    EXPECT_EQ(values("IMG", "src"), QStringList({"img/fallback.png", "img/fallback.png"}));
    EXPECT_EQ(values("IMG", "srcset"), QStringList({"", ""})); // an <img>'s own list goes
    EXPECT_TRUE(saved("site/img/a2.webp"));
    EXPECT_TRUE(saved("site/img/b.webp"));
}

// Video, audio, their sources and tracks, OBJECT and EMBED targets come with the page like any
// requisite whose type has no check-list item; an item of the check list still decides for its
// own type, ticked or not. A poster is an image; an SVG <use> keeps the fragment that names its
// symbol.
TEST_F(RequisitesTest, MediaAndObjectsComeByDefaultTheCheckListDecidesItsOwnTypes)
{
    for (const char* media : {"clip.mp4", "clip.webm", "clip.vtt", "song.mp3", "song.ogg"})
        file(std::string("/site/media/") + media, "application/octet-stream");
    file("/site/media/poster.jpeg", "image/jpeg");
    file("/site/media/doc.pdf", "application/pdf");
    file("/site/media/drawing.svg", "image/svg+xml");
    file("/site/media/stamp.png", "image/png");
    file("/site/img/go.png", "image/png");
    file("/site/img/sprite.svg", "image/svg+xml");
    const std::string page =
        "<video src=media/clip.mp4 poster=media/poster.jpeg><track src=media/clip.vtt></video>"
        "<video><source src=media/clip.webm type=video/webm></video>"
        "<audio src=media/song.mp3></audio><audio><source src=media/song.ogg></audio>"
        "<object data=media/drawing.svg></object><object data=media/doc.pdf></object>"
        "<embed src=media/stamp.png><input type=image src=img/go.png>"
        "<svg><use href=\"img/sprite.svg#icon\"></use></svg>";
    mirrorPage(page);
    EXPECT_EQ(values("VIDEO", "src"), QStringList({"media/clip.mp4", ""}));
    EXPECT_EQ(values("VIDEO", "poster"), QStringList({"media/poster.jpeg", ""}));
    EXPECT_EQ(values("TRACK", "src"), QStringList({"media/clip.vtt"}));
    EXPECT_EQ(values("SOURCE", "src"), QStringList({"media/clip.webm", "media/song.ogg"}));
    EXPECT_EQ(values("AUDIO", "src"), QStringList({"media/song.mp3", ""}));
    // .pdf has an item of its own, unticked by default: it stays on the web.
    EXPECT_EQ(values("OBJECT", "data"),
              QStringList({"media/drawing.svg", web("/site/media/doc.pdf")}));
    EXPECT_EQ(values("EMBED", "src"), QStringList({"media/stamp.png"}));
    EXPECT_EQ(values("INPUT", "src"), QStringList({"img/go.png"}));
    EXPECT_EQ(values("USE", "href"), QStringList({"img/sprite.svg#icon"}));
    for (const char* media : {"clip.mp4", "clip.webm", "clip.vtt", "song.mp3", "song.ogg",
                              "drawing.svg", "stamp.png"})
        EXPECT_TRUE(saved(QStringLiteral("site/media/") + media)) << media;
    EXPECT_FALSE(saved("site/media/doc.pdf"));
    EXPECT_EQ(server.hits("/site/media/doc.pdf"), 0);

    // Unticked, .png keeps the embedded PNG out; ticked, .pdf brings the PDF.
    QStringList noPng = kDefault;
    noPng.removeAll(".png");
    mirror.MakeList(server.url("/site/index.html"), 0);
    ASSERT_TRUE(mirror.Download(noPng + QStringList{".pdf"}));
    EXPECT_EQ(values("EMBED", "src"), QStringList({web("/site/media/stamp.png")}));
    EXPECT_EQ(values("INPUT", "src"), QStringList({web("/site/img/go.png")}));
    EXPECT_EQ(values("OBJECT", "data"), QStringList({"media/drawing.svg", "media/doc.pdf"}));
    EXPECT_TRUE(saved("site/media/doc.pdf"));
    EXPECT_EQ(server.hits("/site/media/stamp.png"), 1); // from the first run only
}

// <base href> decides what relative links mean; the saved page's BASE has no href any more,
// since every link written is relative to the page file or absolute.
TEST_F(RequisitesTest, BaseIsHonouredAndLosesItsHref)
{
    file("/site/assets/pic.png", "image/png");
    server.addPage("/site/assets/other.html", "<p>other</p>");
    mirrorPage("<base href=\"assets/\" target=\"_top\"><img src=pic.png>"
               "<a href=other.html>other</a>");
    EXPECT_EQ(values("IMG", "src"), QStringList({"assets/pic.png"}));
    EXPECT_EQ(values("A", "href"), QStringList({web("/site/assets/other.html")}));
    EXPECT_EQ(values("BASE", "href"), QStringList({""}));
    EXPECT_EQ(values("BASE", "target"), QStringList({"_top"}));
    EXPECT_TRUE(saved("site/assets/pic.png"));
    EXPECT_EQ(server.hits("/site/pic.png"), 0);
}

// A data: URL is the content itself: never resolved, fetched or rewritten, in any attribute.
TEST_F(RequisitesTest, DataUrlsStayExactlyAsTheyAre)
{
    const QString gif = QStringLiteral("data:image/gif;base64,R0lGODlhAQABAAAAACw=");
    mirrorPage("<img src=\"" + gif.toStdString() + "\"><img data-src=\" " + gif.toStdString()
               + "\"><a href=\"" + gif.toStdString() + "\">x</a>");
    EXPECT_EQ(values("IMG", "src"), QStringList({gif, ""}));
    EXPECT_EQ(values("IMG", "data-src"), QStringList({"", " " + gif}));
    EXPECT_EQ(values("A", "href"), QStringList({gif}));
    for (const std::string& asked : server.requests())
        EXPECT_EQ(asked.find("data:"), std::string::npos) << asked;
}

// Lazy-loading markup as plug-ins write it: the attributes a script swaps in point at local
// files, and an <img>'s data-srcset goes like its srcset.
TEST_F(RequisitesTest, LazyLoadingAttributesPointAtLocalFiles)
{
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "holder.gif"})
        file(std::string("/site/img/") + name, "image/png");
    server.addPage("/site/inner.html", "<p>inner</p>");
    mirrorPage("<img src=img/holder.gif data-src=img/a.png data-srcset=\"img/b.png 2x\">"
               "<img data-lazy-src=img/c.png><img data-original=img/d.png>"
               "<iframe data-src=inner.html></iframe>");
    EXPECT_EQ(values("IMG", "data-src"), QStringList({"img/a.png", "", ""}));
    EXPECT_EQ(values("IMG", "data-srcset"), QStringList({"", "", ""}));
    EXPECT_EQ(values("IMG", "data-lazy-src"), QStringList({"", "img/c.png", ""}));
    EXPECT_EQ(values("IMG", "data-original"), QStringList({"", "", "img/d.png"}));
    EXPECT_EQ(values("IFRAME", "data-src"), QStringList({web("/site/inner.html")}));
    EXPECT_TRUE(saved("site/img/d.png"));
}

// LINK elements that load what the page uses come as requisites; other LINKs stay links.
TEST_F(RequisitesTest, LinkIconsPreloadsAndStyleSheetsComeOtherLinksStay)
{
    file("/site/favicon.ico", "image/x-icon");
    file("/site/touch.png", "image/png");
    file("/site/fonts/f.woff2", "font/woff2");
    server.addPage("/site/next.html", "<p>next</p>");
    mirrorPage("<link rel=\"shortcut icon\" href=favicon.ico>"
               "<link rel=apple-touch-icon href=touch.png>"
               "<link rel=preload as=font href=fonts/f.woff2 crossorigin>"
               "<link rel=next href=next.html>");
    EXPECT_EQ(values("LINK", "href"), QStringList({"favicon.ico", "touch.png", "fonts/f.woff2",
                                                   web("/site/next.html")}));
    EXPECT_TRUE(saved("site/fonts/f.woff2"));
}

// A <style> block has its url()s fetched, and what it imports is fetched, saved and passed as a
// style sheet, with the images it names.
TEST_F(RequisitesTest, StyleBlocksAndWhatTheyImport)
{
    file("/site/img/bg.png", "image/png");
    file("/site/img/deep.png", "image/png");
    file("/site/fonts/f.woff", "font/woff");
    Route sheet;
    sheet.path = "/site/css/imported.css";
    sheet.contentType = "text/css";
    sheet.body = "@font-face{font-family:F;src:url(../fonts/f.woff)}\n"
                 "p{background:url(../img/deep.png)}";
    server.add(sheet);
    mirrorPage("<style>@import \"/site/css/imported.css\"; body{background:url(img/bg.png) fixed}"
               "</style><p>text</p>");
    const QByteArray page = ReadBytes(root + "site/index.html");
    EXPECT_TRUE(page.contains("<style>@import \"css/imported.css\"; "
                              "body{background:url(img/bg.png) fixed}</style>"))
        << page.toStdString();
    EXPECT_TRUE(saved("site/img/bg.png"));
    EXPECT_EQ(ReadBytes(root + "site/css/imported.css"), QByteArray(sheet.body.c_str()));
    EXPECT_TRUE(saved("site/img/deep.png"));
    EXPECT_TRUE(saved("site/fonts/f.woff"));
}

// With span hosts, what pages need from other hosts comes into OtherFilesFolder/HOST+PORT/PATH;
// pages of other hosts are still not followed, and without it the files stay on the web.
TEST_F(RequisitesTest, SpanHostsFetchesRequisitesOfOtherHostsOnly)
{
    SiteServer cdn;
    file("/fonts/x.woff2", "font/woff2", cdn);
    file("/img/y.png", "image/png", cdn);
    file("/js/z.js", "text/javascript", cdn);
    file("/img/up.png", "image/png", cdn);
    file("/css/img/near.png", "image/png", cdn);
    Route sheet;
    sheet.path = "/css/s.css";
    sheet.contentType = "text/css";
    sheet.body = "a{background:url(../img/up.png)}b{background:url(/img/y.png)}"
                 "i{background:url(img/near.png)}u{background:url(data:image/gif;base64,R0lG)}"
                 "s{filter:url(#f)}";
    cdn.add(sheet);
    cdn.addPage("/page.html", "<p>elsewhere</p>");
    const std::string body = "<img src=\"" + cdn.base() + "/img/y.png\">"
        "<script src=\"" + cdn.base() + "/js/z.js\"></script>"
        "<link rel=stylesheet href=\"" + cdn.base() + "/css/s.css\">"
        "<div style=\"background:url(" + cdn.base() + "/img/y.png)\"></div>"
        "<link rel=preload as=font href=\"" + cdn.base() + "/fonts/x.woff2\">"
        "<a href=\"" + cdn.base() + "/page.html\">away</a>";
    mirrorPage(body);
    EXPECT_EQ(values("IMG", "src"), QStringList({cdn.url("/img/y.png")}));
    EXPECT_EQ(values("SCRIPT", "src"), QStringList({cdn.url("/js/z.js")}));
    EXPECT_EQ(cdn.requests().size(), 0u);

    mirror.options.hosts = HostSpan::AnyHost;
    mirror.MakeList(server.url("/site/index.html"), 0);
    ASSERT_TRUE(mirror.Download(kDefault));
    const QString other = "OtherFilesFolder/" + cdn.copyFolderName() + "/";
    EXPECT_EQ(values("IMG", "src"), QStringList({"../" + other + "img/y.png"}));
    EXPECT_EQ(values("DIV", "style"), QStringList({"background:url(../" + other + "img/y.png)"}));
    EXPECT_EQ(values("LINK", "href"),
              QStringList({"../" + other + "css/s.css", "../" + other + "fonts/x.woff2"}));
    EXPECT_EQ(values("SCRIPT", "src"), QStringList({"../" + other + "js/z.js"}));
    EXPECT_TRUE(saved(other + "js/z.js"));
    // The other host's sheet: its references mean what they mean on that host.
    EXPECT_EQ(ReadBytes(root + other + "css/s.css"),
              QByteArray("a{background:url(../img/up.png)}b{background:url(../img/y.png)}"
                         "i{background:url(img/near.png)}u{background:url(data:image/gif;base64,R0lG)}"
                         "s{filter:url(#f)}"));
    for (const char* file : {"img/up.png", "css/img/near.png"})
        EXPECT_TRUE(saved(other + file)) << file;
    EXPECT_EQ(values("A", "href"), QStringList({cdn.url("/page.html")}));
    EXPECT_TRUE(saved(other + "fonts/x.woff2"));
    EXPECT_EQ(cdn.hits("/page.html"), 0);
    EXPECT_EQ(cdn.hits("/img/y.png"), 1);
}

// An <iframe srcdoc> is a page of its own, resolved against the page that holds it: its files
// come, its links are rewritten (a file the copy lacks by its absolute URL), and its markup goes
// back into the attribute, escaped as an attribute value.
TEST_F(RequisitesTest, SrcDocMarkupIsMirroredLikeAPage)
{
    file("/site/img/in.png", "image/png");
    file("/site/img/bg.png", "image/png");
    file("/site/img/deeper.png", "image/png");
    mirrorPage("<iframe srcdoc=\"<p title=&quot;a &amp;amp; b&quot;>in</p>"
               "<img src=&quot;/site/img/in.png&quot;><img src='img/gone.png'>"
               "<div style='background:url(/site/img/bg.png)'></div>"
               "<iframe srcdoc='&lt;img src=/site/img/deeper.png&gt;'></iframe>\"></iframe>");
    ASSERT_EQ(values("IFRAME", "srcdoc").size(), 1);
    html::Document frame;
    frame.write(values("IFRAME", "srcdoc").at(0));
    const auto attributes = [&](const char* tag, const char* attr) {
        QStringList found;
        const html::ElementCollection all = frame.all().tags(tag);
        for (int i = 0; i < all.length(); ++i)
            found << all.item(i).getAttribute(attr).toString();
        return found;
    };
    EXPECT_EQ(attributes("IMG", "src"), QStringList({"img/in.png", web("/site/img/gone.png")}));
    EXPECT_EQ(attributes("DIV", "style"), QStringList({"background:url(img/bg.png)"}));
    EXPECT_EQ(attributes("P", "title"), QStringList({"a & b"}));
    ASSERT_EQ(attributes("IFRAME", "srcdoc").size(), 1);
    EXPECT_TRUE(attributes("IFRAME", "srcdoc").at(0).contains("src=\"img/deeper.png\""))
        << attributes("IFRAME", "srcdoc").at(0).toStdString();
    for (const char* name : {"in.png", "bg.png", "deeper.png"})
        EXPECT_TRUE(saved(QStringLiteral("site/img/") + name)) << name;
    // The markup stands in the saved page as one attribute value: its quotes escaped.
    const QByteArray bytes = ReadBytes(root + "site/index.html");
    EXPECT_TRUE(bytes.contains("<iframe srcdoc=\"&lt;html&gt;&lt;head&gt;&lt;/head&gt;&lt;body&gt;"
                               "&lt;p title=&quot;a &amp;amp; b&quot;&gt;in&lt;/p&gt;"))
        << bytes.toStdString();
}

// Frames of markup in frames of markup are followed eight levels down; deeper markup stays as
// it was, however deep a page nests them.
TEST_F(RequisitesTest, SrcDocNestingIsFollowedToABound)
{
    file("/site/img/in.png", "image/png");
    const auto escaped = [](std::string text) {
        std::string out;
        for (char c : text)
            out += c == '&' ? std::string("&amp;") : c == '"' ? std::string("&quot;") : std::string(1, c);
        return out;
    };
    std::string markup = "<img src=\"/site/img/in.png\">";
    for (int level = 0; level < 12; ++level)
        markup = "<img src=\"/site/img/in.png\"><iframe srcdoc=\"" + escaped(markup) + "\"></iframe>";
    mirrorPage(markup);
    // Down the frames: the first <img> of each level's document, and the next level's markup.
    QStringList sources;
    QString level = QString::fromUtf8(ReadBytes(root + "site/index.html"));
    while (!level.isEmpty()) {
        html::Document doc;
        doc.write(level);
        const html::ElementCollection images = doc.all().tags("IMG");
        sources << (images.length() > 0 ? images.item(0).getAttribute("src").toString() : QString());
        const html::ElementCollection frames = doc.all().tags("IFRAME");
        level = frames.length() > 0 ? frames.item(0).getAttribute("srcdoc").toString() : QString();
    }
    ASSERT_EQ(sources.size(), 13); // the page and its twelve levels of frames
    for (int i = 0; i < sources.size(); ++i)
        EXPECT_EQ(sources.at(i), i <= 8 ? QString("img/in.png") : QString("/site/img/in.png")) << "level " << i;
}

// The URLs of a path that differ only by their query are files of their own: the first keeps the
// plain name, a later one whose bytes differ gets the next numbered name, and one whose bytes
// are an earlier form's shares that file. Style sheets and url()s follow the same names.
TEST_F(RequisitesTest, FilesThatDifferOnlyByQueryStayApart)
{
    const auto form = [&](const std::string& path, const std::string& body) {
        Route route;
        route.path = path;
        route.contentType = "image/png";
        route.body = body;
        server.add(route);
    };
    form("/site/img/x.png?id=1", "first image");
    form("/site/img/x.png?id=2", "second image");
    form("/site/img/x.png?id=3", "first image");
    form("/site/img/x.png?id=4", "fourth image");
    form("/site/img/x.png", "plain image");
    mirrorPage("<img src=\"img/x.png?id=1\"><img src=\"img/x.png?id=2\"><img src=\"img/x.png?id=3\">"
               "<img src=\"img/x.png?id=1\"><img src=\"img/x.png\">"
               "<div style=\"background:url(img/x.png?id=4)\"></div><img src=\"img/x.png?id=2\">");
    EXPECT_EQ(values("IMG", "src"), QStringList({"img/x.png", "img/x-01.png", "img/x.png",
                                                 "img/x.png", "img/x-02.png", "img/x-01.png"}));
    EXPECT_EQ(values("DIV", "style"), QStringList({"background:url(img/x-03.png)"}));
    const struct {
        const char* file;
        QByteArray bytes;
    } files[] = {{"x.png", "first image"}, {"x-01.png", "second image"},
                 {"x-02.png", "plain image"}, {"x-03.png", "fourth image"}};
    for (const auto& f : files)
        EXPECT_EQ(ReadBytes(root + "site/img/" + f.file), f.bytes) << f.file;
    EXPECT_FALSE(saved("site/img/x-04.png"));
}

// A LINK's imagesrcset is a srcset list: each candidate comes and is pointed at its file; a list
// with a candidate the copy cannot hold takes its element out, so no local link names a file
// that is not there.
TEST_F(RequisitesTest, PreloadImageSrcSetCandidatesAreFetched)
{
    file("/site/img/p1.png", "image/png");
    file("/site/img/p2.png", "image/png");
    mirrorPage("<link rel=preload as=image href=img/p1.png imagesrcset=\"img/p1.png 1x, /site/img/p2.png 2x\">"
               "<link rel=preload as=image href=img/p1.png imagesrcset=\"img/p1.png 1x, img/gone.png 2x\">");
    EXPECT_EQ(values("LINK", "imagesrcset"), QStringList({"img/p1.png 1x, img/p2.png 2x"}));
    EXPECT_TRUE(saved("site/img/p2.png"));
}

// A zero-delay refresh to a page of the site is a redirect: its target is listed at the level
// of the page that holds it (depth 0 here), saved, and the refresh points at the saved file. A
// refresh to a page the copy does not hold (on another host, or one that no level lists) is
// written as its absolute URL.
TEST_F(RequisitesTest, AZeroDelayRefreshIsFollowedLikeARedirect)
{
    const struct {
        const char* page;
        const char* content;      // of the page's refresh
        const char* written;      // its content in the copy ("@" stands for the site's base);
                                  // null: the page is not in the copy
    } cases[] = {
        {"/site/index.html", "0; url=/site/next.html#top", "0; url=next.html#top"},
        {"/site/next.html", "0;URL='sub/last.html'", "0;URL='sub/last.html'"},
        {"/site/sub/last.html", "5; url=../later.html", "5; url=@/site/later.html"},
        {"/site/later.html", "0; url=/site/index.html", nullptr},
    };
    for (const auto& c : cases)
        server.addPage(c.page, std::string("<!DOCTYPE html><html><head><meta http-equiv=Refresh content=\"")
                                   + c.content + "\"></head><body>" + c.page + "</body></html>");
    mirror.MakeList(server.url("/site/index.html"), 0);
    EXPECT_EQ(mirror.FListLinkPages.items(),
              QStringList({web("/site/index.html"), web("/site/next.html"), web("/site/sub/last.html")}));
    ASSERT_TRUE(mirror.Download(kDefault));
    root = server.copyRoot(out.path());
    for (const auto& c : cases) {
        const QString file = root + QString::fromLatin1(c.page).mid(1);
        if (!c.written) {
            EXPECT_FALSE(QFile::exists(file)) << c.page;
            continue;
        }
        QString expected = QString::fromLatin1(c.written);
        expected.replace("@", QString::fromStdString(server.base()));
        EXPECT_EQ(Attributes(file, 65001, "META", "content"), QStringList({expected})) << c.page;
    }

    // A holder listed at the last level is not read by the crawl: the download lists its
    // target after the pages of the list and saves it.
    server.addPage("/site/index.html", "<!DOCTYPE html><html><body><a href=holder.html>h</a></body></html>");
    server.addPage("/site/holder.html", "<!DOCTYPE html><html><head><meta http-equiv=refresh "
                                        "content=\"0;url=target.html\"></head><body>h</body></html>");
    server.addPage("/site/target.html", "<!DOCTYPE html><html><body>landed</body></html>");
    mirror.MakeList(server.url("/site/index.html"), 1);
    EXPECT_EQ(mirror.FListLinkPages.items(), QStringList({web("/site/index.html"), web("/site/holder.html")}));
    ASSERT_TRUE(mirror.Download(kDefault));
    EXPECT_EQ(mirror.FListLinkPages.items(), QStringList({web("/site/index.html"), web("/site/holder.html"),
                                                          web("/site/target.html")}));
    EXPECT_EQ(Attributes(root + "site/holder.html", 65001, "META", "content"), QStringList({"0;url=target.html"}));
    EXPECT_EQ(ReadBytes(root + "site/target.html").contains("landed"), true);

    // A target that fails (and that no earlier copy holds) leaves the refresh absolute.
    ASSERT_TRUE(QFile::remove(root + "site/target.html"));
    Route broken;
    broken.path = "/site/target.html";
    broken.status = 500;
    server.add(broken);
    mirror.MakeList(server.url("/site/index.html"), 1);
    mirror.Download(kDefault);
    EXPECT_EQ(Attributes(root + "site/holder.html", 65001, "META", "content"),
              QStringList({"0;url=" + web("/site/target.html")}));

    // To another host: nothing more is listed, and the refresh stays absolute.
    mirrorPage("<meta http-equiv=refresh content=\"0;url=http://localhost:1/elsewhere.html\">");
    EXPECT_EQ(mirror.FListLinkPages.items(), QStringList({web("/site/index.html")}));
    EXPECT_EQ(values("META", "content"), QStringList({"0;url=http://localhost:1/elsewhere.html"}));
}

// A link that cannot be mapped to a local file (a fragment no path may hold) goes to the web as
// its absolute URL, never as a relative link to a file the copy lacks.
TEST_F(RequisitesTest, UnmappableLinksAreWrittenAbsolute)
{
    mirrorPage("<a href=\"../mod/x.html#<satisfyall>\">x</a>");
    EXPECT_EQ(values("A", "href"), QStringList({web("/mod/x.html#<satisfyall>")}));
}

} // namespace
