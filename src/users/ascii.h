#pragma once
// ASCII letters without regard to case, whatever the locale: names in the
// board's files are code page 437, where only A to Z have a case we know.

namespace zental {

constexpr char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace zental
