#include <gtest/gtest.h>

#include <string>

#include "run/settings.h"

namespace zental {
namespace {

struct NumberCase {
    const char* text;
    std::int32_t value;
};

TEST(ReadNumber, ReadsTheDecimalValueAtTheStart) {
    const NumberCase cases[] = {
        {"", 0},          {"abc", 0},          {"10", 10},        {"  42", 42},       {"\t\v\f\r\n7", 7},
        {"+5", 5},        {"-3", -3},          {"12abc", 12},     {"- 4", 0},         {"007", 7},
        {"99999", 99999}, {"2147483647", 2147483647}, {"2147483648", -2147483647 - 1}, {"4294967306", 10},
        {"1 2", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(read_number(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace zental
