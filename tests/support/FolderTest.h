#pragma once
// A test with a fresh temporary folder and a loopback site server.
#include "support/SiteServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace sm::test {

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

    static std::optional<QByteArray> read(const QString& fileName)
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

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
