// Placeholder: the rankings are being built.
#include "users/rankings.h"

namespace zental {

void clear_rankings(Console&, Rankings&, int) {}
void insert_ranked(RankingTable&, std::int64_t, std::int32_t, int) {}
void scan_users(Console&, UsersFile&, Rankings&, int) {}

}  // namespace zental
