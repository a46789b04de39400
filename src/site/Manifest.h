#pragma once
// The copy's manifest: an SQLite file in the copy folder that remembers every run made into the
// copy and, for every URL a run handled, where it went, what the server said about it and how
// it ended. A later run reads it to ask conditionally for what it holds and to finish what a
// cancelled or killed run left; the terminal's closing report takes its counts from it.
//
// Records are written in batches, each batch one transaction: a process killed in the middle
// of a run loses at most the batch that was open and leaves a consistent file. A batch is
// committed once it is full or its oldest record is the batch's time old, whatever its owner
// is doing then, so that a record reaches the file soon after the file it describes is whole.
#include "net/FetchResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace sm {

// ".sitemirror.sqlite": hidden; nothing fetched may be saved under it (see IsManifestFile).
QString ManifestFileName();

// True when localFile is the manifest of the copy in saveRoot, one of the files SQLite keeps
// beside it while it is open or after a kill, or the copy's lock file; the mirror must never
// write a fetched file there.
bool IsManifestFile(const QString& localFile, const QString& saveRoot);

enum class ItemKind { Page, File, StyleSheet };

enum class ItemOutcome {
    Fetched,     // the body arrived and the local file was written
    NotModified, // 304 to a conditional request: the local file was kept as it is
    FromMemory,  // given again by the run's memory without asking the server
    Failed,      // see the cause
    Skipped,     // not fetched on purpose
};

// How a run ended. A run that was killed never ended and stays Running.
enum class RunState { Running, Done, Failed, Cancelled };

enum class ManifestOpen {
    CreateIfMissing, // a copy folder without a manifest gets a new one
    ExistingOnly,    // a copy folder without a manifest is an error; nothing is made
};

struct ManifestRun {
    qint64 id = 0;         // given by beginRun
    QString startUrl;
    int depth = 0;
    QStringList extensions; // the ticked extension texts, in item order
    QString options;        // the other settings of the run, as the front end words them
    QDateTime started;      // UTC; beginRun takes the current time when it is not set
    QDateTime ended;        // UTC; not valid while the run is running
    RunState state = RunState::Running;
    std::optional<int> pagesListed;
};

// One record of a URL. What the records of a URL add up to is its item: the local file,
// validators, size and content type describe the file on disk (a failed or skipped record keeps
// those of the copy before it; a 304 or a reuse keeps any it does not give anew), while status,
// time, outcome, cause and run are those of the latest record. A reuse of a URL that the same
// run already recorded leaves its item as it is.
struct ManifestItem {
    QString url;             // as fetched
    ItemKind kind = ItemKind::File;
    QString localFile;       // absolute; kept relative to the copy folder in the file
    int httpStatus = 0;      // 0: no answer
    QByteArray etag;         // as the server sent them
    QByteArray lastModified;
    qint64 size = 0;         // bytes of the local file as written
    QString contentType;
    QDateTime fetchedAt;     // UTC; record takes the current time when it is not set
    ItemOutcome outcome = ItemOutcome::Fetched;
    QString cause;           // of a failure, in words
    // Of a failed fetch, how it ended; none for a failure after the fetch (a page that could
    // not be written). Kept for the run's own record (runFailures), not in the file, which
    // keeps the cause in words.
    std::optional<net::FetchStatus> fetchStatus;
    qint64 runId = 0;        // of the latest record; record() fills it in
};

// Of an item, what a later run asks for it again with (ManifestMemory).
struct ManifestHeldItem {
    QString url;
    ItemKind kind = ItemKind::File;
    QString localFile; // absolute
    QByteArray etag;
    QByteArray lastModified;
    ItemOutcome outcome = ItemOutcome::Fetched;
};

// The record of a fetch of url into localFile (empty for a body in memory) that ended with
// result: Fetched, FromMemory, NotModified, Skipped after a cancel, or Failed with the result's
// status and its cause in words; with its HTTP status, validators, content type and size.
ManifestItem FetchRecord(const QString& url, ItemKind kind, const QString& localFile,
                         const net::FetchResult& result);

// What one run did, from its records. A URL counts once per run, with its latest outcome;
// the reuses of a URL by the run's memory are counted one by one.
struct ManifestCounts {
    int pagesSaved = 0;       // pages fetched, not modified or given from memory
    int pagesFailed = 0;
    int filesFetched = 0;     // files and style sheets written from the network
    int filesNotModified = 0; // answered 304; the local file was kept
    int filesFromMemory = 0;
    int filesFailed = 0;
    int filesSkipped = 0;
    qint64 bytesWritten = 0;  // pages, files and style sheets fetched and written
    int pagesNotModified = 0; // of pagesSaved: the copy's page stood (304, or not asked again)
};

