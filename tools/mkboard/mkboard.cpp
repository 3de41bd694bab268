// zental-mkboard: writes a made-up but lifelike PCBoard board into a folder,
// deterministic for a given seed, so that zental can be tried and measured.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "history_sim.h"
#include "users/user_fields.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace {

// Held as a size_t because it is used in buffer offsets, byte counts and memset lengths.
constexpr auto record_size = static_cast<std::size_t>(zental::user_record_size);
namespace user_fields = zental::user_fields;

const char* const usage_text =
    "Usage: zental-mkboard DIR [--users N] [--seed S] [--rising] [--deleted PERCENT]\n"
    "                      [--parents] [--history DAYS] [--force] [--quiet]\n"
    "Writes a sample board into DIR (created if missing): PCBOARD.DAT,\n"
    "ZENTAL.CFG, ZENTAL.RPT (four reports of one's own, one through the template\n"
    "TOPFILES.TPL) and a USERS file of N users (default 250; record 1 is the sysop),\n"
    "and lists the files it wrote. It never writes over a file without --force.\n"
    "  --users N   number of user records, 1 or more\n"
    "  --seed S    seed of the made-up users (default 1): same seed, same board\n"
    "  --rising    every record outranks the ones before it (worst case for ranking)\n"
    "  --deleted PERCENT  share of users marked deleted, 0 to 100 (default 5)\n"
    "  --parents   create the missing folders above DIR too\n"
    "  --history DAYS  also ZENTAL.HST, a history of DAYS days of daily runs\n"
    "  --force     write over files of the same names already in DIR\n"
    "  --quiet     do not list the files written\n"
    "  -h, --help, /?  this text\n"
    "  --version   the version\n";

// The defaults here are the ones usage_text promises, so a change to one has to be made in both.
// Only `dir` has no usable default: main refuses to go on until a folder has been given.
struct Options {
    std::string dir;
    std::uint64_t users = 250;
    std::uint64_t seed = 1;
    bool rising = false;
    bool parents = false;
    bool force = false;
    bool quiet = false;
    // Compared with a draw of 0 to 99, so 0 marks nobody and 100 marks every user but the sysop.
    std::uint64_t deleted_percent = 5;
    // Zero stands for no history at all; main asks `history_days > 0` both when it looks for
    // existing files and when it writes.
    std::uint64_t history_days = 0;
};

// The files a board is made of, in the order they are written.
constexpr const char* board_files[] = {"PCBOARD.DAT", "ZENTAL.CFG", "ZENTAL.RPT", "TOPFILES.TPL", "MOVERS.TPL", "USERS"};

// splitmix64: small, fast and the same on every machine.
struct Random {
    // The whole state of the generator: two of them started from the same value give the same
    // numbers. Adding, dropping or moving a draw therefore changes what every later draw from the
    // same generator yields.
    std::uint64_t state;
    // Steps the state by a fixed odd amount, then mixes a copy of it with shifts and
    // multiplications. The unsigned arithmetic wraps modulo 2^64, which the method relies on. A
    // state of 0 is as good a start as another.
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. bound-1
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }
    // Both ends are included: between(93, 96) is 93 + below(4), so 93, 94, 95 or 96. `low` must
    // not be above `high`, and the full 64-bit range is out too, as high - low + 1 would wrap to 0
    // and below would divide by it.
    std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + below(high - low + 1); }
    // 0.0 .. 1.0
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// A name costs one draw whatever the length of the list, so adding names changes which ones a seed
// picks but leaves the other fields of the board as they were.
const char* const first_names[] = {
    "JOHN", "MARY", "JAMES", "LINDA", "ROBERT", "PATRICIA", "MICHAEL", "BARBARA", "WILLIAM", "SUSAN",
    "DAVID", "KAREN", "RICHARD", "NANCY", "THOMAS", "LISA", "CHARLES", "BETTY", "DANIEL", "SANDRA",
    "MARK", "DONNA", "PAUL", "CAROL", "STEVEN", "SHARON", "KEVIN", "MICHELLE", "BRIAN", "LAURA",
    "GARY", "KIMBERLY", "ERIC", "DEBORAH", "SCOTT", "JENNIFER", "GREGORY", "ANGELA", "DENNIS", "BRENDA",
    "JERRY", "AMY", "RAYMOND", "ANNA", "WAYNE", "RUTH", "ROGER", "JOYCE", "KEITH", "DIANE",
    "TERRY", "JULIE", "CARL", "HEATHER", "HAROLD", "TERESA", "PHILIP", "DORIS", "RALPH", "GLORIA",
};

