#include "site/QueryForms.h"

#include "runtime/PathText.h"
#include "urls/UrlPath.h"

#include <QFile>
#include <QFileInfo>

namespace sm {

namespace {

size_t Key(const QString& text)
{
    return qHash(text, size_t(0)); // seeded alike in every run, so names come out alike
}

} // namespace

QString QueryForms::fileOf(const QString& url, const QString& plainFile, bool mayNumber)
{
    if (plainFile.isEmpty())
        return plainFile;
    const size_t urlKey = Key(url);
    const auto owner = m_owner.constFind(Key(plainFile));
    if (owner == m_owner.constEnd()) {
        m_owner.insert(Key(plainFile), urlKey);
        return plainFile;
    }
    if (*owner == urlKey)
        return plainFile;
    if (const auto known = m_formFile.constFind(url); known != m_formFile.constEnd())
        return *known;
    if (!mayNumber)
        return QString();
    // Taken: by an earlier form of this name, or as the numbered name of another one.
    const QString dir = path::ExtractFileDir(plainFile);
    const QString name = path::ExtractFileNameWithoutExt(plainFile);
    const QString ext = path::ExtractFileExt(path::ExtractFileName(plainFile));
    QString file;
    for (int n = 1;; ++n) {
        file = dir + u'/' + name + u'-' + QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')) + ext;
        if (!m_owner.contains(Key(file)))
            break;
    }
    m_owner.insert(Key(file), urlKey);
    m_formFile.insert(url, file);
    m_formPlain.insert(url, plainFile);
    m_laterForms[plainFile].append(url);
    return file;
}

QString QueryForms::settle(const QString& url, const QString& file)
{
    const auto known = m_formFile.find(url);
    if (known == m_formFile.end() || *known != file)
        return file; // the first form of its name, or sharing another's file already
    const QString plainFile = m_formPlain.value(url);
    // The earlier forms that have files of their own: the first form, then the later ones.
    QStringList earlier = {plainFile};
    for (const QString& form : m_laterForms.value(plainFile)) {
        if (form == url)
            break;
        const QString formFile = m_formFile.value(form);
        if (m_owner.value(Key(formFile)) == Key(form))
            earlier.append(formFile);
    }
    for (const QString& candidate : earlier) {
        if (SameFileBytes(candidate, file)) {
            QFile::remove(file);
            m_owner.remove(Key(file));
            *known = candidate;
            return candidate;
        }
    }
    return file;
}

bool SameFileBytes(const QString& a, const QString& b)
{
    QFile fa(a);
    QFile fb(b);
    if (QFileInfo(a).size() != QFileInfo(b).size() || !fa.open(QIODevice::ReadOnly)
        || !fb.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 kChunk = 1 << 16;
    while (!fa.atEnd()) {
        if (fa.read(kChunk) != fb.read(kChunk))
            return false;
    }
    return fb.atEnd();
}

} // namespace sm
