// No local link of a copy names a file that the copy does not hold: the present-day fixture site
// is mirrored with hosts spanned, then every saved page (its link attributes, srcset lists,
// style attributes, <style> blocks, <iframe srcdoc> markup and refreshes) and every saved style
// sheet (url() and @import) is read back, and each relative reference must name a file on disk.
#include "documents/CssSyntax.h"
#include "documents/HtmlLoader.h"
#include "documents/MetaRefresh.h"
#include "documents/HtmlDocument.h"
#include "site/MirrorRules.h"
#include "site/SiteMirror.h"
#include "site/View.h"
#include "support/FixtureSite.h"
#include "support/SavedPage.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "support/TestText.h"

using namespace sm;

namespace {

// The local file a reference written in file names, or empty for a reference that is no local
// file (absolute, data:, a fragment of the same document, a script).
QString LocalTarget(const QString& file, const QString& reference)
{
    static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    const QString ref = reference.trimmed();
    if (ref.isEmpty() || ref.startsWith(u'#') || ref.startsWith(QLatin1String("//"))
        || kScheme.match(ref).hasMatch())
        return QString();
    const QUrl resolved = QUrl::fromLocalFile(file).resolved(QUrl(ref, QUrl::TolerantMode));
    return resolved.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toLocalFile();
}

class ReferenceWalk {
public:
    explicit ReferenceWalk(QString root) : root_(std::move(root)) {}

    void page(const QString& file)
    {
        html::Document doc;
        QString doctype;
        int codePage = 0;
        if (!LoadHtmlFromBytes(test::ReadBytes(file), doc, doctype, codePage)) {
            missing_ << relative(file) + ": cannot be read";
            return;
        }
        document(file, doc, QString());
        ++pages;
    }

    void sheet(const QString& file)
    {
        css(file, QString::fromUtf8(test::ReadBytes(file)), QStringLiteral("the sheet"));
        ++sheets;
    }

    QStringList missing() const { return missing_; }
    int pages = 0;
    int sheets = 0;
    int references = 0;

private:
    void document(const QString& file, const html::Document& doc, const QString& within)
    {
        static const char* const kUrls[] = {"src", "href", "poster", "data", "background",
                                            "data-src", "data-lazy-src", "data-original",
                                            "xlink:href"};
        static const char* const kSrcSets[] = {"srcset", "imagesrcset", "data-srcset"};
        const html::ElementCollection all = doc.all();
        for (int i = 0; i < all.length(); ++i) {
            const html::Element element = all.item(i);
            const QString where = within + u'<' + element.tagName().toLower();
            for (const char* name : kUrls)
                check(file, text(element, name), where + u' ' + QLatin1String(name) + u'>');
            for (const char* name : kSrcSets)
                for (const SrcSetCandidate& c : ParseSrcSet(text(element, name)))
                    check(file, c.url, where + u' ' + QLatin1String(name) + u'>');
            css(file, text(element, "style"), where + QStringLiteral(" style>"));
            if (element.tagName() == QLatin1String("STYLE"))
                css(file, element.rawText(), QStringLiteral("<style>"));
            if (const std::optional<MetaRefresh> refresh = RefreshOf(element))
                check(file, refresh->url, QStringLiteral("the refresh"));
            const QString srcdoc = text(element, "srcdoc");
            if (!srcdoc.isEmpty()) {
                html::Document frame;
                frame.write(srcdoc);
                document(file, frame, where + QStringLiteral(" srcdoc> "));
            }
        }
    }

    void css(const QString& file, const QString& text, const QString& where)
    {
        for (const css::Reference& ref : css::FindReferences(text))
            check(file, ref.value, where);
    }

    static QString text(const html::Element& element, const char* name)
    {
        const html::AttrValue value = element.getAttribute(QString::fromLatin1(name));
        return value.isNull() ? QString() : value.toString();
    }

    void check(const QString& file, const QString& reference, const QString& where)
    {
        const QString target = LocalTarget(file, reference);
        if (target.isEmpty())
            return;
        ++references;
        if (!QFileInfo(target).isFile())
            missing_ << relative(file) + u' ' + where + QStringLiteral(": ") + reference
                    + QStringLiteral(" names ") + relative(target) + QStringLiteral(", not in the copy");
    }

    QString relative(const QString& file) const { return QDir(root_).relativeFilePath(file); }

    QString root_;
    QStringList missing_;
};

// Walks every page and sheet below root.
ReferenceWalk WalkCopy(const QString& root)
{
    ReferenceWalk walk(root);
    QDirIterator it(root, {"*.html", "*.htm", "*.css"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (file.endsWith(QLatin1String(".css")))
            walk.sheet(file);
        else
            walk.page(file);
    }
    return walk;
}

TEST(CopyLinks, TheModernFixtureCopyNamesNoMissingLocalFile)
{
    test::FixtureSite site(QStringLiteral("modern"));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    NullView view;
    SiteMirror mirror{view};
    mirror.options.saveParent = out.path() + "/";
    mirror.options.hosts = HostSpan::AnyHost;
    mirror.MakeList(site.startUrl(), 1);
    ASSERT_TRUE(mirror.Download(CheckListExtensions().mid(0, kTickedAtStart)));
    const QString root = site.site.copyRoot(out.path());

    const ReferenceWalk walk = WalkCopy(root);
    EXPECT_EQ(walk.missing(), QStringList());
    // The walk read the copy: every page of the site, its sheets, and their references.
    int served = 0;
    for (const test::Route& route : site.siteRoutes())
        served += route.contentType.rfind("text/html", 0) == 0 ? 1 : 0;
    EXPECT_GE(walk.pages, served);
    EXPECT_GE(walk.sheets, 5);
    EXPECT_GE(walk.references, 100);
}

// The walk itself: a copy with a dead local reference of each kind is caught, each named.
TEST(CopyLinks, TheWalkNamesEveryKindOfDeadReference)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString root = out.path() + "/";
    QDir().mkpath(root + "css");
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(root + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write("here.png", "x");
    write("css/s.css", "@import 'gone-import.css'; a { background: url(../here.png) } b { background: url(gone-url.png) }");
    write("index.html",
          "<!DOCTYPE html><html><head><meta http-equiv=refresh content='0; url=gone-refresh.html'>"
          "<style>p { background: url(gone-block.png) }</style>"
          "<link rel=preload as=image imagesrcset='here.png 1x, gone-set.png 2x'></head><body>"
          "<img src='here.png?v=1#x'><img src='gone%20img.png'><a href='http://elsewhere/x'>w</a>"
          "<div style='background:url(gone-style.png)'></div>"
          "<iframe srcdoc='<img src=gone-srcdoc.png>'></iframe><a href='#top'>t</a></body></html>");
    const ReferenceWalk walk = WalkCopy(root);
    const QStringList expected = {
        "css/s.css the sheet: gone-import.css names css/gone-import.css, not in the copy",
        "css/s.css the sheet: gone-url.png names css/gone-url.png, not in the copy",
        "index.html the refresh: gone-refresh.html names gone-refresh.html, not in the copy",
        "index.html <style>: gone-block.png names gone-block.png, not in the copy",
        "index.html <link imagesrcset>: gone-set.png names gone-set.png, not in the copy",
        "index.html <img src>: gone%20img.png names gone img.png, not in the copy",
        "index.html <div style>: gone-style.png names gone-style.png, not in the copy",
        "index.html <iframe srcdoc> <img src>: gone-srcdoc.png names gone-srcdoc.png, not in the copy",
    };
    QStringList found = walk.missing();
    QStringList want = expected;
    found.sort();
    want.sort();
    EXPECT_EQ(found, want);
}

} // namespace
