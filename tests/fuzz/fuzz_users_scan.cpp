// The whole scan over a USERS file made of the input: its four rankings
// against insert_ranked fed with the fields taken straight from the bytes,
// slot for slot, through small buffers and map windows that cut records
// apart; then every record re-read by number as the report rows do.
//
// Input: byte 0 picks list_size, byte 1 the read buffer's size, byte 2
// whether the pass maps the file and in what windows; the rest is the file.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../rooms.h"
#include "fuzz_check.h"
#include "users/rankings.h"
#include "users/users_file.h"

using namespace zental;

namespace {

int users_fd = -1;

// The field at `offset` of record n (from 1): bytes past the end are zeros.
template <std::size_t N>
std::array<std::uint8_t, N> field(const std::string& file, std::int32_t n, std::size_t offset) {
    std::array<std::uint8_t, N> bytes{};
    if (n < 1) return bytes;
    const std::size_t start = static_cast<std::size_t>(n - 1) * user_record_size + offset;
    for (std::size_t i = 0; i < N && start + i < file.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(file[start + i]);
    }
    return bytes;
}

// The ranking's slots; the scan leaves the two below it empty.
void same_slots(const RankingTable& a, const RankingTable& b, int list_size) {
    for (std::size_t s = static_cast<std::size_t>(list_size); s <= static_cast<std::size_t>(list_size) + 1; ++s) {
        FUZZ_CHECK(a.keys[s] == 0 && a.record_numbers[s] == 0);
    }
    for (std::size_t s = 0; s < static_cast<std::size_t>(list_size); ++s) {
        FUZZ_CHECK(a.keys[s] == b.keys[s]);
        FUZZ_CHECK(a.record_numbers[s] == b.record_numbers[s]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zental-fuzz-users-XXXXXX";
    users_fd = mkstemp(path.data());
    if (users_fd < 0) std::abort();
    unlink(path.c_str());  // only the descriptor is used
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int list_size = data[0] % 8;
    const std::size_t buffer_size = data[1] < 200 ? 1 + data[1] * 7u : users_buffer_size;
    const bool mapped = (data[2] & 1) != 0;
    const std::string file(reinterpret_cast<const char*>(data + 3), size - 3);
    if (ftruncate(users_fd, 0) != 0) std::abort();
    if (!file.empty() && pwrite(users_fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
        std::abort();
    }

    UsersFile users = users_from_descriptor(users_fd, buffer_size);
    users.map_sequential = mapped;
    users.map_window = std::size_t{4096} * (1 + (data[2] >> 1) % 4);
    auto scanned = std::make_unique<Rankings>();
    clear_rankings(*scanned, list_size);
    ScanHandOver hand_over = scan_users(users, *scanned, list_size);
    release(hand_over);

    // A trailing part shorter than a record is one more record.
    const auto records = static_cast<std::int32_t>((file.size() + user_record_size - 1) / user_record_size);
    auto plain = std::make_unique<Rankings>();
    for (std::int32_t n = 1; n <= records; ++n) {
        const auto calls = field<2>(file, n, 108);
        const auto down = field<8>(file, n, 208);
        const auto up = field<8>(file, n, 216);
        testing::insert_ranked(plain->callers, word_to_long(calls.data()), n, list_size);
        testing::insert_ranked(plain->downloaders, mbf_to_long(down.data()), n, list_size);
        testing::insert_ranked(plain->uploaders, mbf_to_long(up.data()), n, list_size);
        if (mbf_to_long(up.data()) == 0) {
            testing::insert_ranked(plain->zero_uploaders, mbf_to_long(down.data()), n, list_size);
        }
    }
    same_slots(scanned->callers, plain->callers, list_size);
    same_slots(scanned->downloaders, plain->downloaders, list_size);
    same_slots(scanned->uploaders, plain->uploaders, list_size);
    same_slots(scanned->zero_uploaders, plain->zero_uploaders, list_size);

    // Re-reading by number, in the order the rows would (jumps back and
    // forth), and just outside the file on both sides.
    for (std::int32_t n = records + 1; n >= -1; --n) {
        const UserRecord record = testing::read_user_record(users, n);
        FUZZ_CHECK(record.user_name == (field<25>(file, n, 0)));
        FUZZ_CHECK(record.city == (field<24>(file, n, 25)));
        FUZZ_CHECK(record.last_on_date == (field<6>(file, n, 87)));
        FUZZ_CHECK(record.times_on == (field<2>(file, n, 108)));
        FUZZ_CHECK(record.upload_count == (field<2>(file, n, 111)));
        FUZZ_CHECK(record.download_count == (field<2>(file, n, 113)));
        FUZZ_CHECK(record.bytes_downloaded == (field<8>(file, n, 208)));
        FUZZ_CHECK(record.bytes_uploaded == (field<8>(file, n, 216)));
    }
    platform::unmap_file_view(users.view);
    return 0;
}
