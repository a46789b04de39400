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

    // An item as the index holds it: equal and hashed by its upper-case form, which is made
    // only for items that are not all ASCII (URLs nearly always are). The hash is worked out
    // once, and tells most unequal keys apart without comparing their texts.
    struct Key {
        explicit Key(const QString& text);
        QString text;
        bool ascii;
        size_t hash;
    };

private:
    QStringList m_items;
    QHash<Key, int> m_firstIndex; // -> the first index of the item
};

bool operator==(const StringList::Key& a, const StringList::Key& b);
size_t qHash(const StringList::Key& key, size_t seed = 0);

} // namespace sm
