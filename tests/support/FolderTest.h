#pragma once
// A test with a fresh temporary folder and a loopback site server, the listing of what a folder
// holds, and the bytes of a file.
#include "site/Manifest.h"
#include "support/SiteServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace sm::test {

enum class Manifests { Listed, Skipped };

// Every file below root, hidden ones included, as paths relative to it, sorted: a part file or a
// piece of a failed item left behind shows here. Skipped leaves out the manifest of a copy whose
// save root is root and the files SQLite keeps beside it (that needs the site library).
inline QStringList FilesBelow(const QString& root, Manifests manifests = Manifests::Listed)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (manifests == Manifests::Skipped && sm::IsManifestFile(file, root))
            continue;
        files.append(QDir(root).relativeFilePath(file));
    }
    files.sort();
    return files;
}

// The bytes of fileName; nullopt when it cannot be read (a missing file among them).
inline std::optional<QByteArray> FileBytes(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    static void write(const QString& fileName, const QByteArray& bytes)
    {
        QFile file(fileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static std::optional<QByteArray> read(const QString& fileName) { return FileBytes(fileName); }

    // Every entry of the folder (or of its subfolder sub), hidden ones included: a temporary or
    // part file left behind shows here.
    QStringList entries(const QString& sub = QString()) const
    {
        return QDir(sub.isEmpty() ? dir.path() : path(sub))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    SiteServer server;
    QTemporaryDir dir;
};

} // namespace sm::test
