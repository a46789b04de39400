#pragma once
// Work handed to Qt's global thread pool, with its result (or what it throws) in a future. The
// work must not touch what its caller keeps using: it gets copies, and the caller waits for the
// future before anything the work refers to goes away.
#include <QThreadPool>

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace sm {

template <typename Work>
std::future<std::invoke_result_t<Work>> RunOnPool(Work work)
{
    using Result = std::invoke_result_t<Work>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    QThreadPool::globalInstance()->start([task] { (*task)(); });
    return result;
}

} // namespace sm
