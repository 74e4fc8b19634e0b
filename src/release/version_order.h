// Which of two release versions is the newer. Versions are dotted numbers
// ("4.12", "2.4.1"), compared number by number from the left: "2.10" is
// newer than "2.9", and a missing number counts as 0, so "2.0" and
// "2.0.0" are the same version (as are "2.01" and "2.1"). Anything else
// ("2.4-rc1", "v2", "2..4", "") cannot be compared with any version.
#pragma once

#include <string>

namespace release {

enum class VersionOrder {
    Older,          // the first is older than the second
    Same,
    Newer,          // the first is newer than the second
    NotComparable,  // either is not a dotted number
};

// Where `version` stands against `other`.
VersionOrder compare_versions(const std::string& version, const std::string& other);

// Whether `version` is a dotted number that compare_versions can place.
bool comparable_version(const std::string& version);

// "older", "same", "newer", "not comparable".
const char* version_order_name(VersionOrder order);

}  // namespace release
