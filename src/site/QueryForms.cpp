#include "site/QueryForms.h"

#include "runtime/PathText.h"

#include <QFile>
#include <QFileInfo>

namespace sm {

QString QueryForms::fileOf(const QString& url, const QString& plainFile, bool mayNumber)
{
    if (plainFile.isEmpty())
        return plainFile;
    Forms& forms = m_byPlain[plainFile];
    const int known = int(forms.urls.indexOf(url));
    if (known >= 0)
        return forms.files.at(known);
    QString file = plainFile;
    const auto owner = m_owner.constFind(plainFile);
    if (owner != m_owner.constEnd() && *owner != url) {
        if (!mayNumber)
            return QString();
        // Taken: by an earlier form of this name, or as the numbered name of another one.
        const QString dir = path::ExtractFileDir(plainFile);
        const QString name = path::ExtractFileNameWithoutExt(plainFile);
        const QString ext = path::ExtractFileExt(path::ExtractFileName(plainFile));
        for (int n = 1;; ++n) {
            file = dir + u'/' + name + u'-' + QStringLiteral("%1").arg(n, 2, 10, QChar(u'0'))
                + ext;
            if (!m_owner.contains(file))
                break;
        }
    }
    forms.urls.append(url);
    forms.files.append(file);
    m_owner.insert(file, url);
    m_plainOf.insert(url, plainFile);
    return file;
}

QString QueryForms::settle(const QString& url, const QString& file)
{
    const auto plain = m_plainOf.constFind(url);
    if (plain == m_plainOf.constEnd())
        return file;
    Forms& forms = m_byPlain[*plain];
    const int at = int(forms.urls.indexOf(url));
    if (at <= 0 || forms.files.at(at) != file)
        return file; // the first form, or settled already
    for (int k = 0; k < at; ++k) {
        const QString& earlier = forms.files.at(k);
        if (earlier == file || m_owner.value(earlier) != forms.urls.at(k))
            continue; // a form that shares another's file
        if (SameFileBytes(earlier, file)) {
            QFile::remove(file);
            m_owner.remove(file);
            forms.files[at] = earlier;
            return earlier;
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
