#include "users/users_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/files.h"

namespace zental {

namespace {

bool in_buffer(const UsersFile& users) {
    return users.position >= users.buffer_start && users.position < users.buffer_start + users.buffer_length;
}

// Lets the current view go: unmapped, unless it is lent to threads beside
// the pass, which may still read it (then kept until close_users).
void leave_view(UsersFile& users) {
    if (users.view_lent) {
        users.lent = users.view;
        users.view_lent = false;
    } else {
        platform::unmap_file_view(users.view);
    }
    users.view = {};
}

// Maps the window of the file that starts at the position's page, up to the
// file's current length. False when the system will not map it.
bool map_window(UsersFile& users) {
    const std::int64_t length = platform::file_length(users.fd);
    if (length <= users.position) return false;
    const auto alignment = static_cast<std::int64_t>(platform::view_alignment());
    const std::int64_t start = users.position - users.position % alignment;
    const std::int64_t window = std::max<std::int64_t>(static_cast<std::int64_t>(users.map_window), alignment);
    const std::int64_t end = std::min(length, start + window);
    leave_view(users);
    const auto view = platform::map_file_view(users.fd, start, static_cast<std::size_t>(end - start));
    if (!view) return false;
    users.view = *view;
    users.data = view->data + (users.position - start);
    users.buffer_start = users.position;
    users.buffer_length = end - users.position;
    return true;
}

// Fetches the bytes at the position. A position just past the buffered data
// continues a front-to-back pass and gets a whole buffer (or window); anywhere
// else is a jump to one record and needs only a little. False when nothing is
// there.
bool refill(UsersFile& users) {
    const std::int64_t buffered_end = users.buffer_start + users.buffer_length;
    const bool continues = users.position >= buffered_end && users.position - buffered_end < user_record_size;
    if (users.position < 0) {
        users.buffer_length = 0;
        return false;
    }
    if (continues && users.map_sequential && map_window(users)) return true;
    // The pass is over once records are fetched one by one.
    if (!continues) leave_view(users);
    const std::size_t wanted = continues ? users.buffer_size : std::min(users.buffer_size, users_jump_read_size);
    if (users.buffer.size() < users.buffer_size) users.buffer.resize(users.buffer_size);
    const std::int64_t got = platform::read_at(users.fd, users.buffer.data(), wanted, users.position);
    users.data = users.buffer.data();
    users.buffer_start = users.position;
    users.buffer_length = got > 0 ? got : 0;
    return got > 0;
}

}  // namespace

UsersFile users_from_descriptor(int fd, std::size_t buffer_size) {
    UsersFile users;
    users.fd = fd;
    users.buffer_size = std::max<std::size_t>(buffer_size, 1);
    return users;
}

void close_users(UsersFile& users) {
    platform::unmap_file_view(users.view);
    platform::unmap_file_view(users.lent);
    users.view_lent = false;
    platform::close_file(users.fd);
    users.fd = -1;
    users.data = users.buffer.data();
    users.buffer_length = 0;
}

platform::FileView take_window(UsersFile& users) {
    const platform::FileView window = users.view;
    if (window.data != nullptr && users.data != users.buffer.data()) {
        // The buffered bytes were the window's: they go with it.
        users.data = users.buffer.data();
        users.buffer_length = 0;
    }
    users.view = {};
    users.view_lent = false;
    return window;
}

std::optional<platform::FileView> lend_whole_file(UsersFile& users) {
    users.map_window = users_map_window_beside_threads;
    if (!users.map_sequential || in_buffer(users) || !map_window(users)) return std::nullopt;
    users.view_lent = true;
    return users.view;
}

Outcome<UsersFile> open_users(const std::string& users_path, std::string_view written, const Progress& progress) {
    show_status(progress, "Opening USERS file READ-ONLY.");
    std::string reason;
    const auto fd = platform::open_read_only(users_path, &reason);
    if (!fd) {
        return {std::nullopt,
                FileFailure{users_open_failed_message, "USERS file", users_path, std::string(written), reason}};
    }
    platform::advise_sequential(*fd);
    UsersFile users = users_from_descriptor(*fd);
    users.map_sequential = true;
    return {std::move(users), {}};
}

void seek_relative(UsersFile& users, std::int32_t distance) { users.position += distance; }

void read_field(UsersFile& users, std::uint8_t* destination, std::size_t size) {
    while (size > 0) {
        if (!in_buffer(users) && !refill(users)) {
            // Past the end (or unreadable): the rest of the field is zeros,
            // never what the storage held before.
            std::memset(destination, 0, size);
            users.position += static_cast<std::int64_t>(size);
            return;
        }
        const auto offset = static_cast<std::size_t>(users.position - users.buffer_start);
        const std::size_t count = std::min(size, static_cast<std::size_t>(users.buffer_length) - offset);
        std::memcpy(destination, users.data + offset, count);
        destination += count;
        size -= count;
        users.position += static_cast<std::int64_t>(count);
    }
}

bool at_end(UsersFile& users) {
    if (in_buffer(users)) return false;
    const std::int64_t length = platform::file_length(users.fd);
    // A length that cannot be measured ends the pass rather than loop on.
    return length < 0 || users.position >= length;
}

UserRecord user_record_from(const std::uint8_t* bytes) {
    UserRecord record;
    for_each_field(record, [&](auto& storage, const UserField& field) {
        std::memcpy(storage.data(), bytes + field.offset, storage.size());
    });
    return record;
}

namespace {

constexpr auto row_fields = static_cast<std::int64_t>(user_fields_end);

std::int64_t start_of(const RecordRead& record) {
    return (static_cast<std::int64_t>(record.record_number) - 1) * user_record_size;
}

// Copies the records `window` shows from it, in the order given, and marks
// those wholly past the end as gone; returns the others as record number and
// index in one word (sorting them is sorting numbers).
std::vector<std::uint64_t> copy_from_window(const platform::FileView& window, std::int64_t length,
                                            std::vector<RecordRead>& records) {
    const auto in_view = [&](std::int64_t at) {
        return window.data != nullptr && at >= window.offset && at + row_fields <= length &&
               at + row_fields <= window.offset + static_cast<std::int64_t>(window.length);
    };
    std::vector<std::uint64_t> to_read;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::int64_t start = start_of(records[i]);
        if (length < 0 || start < 0 || start >= length) {
            records[i].present = false;  // the board cut the file: that user is gone
            continue;
        }
        records[i].present = true;
        if (!in_view(start)) {
            to_read.push_back((static_cast<std::uint64_t>(records[i].record_number) << 32) | i);
            continue;
        }
        // The records lie far apart in memory: ask for a later one's bytes
        // now, so that fetching them overlaps with this one (whole runs on
        // 10,000 users, one processor: 2.9 ms median, 3.1 without).
        constexpr std::size_t ahead = 8;
        if (i + ahead < records.size()) {
            const std::int64_t later = start_of(records[i + ahead]);
            if (in_view(later)) {
                for (std::int64_t line = 0; line < row_fields; line += 64)
                    __builtin_prefetch(window.data + (later - window.offset) + line);
            }
        }
        records[i].fields = user_record_from(window.data + (start - window.offset));
    }
    return to_read;
}

// Reads the records of `to_read` (sorted) a stretch at a time: one read for
// a record and those that follow close behind it.
void read_in_stretches(UsersFile& users, std::int64_t length, const std::vector<std::uint64_t>& to_read,
                       std::vector<RecordRead>& records) {
    const auto record_at = [&](std::size_t k) -> RecordRead& { return records[to_read[k] & 0xFFFFFFFFu]; };
    std::array<std::uint8_t, user_fields_end> bytes{};
    if (users.buffer.size() < users.buffer_size) users.buffer.resize(users.buffer_size);
    const auto capacity = static_cast<std::int64_t>(users.buffer.size());
    std::size_t k = 0;
    while (k < to_read.size()) {
        const std::int64_t start = start_of(record_at(k));
        std::int64_t end = std::min(start + row_fields, length);
        std::size_t last = k + 1;
        while (last < to_read.size()) {
            const std::int64_t next = start_of(record_at(last));
            if (next - end > users_merge_gap || next + row_fields - start > capacity) break;
            end = std::max(end, std::min(next + row_fields, length));
            ++last;
        }
        // A file cut meanwhile gives fewer bytes; the rest read as 0.
        const auto wanted = static_cast<std::size_t>(end - start);
        const std::int64_t got =
            std::max<std::int64_t>(0, platform::read_at(users.fd, users.buffer.data(), wanted, start));
        for (; k < last; ++k) {
            RecordRead& record = record_at(k);
            const std::int64_t offset = start_of(record) - start;
            const std::int64_t available = std::clamp<std::int64_t>(got - offset, 0, row_fields);
            bytes.fill(0);
            if (available > 0) {
                std::memcpy(bytes.data(), users.buffer.data() + offset, static_cast<std::size_t>(available));
            }
            record.fields = user_record_from(bytes.data());
        }
    }
}

}  // namespace

void read_records(UsersFile& users, const platform::FileView& window, std::vector<RecordRead>& records) {
    const std::int64_t length = platform::file_length(users.fd);
    std::vector<std::uint64_t> to_read = copy_from_window(window, length, records);
    if (to_read.empty()) return;
    // In file order, to read each stretch once.
    std::sort(to_read.begin(), to_read.end());
    read_in_stretches(users, length, to_read, records);
}


}  // namespace zental
