#pragma once
// The layout of a USERS record: its size, and the place and encoding of
// every field zental reads. Nothing else spells these numbers out.
#include <cstddef>
#include <string_view>

namespace zental {

inline constexpr int user_record_size = 400;

// How a stored field is to be read.
enum class FieldEncoding {
    text,    // bytes as they stand, no terminator
    yymmdd,  // six characters: year, month, day
    word,    // 16-bit count, little-endian (word_to_long)
    mbf,     // 8-byte Microsoft Binary Format real (mbf_to_long)
    byte,    // one unsigned byte
};

struct UserField {
    std::string_view name;
    int offset;  // from the record's first byte
    int size;
    FieldEncoding encoding;
};

// The record's layout: every offset and size zental knows of lies here.
namespace user_fields {
inline constexpr UserField user_name{"user_name", 0, 25, FieldEncoding::text};
inline constexpr UserField city{"city", 25, 24, FieldEncoding::text};
inline constexpr UserField last_on_date{"last_on_date", 87, 6, FieldEncoding::yymmdd};
// The user's security level, which reports of one's own may leave out by.
inline constexpr UserField security_level{"security_level", 107, 1, FieldEncoding::byte};
inline constexpr UserField times_on{"times_on", 108, 2, FieldEncoding::word};
inline constexpr UserField upload_count{"upload_count", 111, 2, FieldEncoding::word};
inline constexpr UserField download_count{"download_count", 113, 2, FieldEncoding::word};
inline constexpr UserField bytes_downloaded{"bytes_downloaded", 208, 8, FieldEncoding::mbf};
inline constexpr UserField bytes_uploaded{"bytes_uploaded", 216, 8, FieldEncoding::mbf};
// "Y" for a user the board has marked deleted.
inline constexpr UserField delete_flag{"delete_flag", 224, 1, FieldEncoding::text};
}  // namespace user_fields

// First byte after `field`.
constexpr int field_end(const UserField& field) { return field.offset + field.size; }

// The fields a row shows lie within a record's first bytes.
inline constexpr std::size_t user_fields_end = field_end(user_fields::bytes_uploaded);

}  // namespace zental
