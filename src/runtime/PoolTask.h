#pragma once
// Work handed to a thread pool (Qt's global one unless another is named), with its result (or what it throws) in a future. The
// work must not touch what its caller keeps using: it gets copies, and the caller waits for the
// future before anything the work refers to goes away.
#include <QThreadPool>

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace sm {

// On pool, or on Qt's global pool without one.
template <typename Work>
std::future<std::invoke_result_t<Work>> RunOnPool(Work work, QThreadPool* pool = nullptr)
{
    using Result = std::invoke_result_t<Work>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    (pool ? pool : QThreadPool::globalInstance())->start([task] { (*task)(); });
    return result;
}

} // namespace sm