const char* const last_names[] = {
    "SMITH", "JOHNSON", "WILLIAMS", "JONES", "BROWN", "DAVIS", "MILLER", "WILSON", "MOORE", "TAYLOR",
    "ANDERSON", "THOMAS", "JACKSON", "WHITE", "HARRIS", "MARTIN", "THOMPSON", "GARCIA", "MARTINEZ", "ROBINSON",
    "CLARK", "RODRIGUEZ", "LEWIS", "LEE", "WALKER", "HALL", "ALLEN", "YOUNG", "HERNANDEZ", "KING",
    "WRIGHT", "LOPEZ", "HILL", "SCOTT", "GREEN", "ADAMS", "BAKER", "GONZALEZ", "NELSON", "CARTER",
    "MITCHELL", "PEREZ", "ROBERTS", "TURNER", "PHILLIPS", "CAMPBELL", "PARKER", "EVANS", "EDWARDS", "COLLINS",
    "STEWART", "SANCHEZ", "MORRIS", "ROGERS", "REED", "COOK", "MORGAN", "BELL", "MURPHY", "BAILEY",
    "RIVERA", "COOPER", "RICHARDSON", "COX", "HOWARD", "WARD", "TORRES", "PETERSON", "GRAY", "RAMIREZ",
    "KOWALSKI", "NGUYEN", "OLSEN", "LINDQVIST", "MACKENZIE", "O'BRIEN", "SCHMIDT", "WEBER", "DUBOIS", "ROSSI",
};

const char* const cities[] = {
    "DALLAS, TX", "HOUSTON, TX", "AUSTIN, TX", "SAN ANTONIO, TX", "TULSA, OK", "WICHITA, KS",
    "OMAHA, NE", "DENVER, CO", "BOULDER, CO", "PHOENIX, AZ", "TUCSON, AZ", "ALBUQUERQUE, NM",
    "SALT LAKE CITY, UT", "BOISE, ID", "PORTLAND, OR", "SEATTLE, WA", "SPOKANE, WA", "SACRAMENTO, CA",
    "FRESNO, CA", "SAN DIEGO, CA", "LAS VEGAS, NV", "RENO, NV", "CHICAGO, IL", "PEORIA, IL",
    "MILWAUKEE, WI", "MADISON, WI", "MINNEAPOLIS, MN", "DES MOINES, IA", "ST. LOUIS, MO", "KANSAS CITY, MO",
    "INDIANAPOLIS, IN", "COLUMBUS, OH", "CLEVELAND, OH", "DETROIT, MI", "LANSING, MI", "PITTSBURGH, PA",
    "PHILADELPHIA, PA", "BUFFALO, NY", "ALBANY, NY", "BOSTON, MA", "HARTFORD, CT", "BALTIMORE, MD",
    "RICHMOND, VA", "RALEIGH, NC", "CHARLOTTE, NC", "ATLANTA, GA", "TAMPA, FL", "ORLANDO, FL",
    "MIAMI, FL", "NASHVILLE, TN", "MEMPHIS, TN", "BIRMINGHAM, AL", "NEW ORLEANS, LA", "LITTLE ROCK, AR",
    "TORONTO, ON", "MONTREAL, QC", "WINNIPEG, MB", "CALGARY, AB", "VANCOUVER, BC", "HALIFAX, NS",
};

// Three characters each: put_phone's buffer and its 13-byte field are sized for that.
const char* const area_codes[] = {"214", "713", "512", "918", "316", "402", "303", "602", "801", "208",
                                  "503", "206", "916", "619", "702", "312", "414", "612", "314", "317"};

// Takes the array by reference so that its length N is deduced; a plain pointer would not compile
// here. Uses exactly one draw.
template <typename T, std::size_t N>
const char* pick(Random& random, T (&list)[N]) {
    return list[random.below(N)];
}

// The board stores reals in Microsoft Binary Format (8 bytes, excess-128
// exponent in the last byte, implied leading significand bit).
void put_mbf(std::uint8_t* out, std::uint64_t value) {
    // Zero is stored as eight zero bytes. The early return is also needed because __builtin_clzll
    // is undefined for 0.
    std::memset(out, 0, 8);
    if (value == 0) return;
    // The number of significant bits, which is also the exponent before the bias. The value is
    // then shifted until its top bit is bit 55; above 56 bits the lowest ones are cut off. The
    // byte totals made up here are far below that, so they are stored exactly.
    int bits = 64 - __builtin_clzll(value);
    const std::uint64_t significand = bits <= 56 ? value << (56 - bits) : value >> (bits - 56);
    // The low 48 bits go out least significant byte first.
    for (int i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(significand >> (8 * i));
    // The mask drops the leading 1, which the format implies, and leaves the sign bit in its place
    // clear, so the number is positive. For 1000, bits is 10 and the top byte 0xFA becomes 0x7A.
    out[6] = static_cast<std::uint8_t>((significand >> 48) & 0x7F);
    // For 1 the exponent byte is 129, for 1000 it is 138.
    out[7] = static_cast<std::uint8_t>(128 + bits);
}

// Stores 16 bits, low byte first: 9999 (0x270F) becomes 0F 27. Larger values stop at 65535 instead
// of wrapping, so 70000 does not turn into 4464.
void put_word(std::uint8_t* out, std::uint64_t value) {
    const auto v = static_cast<std::uint16_t>(std::min<std::uint64_t>(value, 65535));
    out[0] = static_cast<std::uint8_t>(v & 0xFF);
    out[1] = static_cast<std::uint8_t>(v >> 8);
}

// Text left-aligned and blank-padded in a fixed field.
void put_text(std::uint8_t* out, std::size_t width, std::string_view text) {
    // Blanks go in first, so a short text needs no separate padding and an empty one gives a blank
    // field. A longer text is cut at `width`, and no terminating zero is written.
    std::memset(out, ' ', width);
    std::memcpy(out, text.data(), std::min(width, text.size()));
}

// Fills the field from its last digit back, with leading zeros: 7 in two digits is "07". Digits
// that do not fit are lost at the front, so 123 in two digits would be "23"; callers keep their
// values in range.
void put_digits(std::uint8_t* out, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>('0' + value % 10);
        value /= 10;
    }
}

