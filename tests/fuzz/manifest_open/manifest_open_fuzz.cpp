// A copy's manifest as it may be found on disk: damaged, cut short, another program's SQLite
// file, or any bytes at all. Opening one either gives a manifest whose records can be read and
// added to, or throws sm::Error and leaves the file exactly as it was.
#include "FuzzCheck.h"

#include "runtime/Error.h"
#include "site/Manifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

QTemporaryDir& CopyFolder()
{
    static QTemporaryDir dir;
    return dir;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    SM_FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Reads everything a later run or the report reads, then adds a run with a record.
void UseManifest(sm::Manifest& manifest)
{
    const auto last = manifest.lastRun();
    for (const sm::ManifestItem& item : manifest.items())
        (void)manifest.source(item.url);
    (void)manifest.heldItems();
    (void)manifest.plans();
    if (last) {
        (void)manifest.counts(last->id);
        (void)manifest.failures(last->id);
    }
    sm::ManifestRun run;
    run.startUrl = QStringLiteral("http://127.0.0.1/");
    const qint64 id = manifest.beginRun(run);
    SM_FUZZ_CHECK(id > 0);
    sm::ManifestItem item;
    item.url = QStringLiteral("http://127.0.0.1/a.png");
    item.localFile = QDir(CopyFolder().path()).filePath(QStringLiteral("a.png"));
    manifest.record(item);
    manifest.endRun(id, sm::RunState::Done);
    SM_FUZZ_CHECK(manifest.item(item.url).has_value());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv); // Qt's SQL driver is a plug-in
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString folder = CopyFolder().path();
    const QString path = QDir(folder).filePath(sm::ManifestFileName());
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    const QByteArray bytes = smfuzz::Bytes(data, size);
    {
        QFile file(path);
        SM_FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        SM_FUZZ_CHECK(file.write(bytes) == bytes.size());
    }

    std::unique_ptr<sm::Manifest> manifest;
    try {
        manifest = std::make_unique<sm::Manifest>(folder, sm::ManifestOpen::ExistingOnly);
    } catch (const sm::Error& error) {
        SM_FUZZ_CHECK(!error.message().isEmpty());
        SM_FUZZ_CHECK_EQ(ReadAll(path), bytes); // refused, and left as it was
        return 0;
    }
    try {
        UseManifest(*manifest);
    } catch (const sm::Error& error) {
        // A file sound enough to open may still refuse a read or a write.
        SM_FUZZ_CHECK(!error.message().isEmpty());
    }
    manifest.reset();
    return 0;
}
