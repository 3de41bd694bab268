#pragma once
// In-memory forms of what the rooms are given, for the tests: a bulletin that
// only gathers its bytes, progress written down instead of drawn, and the
// plain ranking insertion the scan's buffers must agree with.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/bulletin_file.h"
#include "users/progress.h"
#include "users/rankings.h"
#include "users/users_file.h"

namespace zental::testing {

// A bulletin with no file behind it: the reports gather into it and the
// test reads what they gathered.
inline BulletinFile gathering_bulletin() {
    BulletinFile bulletin;
    bulletin.size_limit = bulletin_size_limit();
    return bulletin;
}

// The bytes gathered so far, in their stored form.
inline std::string gathered_text(const BulletinFile& bulletin) {
    std::string text;
    for (const BulletinPiece& piece : bulletin.pieces) text += piece.bytes();
    return text;
}

// What the rooms told, in order: status texts, and "name|number" for each
// record shown (the name up to its first NUL, trailing blanks kept).
struct ToldProgress {
    std::vector<std::string> statuses;
    std::vector<std::string> records;
    Progress progress();
    static void tell_record(void* screen, std::string_view name, std::int64_t record_number) {
        const std::string_view shown = name.substr(0, name.find('\0'));
        static_cast<ToldProgress*>(screen)->records.push_back(std::string(shown) + "|" +
                                                              std::to_string(record_number));
    }
};

inline Progress ToldProgress::progress() {
    Progress p;
    p.screen = this;
    p.status = [](void* screen, std::string_view message) {
        static_cast<ToldProgress*>(screen)->statuses.emplace_back(message);
    };
    p.record = tell_record;
    p.records = [](void* screen, const std::uint8_t* first_name, std::size_t stride, std::size_t count,
                   std::int64_t first_record_number) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view name(reinterpret_cast<const char*>(first_name + i * stride), 25);
            ToldProgress::tell_record(screen, name, first_record_number + static_cast<std::int64_t>(i));
        }
    };
    return p;
}

// Offers one entry to one ranking by the plain insertion from the bottom
// slot: the entry rises while it beats the slot above.
inline void insert_ranked(RankingTable& table, std::int64_t key, std::int32_t record_number, int list_size) {
    if (!rankable(record_number)) return;
    auto& keys = table.keys;
    auto& numbers = table.record_numbers;
    const int slots = list_size < 0 ? 0 : (list_size > max_list_size ? max_list_size : list_size);
    for (auto i = static_cast<std::size_t>(slots);; --i) {
        if (!(key > keys[i])) break;
        keys[i + 1] = keys[i];
        numbers[i + 1] = numbers[i];
        keys[i] = key;
        numbers[i] = record_number;
        if (i == 0) break;
    }
}

// One entry offered to a rank buffer, as the scan offers it.
inline void offer_to_rank_buffer(RankBuffer& buffer, std::int64_t key, std::int32_t record_number) {
    if (would_enter(buffer, key, record_number)) push_entry(buffer, key, record_number);
}

// Positions at the first byte of record n (from 1).
inline void seek_record(UsersFile& users, std::int32_t record_number) {
    users.position = (static_cast<std::int64_t>(record_number) - 1) * user_record_size;
}

// Forgets the buffered bytes: the next read fetches them from the file as
// they stand now.
inline void discard_buffer(UsersFile& users) {
    users.buffer_start = 0;
    users.buffer_length = 0;
}

// Every field of record n, read field by field at its offset.
inline UserRecord read_user_record(UsersFile& users, std::int32_t record_number) {
    UserRecord record;
    seek_record(users, record_number);
    const std::int64_t start = users.position;
    for_each_field(record, [&](auto& storage, const UserField& field) {
        users.position = start + field.offset;
        read_field(users, storage.data(), storage.size());
    });
    users.position = start + user_record_size;
    return record;
}

}  // namespace zental::testing
