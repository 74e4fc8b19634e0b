#include "release/preflight_check.h"

#include <filesystem>

#include "release/folder.h"

namespace release {

namespace {

int check_release(void* context, const Preflight& preflight, PreflightRefusal* refusal)
{
    auto* step = static_cast<ReleaseStep*>(context);
    step->ran = true;
    step->result = Result{};
    std::error_code ec;
    const std::filesystem::path dir =
        step->folder.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(std::u8string(step->folder.begin(), step->folder.end()));
    // The manifest and the signature are read here; the unit files only named.
    Folder folder;
    std::string error;
    if (ec)
        error = ec.message();
    else if (read_folder(dir, &folder, &error, false))
        for (const Folder::Unreadable& file : folder.unreadable)
            if (folder.manifest || folder.signature || step->require_signed || file.release_file) {
                error = file.reason;
                break;
            }
    if (!error.empty()) {
        step->result.verdict = Verdict::Refused;
        step->result.problems.push_back({Cause::Unreadable, "", "Refused: the folder cannot be read",
                                         "The release cannot be checked: " + error + "."});
        refusal->text = step->result.problems.front().text;
        return 0;
    }
    Input input = folder_input(folder);
    apply_policy({step->require_signed, step->machine_type}, &input);
    // The run's units judged by the bytes it read and will send: in place of
    // the folder's name, or beside it for a unit read from elsewhere.
    for (const PreflightUnit& unit : preflight.units) {
        UnitBytes bytes{unit.path.empty() ? unit.file : unit.path, &unit.bytes, unit.station};
        bool placed = false;
        for (UnitBytes& present : input.units)
            if (unit_station(present.file) == unit.station) {
                present = bytes;
                placed = true;
            }
        if (!placed)
            input.units.push_back(bytes);
    }
    step->result = check(input, step->keyring);
    if (step->result.verdict != Verdict::Refused)
        return 1;

    const Problem& problem = step->result.problems.front();
    refusal->text = problem.text;
    // A missing unit is not the run's to name: the reason names every one.
    const bool about_unit = problem.cause == Cause::UnitDiffers || problem.cause == Cause::UnitExtra;
    if (about_unit) {
        // "RAX.HEX: is not release 4.12's ...", as the preflight names a file.
        refusal->path = problem.file;
        if (refusal->text.rfind(problem.file + " ", 0) == 0)
            refusal->text.erase(0, problem.file.size() + 1);
        for (size_t i = 0; i < preflight.units.size(); ++i) {
            const PreflightUnit& unit = preflight.units[i];
            if ((unit.path.empty() ? unit.file : unit.path) == problem.file)
                refusal->unit = static_cast<int>(i);
        }
    }
    return 0;
}

}  // namespace

PreflightCheck preflight_check(ReleaseStep* step)
{
    return {"release", &check_release, step};
}

}  // namespace release