// Writes six bytes, YYMMDD, with a year of 93 to 96. February has 28 days in the table, so the day
// is valid in every year and February 29 is not drawn. The month is drawn before the day because
// it sets the day's upper limit.
void put_date(std::uint8_t* out, Random& random) {
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const auto year = static_cast<unsigned>(random.between(93, 96));
    const auto month = static_cast<unsigned>(random.between(1, 12));
    const auto day = static_cast<unsigned>(random.between(1, static_cast<std::uint64_t>(month_days[month - 1])));
    put_digits(out, year, 2);
    put_digits(out + 2, month, 2);
    put_digits(out + 4, day, 2);
}

void put_phone(std::uint8_t* out, Random& random) {
    // Three digits, "-555-" and four digits make 12 characters, 13 with the terminating zero. In
    // the 13-byte field that leaves one trailing blank.
    char phone[14];
    std::snprintf(phone, sizeof phone, "%s-555-%04u", pick(random, area_codes),
                  static_cast<unsigned>(random.below(10000)));
    put_text(out, 13, phone);
}

// make_record fills this by position for the sysop, so the order of the members matters: uploads
// come before downloads in the counts, but downloaded before uploaded in the bytes.
struct Activity {
    std::uint64_t times_on, uploads, downloads, bytes_downloaded, bytes_uploaded;
};

// Most callers are occasional, a few live on the board; a handful of the
// heaviest have moved more than 2 GiB, and about a quarter never uploaded.
Activity made_up_activity(Random& random, std::uint64_t record_number) {
    Activity a{};
    const double u = random.unit();
    // Cubing the draw pushes most callers towards few calls: 0.1 gives 3, 0.5 gives 375 and 0.9
    // gives 2187, before the 1 to 5 added on top. The result is 1 to 3004, so nobody has zero
    // calls and the 16-bit field is not exceeded.
    a.times_on = 1 + static_cast<std::uint64_t>(u * u * u * 3000.0) + random.below(5);
    // Up to two and a half downloads per call. The product is halved after multiplying, so a
    // factor of 3 with 10 calls gives 15 and not 10.
    a.downloads = a.times_on * random.below(6) / 2 + random.below(3);
    const bool leech = random.below(4) == 0;
    // None, a quarter or half as many uploads as calls, rounded down: 10 calls and a factor of 1
    // give 2. A leech skips the draw, so the number of draws differs from record to record.
    a.uploads = leech ? 0 : a.times_on * random.below(3) / 4;
    // Ordinary callers stay below 2 GiB; only the power users pass it.
    const std::uint64_t ordinary_cap = (std::uint64_t{1} << 31) - 1;
    // One average of 20 to 400 KiB stands for all of a user's downloads, which keeps the byte
    // total in proportion to the count.
    const std::uint64_t average_file = random.between(20, 400) * 1024;
    // The cap does take effect: 7000 downloads of 400 KiB would be 2867200000 bytes and become
    // 2147483647.
    a.bytes_downloaded = std::min(ordinary_cap, a.downloads * average_file + random.below(1024));
    // Without uploads the byte total has to be exactly 0, so the random remainder is left off as
    // well.
    a.bytes_uploaded =
        a.uploads == 0 ? 0 : std::min(ordinary_cap, a.uploads * random.between(20, 400) * 1024 + random.below(1024));
    // Chosen by record number and not by a draw: records 13, 110, 207 and so on, hence none on a
    // board of 12 users or fewer. The values drawn above are simply replaced. Downloads end up
    // between 2 and 8 GiB, uploads between 2 and 5 GiB.
    if (record_number % 97 == 13) {  // a power user past 2 GiB
        a.times_on = random.between(3000, 9000);
        a.downloads = random.between(2000, 6000);
        a.uploads = random.between(500, 3000);
        a.bytes_downloaded = (std::uint64_t{1} << 31) + random.below(std::uint64_t{6} << 30);
        a.bytes_uploaded = (std::uint64_t{1} << 31) + random.below(std::uint64_t{3} << 30);
    }
    return a;
}

