#include "runtime/PartFile.h"

#include "runtime/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sm {

namespace {

QByteArray PartName(const QByteArray& target)
{
    return target + ".part" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

// The nearest folder at or above folder (an absolute path) that exists, or empty.
QString ExistingFolder(QString folder)
{
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            return QString();
        folder = parent;
    }
    return folder;
}

PartFile::Identity IdentityFrom(const struct stat& st)
{
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Gives the unnamed file open as fd the name target, as linkat does (-1 and errno when not).
// Linking the descriptor itself (AT_EMPTY_PATH) saves resolving /proc/self/fd/N, about a sixth
// of what making a small file costs. Kernels before 6.10 allow that only with
// CAP_DAC_READ_SEARCH and say ENOENT otherwise; once /proc's name worked after such a refusal,
// it is used from then on.
int LinkUnnamed(int fd, const char* target)
{
    static std::atomic<bool> emptyPathRefused{false};
    const bool tryEmptyPath = !emptyPathRefused.load(std::memory_order_relaxed);
    if (tryEmptyPath) {
        if (::linkat(fd, "", AT_FDCWD, target, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM)
            return -1;
    }
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, target, AT_SYMLINK_FOLLOW) != 0)
        return -1;
    if (tryEmptyPath)
        emptyPathRefused.store(true, std::memory_order_relaxed);
    return 0;
}

} // namespace

PartFile::PartFile(const QString& target) : m_target(target), m_nativeTarget(QFile::encodeName(target))
{
}

PartFile::~PartFile()
{
    discard();
}

void PartFile::fail(const char* what)
{
    m_reason = QString::fromLocal8Bit(std::strerror(errno));
    m_error = QStringLiteral("%1: %2").arg(QLatin1String(what), m_reason);
}

void PartFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_partName.isEmpty() && !m_committed) {
        ::unlink(m_partName.constData());
        m_partName.clear();
    }
}

bool PartFile::open(bool folderMayComeLater)
{
    const QFileInfo target(m_target);
    QString folderPath = target.absolutePath();
    QByteArray nameBase = m_nativeTarget;
    // An unnamed file in folder; mode 0666 as for any new file: the umask decides the rest.
    const auto openUnnamed = [](const QString& folder) {
        return ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                      0666);
    };
    m_fd = openUnnamed(folderPath);
    if (m_fd < 0 && errno == ENOENT && folderMayComeLater) {
        folderPath = ExistingFolder(folderPath);
        if (folderPath.isEmpty()) {
            errno = ENOENT;
            fail("cannot create the file");
            return false;
        }
        nameBase = QFile::encodeName(folderPath + QLatin1Char('/') + target.fileName());
        m_fd = openUnnamed(folderPath);
    }
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // No unnamed files here: a named one, removed again on every path but a crash.
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            const QByteArray name = PartName(nameBase);
            m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0)
                m_partName = name;
            else if (errno != EEXIST)
                break;
        }
    }
    if (m_fd < 0) {
        fail("cannot create the file");
        return false;
    }
    return true;
}

bool PartFile::write(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write the file");
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool PartFile::commit(Identity* identity, Existing existing)
{
    if (m_fd < 0)
        return false;
    m_error.clear();
    m_reason.clear();
    if (identity) {
        struct stat st {};
        if (::fstat(m_fd, &st) == 0)
            *identity = IdentityFrom(st);
    }
    // A new file gets its name at once; linkat cannot replace an existing file, rename can.
    const int linked = m_partName.isEmpty()
        ? LinkUnnamed(m_fd, m_nativeTarget.constData())
        : ::linkat(AT_FDCWD, m_partName.constData(), AT_FDCWD, m_nativeTarget.constData(), 0);
    if (linked == 0) {
        const int fd = m_fd;
        m_fd = -1;
        if (!m_partName.isEmpty()) {
            ::unlink(m_partName.constData());
            m_partName.clear();
        }
        if (::close(fd) != 0) {
            // The name is there but the data may not be: the target must not keep it.
            ::unlink(m_nativeTarget.constData());
            fail("cannot write the file");
            return false;
        }
        m_committed = true;
        return true;
    }
    if (existing == Existing::Keep && (errno == EEXIST || errno == ENOENT))
        return false;
    if (errno != EEXIST) {
        fail("cannot create the file");
        return false;
    }
    // A replaced file keeps its permissions.
    struct stat old {};
    if (::stat(m_nativeTarget.constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(m_fd, old.st_mode & 07777);
    if (m_partName.isEmpty()) {
        // An existing target is replaced through a name beside it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray name = PartName(m_nativeTarget);
            if (LinkUnnamed(m_fd, name.constData()) == 0) {
                m_partName = name;
                break;
            }
            if (errno != EEXIST)
                break;
        }
        if (m_partName.isEmpty()) {
            fail("cannot create the file");
            return false;
        }
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        fail("cannot write the file");
        return false;
    }
    if (::rename(m_partName.constData(), m_nativeTarget.constData()) != 0) {
        fail("cannot replace the file");
        return false;
    }
    m_committed = true;
    m_partName.clear();
    return true;
}

bool PartFile::IdentityOf(const QString& path, Identity& into)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    into = IdentityFrom(st);
    return true;
}

void WriteFileReplacing(const QString& fileName, const QByteArray& bytes)
{
    {
        // A file that holds these bytes already is left alone: a refreshed copy whose pages
        // did not change writes nothing.
        QFile old(fileName);
        if (old.size() == bytes.size() && old.open(QIODevice::ReadOnly) && old.readAll() == bytes)
            return;
    }
    PartFile file(fileName);
    if (!file.open() || !file.write(bytes.constData(), bytes.size()) || !file.commit())
        throw Error(QStringLiteral("cannot write %1: %2").arg(fileName, file.reason()));
}

} // namespace sm
