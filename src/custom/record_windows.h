#pragma once
// The USERS file's records a stretch at a time, for the passes that run on
// threads beside the scan: each thread maps windows of its own.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/mapped_file.h"
#include "users/user_fields.h"

namespace zental {

// Records a thread maps at a time: 16 MiB. Each window let go costs every
// other thread of the run, the scan's included, an interruption to forget
// it; the scan's 4 MiB windows beside eight threads' of 4 MiB made a run
// with three reports over a period 1.5 ms slower (medians of 31, in turn).
inline constexpr std::uint32_t records_per_window = 40960;

// The records a length holds, a last one cut short included.
inline std::uint32_t records_in(std::int64_t length) {
    return static_cast<std::uint32_t>((std::max<std::int64_t>(length, 0) + user_record_size - 1) / user_record_size);
}

// A view of the whole file for the threads of a pass to share, mapped once
// (nothing where the system will not map it: each thread then maps windows
// of its own). Windows let go of as a pass goes cost every thread of the run
// an interruption, and hold up the others' faults meanwhile (two
// processors, 1,000,000 users, three reports over a period: whole runs 36.7
// ms with windows, 32.1 with the file mapped whole here and in the scan,
// medians of 21 in turn).
inline std::optional<platform::FileView> map_whole_file(int fd, std::int64_t length) {
    if (length <= 0) return std::nullopt;
    return platform::map_file_view(fd, 0, static_cast<std::size_t>(length));
}

// The view of the file a pass's threads read in: the one lent to the pass (a
// view from the file's start, which its owner lets go), else the whole file
// mapped by the pass itself.
struct PassView {
    std::optional<platform::FileView> view;
    bool owned = false;
};

inline PassView view_for_pass(int fd, std::int64_t length, const std::optional<platform::FileView>& lent) {
    if (lent && lent->offset == 0) return {lent, false};
    return {map_whole_file(fd, length), true};
}

// Once every thread of the pass is done with it: unmapped where the pass
// mapped it.
inline void let_go_of_view(PassView& pass_view) {
    if (pass_view.view && pass_view.owned) platform::unmap_file_view(*pass_view.view);
    pass_view = {};
}

// Calls each(data, number, count) for records first..last (numbered from 1)
// of a file of `length` bytes: `count` whole records at `data`, the first
// of them numbered `number`. The records are read in `file_view` (a view of
// the whole file, kept mapped by the caller) where there is one; else a window is
// mapped where the system maps the file, else read. A last record cut short
// comes alone, what the file lacks as 0.
template <typename Each>
void for_record_windows(int fd, std::int64_t length, std::uint32_t first, std::uint32_t last,
                        const std::optional<platform::FileView>& file_view, Each&& each) {
    constexpr std::int64_t record_size = user_record_size;
    std::vector<std::uint8_t> buffer;
    const std::int64_t alignment = static_cast<std::int64_t>(platform::view_alignment());
    // In the whole file's view, the records all at once.
    const std::uint32_t step = file_view && first <= last ? last - first + 1 : records_per_window;
    for (std::uint32_t from = first; from <= last; from += step) {
        const std::uint32_t to = std::min<std::uint32_t>(last, from + step - 1);
        const std::int64_t start = std::int64_t{from - 1} * record_size;
        const std::int64_t end = std::min(std::int64_t{to} * record_size, length);
        if (end <= start) return;
        const std::int64_t view_start = start / alignment * alignment;
        const std::uint8_t* data = nullptr;
        std::optional<platform::FileView> view;
        if (file_view && file_view->offset == 0 && file_view->length >= static_cast<std::uint64_t>(end)) {
            data = file_view->data + start;
        } else if ((view = platform::map_file_view(fd, view_start, static_cast<std::size_t>(end - view_start)))) {
            // Not populated at once: a thread populating its window holds the
            // process's mappings locked, and the scan's own windows wait
            // (1,000,000 users: the scan beside the pass 24 to 34 ms, medians).
            data = view->data + (start - view_start);
        } else {
            buffer.assign(static_cast<std::size_t>(end - start), 0);
            const std::int64_t got = platform::read_at(fd, buffer.data(), buffer.size(), start);
            if (got < static_cast<std::int64_t>(buffer.size()))
                std::fill(buffer.begin() + std::max<std::int64_t>(got, 0), buffer.end(), std::uint8_t{0});
            data = buffer.data();
        }
        const auto whole = static_cast<std::uint32_t>((end - start) / record_size);
        if (whole > 0) each(data, from, whole);
        if (const std::int64_t rest = end - start - std::int64_t{whole} * record_size; rest > 0) {
            std::uint8_t short_record[user_record_size] = {};
            std::memcpy(short_record, data + std::int64_t{whole} * record_size, static_cast<std::size_t>(rest));
            each(static_cast<const std::uint8_t*>(short_record), from + whole, 1u);
        }
        if (view) platform::unmap_file_view(*view);
    }
}

}  // namespace zental
