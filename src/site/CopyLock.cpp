#include "site/CopyLock.h"

#include "runtime/Error.h"
#include "site/Manifest.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

namespace sm {

namespace {

QString Clean(const QString& folder)
{
    return QDir::cleanPath(QDir(folder).absolutePath());
}

QString Reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The process id the holder wrote into the lock file; 0 when it cannot be read. The holder
// writes it just after it took the lock, so an empty file is read again a few times.
long HolderOf(int fd)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (n > 0) {
            char* end = nullptr;
            const long pid = std::strtol(text, &end, 10);
            if (pid > 0 && end != text && (*end == '\n' || *end == '\0'))
                return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

} // namespace

QString CopyLockFileName()
{
    return ManifestFileName() + QStringLiteral("-lock");
}

CopyLock::CopyLock(const QString& copyFolder) : m_folder(Clean(copyFolder))
{
    const QString path = m_folder + QLatin1Char('/') + CopyLockFileName();
    const QString copy = QDir::toNativeSeparators(m_folder);
    m_path = QFile::encodeName(path);
    // The holder removes the file when it lets go, so a lock taken on a file that was removed
    // (or replaced) meanwhile is no lock of the copy: the file there now is tried again.
    for (;;) {
        // Close-on-exec: a program this one starts (the browser) must not keep the copy locked.
        m_fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0)
            throw Error(QStringLiteral("cannot lock the copy %1: %2: %3")
                            .arg(copy, QDir::toNativeSeparators(path), Reason(errno)));
        int locked;
        do
            locked = ::flock(m_fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            const long holder = error == EWOULDBLOCK ? HolderOf(m_fd) : 0;
            ::close(m_fd);
            m_fd = -1;
            if (error != EWOULDBLOCK)
                throw Error(
                    QStringLiteral("cannot lock the copy %1: %2").arg(copy, Reason(error)));
            if (holder > 0)
                throw Error(QStringLiteral("the copy %1 is in use by another sitemirror run "
                                           "(process %2)")
                                .arg(copy)
                                .arg(holder));
            throw Error(
                QStringLiteral("the copy %1 is in use by another sitemirror run").arg(copy));
        }
        struct stat held {}, named {};
        if (::fstat(m_fd, &held) == 0 && ::stat(m_path.constData(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            break;
        ::close(m_fd);
        m_fd = -1;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Without the id the lock still holds; only the message of a run turned away is poorer.
    const bool told = ::ftruncate(m_fd, 0) == 0
        && ::pwrite(m_fd, pid.constData(), size_t(pid.size()), 0) == pid.size();
    (void)told;
}

CopyLock::~CopyLock()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so that a copy keeps no trace of a run that ended (a killed
    // run leaves the file, which the next run takes).
    ::unlink(m_path.constData());
    ::close(m_fd);
}

bool CopyLock::holds(const QString& copyFolder) const
{
    return m_fd >= 0 && Clean(copyFolder) == m_folder;
}

} // namespace sm
