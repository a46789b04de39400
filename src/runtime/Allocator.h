#pragma once
// The programs' heap. Built without the sanitizers, the two programs allocate through tcmalloc
// (SM_TCMALLOC is set on them alone; the libraries and the tests keep the C library's
// allocator): a copy makes and frees many small blocks on several threads. On a 2 000-page
// copy glibc's allocator took about 7 % of the CPU; through tcmalloc the same copy took 5 to 9 %
// less CPU and 10 to 15 % less time.
#ifdef SM_TCMALLOC
#include <gperftools/malloc_extension_c.h>
#endif

#include <cstddef>

namespace sm {

// What the program wants of its heap; called first in main, before any thread starts.
inline void TuneAllocator()
{
#ifdef SM_TCMALLOC
    // Memory the threads keep for their own next blocks, all together. tcmalloc's default
    // (32 MiB) raised the peak of a 2 000-page copy by 15 MiB; 4 MiB keeps the CPU it saves.
    MallocExtension_SetNumericProperty("tcmalloc.max_total_thread_cache_bytes",
                                       std::size_t(4) << 20);
#endif
}

} // namespace sm
