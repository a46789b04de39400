#pragma once
// One run per copy: a run holds an advisory lock (flock) on a file in the copy folder for as
// long as it works on the copy. The kernel lets go of it when the process ends, however it
// ends, so a killed run never leaves the copy locked. The file holds the holder's process id,
// so that a run turned away can say who holds the copy, and goes when the run lets go.
#include <QByteArray>
#include <QString>

namespace sm {

// The lock file's name in the copy folder: beside the manifest, and like the manifest's own
// companions never a name a fetched file may take (see IsManifestFile).
QString CopyLockFileName();

class CopyLock {
public:
    // Takes the lock of the copy in copyFolder, which must exist, at once or not at all:
    // throws sm::Error naming the copy and the process that holds it, or why the lock file
    // cannot be made.
    explicit CopyLock(const QString& copyFolder);
    ~CopyLock(); // lets the copy go
    CopyLock(const CopyLock&) = delete;
    CopyLock& operator=(const CopyLock&) = delete;

    // The copy folder, absolute and clean, without a final "/".
    const QString& folder() const { return m_folder; }
    // Whether this lock is the one of copyFolder.
    bool holds(const QString& copyFolder) const;

private:
    QString m_folder;
    QByteArray m_path; // of the lock file, as the system names it
    int m_fd = -1;
};

} // namespace sm
