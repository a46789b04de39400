#include "runtime/StringList.h"

namespace sm {

void StringList::append(const QString& item)
{
    const int index = int(m_items.size());
    m_items.append(item);
    // Only the first of several equal items is indexed.
    const QString key = item.toUpper();
    if (!m_firstIndex.contains(key))
        m_firstIndex.insert(key, index);
}

void StringList::clear()
{
    m_items.clear();
    m_firstIndex.clear();
}

int StringList::indexOf(const QString& item) const
{
    const auto it = m_firstIndex.constFind(item.toUpper());
    return it == m_firstIndex.constEnd() ? -1 : it.value();
}

} // namespace sm
