#include "runtime/PathText.h"

#include <QCoreApplication>
#include <QDir>

namespace sm::path {

namespace {

// Index of the "." that starts the extension, or -1.
qsizetype ExtensionDot(const QString& text)
{
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c == u'/' || c == u'\\')
            return -1;
        if (c == u'.')
            return i;
    }
    return -1;
}

} // namespace

QString ChangeFileExt(const QString& path, const QString& ext)
{
    const qsizetype dot = ExtensionDot(path);
    return (dot < 0 ? path : path.left(dot)) + ext;
}

QString ExtractFileDir(const QString& filePath)
{
    const qsizetype slash = filePath.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return filePath.left(slash);
}

QString ParentFolder(const QString& folder)
{
    QString text = folder;
    if (text.endsWith(u'/') && text.size() > 1)
        text.chop(1);
    const qsizetype slash = text.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    return text.left(slash + 1);
}

QString DrivePart(const QString& /*path*/)
{
    return QString();
}

bool ForceDirectories(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    return QDir().mkpath(folder);
}

QString ProgramDir()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

} // namespace sm::path
