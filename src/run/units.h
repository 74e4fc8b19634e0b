// Which units a run downloads, from the folder of their files.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace run {

// The stations to download into `stations`: the `named` ones, each of whose
// file must be there (in `dir`, or at the path given in `paths`), or else
// every unit whose file is in `dir`. Returns why that cannot be done ("" when
// it can): a folder that cannot be used, a named unit's file that cannot be
// read, or nothing to do at all (no unit's file and no `erase`).
std::string Run_pickunits(const std::string& dir, const std::vector<int>& named,
                          const std::map<int, std::string>& paths, bool erase, std::vector<int>* stations);

}  // namespace run
