// Memory for gumbo's tree: blocks cut one after the other from large chunks, all given back at
// once with the document; what gumbo frees while it parses is not reused. On real pages that
// costs less than the C heap does: the blocks gumbo frees are mostly small buffers of the
// tokenizer, and the heap spends as much again on the bookkeeping of the blocks that stay (a
// 5 MB page: 56 MB in the arena, over 60 MB on the heap). Markup made of little but end tags with
// attributes, which gumbo reads and throws away, is the costly case: about 22 times its size.
// Freeing the tree needs no walk over it. gumbo's own gumbo_destroy_output walks the tree by
// calling itself for each level, which a deeply nested page would overflow the stack with.
#pragma once

#include <cstddef>
#include <vector>

namespace sm::html {

class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    void* allocate(size_t size) noexcept;

    // gumbo's allocator and deallocator, with the arena as their user data.
    static void* Allocate(void* arena, size_t size);
    static void Free(void*, void*) {} // everything goes with the arena

private:
    static constexpr size_t kAlign = 8; // gumbo's structures hold pointers and sizes at most
    static constexpr size_t kLargestChunk = size_t(4) << 20;

    // Called from inside gumbo, where no exception may pass: out of memory gives null, as
    // gumbo's own allocator does.
    void* newChunk(size_t size) noexcept;

    std::vector<void*> m_chunks;
    char* m_next = nullptr;
    size_t m_left = 0;
    size_t m_nextChunk = size_t(64) << 10;
};

} // namespace sm::html
