#pragma once
// The style sheets of a download and their pass: the sheets its pages link and import, each
// listed once under a file name unique among theirs; the files a sheet names asked for as soon as
// the sheet is in; after the page loop, each sheet's url()s fetched and pointed at their local
// files and what it imports listed, fetched and worked on the same way, whatever the depth of the
// chain; a sheet answered 304 taken as its plan says, without being read.
#include "runtime/Cancel.h"
#include "runtime/StringList.h"
#include "site/FileTaker.h"
#include "site/LocalNames.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sm::css { struct Reference; }

namespace sm {

struct CssAnswer;
class Manifest;
class MessagePump;
class ProgressReporter;
class SiteView;
struct PagePlan;

// The sheets of a download in the order they were met: each one's URL (without fragment) and
// the file it is saved as, each file once.
class SheetList {
public:
    struct Sheet {
        QString url;
        QString file;
    };
    int count() const { return m_urls.count(); }
    Sheet at(int index) const { return {m_urls.at(index), m_files.at(index)}; }
    bool holdsFile(const QString& file) const { return m_files.contains(file); }
    // file made unique among the listed files for url: file, or file with "-01", "-02", ...
    // before its extension when a sheet of another URL holds it.
    QString uniqueName(const QString& url, const QString& file) const;
    // A sheet's entry: file made unique for url, and listed with url when no entry has it yet.
    // False when one has: the sheet is listed already.
    bool list(const QString& url, QString& file);
    // Appends a sheet whose file no entry has, as it stands; false when one has it.
    bool append(const QString& url, const QString& file);

private:
    StringList m_urls;
    StringList m_files;
};

class SheetPass {
public:
    // What the pass reports to and asks while it works; each may be null (nothing shown,
    // nothing let in, never cancelled).
    struct Hooks {
        SiteView* view = nullptr;            // shown each sheet and each file taken
        MessagePump* messages = nullptr;     // let in between files
        const CancelToken* cancel = nullptr; // asked between sheets and between files
    };
    // extensions as ticked, for the context plans are made under; manifest: where the sheets'
    // plans and rewrites are recorded, null for nowhere.
    SheetPass(LocalNames& names, FileTaker& files, const QStringList& extensions,
              Manifest* manifest, Hooks hooks);

    // The packed plan the copy's manifest holds for a URL (a page's or a sheet's), or null;
    // unset: none.
    std::function<const QByteArray*(const QString& url)> packedPlan;

    SheetList& sheets() { return m_sheets; }
    // The settings a plan of a page or sheet is made under (extensions, host spanning, the
    // site's folders): a plan made under others is not replayed.
    QString planContext() const;

    // What a reference of CSS text (a style attribute, a <style> block, a sheet) at base becomes:
    // a local file the copy holds, or the absolute URL of what stays on the web. In the walk an
    // @import lists its sheet, where the pass finds it; the decisions go into recording when
    // that is set.
    CssAnswer answer(WalkPass pass, const css::Reference& ref, const QString& base,
                     PagePlan* recording);
    // Asks for the files the sheet names, once per sheet, as soon as it is in, so that the pass
    // after the page loop finds them arrived instead of fetching them one after another.
    void askForSheetFiles(const QString& cssUrl, const QString& cssFile);
    // The files and sheets of a plan taken as the walk or the pass took them; false as soon as
    // one comes out otherwise (a file held now or no longer, a sheet named otherwise).
    bool replayFiles(const PagePlan& plan);

    // The pass over the listed sheets from index from on, once each, and over every sheet they
    // import (imports are appended to the list); the view shows each sheet as it is worked on.
    void processSheets(int from = 0);
    // One sheet: its url()s fetched by the fetch rule and pointed at their local files, what it
    // imports fetched, linked and listed. Returns the number of references rewritten; 0 when
    // the file is not there.
    int processSheet(const QString& cssUrl, const QString& cssFile, ProgressReporter* progress);

private:
    bool cancelled() const { return m_hooks.cancel && m_hooks.cancel->cancelled(); }
    // The plan of a sheet answered 304 in this run, made under these settings for this file.
    std::optional<PagePlan> sheetPlan(const QString& cssUrl, const QString& cssFile);

    LocalNames& m_names;
    FileTaker& m_files;
    const QStringList m_extensions;
    Manifest* m_manifest;
    const Hooks m_hooks;
    SheetList m_sheets;
    QSet<QString> m_sheetsAskedFor; // sheet files whose files were asked for
};

} // namespace sm