struct ManifestFailure {
    QString url;
    ItemKind kind = ItemKind::File;
    QString cause;
    // As in ManifestItem: none for a failure after the fetch, and for one read from the file.
    std::optional<net::FetchStatus> fetchStatus;
};

// When an open batch of records is committed; endRun and flush commit it at once.
struct ManifestBatch {
    int records = 100;
    int milliseconds = 200; // after the batch's oldest record; 0: off (full batches only)
};

// A page source packed (compressed) as the manifest keeps it.
QByteArray PackSource(const QByteArray& body);
// The body of a packed source; none when what is packed is damaged.
std::optional<QByteArray> UnpackSource(const QByteArray& packed);

class Manifest {
public:
    // Opens the manifest of the copy in copyFolder (the save root), or makes it. Throws
    // sm::Error naming the file when it is not a manifest, is damaged or was written by a
    // newer version of the program; such a file is neither changed nor removed.
    explicit Manifest(const QString& copyFolder, ManifestOpen mode = ManifestOpen::CreateIfMissing,
                      const ManifestBatch& batch = {});
    ~Manifest(); // commits the open batch
    Manifest(const Manifest&) = delete;
    Manifest& operator=(const Manifest&) = delete;

    QString fileName() const; // the manifest file, absolute

    // Stores a new run as Running and makes it the run that record() writes to. Returns its id.
    qint64 beginRun(const ManifestRun& run);
    // Commits the open batch and stores how the run ended, with the current time.
    void endRun(qint64 runId, RunState state);

    // Adds a record to the run begun last, until it ends. Cheap: it joins the open batch, whose
    // statements run on a thread of their own. Throws sm::Error when no run is open or the
    // file cannot be written; a record the file refuses fails its batch (rolled back) and is
    // told by the next call on the manifest.
    void record(const ManifestItem& item);
    // The local file of url was written again by this run (a page fixed up, a style sheet
    // rewritten): it now holds size bytes. Its outcome and validators stay.
    void rewritten(const QString& url, qint64 size);
    // Keeps the source of a page as it arrived, in the open batch, replacing an older one.
    void storeSource(const QString& url, const QByteArray& body);
    // The same with the source already packed as the manifest keeps it (PackSource), which
    // can be done on any thread.
    void storePackedSource(const QString& url, const QByteArray& packed);
    // The source kept for url; none when there is none, or when what is kept is damaged.
    std::optional<QByteArray> source(const QString& url) const;
    // The URLs whose source is kept, read at once.
    QSet<QString> sourceUrls() const;
    // Keeps the plan of a page (PagePlan, packed) in the open batch, replacing an older one;
    // dropPlan forgets it, so that a later run reads the page again.
    void storePlan(const QString& url, const QByteArray& plan);
    void dropPlan(const QString& url);
    // Every page's plan, by URL, read at once: a refresh asks for most of them.
    QHash<QString, QByteArray> plans() const;
    // Commits the open batch now.
    void flush();

    std::optional<ManifestRun> lastRun() const;
    std::optional<ManifestItem> item(const QString& url) const;
    // The items of one kind, by URL.
    QList<ManifestItem> items(ItemKind kind) const;
    // Every item, by URL.
    QList<ManifestItem> items() const;
    // Every item as a later run asks for it again, in no order: only what that needs is read.
    QList<ManifestHeldItem> heldItems() const;
    // What a run did. The file keeps a run's record of every URL until the next run begins,
    // which counts it by kind and outcome and keeps only its failures by URL: what counts()
    // and failures() give stays the same, and the file does not grow with every URL of every
    // run.
    ManifestCounts counts(qint64 runId) const;
    // The URLs of the run whose latest record failed, in the order they first came.
    QList<ManifestFailure> failures(qint64 runId) const;
    // The same for the run begun last, from the records it was given, whether or not the file
    // took them: a run that the manifest could not keep up with (a full disk) still reports
    // what it wrote. Kept after endRun, until the next beginRun.
    ManifestCounts runCounts() const;
    QList<ManifestFailure> runFailures() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Reads the page sources of a manifest on a connection of its own, opened on the first read.
// A read waits for no batch of the manifest's record writer (which a read of the Manifest
// itself must let finish first) and sees what the file held at that moment, without the
// manifest's open batch: what a run's memory of the copy as it found it needs, a source for
// every page that answers 304.
class ManifestSourceReader {
public:
    explicit ManifestSourceReader(const QString& manifestFile); // Manifest::fileName()
    ~ManifestSourceReader();
    ManifestSourceReader(const ManifestSourceReader&) = delete;
    ManifestSourceReader& operator=(const ManifestSourceReader&) = delete;

    // As Manifest::source. Throws sm::Error naming the file when it cannot be opened or read.
    std::optional<QByteArray> source(const QString& url);

private:
    struct Connection;
    QString m_file;
    std::unique_ptr<Connection> m_connection;
};

} // namespace sm
