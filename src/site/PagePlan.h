#pragma once
// The plan of one saved page (or style sheet): what reading it decided, kept in the copy's manifest so that a
// refresh whose server answers 304 for the page need not read it again. It holds
//   - the links the crawl follows from it (by tag, with the in-site page each leads to);
//   - every link the page walk wrote that depends on the page list: to a listed page (with the
//     text written), or to what was not listed then (which would become a page link once it is);
//   - the files and style sheets the page took, in the order it took them, with their local
//     files and whether the copy held them (a file it did not hold was linked on the web).
// A refresh replays the plan: it asks for the files again, lists the sheets, feeds the crawl,
// and keeps the saved page as long as every decision comes out as it did. A style sheet's plan
// holds its files and imports alone.
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace sm {

struct PagePlan {
    // The settings that the decisions depend on (extensions, host spanning, the site's
    // folders); a plan made under others is not replayed.
    QString context;
    // The scope the crawl read the links for (the protocol and folders of the site).
    QString scope;
    QString pageFile; // relative to the save root
    int codePage = 0;

    // A link the crawl reads: the element's tag and the in-site page it leads to, without its
    // fragment. Only links that lead to a page are kept.
    struct CrawlLink {
        QString tag;
        QString page;
        bool operator==(const CrawlLink& other) const
        {
            return tag == other.tag && page == other.page;
        }
    };
    // False when reading the links met an error: the crawl reads the page itself.
    bool crawlKnown = false;
    std::vector<CrawlLink> crawlLinks;

    // A link whose case depends on the page list.
    struct PageLink {
        QString url;      // absolute, without its fragment: what the list is searched for
        bool listed = false;
        // For a listed page: the absolute link, its parameters and fragment as the walk split
        // them, and the text written into the page.
        QString absolute;
        QString params;
        QString fragment;
        QString written;
        bool operator==(const PageLink& other) const
        {
            return url == other.url && listed == other.listed && absolute == other.absolute
                && params == other.params && fragment == other.fragment
                && written == other.written;
        }
    };
    std::vector<PageLink> pageLinks;

    enum class FileKind {
        File,        // a file of the page, kept as it came
        LinkedSheet, // a style sheet the page links: listed, then taken whole
        ImportSheet, // a sheet a <style> block or attribute imports: taken only when newly listed
    };
    struct File {
        QString url;  // without its fragment
        QString file; // relative to the save root; for a sheet, its name in the sheet list
        // A sheet's name before it was made unique among the listed sheets'; a file's name from
        // its path alone, before its query told it apart from other forms of that path.
        QString listedAs;
        FileKind kind = FileKind::File;
        bool held = false; // the copy held it after the walk took it
        bool operator==(const File& other) const
        {
            return url == other.url && file == other.file && listedAs == other.listedAs
                && kind == other.kind && held == other.held;
        }
    };
    std::vector<File> files;

    bool operator==(const PagePlan& other) const
    {
        return context == other.context && scope == other.scope && pageFile == other.pageFile
            && codePage == other.codePage && crawlKnown == other.crawlKnown
            && crawlLinks == other.crawlLinks && pageLinks == other.pageLinks
            && files == other.files;
    }

    // The plan as the manifest keeps it, and back; nothing when the bytes are not a plan of
    // this version (the page is then read as if it had none).
    QByteArray pack() const;
    static std::optional<PagePlan> unpack(const QByteArray& bytes);
};

// How many pages were read (decoded and parsed) to plan them or find their links, by the
// make-list and download commands of this process together. A refresh of a copy where nothing
// changed reads none.
long PagesRead();
void CountPageRead();
// The same for style sheets read by the sheet pass to rewrite them.
long SheetsRead();
void CountSheetRead();

} // namespace sm
