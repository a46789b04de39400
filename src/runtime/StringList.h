#pragma once
// The ordered string list of the program: appended at the end, duplicates allowed, membership
// without regard to letter case (upper-case forms compared) in constant time.
#include <QHash>
#include <QString>
#include <QStringList>

namespace sm {

class StringList {
public:
    int count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const QString& at(int index) const { return m_items.at(index); }
    const QStringList& items() const { return m_items; }

    void append(const QString& item);
    void clear();
    // First index whose text equals item ignoring case, or -1.
    int indexOf(const QString& item) const;
    bool contains(const QString& item) const { return indexOf(item) >= 0; }

private:
    QStringList m_items;
    QHash<QString, int> m_firstIndex; // upper-case form -> first index
};

} // namespace sm
