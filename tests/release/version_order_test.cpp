// How two release versions compare: dotted numbers number by number, a
// missing number as 0, and anything else not at all.
#include <gtest/gtest.h>

#include <string>

#include "release/version_order.h"
#include "support/case_name.h"

namespace {

using release::VersionOrder;

// One pair of versions. The order is that of version seen from other, so Older means that version
// comes before other.
struct OrderCase {
    const char* version;
    const char* other;
    VersionOrder order;
};

// Each row is run both ways round, so a pair listed once is enough. The two texts also make the
// test's name, and GoogleTest wants the names within a suite to be unique.
const OrderCase ORDER_CASES[] = {
    {"2.3.0", "2.4.1", VersionOrder::Older},
    {"2.4.1", "2.3.0", VersionOrder::Newer},
    {"2.10", "2.9", VersionOrder::Newer},      // numbers, not text
    {"4.9", "4.12", VersionOrder::Older},
    {"2.0", "2.0.0", VersionOrder::Same},      // a missing number is 0
    {"2.0.1", "2", VersionOrder::Newer},
    {"2", "2.0.0.1", VersionOrder::Older},
    {"2.01", "2.1", VersionOrder::Same},       // leading zeros do not count
    {"007", "7", VersionOrder::Same},
    {"4.12", "4.12", VersionOrder::Same},
    {"0", "0.0", VersionOrder::Same},
    {"99999999999999999999999.1", "99999999999999999999998.9", VersionOrder::Newer},  // no overflow
    {"1.2", "10000000000000000000000", VersionOrder::Older},
    {"2.4-rc1", "2.4", VersionOrder::NotComparable},
    {"2.4", "v2.4", VersionOrder::NotComparable},
    {"2..4", "2.4", VersionOrder::NotComparable},
    {".4", "0.4", VersionOrder::NotComparable},
    {"4.", "4", VersionOrder::NotComparable},
    {"", "1", VersionOrder::NotComparable},
    {"1", "", VersionOrder::NotComparable},
    {"2.4 ", "2.4", VersionOrder::NotComparable},
    {"-1", "1", VersionOrder::NotComparable},
    {"+1", "1", VersionOrder::NotComparable},
    {"\xd9\xa3", "3", VersionOrder::NotComparable},  // an Arabic-Indic digit is no digit here
};

class VersionOrderTable : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrderTable, ComparesAsDottedNumbers)
{
    const OrderCase& c = GetParam();
    // Compared by name, so that a failure prints words and not the bare number of an enum.
    EXPECT_STREQ(release::version_order_name(release::compare_versions(c.version, c.other)),
                 release::version_order_name(c.order));
    // The other way round gives the opposite order.
    const VersionOrder back = release::compare_versions(c.other, c.version);
    // Older and Newer change places, while Same and NotComparable stay as they are: 2.3.0 against
    // 2.4.1 is Older, so 2.4.1 against 2.3.0 must be Newer.
    const VersionOrder want = c.order == VersionOrder::Older   ? VersionOrder::Newer
                              : c.order == VersionOrder::Newer ? VersionOrder::Older
                                                               : c.order;
    EXPECT_STREQ(release::version_order_name(back), release::version_order_name(want));
    // One bad side is enough to make a pair not comparable: for "2.4-rc1" and "2.4" the first call
    // must be false, although the second text is a good version.
    EXPECT_EQ(release::comparable_version(c.version) && release::comparable_version(c.other),
              c.order != VersionOrder::NotComparable);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionOrderTable, ::testing::ValuesIn(ORDER_CASES),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                             // The std::string comes first so that + joins text; two plain char
                             // pointers cannot be added.
                             return tvtest::case_name(std::string(info.param.version) + " vs " + info.param.other);
                         });

}  // namespace