// Every record beats the one before: downloads on every record, uploads on
// the odd ones, zero-byte uploaders on the even ones (an upload of 0 is what
// puts a user there), calls until the 16-bit count tops out.
Activity rising_activity(std::uint64_t record_number) {
    // Uses no random numbers. Record 200 gets 200 calls, 200 downloads, 200000 bytes downloaded
    // and no uploads; record 201 gets 100 uploads and 100500 bytes uploaded. Past record 65535 the
    // counts stay level while the byte totals go on rising.
    Activity a{};
    a.times_on = std::min<std::uint64_t>(record_number, 65535);
    a.downloads = std::min<std::uint64_t>(record_number, 65535);
    a.bytes_downloaded = record_number * 1000;
    if (record_number % 2 == 1) {
        a.uploads = a.downloads / 2;
        a.bytes_uploaded = record_number * 500;
    }
    return a;
}

// Fills one record at `r`, which must have record_size writable bytes. `random` is shared by all
// records and carries on from one to the next, so records must be made in ascending order from 1,
// and a new draw in here changes the rest of the board.
void make_record(std::uint8_t* r, std::uint64_t record_number, const Options& options, Random& random) {
    // The buffer is reused from batch to batch, so this also clears what an earlier record left in
    // the bytes that no line below sets.
    std::memset(r, 0, record_size);
    std::string name;
    std::string city;
    Activity activity{};
    // Record 1 has a fixed name, city and activity and makes no draws for them; the password,
    // phones and dates further down are still random.
    if (record_number == 1) {
        name = "SYSOP";
        city = "THE BOARD ROOM";
        activity = {9999, 1200, 800, std::uint64_t{900} << 20, std::uint64_t{5} << 30};
    } else {
        name = pick(random, first_names);
        // One user in five gets a middle initial, as in "JOHN Q SMITH"; only then is the letter
        // drawn.
        if (random.below(5) == 0) name += std::string(" ") + static_cast<char>('A' + random.below(26));
        name += std::string(" ") + pick(random, last_names);
        city = pick(random, cities);
        // The rising kind makes no draws, so with the same seed a board with --rising has the same
        // name in record 2 but goes its own way after that.
        activity = options.rising ? rising_activity(record_number) : made_up_activity(random, record_number);
    }
    // The fields zental itself names are placed through user_fields; the others are written at
    // plain byte offsets within the record.
    put_text(r + user_fields::user_name.offset, user_fields::user_name.size, name);
    put_text(r + user_fields::city.offset, user_fields::city.size, city);
    // Eight random capital letters are used; the 12-byte field is filled up with blanks.
    std::array<char, 13> password{};
    for (std::size_t i = 0; i < 8; ++i) password[i] = static_cast<char>('A' + random.below(26));
    put_text(r + 49, 12, std::string_view(password.data(), 8));
    put_phone(r + 61, random);
    put_phone(r + 74, random);
    put_date(r + user_fields::last_on_date.offset, random);
    // Five bytes at 93 to 97 in the form HH:MM, from 00:00 to 23:59.
    put_digits(r + 93, static_cast<unsigned>(random.below(24)), 2);
    r[95] = ':';
    put_digits(r + 96, static_cast<unsigned>(random.below(60)), 2);
    r[98] = random.below(3) == 0 ? 'Y' : 'N';  // expert mode
    // Three of the six letters are Z, so about half the users get it.
    r[99] = "ZZZXYK"[random.below(6)];           // protocol letter
    put_date(r + 101, random);
    // The sysop gets 110, everyone else 10, 20 or 30.
    r[user_fields::security_level.offset] =
        record_number == 1 ? 110 : static_cast<std::uint8_t>(10 * random.between(1, 3));
    put_word(r + user_fields::times_on.offset, activity.times_on);
    r[110] = 23;  // page length
    put_word(r + user_fields::upload_count.offset, activity.uploads);
    put_word(r + user_fields::download_count.offset, activity.downloads);
    put_text(r + 123, 30, "");
    put_text(r + 153, 30, "");
    put_word(r + 183, random.below(60));
    put_text(r + 185, 6, "000000");
    r[193] = 0x01;  // joined the main conference
    put_mbf(r + user_fields::bytes_downloaded.offset, activity.bytes_downloaded);
    put_mbf(r + user_fields::bytes_uploaded.offset, activity.bytes_uploaded);
    // Marked deleted ("Y") or not ("N"), decided apart from the other fields
    // so that the share changes nothing else on the board.
    Random mark{options.seed ^ (record_number * 0xD1B54A32D192ED03ull)};
    // The draw depends on the seed and the record number alone. Raising the share from 5 to 10
    // therefore keeps the users already marked and adds others. The sysop is left out even at 100
    // percent.
    const bool deleted = record_number != 1 && mark.below(100) < options.deleted_percent;
    r[user_fields::delete_flag.offset] = deleted ? 'Y' : 'N';
}

