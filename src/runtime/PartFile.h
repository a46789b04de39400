#pragma once
// A file being downloaded: written beside its target and put in the target's place only by
// commit(). Until then the target is untouched, and a part file that is dropped leaves nothing
// behind. Where the file system allows it the part file has no name at all until commit, so
// not even a crashed process leaves one.
//
// A part file may also be opened before the target's folder exists (a file fetched ahead of
// the walk that creates its folder): it is then made in the nearest folder above that exists,
// on the same file system, and moved beside the target at commit, which needs the folder.
#include <QByteArray>
#include <QString>

namespace sm {

class PartFile {
public:
    explicit PartFile(const QString& target);
    ~PartFile(); // discards the part file unless committed
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the part file in the target's folder; with folderMayComeLater, in the nearest
    // existing folder above it when that folder does not exist yet.
    bool open(bool folderMayComeLater = false);
    bool write(const char* data, qint64 size); // all of it, or false
    // What tells one file from another and from itself after a change.
    struct Identity {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const Identity& o) const
        {
            return device == o.device && inode == o.inode && size == o.size
                && modifiedNs == o.modifiedNs;
        }
    };
    // What commit does with a file that already has the target's name.
    enum class Existing {
        Replace, // the part file takes its place, keeping its permissions
        Keep,    // nothing: commit gives false without an error, and the part file stays open
                 // for a later commit (also while the target's folder does not exist yet)
    };
    // Puts the part file in the target's place; false leaves the target as it was. identity,
    // when given, receives the committed file's.
    bool commit(Identity* identity = nullptr, Existing existing = Existing::Replace);
    // The identity of the file at path; false when there is no regular file.
    static bool IdentityOf(const QString& path, Identity& into);
    QString errorString() const { return m_error; }
    // The system's words alone for the failure ("No space left on device").
    QString reason() const { return m_reason; }

private:
    void fail(const char* what);
    void discard();

    QString m_target;
    QByteArray m_nativeTarget;
    QByteArray m_partName; // empty while the part file has no name
    int m_fd = -1;
    bool m_committed = false;
    QString m_error;
    QString m_reason;
};

// Writes bytes as the whole new content of fileName through a part file, so that a failed
// write leaves an existing file as it was; a file that holds these bytes already is not written
// at all. Throws sm::Error on failure: "cannot write FILE: the system's reason".
void WriteFileReplacing(const QString& fileName, const QByteArray& bytes);

} // namespace sm
