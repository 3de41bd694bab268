// The least that a run of zental does on a board, and nothing more: a floor
// under the figures of bench/targets.sh.
//
//   least_work USERS BULLETIN [ROWS]
//
// 1. Maps USERS 4 MiB at a time and reads the three keys of every record
//    (times on, bytes downloaded and uploaded), as the scan does; the last
//    window stays mapped.
// 2. For four reports of ROWS rows each (default 999), spread evenly over the
//    file, fetches the bytes of each row's fields as the file holds them then:
//    from the last window where it shows them, otherwise one pread each, as
//    zental's reports do for records far apart.
// 3. Puts 131 bytes per row (a row's length in zental's bulletin) into memory
//    taken as zental takes it (one large page where the system gives those).
// 4. Compares that memory with BULLETIN 16 KiB at a time.
//
// No ranking, no formatting, no screen, no settings and no writing. Exits 0,
// or 1 when a file cannot be opened or mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "users/user_fields.h"

namespace {

using namespace zental::user_fields;
constexpr std::int64_t record_size = zental::user_record_size;
constexpr auto fields = static_cast<std::int64_t>(zental::user_fields_end);
constexpr std::int64_t row_bytes = 131;
constexpr std::int64_t window = std::int64_t{4} << 20;
constexpr std::size_t large_page = std::size_t{2} << 20;

int fail(const char* what) {
    std::perror(what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: least_work USERS BULLETIN [ROWS]\n");
        return 2;
    }
    const std::int64_t rows = argc > 3 ? std::atoll(argv[3]) : 999;
    const int users = ::open(argv[1], O_RDONLY);
    if (users < 0) return fail(argv[1]);
    struct stat info {};
    if (::fstat(users, &info) != 0) return fail(argv[1]);
    const std::int64_t length = info.st_size;
    const std::int64_t records = length / record_size;

    // 1. The scan.
    std::uint64_t sum = 0;
    const std::uint8_t* view = nullptr;
    std::int64_t view_start = 0;
    std::int64_t view_length = 0;
    for (std::int64_t start = 0; start < length; start += window) {
        if (view != nullptr) ::munmap(const_cast<std::uint8_t*>(view), static_cast<std::size_t>(view_length));
        view_start = start;
        view_length = std::min(window, length - start);
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(view_length), PROT_READ, MAP_SHARED, users, start);
        if (mapped == MAP_FAILED) return fail("mmap");
        ::madvise(mapped, static_cast<std::size_t>(view_length), MADV_SEQUENTIAL);
        view = static_cast<const std::uint8_t*>(mapped);
        const std::int64_t first = (start + record_size - 1) / record_size;
        const std::int64_t end = std::min(records, (start + view_length - fields) / record_size + 1);
        for (std::int64_t r = first; r < end; ++r) {
            const std::uint8_t* record = view + (r * record_size - start);
            std::uint64_t downloaded;
            std::uint64_t uploaded;
            std::uint16_t times;
            std::memcpy(&times, record + times_on.offset, sizeof times);
            std::memcpy(&downloaded, record + bytes_downloaded.offset, sizeof downloaded);
            std::memcpy(&uploaded, record + bytes_uploaded.offset, sizeof uploaded);
            sum += times + (downloaded >> 56) + (uploaded >> 56);
        }
    }

    // 2 and 3. The rows, into memory taken as zental takes it.
    const std::size_t size = static_cast<std::size_t>(4 * rows * row_bytes);
    const std::size_t rounded = (size + large_page - 1) / large_page * large_page;
    void* mapped = ::mmap(nullptr, rounded + large_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return fail("mmap");
    auto* bulletin = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + large_page - 1) &
                                             ~(std::uintptr_t{large_page} - 1));
    ::madvise(bulletin, rounded, MADV_HUGEPAGE);
    char* out = bulletin;
    std::uint8_t bytes[fields];
    // Each report's rows a quarter of the spacing on from the last one's.
    const std::int64_t spacing = std::max<std::int64_t>(1, records / std::max<std::int64_t>(rows, 1));
    for (int report = 0; report < 4; ++report) {
        for (std::int64_t row = 0; row < rows; ++row) {
            const std::int64_t record = std::min(records - 1, row * spacing + report * std::max<std::int64_t>(1, spacing / 4));
            const std::int64_t at = record * record_size;
            if (at >= view_start && at + fields <= view_start + view_length) {
                std::memcpy(bytes, view + (at - view_start), fields);
            } else if (::pread(users, bytes, fields, at) != fields) {
                std::memset(bytes, 0, fields);
            }
            std::memcpy(out, bytes, row_bytes);
            out += row_bytes;
        }
    }

    // 4. The comparison with the old bulletin.
    const int old = ::open(argv[2], O_RDONLY);
    if (old < 0) return fail(argv[2]);
    static char stretch[16384];
    for (std::size_t at = 0; at < size; at += sizeof stretch) {
        const std::size_t want = std::min(sizeof stretch, size - at);
        const ssize_t got = ::pread(old, stretch, want, static_cast<off_t>(at));
        if (got <= 0) break;
        sum += std::memcmp(stretch, bulletin + at, static_cast<std::size_t>(got)) != 0;
    }
    // Used, so that the compiler leaves none of the reads out.
    __asm__ volatile("" : : "g"(sum) : "memory");
    return 0;
}
