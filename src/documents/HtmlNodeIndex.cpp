// The index of the elements still in the tree: a Fenwick tree of live elements over document
// order, made at the first removal, so that the document's collection finds its n-th element
// without a walk once elements were taken out.
#include "documents/HtmlDocumentData.h"

#include "runtime/Error.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sm::html {

void DocumentData::buildLiveIndex()
{
    const size_t n = nodes.size();
    m_fenwick.assign(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        m_fenwick[i] += 1;
        const size_t up = i + (i & (~i + 1));
        if (up <= n)
            m_fenwick[up] += m_fenwick[i];
    }
}

Node* DocumentData::liveAt(int index)
{
    if (index < 0 || index >= liveCount())
        return nullptr;
    if (m_removedCount == 0)
        return &nodes[size_t(index)];
    // The smallest position whose count of live elements up to it is index + 1.
    size_t pos = 0;
    int32_t remaining = index + 1;
    size_t step = 1;
    while (step * 2 <= nodes.size())
        step *= 2;
    for (; step > 0; step /= 2) {
        if (pos + step <= nodes.size() && m_fenwick[pos + step] < remaining) {
            pos += step;
            remaining -= m_fenwick[pos];
        }
    }
    return &nodes[pos]; // position pos + 1 counted from 1
}

void DocumentData::remove(Node* n)
{
    if (n->detached)
        return;
    if (n->parent == kNoParent)
        throw Error(QStringLiteral("The root element cannot be removed."));
    n->detached = true;
    if (n->removed)
        return; // already out of the tree with a removed ancestor
    if (m_fenwick.empty())
        buildLiveIndex();
    uint32_t i = indexOf(n);
    while (i < n->end) {
        Node& d = nodes[i];
        if (d.removed) {
            i = d.end; // a removed element takes all it holds with it
            continue;
        }
        d.removed = true;
        ++m_removedCount;
        for (size_t p = size_t(i) + 1; p < m_fenwick.size(); p += p & (~p + 1))
            m_fenwick[p] -= 1;
        ++i;
    }
}

} // namespace sm::html
