#include "runtime/StringList.h"

#include "runtime/AsciiText.h"

namespace sm {

namespace {

// FNV-1a over the UTF-16 units of an upper-case form (raiseAscii: of an all-ASCII text once
// a..z are raised).
size_t HashUnits(QStringView units, bool raiseAscii)
{
    quint64 hash = 14695981039346656037ULL;
    for (const QChar c : units) {
        const char16_t u = raiseAscii ? char16_t(AsciiUpper(char(c.unicode()))) : c.unicode();
        hash = (hash ^ u) * 1099511628211ULL;
    }
    return size_t(hash);
}

} // namespace

// An all-ASCII text is its own upper-case form once a..z are raised, so only the others need
// the full mapping (which may change their length, as "ß" to "SS" does).
StringList::Key::Key(const QString& text)
    : text(text), ascii(IsAscii(text)), hash(ascii ? HashUnits(text, true)
                                                   : HashUnits(text.toUpper(), false))
{
}

bool operator==(const StringList::Key& a, const StringList::Key& b)
{
    if (a.hash != b.hash)
        return false;
    if (a.ascii && b.ascii)
        return EqualsIgnoringAsciiCase(a.text, b.text);
    return a.text.toUpper() == b.text.toUpper();
}

size_t qHash(const StringList::Key& key, size_t seed)
{
    // The table's seed mixed into the text's own hash, low bits included.
    quint64 h = quint64(key.hash) ^ quint64(seed);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return size_t(h);
}

void StringList::append(const QString& item)
{
    const int index = int(m_items.size());
    m_items.append(item);
    // Only the first of several equal items is indexed.
    const Key key(item);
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
    const auto it = m_firstIndex.constFind(Key(item));
    return it == m_firstIndex.constEnd() ? -1 : it.value();
}

} // namespace sm