// The last line gets its CR LF too, so the text has as many lines as the vector has elements.
// Files are opened in binary mode, which keeps these line ends the same on every platform.
std::string lines_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// A board's main configuration: zental reads line 29 (USERS path) and line
// 94 (board name); the rest only has to look like a real board's.
std::string pcboard_dat() {
    std::vector<std::string> lines(110);
    const std::pair<int, const char*> known[] = {
        {1, "PCBoard sample configuration written by zental-mkboard"},
        {2, "SYSOP"}, {3, "SECRET"}, {4, "-1"}, {5, "0"}, {6, "110"}, {7, "Y"},
        {8, "-1"}, {9, "1"}, {10, "38400"}, {11, "Y"}, {12, "-1"}, {13, "ATZ^M"}, {14, "ATH0^M"},
        {15, "ATS0=1^M"}, {16, "ATH1^M"}, {17, "-1"}, {18, "60"}, {19, "Y"}, {20, "0"},
        {21, "MSGS"}, {22, "HELP\\"}, {23, "SECURITY\\"}, {24, "NODES\\"}, {25, "NEWUSER"},
        {26, "CALLER"}, {27, "PWRD"}, {28, "BLT.LST"}, {29, "USERS"}, {30, "USERS.INF"},
        {31, "CNAMES"}, {32, "GEN\\"}, {33, "DIR.LST"}, {34, "UPLOAD\\"}, {35, "DOWNLOAD.TXT"},
        {36, "CMD.LST"}, {37, "PCBTEXT"}, {38, "PCBPROT.DAT"}, {39, "WELCOME"}, {40, "NEWS"},
        {41, "CLOSED"}, {42, "WARNING"}, {43, "EXPIRED"}, {44, "SCRIPT.LST"}, {45, "ANSWER.LST"},
        {46, "DOORS.LST"}, {47, "FSEC"}, {48, "UPSEC"}, {49, "TCAN"}, {50, "NOTICE"},
        {51, "10"}, {52, "20"}, {53, "30"}, {54, "60"}, {55, "90"}, {56, "120"},
        {57, "Y"}, {58, "N"}, {59, "Y"}, {60, "Y"}, {61, "N"}, {62, "0"}, {63, "23:00"},
        {64, "06:00"}, {65, "Y"}, {66, "N"}, {67, "30"}, {68, "5"}, {69, "C:\\TEMP\\"},
        {70, "EVENT.DAT"}, {71, "N"}, {72, "1"}, {73, "2"}, {74, "3"}, {75, "-1"},
        {76, "0"}, {77, "0"}, {78, "N"}, {79, "Y"}, {80, "500"}, {81, "2048"}, {82, "N"},
        {83, "Y"}, {84, "COM1"}, {85, "3F8"}, {86, "4"}, {87, "N"}, {88, "Y"}, {89, "0"},
        {90, "N"}, {91, "N"}, {92, "Y"}, {93, "1"}, {94, "The Midnight Modem BBS"},
        {95, "DALLAS, TX"}, {96, "214-555-0100"}, {97, "Y"}, {98, "0"}, {99, "N"}, {100, "N"},
    };
    // Lines not listed above, 101 to 110, keep this "0".
    for (auto& line : lines) line = "0";
    for (const auto& [number, text] : known) lines[static_cast<std::size_t>(number - 1)] = text;
    return lines_text(lines);
}

// zental's own settings on lines 14, 19, ... 59, each with a line above it
// saying what it is.
std::string zental_cfg() {
    std::vector<std::string> lines(74);
    lines[0] = "Zentally settings for the sample board.";
    lines[1] = "Each setting stands on its own line (14, 19, 24 ... 74);";
    lines[2] = "the line above each one says what it is. Other lines are not read.";
    for (std::size_t i = 3; i < 12; ++i) lines[i] = "";
    // A setting is known by its line and not by its text, so the order is part of the format: a
    // new row in the middle would move all the later ones to the wrong lines. The comment column
    // is for the reader only.
    const std::pair<const char*, const char*> settings[] = {
        {"Bulletin file to write:", "BLT1"},
        {"Users in each report (0 to 999):", "10"},
        {"@X colour of the frames:", "@X0B"},
        {"@X colour of the titles:", "@X0F"},
        {"@X colour of the column headings:", "@X0E"},
        {"@X colour of the rows:", "@X07"},
        {"Text before each report:", "@CLS@"},
        {"Text between two reports:", "@MORE@"},
        {"Tries while the bulletin is locked:", "5"},
        {"Seconds between tries (1 to 99):", "2"},
        {"Leave out users marked deleted (Y or N):", "N"},
        {"Names to leave out, separated by commas:", ""},
        {"Reports of your own (a TOML file; empty: none):", "ZENTAL.RPT"},
    };
    std::size_t line = 12;  // 0-based index of line 13
    for (const auto& [comment, value] : settings) {
        lines[line] = comment;
        lines[line + 1] = value;
        for (std::size_t k = line + 2; k < line + 5 && k < lines.size(); ++k) lines[k] = "";
        line += 5;
    }
    return lines_text(lines);
}

