// Where the window makes its copies: beside a program in a folder of its own, in the user's
// download folder for one in a system, installed or read-only folder.
#include "runtime/PathText.h"
#include "window/SaveFolder.h"
#include "window/TForm1.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include "support/ScopedEnv.h"
#include "support/TestText.h"

using sm::test::ScopedEnv;
using sm::window::ClassifyProgramFolder;
using sm::window::ProgramFolder;
using sm::window::WindowSaveParent;

namespace sm::window {
inline void PrintTo(ProgramFolder kind, std::ostream* os)
{
    static const char* const names[] = {"Own", "System", "Installed", "ReadOnly"};
    *os << names[static_cast<int>(kind)];
}
} // namespace sm::window

namespace {

// A scratch folder with the user's folders in it: home, its configuration folder with the XDG
// user-dirs file, and the download folder that file names.
class SaveFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(path("home/.config")));
        home = std::make_unique<ScopedEnv>("HOME", qPrintable(path("home")));
        configHome =
            std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", qPrintable(path("home/.config")));
        setDownloadDir(path("home/Fetched"));
    }

    void TearDown() override
    {
        // A read-only folder would keep QTemporaryDir from removing the scratch folder.
        for (const QString& folder : readOnly)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // XDG_DOWNLOAD_DIR as user-dirs.dirs gives it (an absolute path or "$HOME/...").
    void setDownloadDir(const QString& value)
    {
        QFile file(path("home/.config/user-dirs.dirs"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("# written by the test\nXDG_DOWNLOAD_DIR=\"" + value.toUtf8() + "\"\n");
    }

    QString makeFolder(const QString& name)
    {
        EXPECT_TRUE(QDir().mkpath(path(name)));
        return path(name);
    }

    QString makeReadOnlyFolder(const QString& name)
    {
        const QString folder = makeFolder(name);
        EXPECT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner
                                                      | QFile::ReadGroup | QFile::ExeGroup
                                                      | QFile::ReadOther | QFile::ExeOther));
        readOnly << folder;
        return folder;
    }

    // PREFIX/bin of an installed layout: the desktop entry lies in PREFIX/share/applications.
    QString makeInstalledLayout(const QString& prefix)
    {
        makeFolder(prefix + "/share/applications");
        QFile entry(path(prefix + "/share/applications/sitemirror.desktop"));
        EXPECT_TRUE(entry.open(QIODevice::WriteOnly));
        return makeFolder(prefix + "/bin");
    }

    QString linkTo(const QString& target, const QString& name)
    {
        EXPECT_TRUE(QFile::link(target, path(name)));
        return path(name);
    }

    QTemporaryDir dir;
    std::unique_ptr<ScopedEnv> home;
    std::unique_ptr<ScopedEnv> configHome;
    QStringList readOnly;
};

struct FolderCase {
    const char* name;
    std::function<QString()> make; // the program's folder
    ProgramFolder kind;
};

} // namespace

TEST_F(SaveFolderTest, ClassifiesTheProgramFolder)
{
    const FolderCase cases[] = {
        {"build tree", [this] { return makeFolder("src/build"); },
         ProgramFolder::Own},
        {"portable copy, path ending in /",
         [this] { return makeFolder("portable") + "/"; }, ProgramFolder::Own},
        {"read-only folder", [this] { return makeReadOnlyFolder("ro"); },
         ProgramFolder::ReadOnly},
        {"folder that does not exist", [this] { return path("gone"); },
         ProgramFolder::ReadOnly},
        {"/usr/bin", [] { return QStringLiteral("/usr/bin"); },
         ProgramFolder::System},
        {"/usr/local/bin", [] { return QStringLiteral("/usr/local/bin/"); },
         ProgramFolder::System},
        {"/opt", [] { return QStringLiteral("/opt"); }, ProgramFolder::System},
        {"link into /usr", [this] { return linkTo("/usr/bin", "usrbin"); },
         ProgramFolder::System},
        {"installed under a user prefix",
         [this] { return makeInstalledLayout(".local"); },
         ProgramFolder::Installed},
        {"link to an installed layout",
         [this] { return linkTo(makeInstalledLayout("pre"), "prebin"); },
         ProgramFolder::Installed},
        {"bin folder without the desktop entry", [this] {
             makeFolder("other/share/applications");
             return makeFolder("other/bin");
         }, ProgramFolder::Own},
    };
    for (const FolderCase& c : cases) {
        const QString folder = c.make();
        EXPECT_EQ(ClassifyProgramFolder(folder), c.kind) << c.name << ": " << folder.toStdString();
    }
}

TEST_F(SaveFolderTest, AProgramInItsOwnFolderSavesBesideIt)
{
    const QString build = makeFolder("src/build");
    EXPECT_EQ(WindowSaveParent(build), build + "/");
    EXPECT_EQ(WindowSaveParent(build + "/"), build + "/");
}

TEST_F(SaveFolderTest, AnyOtherProgramSavesInTheDownloadFolder)
{
    const QString expected = path("home/Fetched/sitemirror/");
    EXPECT_EQ(WindowSaveParent(QStringLiteral("/usr/bin")), expected);
    EXPECT_EQ(WindowSaveParent(makeReadOnlyFolder("ro")), expected);
    EXPECT_EQ(WindowSaveParent(makeInstalledLayout(".local")), expected);
    // Nothing is made on the way: the download command makes the folders it writes into.
    EXPECT_FALSE(QFileInfo::exists(path("home/Fetched")));
}

TEST_F(SaveFolderTest, TheDownloadFolderIsTheOneTheUserDirsFileNames)
{
    setDownloadDir("$HOME/ダウンロード");
    EXPECT_EQ(WindowSaveParent(QStringLiteral("/usr/bin")),
              path("home/") + sm::test::U("ダウンロード/sitemirror/"));

    // Without the file, the download folder is Downloads in the home folder.
    ASSERT_TRUE(QFile::remove(path("home/.config/user-dirs.dirs")));
    EXPECT_EQ(WindowSaveParent(QStringLiteral("/usr/bin")), path("home/Downloads/sitemirror/"));
}

TEST_F(SaveFolderTest, TheWindowInABuildTreeSavesBesideTheProgram)
{
    // This test program lies in the build tree, as the window does when it runs from there.
    ASSERT_EQ(ClassifyProgramFolder(sm::path::ProgramDir()), ProgramFolder::Own);
    sm::TForm1 form;
    EXPECT_EQ(form.mirror().options.saveParent, sm::path::ProgramDir());
}
