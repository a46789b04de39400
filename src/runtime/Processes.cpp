#include "runtime/Processes.h"

#include <QDir>
#include <QFile>
#include <QList>

namespace sm {

std::vector<ProcessEntry> ListProcesses()
{
    std::vector<ProcessEntry> all;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const int id = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid pgrp ...: the name may hold blanks and ")", so the fields are
        // counted after its last ")".
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 3 || fields.at(0).isEmpty())
            continue;
        ProcessEntry process;
        process.id = id;
        process.state = fields.at(0).at(0);
        process.parent = fields.at(1).toInt();
        process.group = fields.at(2).toInt();
        process.name = QString::fromUtf8(text.mid(open + 1, close - open - 1));
        all.push_back(process);
    }
    return all;
}

} // namespace sm
