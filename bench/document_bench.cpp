// One page through the document model: a generated page of about 5 MB (sections with headings,
// paragraphs of English and Japanese text, links, images, lists, tables, scripts) is loaded into
// a Document as the loader does it, every element is walked reading its tag name and its URL
// attribute, the root element is serialised, and the page is cleaned and saved, as the page
// mirror does with a page. Prints the time of each stage and
// of the whole round, and the peak resident memory the round added, as a multiple of the page's
// size in bytes. Each round runs in a child process of its own, so that memory an earlier
// round gave back to the allocator does not hide what a round needs.
//
//   document_bench [PAGE_MEGABYTES] [ROUNDS]
#include "BenchSupport.h"
#include "documents/HtmlDocument.h"
#include "documents/HtmlLoader.h"
#include "site/PageSave.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using sm::bench::StatusBytes; // resident and peak resident memory of the process, in bytes

QByteArray MakePage(qsizetype targetBytes)
{
    QByteArray page = "<!DOCTYPE html>\r\n<html lang=\"ja\"><head><meta charset=\"utf-8\">\r\n"
                      "<title>ベンチマーク用のページ</title>\r\n"
                      "<link rel=\"stylesheet\" href=\"css/style.css?ver=1\">\r\n"
                      "<link rel=\"canonical\" href=\"https://example.com/blog/\">\r\n"
                      "<script src=\"js/jquery.min.js\"></script>\r\n"
                      "<style>ul.dots { list-style-image: url(img/dot.png); }</style>\r\n"
                      "</head>\r\n<body background=\"img/bg.jpg\">\r\n";
    int n = 0;
    while (page.size() < targetBytes) {
        const QByteArray k = QByteArray::number(n++);
        page += "<div class=\"post\" id=\"post-" + k + "\">\r\n<h2><a href=\"archives/" + k +
                ".html\">記事の見出し " + k + " &amp; more</a></h2>\r\n"
                "<p class=\"meta\">2024年3月" + QByteArray::number(n % 28 + 1) +
                "日 <a href=\"category/news/\">お知らせ</a> | <a href=\"?p=" + k +
                "\">permalink</a></p>\r\n"
                "<p>This is the body text of post " + k + ", with <b>bold</b>, <i>italic</i> and a "
                "<a href=\"https://other.example.org/page?id=" + k + "&amp;ref=blog\">link out</a>. "
                "日本語の本文です。サイトのページをそのままオフラインで読めるように保存します。"
                "&lt;tags&gt; and &quot;quotes&quot; stay as they were written.</p>\r\n"
                "<p><img src=\"img/photo" + k + ".jpg\" srcset=\"img/photo" + k + "@2x.jpg 2x\" "
                "alt=\"写真 " + k + "\" width=\"640\" height=\"480\"></p>\r\n"
                "<ul class=\"dots\" style=\"list-style: square url(img/dot.png)\">"
                "<li><a href=\"tags/a.html\">タグA</a></li><li><a href=\"tags/b.html#top\">タグB"
                "</a></li><li>項目</li></ul>\r\n";
        if (n % 10 == 0) {
            page += "<table background=\"img/table.png\"><tr><td background=\"img/cell.png\">"
                    "セル</td><td>cell &nbsp; 2</td></tr></table>\r\n"
                    "<iframe src=\"embed/" + k + ".html\" width=\"300\"></iframe>\r\n"
                    "<script>var x = " + k + "; if (x < 10 && x > 0) { document.title = \"&\"; }"
                    "</script>\r\n<!-- post " + k + " end -->\r\n";
        }
        page += "</div>\r\n";
    }
    page += "<div class=\"sharedaddy sd-sharing-enabled\"><ins class=\"adsbygoogle\"></ins></div>\r\n"
            "</body></html>\r\n";
    return page;
}

QString UrlAttribute(const QString& tag)
{
    if (tag == QLatin1String("A") || tag == QLatin1String("LINK"))
        return QStringLiteral("href");
    if (tag == QLatin1String("IMG") || tag == QLatin1String("SCRIPT") ||
        tag == QLatin1String("IFRAME") || tag == QLatin1String("FRAME"))
        return QStringLiteral("src");
    if (tag == QLatin1String("BODY") || tag == QLatin1String("TABLE") || tag == QLatin1String("TD"))
        return QStringLiteral("background");
    return QString();
}

} // namespace

int main(int argc, char** argv)
{
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QByteArray bytes = MakePage(qsizetype(megabytes * 1024 * 1024));
    const QString text = QString::fromUtf8(bytes);
    std::printf("page: %.2f MB (%lld bytes of UTF-8, %lld UTF-16 units)\n",
                double(bytes.size()) / (1024 * 1024), (long long)bytes.size(),
                (long long)text.size());

    for (int round = 1; round <= rounds; ++round) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                std::printf("round %d: the child process failed\n", round);
            continue;
        }
        const bool peakReset = sm::bench::ResetPeak();
        const long long baseline = StatusBytes("VmRSS");
        QElapsedTimer total;
        total.start();
        QElapsedTimer stage;
        stage.start();

        auto owned = std::make_unique<sm::html::Document>();
        sm::html::Document& doc = *owned;
        // The loader's own path: detection, decoding, DOCTYPE line, fix-up, write.
        QString doctypeLine;
        int codePage = 0;
        if (!sm::LoadHtmlFromBytes(bytes, doc, doctypeLine, codePage)) {
            std::printf("round %d: the page did not load\n", round);
            _exit(1);
        }
        const qint64 writeMs = stage.restart();

        const sm::html::ElementCollection all = doc.all();
        const int count = all.length();
        long long urlChars = 0;
        int urls = 0;
        for (int i = 0; i < count; ++i) {
            const sm::html::Element e = all.item(i);
            const QString attribute = UrlAttribute(e.tagName());
            if (attribute.isEmpty())
                continue;
            const QString value = e.getAttribute(attribute).toString();
            urlChars += value.size();
            ++urls;
        }
        const qint64 walkMs = stage.restart();

        const QString markup = doc.body().parentElement().outerHTML();
        const qint64 serialiseMs = stage.restart();

        QTemporaryDir saveDir;
        if (!sm::CleanAndSavePage(doc, saveDir.filePath(QStringLiteral("page.html")), doctypeLine,
                                  codePage)
                 .written()) {
            std::printf("round %d: the page was not saved\n", round);
            _exit(1);
        }
        const qint64 saveMs = stage.restart();

        const qint64 roundMs = total.elapsed();
        const long long peak = StatusBytes("VmHWM");
        stage.restart();
        owned.reset();
        const qint64 freeMs = stage.elapsed();
        std::printf("round %d: %d elements, %d URL attributes (%lld chars), markup %lld chars\n",
                    round, count, urls, urlChars, (long long)markup.size());
        std::printf("  load %lld ms, walk %lld ms, serialise %lld ms, save %lld ms, "
                    "round %lld ms (target < 1000 ms); then freeing the document %lld ms\n",
                    (long long)writeMs, (long long)walkMs, (long long)serialiseMs,
                    (long long)saveMs, (long long)roundMs, (long long)freeMs);
        if (peakReset && baseline > 0 && peak > 0) {
            std::printf("  peak added by the round: %.1f MB = %.1f x page size (target < 30 x); "
                        "process peak %.1f MB\n",
                        double(peak - baseline) / (1024 * 1024),
                        double(peak - baseline) / double(bytes.size()),
                        double(peak) / (1024 * 1024));
        } else {
            std::printf("  peak memory: not measurable here\n");
        }
        if (child == 0) {
            std::fflush(stdout);
            _exit(0);
        }
    }
    return 0;
}
