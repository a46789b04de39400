// Native local path operations: folders of files, parents, creating folders, the program's folder.
#include "runtime/PathText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestText.h"

using namespace sm::path;

namespace {

using sm::test::U;

// Shared by both path tables of the next test. The loops also print input on a mismatch, so a
// failing row names itself.
struct Case {
    const char* input;
    const char* expected;
};

} // namespace

TEST(PathText, NativeFolderOperations)
{
    // The result carries no final slash except for the root: "/x.html" gives "/", while "x.html",
    // which names no folder, gives an empty text.
    const Case fileDirs[] = {
        {"/app/000/host/dir/page.html", "/app/000/host/dir"},
        {"/x.html", "/"},
        {"relative/x.html", "relative"},
        {"x.html", ""},
    };
    for (const Case& c : fileDirs)
        EXPECT_EQ(ExtractFileDir(U(c.input)), U(c.expected)) << c.input;

    // Here both input and result end in "/", so a result can be passed in again: "/app/000/host/"
    // gives "/app/000/", and climbing further stops at "/".
    const Case parents[] = {
        {"/app/000/host/dir/sub/", "/app/000/host/dir/"},
        {"/app/000/host/", "/app/000/"},
        {"/app/", "/"},
        {"/", "/"}, // the root stays the root, as a drive does
    };
    for (const Case& c : parents)
        EXPECT_EQ(ParentFolder(U(c.input)), U(c.expected)) << c.input;

    EXPECT_EQ(DrivePart(QStringLiteral("/app/000/host/a.html")), QString());
    EXPECT_EQ(ChangeFileExt(QStringLiteral("/a/load.php"), QStringLiteral(".css")),
              QStringLiteral("/a/load.css"));
    // Only a dot after the last "/" starts an extension. The dot in "a.d" belongs to a folder, so
    // ".js" is appended and the folder name stays whole.
    EXPECT_EQ(ChangeFileExt(QStringLiteral("/a.d/noext"), QStringLiteral(".js")),
              QStringLiteral("/a.d/noext.js"));
}

TEST(PathText, ForceDirectoriesCreatesParentsAndReportsFailure)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString deep = temp.path() + QStringLiteral("/000/host/dir/ペ sub");
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_TRUE(ForceDirectories(deep)); // already there

    QFile file(temp.path() + QStringLiteral("/plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A plain file stands where a parent folder would be needed, so creation fails whatever rights
    // the test runs with.
    EXPECT_FALSE(ForceDirectories(file.fileName() + QStringLiteral("/below")));
    EXPECT_FALSE(ForceDirectories(QString()));
}

TEST(PathText, ProgramDirIsTheFolderOfTheRunningProgram)
{
    const QString dir = ProgramDir();
    EXPECT_TRUE(dir.endsWith(u'/'));
    // The bare file name can be appended directly only because the result ends in "/", as checked
    // above.
    EXPECT_TRUE(QFileInfo::exists(dir + QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
}