// The sample reports of one's own: ZENTAL.RPT, named on line 74, and the
// template of its first report.
std::string zental_rpt() {
    // `history` must stand before the first [[report]], since in TOML a key after such a heading
    // belongs to that table. Its value has to match history_file_name, and the templates named
    // here have to be among board_files, or the reports would point at files this program does not
    // write.
    return "# Reports of your own for the sample board: configuration line 74 names this\r\n"
           "# file. Each [[report]] writes one file; see \"Your own reports\" in the guide.\r\n"
           "# The history keeps the users' counters from day to day for the reports\r\n"
           "# over a period (zental-mkboard --history DAYS makes one up).\r\n"
           "history = \"ZENTAL.HST\"\r\n"
           "\r\n"
           "[[report]]\r\n"
           "title = \"Top File Uploaders\"\r\n"
           "rank_by = \"files_uploaded\"\r\n"
           "output = \"BLT2\"\r\n"
           "template = \"TOPFILES.TPL\"\r\n"
           "\r\n"
           "[[report]]\r\n"
           "title = \"Most Recent Callers\"\r\n"
           "rank_by = \"last_on\"\r\n"
           "size = 15\r\n"
           "output = \"BLT3.ANS\"\r\n"
           "format = \"ansi\"\r\n"
           "\r\n"
           "[[report]]\r\n"
           "title = \"Best Upload Ratios (5 calls or more)\"\r\n"
           "rank_by = \"upload_ratio\"\r\n"
           "min_times_on = 5\r\n"
           "output = \"BLT4\"\r\n"
           "\r\n"
           "[[report]]\r\n"
           "title = \"Top Callers\"\r\n"
           "rank_by = \"times_on\"\r\n"
           "size = 25\r\n"
           "output = \"callers.json\"\r\n"
           "format = \"json\"\r\n"
           "\r\n"
           "[[report]]\r\n"
           "title = \"Top callers this week\"\r\n"
           "rank_by = \"times_on\"\r\n"
           "period = \"week\"\r\n"
           "output = \"BLT5\"\r\n"
           "template = \"MOVERS.TPL\"\r\n"
           "\r\n"
           "[[report]]\r\n"
           "title = \"Top uploaders this month\"\r\n"
           "rank_by = \"bytes_uploaded\"\r\n"
           "period = \"month\"\r\n"
           "output = \"BLT6\"\r\n"
           "template = \"MOVERS.TPL\"\r\n";
}

// A sample template: the title between two rules, then `row` once per user,
// then a rule.
std::string sample_template(const std::string& row) {
    // A colour code followed by 79 line characters (1 + 77 + 1). The byte 0xC4 is the horizontal
    // line of the DOS character set, so the template is not UTF-8 text.
    const std::string rule = "@X0B\xC4" + std::string(77, '\xC4') + "\xC4";
    // `row` is passed without a line end, which is added here; it stands between @ROWS@ and @END@,
    // the part repeated for each user.
    return "@CLS@" + rule + "\r\n"
           "@X0F  @TITLE@ of @BOARD@@X07, @DATE@ @TIME@\r\n" +
           rule + "\r\n"
           "@ROWS@\r\n" +
           row + "\r\n"
           "@END@\r\n" +
           rule + "\r\n";
}

// The template of the reports over a period: each row's move since the run
// before beside its rank.
std::string movers_tpl() {
    return sample_template("@X0E@RANK:>3@. @X0A@MOVE:>4@ @X0F@NAME:25@ @X07@CITY:24@ @X03@VALUE:>14,@");
}

std::string topfiles_tpl() {
    // The count goes after the closing rule, outside the repeated part, so it appears once.
    return sample_template("@X0E@RANK:>3@. @X0F@NAME:25@ @X07@CITY:24@ @X0A@UPFILES:>6,@ @X03@UPBYTES:>9A@") +
           "@X07  @COUNT@ uploaders listed.\r\n";
}

// Without `force` the file must not exist yet, even when another program
// makes it meanwhile: created here or not at all.
std::FILE* open_new(const std::filesystem::path& path, bool force) {
#ifdef _WIN32
    // The C runtime's fopen knows no "x"; its open knows O_EXCL.
    const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | (force ? _O_TRUNC : _O_EXCL);
    // Binary mode matters for USERS most of all: in text mode each byte 0x0A in a record would be
    // written as two bytes and shift everything after it.
    const int fd = _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    // _fdopen takes over the descriptor only when it succeeds; otherwise it has to be closed here.
    if (file == nullptr) _close(fd);
    return file;
#else
    if (force) {
        // A link (symbolic or hard) would carry the new bytes out of DIR,
        // onto a live board's USERS, say: the entry itself is replaced. A
        // folder stays, and the open below says why it cannot be written.
        std::error_code error;
        // symlink_status looks at the entry itself, so a link that leads to a folder counts as a
        // link and is removed, not kept as a folder.
        if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::directory) {
            // An entry that does not exist is no error for remove, so a first run with --force
            // passes through here as well.
            std::filesystem::remove(path, error);
            if (error) {
                // main explains a failure through errno, which the filesystem library does not
                // promise to set.
                errno = error.value();
                return nullptr;
            }
        }
    }
    // The "x" makes fopen fail when the file exists, in one step with creating it. A separate
    // check beforehand would leave a gap between the two.
    return std::fopen(path.c_str(), force ? "wb" : "wbx");
#endif
}

