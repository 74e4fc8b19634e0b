/*
 * Writes the manifest of a release folder, verifies such a folder, and judges the folders that a
 * given set of unit files lies in. run_release chooses between make, which checks and hashes the
 * units before it replaces the manifest, and verify, which prints a verdict and turns it into the
 * exit status. Release_offiles serves callers that have already read the files. It and verify both
 * build their input from the folder and leave the judgement to release::check, but they differ in
 * the demands they set on that input first.
 */
#include "cli/release.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "cli/check.h"
#include "release/files.h"
#include "release/folder.h"
#include "release/keyring.h"
#include "release/manifest.h"
#include "release/report.h"
#include "record/record.h"
#include "settings/site.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// The text is taken as UTF-8 by way of u8string. A path built straight from std::string would use
// the platform's narrow encoding, which on Windows need not be UTF-8.
fs::path folder_path(const std::string& dir)
{
    return fs::path(std::u8string(dir.begin(), dir.end()));
}

void fail(const std::string& text)
{
    std::fprintf(stderr, "tervak-cli: %s\n", text.c_str());
}

int make(const ReleaseArgs& args)
{
    const fs::path dir = folder_path(args.dir);
    release::Folder folder;
    std::string error;
    // The second half copies the first unreadable file's reason into error while testing it, so
    // one branch reports both a folder that cannot be read and a file in it that cannot.
    if (!release::read_folder(dir, &folder, &error) ||
        (!folder.unreadable.empty() && !(error = folder.unreadable.front().reason).empty())) {
        fail(args.dir + ": " + error);
        return 1;
    }
    if (folder.units.empty()) {
        fail("no unit file (RAX.HEX, SEV.HEX, TOL.HEX, VIK.HEX, ZUN.HEX) in " + args.dir);
        return 1;
    }
    release::Manifest manifest;
    manifest.name = args.name;
    manifest.version = args.version;
    manifest.machine_type = args.machine_type;
    // The key is optional. What the manifest holds is the SHA-256 of the DER form that
    // read_public_key returns, not of the key file's own bytes.
    if (!args.key.empty()) {
        release::Bytes bytes, der;
        release::Point point;
        if (!release::read_bounded(folder_path(args.key), release::KEY_FILE_MAX, &bytes, &error) ||
            !release::read_public_key(bytes, &point, &der, &error)) {
            fail("--key " + args.key + ": " + error);
            return 1;
        }
        manifest.key = record::sha256_bytes(der.data(), der.size());
    }
    // A release of a file that cannot be downloaded helps nobody: the bytes
    // read are checked as a download checks them.
    for (const release::FolderFile& unit : folder.units) {
        HexCheck report;
        // A line number of 0 means the error belongs to no single line, so the message then names
        // the file alone. The first bad unit ends the run before anything is written.
        Preflight_hex(unit.bytes.data(), static_cast<uint32_t>(unit.bytes.size()), 0, &report);
        if (!report.error.empty()) {
            fail(unit.file + (report.line > 0 ? " line " + std::to_string(report.line) : std::string()) +
                 ": " + report.error + "; no release is made of it");
            return 1;
        }
        // Size and hash come from the same buffer that was just checked, so a file changed on disk
        // meanwhile cannot enter the manifest unchecked.
        manifest.units.push_back({unit.file, unit.bytes.size(),
                                  record::sha256_bytes(unit.bytes.data(), unit.bytes.size())});
    }
    const std::string text = release::write_manifest(manifest);
    // The text is parsed again before it reaches the disk, so a name or version that the reader
    // would refuse stops here with the folder's present manifest untouched.
    release::Manifest again;
    if (!release::read_manifest({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &again, &error)) {
        fail("the manifest would not read back: " + error);
        return 1;
    }
    // A manifest already in the folder is replaced under the file name it was found with, rather
    // than gaining a second one beside it.
    const std::string manifest_file = folder.manifest ? folder.manifest->file : release::MANIFEST_FILE;
    if (!release::write_whole(dir / folder_path(manifest_file), text, &error)) {
        fail(manifest_file + " " + error);
        return 1;
    }
    std::printf("%s written: release %s \"%s\", %zu unit file%s.\n", manifest_file.c_str(),
                manifest.version.c_str(), manifest.name.c_str(), manifest.units.size(),
                manifest.units.size() == 1 ? "" : "s");
    // This waits until the new manifest is written, so a failed write does not cost the folder its
    // signature.
    if (folder.signature) {
        // It signed the manifest that was just replaced: it can only mislead.
        std::error_code ec;
        // The error_code form does not throw. A failed removal is only a warning and the exit
        // status stays 0, because the manifest itself has been written.
        fs::remove(dir / folder_path(folder.signature->file), ec);
        if (ec)
            fail("warning: " + folder.signature->file + " signs the previous manifest and could not be removed: " +
                 ec.message());
        else
            std::printf("%s removed: it signed the previous manifest.\n", folder.signature->file.c_str());
    }
    const std::string manifest_path = release::path_text(dir / folder_path(manifest_file));
    const std::string signature_path = release::path_text(dir / folder_path(release::SIGNATURE_FILE));
    // The private key's name as the guides make it (docs/releases.md).
    std::printf("Sign it with the release's private key (the .key file, not the public .pem):\n"
                "  openssl dgst -sha256 -sign velmora-release.key -out %s %s\n",
                signature_path.c_str(), manifest_path.c_str());
    return 0;
}

// Problems are printed only for a refused release, whereas verify's JSON lists them whatever the
// verdict. Empty fields are left out instead of being shown blank.
void print_verdict(const release::Result& result, const release::Folder& folder)
{
    std::printf("%s\n", release::summary(result).c_str());
    if (result.verdict == release::Verdict::Refused) {
        for (const release::Problem& problem : result.problems)
            std::printf("  %s\n", problem.text.c_str());
    }
    if (!result.name.empty())
        std::printf("  name: %s\n", result.name.c_str());
    if (!result.version.empty())
        std::printf("  version: %s\n", result.version.c_str());
    if (!result.machine_type.empty())
        std::printf("  machine type: %s\n", result.machine_type.c_str());
    if (!result.signed_by.empty())
        std::printf("  signed by: %s (key %s)\n", result.signed_by.c_str(), result.key.c_str());
    if (folder.manifest)
        std::printf("  manifest: %s, SHA-256 %s\n", folder.manifest->file.c_str(), result.manifest_sha256.c_str());
    for (const std::string& file : result.matched)
        std::printf("  %s: matches\n", file.c_str());
    for (const std::string& file : result.missing)
        std::printf("  %s: missing\n", file.c_str());
    if (result.verdict == release::Verdict::None)
        std::printf("  no %s in the folder\n", release::MANIFEST_FILE);
    else if (result.verdict == release::Verdict::Unsigned)
        std::printf("  not signed: no %s beside the manifest\n", release::SIGNATURE_FILE);
}

int verify(const ReleaseArgs& args)
{
    release::Folder folder;
    std::string error;
    bool read = release::read_folder(folder_path(args.dir), &folder, &error);
    // A single unreadable file counts as a failure to read the whole folder, so both cases share
    // the report below.
    if (read && !folder.unreadable.empty()) {
        error = folder.unreadable.front().reason;
        read = false;
    }
    // The keys the site's policy trusts: the user's own only while it is off.
    const release::Keyring keyring = release::trusted_keyring(Site_load().require_release);
    nlohmann::ordered_json out;
    out["version"] = TERVAK_VERSION;
    out["folder"] = args.dir;
    if (!read) {
        // With --json a failure is still a complete object on standard output, with good set to
        // false, so a script can parse the answer either way.
        if (args.json) {
            out["good"] = false;
            out["error"] = error;
            // File names and reasons may hold bytes that are not UTF-8. The replace handler
            // substitutes them, where the default handler would throw.
            std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            fail(args.dir + ": " + error);
        }
        return 1;
    }
    release::Input input = release::folder_input(folder);
    // Completeness is demanded here whatever the site's policy says; Release_offiles takes its
    // demands from the policy instead.
    input.require_complete = true;
    const release::Result result = release::check(input, keyring);
    // Only a signed release gives exit status 0. An unsigned one, or a folder without a manifest,
    // gives 1 although it is not refused.
    const bool good = result.verdict == release::Verdict::Signed;
    if (args.json) {
        out["good"] = good;
        out["release"] = release::release_json(result);
        out["problems"] = nlohmann::ordered_json::array();
        for (const release::Problem& problem : result.problems)
            out["problems"].push_back({{"cause", release::cause_name(problem.cause)},
                                       {"file", problem.file},
                                       {"reason", problem.text}});
        out["matched"] = result.matched;
        out["key_folders"] = keyring.folders;
        out["key_problems"] = keyring.problems;
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        for (const std::string& problem : keyring.problems)
            fail("warning: key file " + problem);
        print_verdict(result, folder);
    }
    std::fflush(stdout);
    return good ? 0 : 1;
}

}  // namespace

