// Validation of the program's JSON against docs/tervak-cli.schema.json with
// a validator that is not ours: Debian's python3-jsonschema.
#pragma once

#include <string>

#include "cli_process.h"
#include "support/hexgen.h"

namespace clitest {

// "" when `json` (one value; with `lines`, one per line) is valid against
// the schema's definition `definition`; else what the validator says.
inline std::string schema_errors(const TempDir& dir, const std::string& definition, const std::string& json,
                                 bool lines = false)
{
    const std::string file = dir / ("validate-" + definition + ".json");
    if (!tvtest::write_file(file, json))
        return "cannot write " + file;
    std::vector<std::string> args = {std::string(TERVAK_SOURCE_DIR) + "/tests/cli/validate_json.py",
                                     std::string(TERVAK_SOURCE_DIR) + "/docs/tervak-cli.schema.json", definition,
                                     file};
    if (lines)
        args.push_back("--lines");
    const Finished checked = run_program("/usr/bin/python3", args, dir.path());
    if (checked.exited && checked.status == 0)
        return "";
    return "validator status " + std::to_string(checked.status) + ": " + checked.out + checked.err;
}

}  // namespace clitest
