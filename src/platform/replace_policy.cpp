#include "platform/replace_policy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace zental::platform::replacing {
namespace {

// The old bytes are compared with the new a stretch of this size at a time:
// a stretch that holds the same bytes already is neither kept nor written
// (a board whose users changed little changes few of them).
constexpr std::size_t compare_stretch = 16384;

// Old bytes that new ones went over, kept until the whole bulletin is in:
// stretches of the file, their bytes one after the other.
struct Kept {
    std::vector<std::pair<std::uint64_t, std::size_t>> stretches;
    std::string bytes;
};

struct Plan {
    std::uint64_t old_size = 0;
    std::uint64_t new_size = 0;
    std::uint64_t kept_end = 0;  // old bytes up to here may be overwritten
    bool reserved = false;
};

// The first and one past the last differing byte of two equal-length runs.
bool widen_by_difference(const char* a, const char* b, std::size_t size, std::uint64_t at, std::uint64_t& from,
                         std::uint64_t& to) {
    std::size_t first = 0;
    while (first < size && a[first] == b[first]) ++first;
    if (first == size) return false;
    std::size_t last = size;
    while (a[last - 1] == b[last - 1]) --last;
    from = std::min(from, at + first);
    to = std::max(to, at + last);
    return true;
}

// The kept bytes back where new ones went and the old length, then read
// back: `restored` only when every old byte is there again, else the range
// that differs.
ReplaceResult put_back(Target file, const Kept& kept, std::uint64_t old_size, int error) {
    ReplaceResult result{false, true, error};
    std::size_t at = 0;
    for (const auto& [offset, size] : kept.stretches) {
        write_at(file, kept.bytes.data() + at, size, offset);
        at += size;
    }
    cut_to(file, old_size);

    std::uint64_t from = UINT64_MAX;
    std::uint64_t to = 0;
    std::uint64_t length = 0;
    if (length_of(file, length) != 0) {
        // The length cannot be told: nothing of it can be vouched for.
        from = 0;
        to = std::max<std::uint64_t>(old_size, 1);
    } else if (length != old_size) {
        from = std::min(length, old_size);
        to = std::max(length, old_size);
    }
    std::string now;
    at = 0;
    for (const auto& [offset, size] : kept.stretches) {
        const char* old_bytes = kept.bytes.data() + at;
        at += size;
        try {
            now.resize(size);
        } catch (const std::bad_alloc&) {
            now.clear();
        }
        if (now.size() != size || read_at(file, now.data(), size, offset) != 0) {
            from = std::min(from, offset);
            to = std::max(to, offset + size);
            continue;
        }
        widen_by_difference(now.data(), old_bytes, size, offset, from, to);
    }
    if (from < to) {
        result.restored = false;
        result.lost_from = from;
        result.lost_to = to;
    }
    return result;
}

// Writes one piece at `at`, keeping first the old bytes it overwrites that
// differ from it. 0 or the errno of the failure.
int write_piece(Target file, std::string_view piece, std::uint64_t at, const Plan& plan, Kept& kept) {
    char old_bytes[compare_stretch];
    std::size_t done = 0;
    while (done < piece.size()) {
        const char* bytes = piece.data() + done;
        if (at >= plan.kept_end) return write_at(file, bytes, piece.size() - done, at);  // nothing there to keep
        const auto size = static_cast<std::size_t>(
            std::min<std::uint64_t>({compare_stretch, piece.size() - done, plan.kept_end - at}));
        if (const int error = read_at(file, old_bytes, size, at); error != 0) return error;
        if (std::memcmp(old_bytes, bytes, size) != 0) {
            try {
                // Room for all there is to keep at once.
                if (kept.bytes.empty()) kept.bytes.reserve(static_cast<std::size_t>(plan.kept_end - at));
                kept.bytes.append(old_bytes, size);
                kept.stretches.emplace_back(at, size);
            } catch (const std::bad_alloc&) {
                return ENOMEM;
            }
            if (const int error = write_at(file, bytes, size, at); error != 0) return error;
        }
        at += size;
        done += size;
    }
    return 0;
}

// The last steps, each of which can still be undone: the bytes made sure of
// where no space was promised, the old tail cut.
int finish(Target file, const Plan& plan) {
    // Where the space could not be promised (network filesystems), a write
    // may fail only when it reaches the server: flush before the old tail
    // goes. Where it was promised, a flush would only cost the run a disk
    // flush (a hundred milliseconds on a busy disk).
    if (!plan.reserved) {
        if (const int error = flush(file); error != 0) return error;
    }
    if (plan.old_size > plan.new_size) return cut_to(file, plan.new_size);
    return 0;
}

}  // namespace

ReplaceResult replace_whole(Target file, const std::vector<std::string_view>& pieces) {
    Plan plan;
    if (const int error = length_of(file, plan.old_size); error != 0) return {false, true, error};
    for (const std::string_view piece : pieces) plan.new_size += piece.size();
    if (const int error = reserve(file, plan.old_size, plan.new_size, plan.reserved); error != 0)
        return {false, true, error};
    // Old bytes past the new end stay where they are until the very last step.
    plan.kept_end = std::min(plan.old_size, plan.new_size);

    Kept kept;
    std::uint64_t at = 0;
    for (const std::string_view piece : pieces) {
        if (const int error = write_piece(file, piece, at, plan, kept); error != 0)
            return put_back(file, kept, plan.old_size, error);
        at += piece.size();
    }
    if (const int error = finish(file, plan); error != 0) return put_back(file, kept, plan.old_size, error);
    // Dated now even where no byte changed: the bulletin's date tells the
    // board and the sysop when it was last written.
    touch(file);
    return {true, false, 0};
}

}  // namespace zental::platform::replacing
