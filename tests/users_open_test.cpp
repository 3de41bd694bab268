// How the USERS file is opened, as the system holds it (POSIX form).
#include <gtest/gtest.h>

#include <fcntl.h>

#include <array>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "test_support.h"
#include "users/users_file.h"

namespace zental {
namespace {

using testing::TempDir;
using testing::TestUser;

TEST(OpenUsers, OpensReadOnlyAtTheStart) {
    TempDir dir;
    const std::string path = dir / "USERS";
    testing::write_file(path, testing::users_file({TestUser{.name = "SYSOP", .city = "HERE"}}));
    UsersFile users = std::move(*open_users(path).value);
    ASSERT_GE(users.fd, 0);
    EXPECT_EQ(users.position, 0);
    // The access mode as the kernel holds it.
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(users.fd));
    std::string label;
    unsigned flags = ~0u;
    while (info >> label) {
        if (label == "flags:") {
            info >> std::oct >> flags;
            break;
        }
    }
    EXPECT_EQ(flags & O_ACCMODE, unsigned{O_RDONLY});
    std::array<std::uint8_t, 5> name{};
    read_field(users, name.data(), name.size());
    EXPECT_EQ(std::string(name.begin(), name.end()), "SYSOP");
    close_users(users);
}

}  // namespace
}  // namespace zental
