#pragma once
// A USERS record's counters as the history keeps them.
#include "history/history_file.h"
#include "users/users_file.h"

namespace zental {

history::UserCounters user_counters(const UserRecord& record);

}  // namespace zental
