#pragma once
// Independent pieces of work (each section of a history checked, or its
// checksum made), each on a thread of its own while there are several.
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/threads.h"

namespace zental::platform {

// Runs work(0) .. work(count - 1), at most `threads` at a time; the first
// exception any of them threw comes out after all are done. Where the
// system gives no more threads, the rest run on the calling thread.
template <typename Work>
void in_parallel(std::size_t count, Work&& work, std::size_t threads = 8) {
    std::vector<std::exception_ptr> errors(count);
    const auto run = [&work, &errors](std::size_t i) {
        try {
            work(i);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    for (std::size_t first = 0; first < count; first += threads) {
        std::vector<std::jthread> running;
        std::size_t i = first;
        const std::size_t end = first + threads < count ? first + threads : count;
        if (end - first > 1) {
            start_threads_quietly([&] {
                try {
                    for (; i < end; ++i) running.emplace_back(run, i);
                } catch (const std::system_error&) {
                }
            });
        }
        for (; i < end; ++i) run(i);
    }
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace zental::platform
