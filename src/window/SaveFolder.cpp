#include "window/SaveFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace sm::window {

namespace {

// Folders of the system and of installed software; nothing is ever written below them, even by
// root, who could.
const char* const kSystemFolders[] = {"/usr", "/opt", "/bin", "/sbin", "/lib", "/lib32",
                                      "/lib64", "/libx32", "/snap", "/etc", "/boot"};

bool IsBelowSystemFolder(const QString& folder)
{
    if (folder == QLatin1String("/"))
        return true;
    for (const char* system : kSystemFolders) {
        const QString root = QString::fromLatin1(system);
        if (folder == root || folder.startsWith(root + u'/'))
            return true;
    }
    return false;
}

} // namespace

ProgramFolder ClassifyProgramFolder(const QString& programDir)
{
    const QFileInfo info(programDir);
    const QString folder = info.canonicalFilePath();
    if (folder.isEmpty() || !info.isDir())
        return ProgramFolder::ReadOnly;
    if (IsBelowSystemFolder(folder))
        return ProgramFolder::System;
    if (QFileInfo::exists(folder + QStringLiteral("/../share/applications/sitemirror.desktop")))
        return ProgramFolder::Installed;
    // access() lets root write anywhere; a folder whose owner took away the write bit is
    // read-only for everyone here.
    if (!info.isWritable() || !info.permission(QFileDevice::WriteOwner))
        return ProgramFolder::ReadOnly;
    return ProgramFolder::Own;
}

QString WindowSaveParent(const QString& programDir)
{
    QString folder;
    if (ClassifyProgramFolder(programDir) == ProgramFolder::Own) {
        folder = programDir;
    } else {
        QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (downloads.isEmpty())
            downloads = QDir::homePath();
        folder = QDir(downloads).filePath(QStringLiteral("sitemirror"));
    }
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

} // namespace sm::window
