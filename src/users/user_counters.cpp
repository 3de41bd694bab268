/*
 * Decodes one record's stored counters into integers and pairs them with the user's name.
 */
#include "users/user_counters.h"

namespace zental {

history::UserCounters user_counters(const UserRecord& record) {
    history::UserCounters user;
    user.name = record.user_name;
    // The casts lose nothing: two stored bytes give at most 65535.
    user.counters.times_on = static_cast<std::uint16_t>(word_to_long(record.times_on.data()));
    user.counters.files_uploaded = static_cast<std::uint16_t>(word_to_long(record.upload_count.data()));
    user.counters.files_downloaded = static_cast<std::uint16_t>(word_to_long(record.download_count.data()));
    // A stored 1536.5 comes out as 1536, a negative total as 0.
    user.counters.bytes_uploaded = mbf_to_long(record.bytes_uploaded.data());
    user.counters.bytes_downloaded = mbf_to_long(record.bytes_downloaded.data());
    return user;
}

}  // namespace zental