// bytes runs parallel to files: bytes[i] is the content of files[i], or null to keep what the
// folder reading found. The buffers are used by pointer, so they must stay alive until the call
// returns. The result has one entry per folder, in order of first appearance.
std::vector<FolderRelease> Release_offiles(const std::vector<std::string>& files,
                                           const std::vector<const std::vector<uint8_t>*>& bytes,
                                           const release::SitePolicy& policy,
                                           const release::Keyring& keyring)
{
    const bool require_signed = policy.require_release;
    std::vector<FolderRelease> out;
    // members[k] holds the indexes of the files in out[k], so the two must grow together. For
    // a/RAX.HEX, b/SEV.HEX and a/TOL.HEX, out holds a and b, and members holds {0, 2} and {1}.
    std::vector<std::vector<size_t>> members;
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path path = folder_path(files[i]);
        const std::string folder = path.has_parent_path() ? release::path_text(path.parent_path()) : ".";
        size_t k = 0;
        while (k < out.size() && out[k].folder != folder)
            ++k;
        if (k == out.size()) {
            out.push_back({folder, {}});
            members.emplace_back();
        }
        members[k].push_back(i);
    }
    for (size_t k = 0; k < out.size(); ++k) {
        release::Folder folder;
        std::string error;
        if (release::read_folder(folder_path(out[k].folder), &folder, &error, false))
            for (const release::Folder::Unreadable& file : folder.unreadable)
                if (folder.manifest || folder.signature || require_signed || file.release_file) {
                    error = file.reason;
                    break;
                }
        // The test is on the text, not on read_folder's result, so a failed read must leave a
        // reason in error. Only this folder is refused; the loop goes on with the others.
        if (!error.empty()) {
            out[k].result.verdict = release::Verdict::Refused;
            out[k].result.problems.push_back({release::Cause::Unreadable, "", "Refused: the folder cannot be read",
                                              "The release cannot be checked: " + error + "."});
            continue;
        }
        release::Input input = release::folder_input(folder);
        release::apply_policy(policy, &input);
        // The unit files checked here, by the bytes this check read.
        for (size_t i : members[k]) {
            const std::string name = release::path_text(folder_path(files[i]).filename());
            // The caller's bytes replace those read from the folder, so the verdict covers the
            // content the caller holds even if the disk has changed since. Files are paired by
            // station, and the test for 0 or more keeps two names without a station, both
            // negative, from matching each other.
            for (release::UnitBytes& present : input.units)
                if (release::unit_station(present.file) == release::unit_station(name) &&
                    release::unit_station(name) >= 0 && bytes[i] != nullptr)
                    present.bytes = bytes[i];
        }
        out[k].result = release::check(input, keyring);
    }
    return out;
}

int run_release(const ReleaseArgs& args)
{
    return args.make ? make(args) : verify(args);
}

}  // namespace cli
