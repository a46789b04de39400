#pragma once
// Where the window makes its copies: the folder that holds "000" and the host folders in it.
#include <QString>

namespace sm::window {

// What the folder of the program file is, as a place for the copies.
enum class ProgramFolder {
    Own,       // the program's own folder, which its user may write: a build tree, a portable copy
    System,    // below a system folder (/usr, /opt, ...), whatever its permissions
    Installed, // BIN of an installed layout, with BIN/../share/applications/sitemirror.desktop
    ReadOnly,  // not writable, or made read-only by its owner
};

// Classifies the folder programDir (the folder of the program file). Symbolic links are
// followed first, so that a link into /usr counts as /usr.
ProgramFolder ClassifyProgramFolder(const QString& programDir);

// The folder, ending in "/", in which the window makes "000": programDir itself when it is
// ProgramFolder::Own; otherwise "sitemirror/" in the user's download folder
// (QStandardPaths::DownloadLocation, the home folder when there is none). Nothing is created.
QString WindowSaveParent(const QString& programDir);

} // namespace sm::window
