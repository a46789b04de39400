#pragma once
// A file being downloaded: written beside its target and put in the target's place only by
// commit(). Until then the target is untouched, and a part file that is dropped leaves nothing
// behind. Where the file system allows it the part file has no name at all until commit, so
// not even a crashed process leaves one.
#include <QByteArray>
#include <QString>

namespace sm::net {

class PartFile {
public:
    explicit PartFile(const QString& target);
    ~PartFile(); // discards the part file unless committed
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool open();                               // creates the part file in the target's folder
    bool write(const char* data, qint64 size); // all of it, or false
    bool commit();                             // replaces the target; false leaves it as it was
    QString errorString() const { return m_error; }

private:
    void fail(const char* what);
    void discard();

    QString m_target;
    QByteArray m_nativeTarget;
    QByteArray m_partName; // empty while the part file has no name
    int m_fd = -1;
    bool m_committed = false;
    QString m_error;
};

} // namespace sm::net
