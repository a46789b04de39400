// The install of the built tree: `cmake --install` into a scratch DESTDIR lays out the two
// programs, the window's desktop entry and icons, and the terminal form's man page; the Debian
// package that CPack makes of the same tree holds those files and depends on the libraries that
// the programs link.
#include "support/FolderTest.h"
#include "support/Process.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

#include "support/TestText.h"

using sm::test::FilesBelow;
using sm::test::Finished;
using sm::test::RunToEnd;

namespace {

const QString kBuildDir = QStringLiteral(SM_BUILD_DIR);

// Every file an install lays out, relative to DESTDIR, for the prefix /usr.
const QStringList kInstalledFiles = {
    "usr/bin/sitemirror",
    "usr/bin/sitemirror-cli",
    "usr/share/applications/sitemirror.desktop",
    "usr/share/icons/hicolor/48x48/apps/sitemirror.png",
    "usr/share/icons/hicolor/scalable/apps/sitemirror.svg",
    "usr/share/man/man1/sitemirror-cli.1.gz",
};

std::string Report(const Finished& run)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(run.exitCode)
        .arg(run.out, run.err)
        .toStdString();
}

// The keys of the [Desktop Entry] group with their values.
std::map<QString, QString> DesktopEntry(const QString& fileName)
{
    std::map<QString, QString> entry;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return entry;
    bool inGroup = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'['))
            inGroup = line == QLatin1String("[Desktop Entry]");
        const qsizetype equals = line.indexOf(u'=');
        if (inGroup && equals > 0)
            entry[line.left(equals).trimmed()] = line.mid(equals + 1).trimmed();
    }
    return entry;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dest.isValid()); }

    QString installed(const QString& name) const { return dest.filePath(name); }

    QTemporaryDir dest;
};

} // namespace

TEST_F(InstallTest, LaysOutTheProgramsTheDesktopEntryTheIconsAndTheManPage)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DESTDIR", dest.path());
    const Finished install = RunToEnd(QStringLiteral(SM_CMAKE_COMMAND),
                                      {"--install", kBuildDir, "--prefix", "/usr"}, 120000, {env});
    ASSERT_TRUE(install.ran && install.exitCode == 0) << Report(install);
    EXPECT_EQ(FilesBelow(dest.path()), kInstalledFiles);

    for (const char* program : {"usr/bin/sitemirror", "usr/bin/sitemirror-cli"})
        EXPECT_TRUE(QFileInfo(installed(program)).isExecutable()) << program;

    // The desktop entry passes the freedesktop.org checks and names what was installed.
    const QString desktop = installed("usr/share/applications/sitemirror.desktop");
    const Finished validate = RunToEnd("desktop-file-validate", {desktop}, 60000);
    EXPECT_TRUE(validate.ran && validate.exitCode == 0 && validate.out.trimmed().isEmpty()
                && validate.err.trimmed().isEmpty())
        << Report(validate);
    std::map<QString, QString> entry = DesktopEntry(desktop);
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Name"], "sitemirror");
    const QRegularExpression japanese("[\\x{3040}-\\x{30FF}\\x{4E00}-\\x{9FFF}]");
    EXPECT_TRUE(entry["Name[ja]"].contains(japanese)) << entry["Name[ja]"].toStdString();
    EXPECT_EQ(entry["Exec"], "sitemirror");
    EXPECT_TRUE(QFileInfo(installed("usr/bin/" + entry["Exec"])).isExecutable());
    EXPECT_EQ(entry["Icon"], "sitemirror");
    EXPECT_TRUE(entry["Categories"].split(u';').contains("Network"))
        << entry["Categories"].toStdString();
    EXPECT_EQ(entry["Terminal"], "false");

    // The icon under the name the entry gives, at the size of its folder.
    EXPECT_EQ(QImage(installed("usr/share/icons/hicolor/48x48/apps/sitemirror.png")).size(),
              QSize(48, 48));
    QFile svg(installed("usr/share/icons/hicolor/scalable/apps/sitemirror.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().contains("<svg"));

    // The man page: roff, compressed as Debian keeps man pages, about sitemirror-cli and its
    // options.
    const Finished man =
        RunToEnd("gzip", {"-dc", installed("usr/share/man/man1/sitemirror-cli.1.gz")}, 60000);
    ASSERT_TRUE(man.ran && man.exitCode == 0) << Report(man);
    QString page = man.out;
    page.replace("\\-", "-"); // roff's hyphen escape
    EXPECT_TRUE(page.contains(QRegularExpression("^\\.TH \"?sitemirror-cli\"? \"?1\"?",
                                                 QRegularExpression::MultilineOption
                                                     | QRegularExpression::CaseInsensitiveOption)))
        << page.left(400).toStdString();
    EXPECT_TRUE(page.contains(QRegularExpression("^\\.SH \"?NAME\"?$",
                                                 QRegularExpression::MultilineOption)));
    for (const char* option : {"--depth", "--output-dir", "--list-only"})
        EXPECT_TRUE(page.contains(QLatin1String(option))) << option;
}

TEST_F(InstallTest, TheDebianPackageHoldsTheFilesAndDependsOnTheLinkedLibraries)
{
    // CPack installs the tree that is already built; it builds nothing again.
    const Finished cpack =
        RunToEnd(QStringLiteral(SM_CPACK_COMMAND),
                 {"-G", "DEB", "--config", kBuildDir + "/CPackConfig.cmake", "-B", dest.path()},
                 300000);
    ASSERT_TRUE(cpack.ran && cpack.exitCode == 0) << Report(cpack);
    const QStringList debs = QDir(dest.path()).entryList({"*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << debs.join(' ').toStdString();
    const QString deb = dest.filePath(debs.first());

    const Finished contents = RunToEnd("dpkg-deb", {"--contents", deb}, 60000);
    ASSERT_TRUE(contents.ran && contents.exitCode == 0) << Report(contents);
    QStringList files; // tar's long listing: the mode comes first, the path last
    for (const QString& line : contents.out.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u'd'))
            files << line.section(u' ', -1).remove(QRegularExpression("^\\./"));
    }
    files.sort();
    EXPECT_EQ(files, kInstalledFiles);

    const Finished fields = RunToEnd("dpkg-deb", {"--field", deb, "Package", "Depends"}, 60000);
    ASSERT_TRUE(fields.ran && fields.exitCode == 0) << Report(fields);
    EXPECT_TRUE(fields.out.contains(QRegularExpression("^Package: sitemirror$",
                                                      QRegularExpression::MultilineOption)))
        << fields.out.toStdString();
    const QRegularExpression dependsLine("^Depends: (.*)$", QRegularExpression::MultilineOption);
    const QString depends = dependsLine.match(fields.out).captured(1);
    QStringList names; // "libfoo1 (>= 1.2), libbar2" gives libfoo1 and libbar2
    for (const QString& item : depends.split(QRegularExpression("[,|]"), Qt::SkipEmptyParts))
        names << item.trimmed().section(u' ', 0, 0);
    // From dpkg-shlibdeps: Qt, libcurl, gumbo, ICU, uchardet; given by hand: the SQLite driver.
    for (const char* library :
         {"^libqt6core6", "^libqt6gui6", "^libqt6widgets6", "^libcurl\\d", "^libgumbo\\d",
          "^libicu\\d", "^libuchardet\\d", "^libqt6sql6-sqlite$"})
        EXPECT_EQ(names.filter(QRegularExpression(library)).size(), 1)
            << library << " in Depends: " << depends.toStdString();
}
