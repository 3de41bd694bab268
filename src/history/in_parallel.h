#pragma once
// Independent pieces of work (each section of a history checked, or its
// checksum made), each on a thread of its own while there are several.
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace zental::history {

// Runs work(0) .. work(count - 1), at most `threads` at a time; the first
// exception any of them threw comes out after all are done.
template <typename Work>
void in_parallel(std::size_t count, Work&& work, std::size_t threads = 8) {
    if (count <= 1 || threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::vector<std::exception_ptr> errors(count);
    for (std::size_t first = 0; first < count; first += threads) {
        std::vector<std::jthread> running;
        for (std::size_t i = first; i < count && i < first + threads; ++i)
            running.emplace_back([&work, &errors, i] {
                try {
                    work(i);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            });
    }
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace zental::history