bool write_whole(const std::filesystem::path& path, const std::string& text, bool force) {
    std::FILE* file = open_new(path, force);
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may only reach the disk, and fail to, at this point.
    return std::fclose(file) == 0 && written;
}

// Makes and writes the records in batches, so memory use stays the same however many users are
// asked for. The generator lives across the batches, and the batch size has no effect on the
// contents.
bool write_users(const std::filesystem::path& path, const Options& options) {
    std::FILE* file = open_new(path, options.force);
    if (file == nullptr) return false;
    Random random{options.seed};
    constexpr std::size_t batch = 1024;
    std::vector<std::uint8_t> buffer(batch * record_size);
    bool written = true;
    // 2500 users are written as 1024, 1024 and 452 records. The first failed write ends the loop,
    // and the file keeps what was written up to then.
    for (std::uint64_t first = 1; first <= options.users && written; first += batch) {
        const std::uint64_t count = std::min<std::uint64_t>(batch, options.users - first + 1);
        for (std::uint64_t i = 0; i < count; ++i) make_record(buffer.data() + i * record_size, first + i, options, random);
        const std::size_t bytes = static_cast<std::size_t>(count) * record_size;
        written = std::fwrite(buffer.data(), 1, bytes, file) == bytes;
    }
    return std::fclose(file) == 0 && written;
}

// Accepts decimal digits only, over the whole text: no sign, no blanks, and "12x" fails because
// the parse ends early. A number above 64 bits fails too. `value` may have been changed even when
// the result is false.
bool parse_number(std::string_view text, std::uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// Returns the exit code for main to pass on: 2 for a wrong command line, where failures of the
// work itself give 1.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "zental-mkboard: %s; try zental-mkboard --help\n", message.c_str());
    return 2;
}

// Both ends are passed to std::equal, so names of different lengths never match. Only the letters
// A to Z are folded, whatever the locale.
bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Entries of DIR that writing the board would replace or stand beside under
// another case (zental finds either, so a board copied from DOS counts).
// The files this board would write over: its own, and with a history the
// history too (found before anything is written).
std::vector<std::pair<std::filesystem::path, const char*>> files_in_the_way(const std::filesystem::path& dir,
                                                                            bool with_history) {
    std::vector<std::pair<std::filesystem::path, const char*>> found;
    std::error_code error;
    // A folder that cannot be opened gives an empty list and not an exception. open_new still
    // refuses to replace a file of the exact name without --force.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        for (const char* board_file : board_files)
            if (same_name_ignoring_case(name, board_file)) found.emplace_back(entry.path(), board_file);
        if (with_history && same_name_ignoring_case(name, zental::mkboard::history_file_name))
            found.emplace_back(entry.path(), zental::mkboard::history_file_name);
    }
    // A folder is listed in no particular order; sorting by path keeps the messages in the same
    // order from run to run.
    std::sort(found.begin(), found.end());
    return found;
}

// The options: one row each. `apply` gets the value of an option that takes
// one, and returns what is wrong with it (empty when nothing).
struct OptionRow {
    // `apply` is a plain function pointer, so the table can hold both the set_ functions and
    // lambdas without captures. For an option without a value it is called with an empty view.
    std::string_view name;
    bool takes_value;
    std::string (*apply)(Options&, std::string_view value);
};

// Parses into a local number first, so that only a value within the range reaches the options.
std::string set_users(Options& options, std::string_view value) {
    std::uint64_t number = 0;
    if (!parse_number(value, number)) return "--users: not a number: " + std::string(value);
    // Record numbers are signed 32-bit.
    if (number < 1 || number > 2147483647) return "--users must be 1 to 2147483647";
    options.users = number;
    return {};
}

// Every 64-bit number is a valid seed, 0 included, so there is no range to check and the number is
// parsed straight into the options.
std::string set_seed(Options& options, std::string_view value) {
    if (!parse_number(value, options.seed)) return "--seed: not a number: " + std::string(value);
    return {};
}

std::string set_deleted(Options& options, std::string_view value) {
    std::uint64_t number = 0;
    if (!parse_number(value, number)) return "--deleted: not a number: " + std::string(value);
    if (number > 100) return "--deleted must be 0 to 100";
    options.deleted_percent = number;
    return {};
}

// Names are matched whole, with the value as a separate argument: "--users=5" matches no row and
// is refused as unknown. A new option needs a row here and a line in usage_text.
constexpr OptionRow option_rows[] = {
    {"--users", true, set_users},
    {"--seed", true, set_seed},
    {"--deleted", true, set_deleted},
    {"--history", true, [](Options& o, std::string_view v) { return zental::mkboard::parse_history_days(v, o.history_days); }},
    {"--rising", false, [](Options& o, std::string_view) { o.rising = true; return std::string(); }},
    {"--parents", false, [](Options& o, std::string_view) { o.parents = true; return std::string(); }},
    {"--force", false, [](Options& o, std::string_view) { o.force = true; return std::string(); }},
    {"--quiet", false, [](Options& o, std::string_view) { o.quiet = true; return std::string(); }},
};

}  // namespace

