#include "release/version_order.h"

#include <vector>

namespace release {

namespace {

// The numbers of a dotted version without their leading zeros ("0" stays
// "0"); false for anything that is not one. Numbers are kept as digit
// strings, so that no length of number can overflow.
bool split_version(const std::string& version, std::vector<std::string>* numbers)
{
    numbers->clear();
    std::string number;
    for (size_t i = 0; i <= version.size(); ++i) {
        const bool end = i == version.size() || version[i] == '.';
        if (!end) {
            const char c = version[i];
            if (c < '0' || c > '9')
                return false;
            number += c;
            continue;
        }
        if (number.empty())
            return false;  // "", ".4", "4.", "4..2"
        const size_t first = number.find_first_not_of('0');
        numbers->push_back(first == std::string::npos ? "0" : number.substr(first));
        number.clear();
    }
    return true;
}

// -1, 0, 1 for two numbers without leading zeros.
int compare_numbers(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

bool comparable_version(const std::string& version)
{
    std::vector<std::string> numbers;
    return split_version(version, &numbers);
}

VersionOrder compare_versions(const std::string& version, const std::string& other)
{
    std::vector<std::string> a, b;
    if (!split_version(version, &a) || !split_version(other, &b))
        return VersionOrder::NotComparable;
    const size_t count = a.size() > b.size() ? a.size() : b.size();
    for (size_t i = 0; i < count; ++i) {
        const int c = compare_numbers(i < a.size() ? a[i] : "0", i < b.size() ? b[i] : "0");
        if (c != 0)
            return c < 0 ? VersionOrder::Older : VersionOrder::Newer;
    }
    return VersionOrder::Same;
}

const char* version_order_name(VersionOrder order)
{
    switch (order) {
    case VersionOrder::Older: return "older";
    case VersionOrder::Same: return "same";
    case VersionOrder::Newer: return "newer";
    case VersionOrder::NotComparable: return "not comparable";
    }
    return "";
}

}  // namespace release
