/*
 * Cuts small blocks off malloc'd chunks by advancing a pointer, each new shared chunk twice the
 * last up to a cap, until the destructor frees them all.
 */
#include "documents/HtmlArena.h"

#include <algorithm>
#include <cstdlib>

namespace sm::html {

Arena::~Arena()
{
    for (void* chunk : m_chunks)
        std::free(chunk);
}

void* Arena::allocate(size_t size) noexcept
{
    // Rounds up to a multiple of 8 (13 becomes 16), which keeps m_next aligned.
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size == 0)
        size = kAlign;
    if (size > m_left) {
        if (size > m_nextChunk / 4) {
            // A large block gets a chunk of its own; the current chunk goes on serving.
            return newChunk(size);
        }
        m_next = static_cast<char*>(newChunk(m_nextChunk));
        if (!m_next) {
            // Otherwise a later, smaller request could fit the old remainder and be cut from the
            // null m_next.
            m_left = 0;
            return nullptr;
        }
        m_left = m_nextChunk;
        m_nextChunk = std::min(m_nextChunk * 2, kLargestChunk);
    }
    void* block = m_next;
    m_next += size;
    m_left -= size;
    return block;
}

void* Arena::Allocate(void* arena, size_t size)
{
    return static_cast<Arena*>(arena)->allocate(size);
}

void* Arena::newChunk(size_t size) noexcept
{
    try {
        // Makes room before malloc, so push_back cannot throw and leak the chunk.
        m_chunks.reserve(m_chunks.size() + 1);
    } catch (...) {
        return nullptr;
    }
    void* chunk = std::malloc(size);
    if (chunk)
        m_chunks.push_back(chunk);
    return chunk;
}

} // namespace sm::html