// Works in stages: read the options, create the folder, look for files in the way, write the
// board, then the history, which is built from the USERS file and so must come after it. Exits
// with 0 when all went well, 1 when the work failed and 2 for a wrong command line.
int main(int argc, char** argv) {
    // Standard output and error stay in text mode: on Windows their lines end
    // in CR LF, as zental's own do there.
    Options options;
    bool have_dir = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Help and version act as soon as they are reached, so arguments after them are not looked
        // at, while a mistake before them is still reported.
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (arg == "--version") {
            // ZENTAL_VERSION has to be a string literal, as it is joined with its neighbours at
            // compile time.
            std::fputs("zental-mkboard " ZENTAL_VERSION "\n", stdout);
            return 0;
        }
        const OptionRow* row = nullptr;
        for (const OptionRow& candidate : option_rows)
            if (arg == candidate.name) row = &candidate;
        if (row != nullptr) {
            std::string_view value;
            if (row->takes_value) {
                if (i + 1 >= argc) return usage_error(std::string(arg) + " needs a number");
                // Takes the next argument whatever it looks like and steps over it: "--users
                // --force" fails as not a number.
                value = argv[++i];
            }
            if (const std::string wrong = row->apply(options, value); !wrong.empty()) return usage_error(wrong);
        } else if (arg.starts_with("-")) {
            return usage_error("unknown option " + std::string(arg));
        } else if (have_dir) {
            return usage_error("only one folder, please");
        } else {
            // A folder whose name begins with "-" has to be given as ./-name, because the branch
            // above takes it for an option.
            options.dir = arg;
            have_dir = true;
        }
    }
    if (!have_dir) return usage_error("no folder given");

    const std::filesystem::path dir = options.dir;
    // As mkdir does: a mistyped parent is an error, not a new tree of folders.
    std::error_code error;
    if (options.parents)
        std::filesystem::create_directories(dir, error);
    else
        std::filesystem::create_directory(dir, error);
    // Creating a folder that already exists is no error, so this check makes sure the name really
    // is a folder and not, say, a plain file.
    if (!error && !std::filesystem::is_directory(dir)) error = std::make_error_code(std::errc::not_a_directory);
    if (error) {
        std::fprintf(stderr, "zental-mkboard: cannot create folder %s: %s\n", options.dir.c_str(),
                     error.message().c_str());
        return 1;
    }
    // All conflicts are reported before any file is written, so a refused run leaves the existing
    // contents alone, though DIR itself may have been created by then.
    if (!options.force) {
        const auto in_the_way = files_in_the_way(dir, options.history_days > 0);
        for (const auto& [path, board_file] : in_the_way) {
            // Where names match without regard to case (Windows), the other
            // case is the same file.
            std::error_code ignored;
            // With only "users" present on a case-sensitive system, DIR/USERS does not exist,
            // equivalent reports an error and false, and the second message is used.
            if (path.filename() == board_file || std::filesystem::equivalent(path, dir / board_file, ignored))
                std::fprintf(stderr, "zental-mkboard: %s already exists; --force writes over it\n", path.string().c_str());
            else
                std::fprintf(stderr, "zental-mkboard: %s already exists (%s in another case); --force writes %s beside it\n",
                             path.string().c_str(), board_file, (dir / board_file).string().c_str());
        }
        if (!in_the_way.empty()) return 1;
    }
    for (const char* name : board_files) {
        const std::filesystem::path path = dir / name;
        const std::string_view file = name;
        // Any name not listed falls through to the text of PCBOARD.DAT, so a new entry in
        // board_files needs its own branch here.
        const bool ok = file == "USERS"         ? write_users(path, options)
                        : file == "ZENTAL.CFG"  ? write_whole(path, zental_cfg(), options.force)
                        : file == "ZENTAL.RPT"  ? write_whole(path, zental_rpt(), options.force)
                        : file == "TOPFILES.TPL" ? write_whole(path, topfiles_tpl(), options.force)
                        : file == "MOVERS.TPL"   ? write_whole(path, movers_tpl(), options.force)
                                                : write_whole(path, pcboard_dat(), options.force);
        if (!ok) {
            // Files written before the failure stay in the folder, and a new run without --force
            // will then find them in the way.
            std::fprintf(stderr, "zental-mkboard: cannot write %s: %s\n", path.string().c_str(), std::strerror(errno));
            return 1;
        }
        if (!options.quiet) std::printf("%s\n", path.string().c_str());
    }
    if (options.history_days > 0) {
        const std::string wrong = zental::mkboard::write_sample_history(dir, options.history_days, options.seed, options.force);
        // The comma operator prints the message and then makes 1 the value returned.
        if (!wrong.empty()) return std::fprintf(stderr, "zental-mkboard: %s\n", wrong.c_str()), 1;
        if (!options.quiet) std::printf("%s\n", (dir / zental::mkboard::history_file_name).string().c_str());
    }
    // The list of files may still be sitting in the buffer. Flushing it here turns a full disk or
    // closed output into exit code 1 instead of a silent loss.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zental-mkboard: cannot write standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
