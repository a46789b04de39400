// The download's page work on many threads makes the copy that one thread makes: the same files
// with the same bytes, the same names (style sheets whose names clash made unique in the same
// way) and the same record of the run, failures in the same order.
#include "site/SiteMirror.h"
#include "site/View.h"
#include "support/FixtureSite.h"
#include "support/FolderTest.h"
#include "support/SiteServer.h"
#include "urls/UrlOps.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace sm;

namespace {

const QStringList kExtensions = {".gif", ".jpg", ".png", ".bmp", ".ico", ".css", ".js",
                                 ".txt", ".svg", ".webp", ".woff2", ".woff", ".ttf"};

// One download of a site: every file of the copy with its bytes, and the run's record.
struct Copy {
    std::map<QString, QByteArray> files; // by path below the save root, the manifest aside
    RunRecord record;
};

Copy MakeCopy(const test::SiteServer& server, const QString& start, int depth, int workers,
              const QString& parent)
{
    NullView view;
    SiteMirror mirror(view);
    mirror.options.fetchSettings.connectTimeoutMs = 3000;
    mirror.options.fetchSettings.inactivityTimeoutMs = 3000;
    mirror.options.saveParent = parent + "/";
    mirror.options.pageWorkers = workers;
    mirror.MakeList(start, depth);
    EXPECT_GT(mirror.FListLinkPages.count(), 1);
    EXPECT_TRUE(mirror.Download(kExtensions));
    Copy copy;
    const QString root = server.copyRoot(parent);
    for (const QString& name : test::FilesBelow(root, test::Manifests::Skipped)) {
        const std::optional<QByteArray> bytes = test::FileBytes(root + name);
        EXPECT_TRUE(bytes.has_value()) << name.toStdString();
        copy.files[name] = bytes.value_or(QByteArray());
    }
    copy.record = mirror.record();
    return copy;
}

// Every difference between two copies, each as one line.
std::vector<std::string> Differences(const Copy& one, const Copy& many)
{
    std::vector<std::string> out;
    for (const auto& [name, bytes] : one.files) {
        const auto other = many.files.find(name);
        if (other == many.files.end())
            out.push_back("only with one worker: " + name.toStdString());
        else if (other->second != bytes)
            out.push_back("bytes differ: " + name.toStdString());
    }
    for (const auto& [name, bytes] : many.files) {
        if (!one.files.count(name))
            out.push_back("only with many workers: " + name.toStdString());
    }
    const RunRecord& a = one.record;
    const RunRecord& b = many.record;
    const std::pair<const char*, std::pair<qint64, qint64>> counts[] = {
        {"pages saved", {a.pagesSaved, b.pagesSaved}},
        {"pages failed", {a.pagesFailed, b.pagesFailed}},
        {"files fetched", {a.filesFetched, b.filesFetched}},
        {"files not modified", {a.filesNotModified, b.filesNotModified}},
        {"files from memory", {a.filesFromMemory, b.filesFromMemory}},
        {"files failed", {a.filesFailed, b.filesFailed}},
        {"files skipped", {a.filesSkipped, b.filesSkipped}},
        {"bytes written", {a.bytesWritten, b.bytesWritten}},
    };
    for (const auto& [what, values] : counts) {
        if (values.first != values.second)
            out.push_back(std::string(what) + ": " + std::to_string(values.first) + " against "
                          + std::to_string(values.second));
    }
    if (a.failures.size() != b.failures.size())
        out.push_back("failures: " + std::to_string(a.failures.size()) + " against "
                      + std::to_string(b.failures.size()));
    for (qsizetype i = 0; i < std::min(a.failures.size(), b.failures.size()); ++i) {
        const RunRecord::Failure& x = a.failures[i];
        const RunRecord::Failure& y = b.failures[i];
        if (x.url != y.url || x.kind != y.kind || x.cause != y.cause)
            out.push_back("failure " + std::to_string(i) + ": " + x.url.toStdString() + " ("
                          + x.cause.toStdString() + ") against " + y.url.toStdString() + " ("
                          + y.cause.toStdString() + ")");
    }
    return out;
}

void ExpectSameCopies(const test::SiteServer& server, const QString& start, int depth,
                      std::size_t atLeastFiles)
{
    QTemporaryDir oneDir, manyDir;
    ASSERT_TRUE(oneDir.isValid() && manyDir.isValid());
    const Copy one = MakeCopy(server, start, depth, 1, oneDir.path());
    const Copy many = MakeCopy(server, start, depth, 8, manyDir.path());
    ASSERT_GE(one.files.size(), atLeastFiles);
    for (const std::string& difference : Differences(one, many))
        ADD_FAILURE() << difference;
}

TEST(ParallelPages, TheModernSiteIsCopiedAlikeByOneWorkerAndByMany)
{
    test::FixtureSite site(QStringLiteral("modern"));
    SetJQueryCdnBaseUrl(site.cdnBase());
    ExpectSameCopies(site.site, site.startUrl(), 1, 20);
    SetJQueryCdnBaseUrl(QStringLiteral("http://code.jquery.com/"));
}

// Forty pages that share style sheets, name sheets whose local names clash (one file name,
// queries apart, so that the later ones become NAME-01.css, NAME-02.css in the order the walk
// meets them), import clashing sheets, and link each other; a page that fails, an image that
// is missing, and a page whose clean-up cannot remove a block.
TEST(ParallelPages, SharedAndClashingStyleSheetsAreNamedAlikeByOneWorkerAndByMany)
{
    test::SiteServer server;
    constexpr int kPages = 40;
    std::string index = "<!DOCTYPE html>\n<html><head><link rel=\"stylesheet\" "
                        "href=\"css/common.css\"></head><body>\n";
    for (int p = 0; p < kPages; ++p) {
        const std::string n = std::to_string(p);
        index += "<a href=\"p" + n + ".html\">" + n + "</a>\n";
        // Page 7's root is a sharing block, which the clean-up cannot remove.
        const std::string root = p == 7 ? " class=\"share-button sectionfooter\"" : "";
        std::string page = "<!DOCTYPE html>\n<html" + root + "><head><meta charset=\"utf-8\">"
              "<link rel=\"stylesheet\" href=\"css/common.css\">"
              "<link rel=\"stylesheet\" href=\"css/site.css?v="
            + std::to_string(p % 3) + "\">"
            + "<link rel=\"stylesheet\" href=\"theme/" + std::to_string(p % 2)
            + "/site.css\"></head><body>\n<h1>ページ " + n + "</h1>\n";
        for (int i = 0; i < 4; ++i)
            page += "<img src=\"img/p" + n + "_" + std::to_string(i) + ".png\">\n";
        page += "<img src=\"img/missing.png\">\n";
        page += "<p style=\"background: url(img/bg" + std::to_string(p % 4) + ".png)\">text</p>\n";
        page += "<a href=\"p" + std::to_string((p + 1) % kPages) + ".html\">next</a> "
                "<a href=\"broken.html\">broken</a> <a href=\"index.html\">index</a>\n";
        for (int k = 0; k < 30; ++k)
            page += "<p>paragraph " + std::to_string(k) + " of page " + n
                + ", long enough to make the page worth a worker's time.</p>\n";
        page += "</body></html>\n";
        server.addPage("/p" + n + ".html", page);
        for (int i = 0; i < 4; ++i)
            server.addPage("/img/p" + n + "_" + std::to_string(i) + ".png",
                           "image " + n + "/" + std::to_string(i), "image/png");
    }
    index += "<a href=\"broken.html\">broken</a>\n</body></html>\n";
    server.addPage("/index.html", index);
    test::Route broken;
    broken.path = "/broken.html";
    broken.status = 500;
    server.add(broken);
    for (int b = 0; b < 4; ++b)
        server.addPage("/img/bg" + std::to_string(b) + ".png", "bg " + std::to_string(b),
                       "image/png");
    server.addPage("/css/common.css", "@import url(base.css?x=1);\nbody { color: black; }\n",
                   "text/css");
    for (int v = 0; v < 3; ++v)
        server.addPage("/css/site.css?v=" + std::to_string(v),
                       "@import url(base.css?x=" + std::to_string(v)
                           + ");\nh1 { background: url(../img/bg" + std::to_string(v)
                           + ".png); }\n",
                       "text/css");
    for (int x = 0; x < 3; ++x)
        server.addPage("/css/base.css?x=" + std::to_string(x),
                       "p { margin: " + std::to_string(x)
                           + "px; background: url(../img/bg3.png); }\n",
                       "text/css");
    for (int t = 0; t < 2; ++t)
        server.addPage("/theme/" + std::to_string(t) + "/site.css",
                       "@import \"../../css/site.css?v=" + std::to_string(t) + "\";\n",
                       "text/css");

    ExpectSameCopies(server, server.url("/index.html"), 1, kPages * 5);

    // The names came out as the walk meets the sheets: checked once here, so that two equally
    // wrong copies cannot pass.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Copy copy = MakeCopy(server, server.url("/index.html"), 1, 8, dir.path());
    QStringList sheets;
    for (const auto& [name, bytes] : copy.files)
        if (name.endsWith(QLatin1String(".css")))
            sheets.append(name);
    // Each sheet once, however many pages name it: one of the numbered names met again keeps
    // its name.
    EXPECT_EQ(sheets, QStringList({"css/base-01.css", "css/base-02.css", "css/base.css",
                                   "css/common.css", "css/site-01.css", "css/site-02.css",
                                   "css/site.css", "theme/0/site.css", "theme/1/site.css"}));
    EXPECT_FALSE(copy.files.count(QStringLiteral("broken.html")));
    EXPECT_FALSE(copy.record.failures.isEmpty());
}

} // namespace
