// Placeholder: USERS file access is being built.
#include "users/users_file.h"

namespace zental {

UsersFile open_users(Console&, const std::string&) { return UsersFile{}; }
void seek_record(UsersFile&, std::int32_t) {}
void seek_relative(UsersFile&, std::int32_t) {}
void read_field(UsersFile&, std::uint8_t*, std::size_t) {}
bool at_end(UsersFile&) { return true; }
UserRecord read_user_record(UsersFile&, std::int32_t) { return UserRecord{}; }
std::int64_t mbf_to_long(const std::uint8_t*) { return 0; }
std::int32_t word_to_long(const std::uint8_t*) { return 0; }

}  // namespace zental
