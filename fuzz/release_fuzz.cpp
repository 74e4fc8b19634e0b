// Fuzz target: any bytes as the files of a release. The input is cut at its
// first two NUL bytes into a manifest, a signature and a key file (missing
// parts are empty), and each reader is also given the whole input.
// Checked on every input:
// - every reader either succeeds or gives a reason, and every reason is
//   well-formed UTF-8, so that the JSON reports can always carry it;
// - a manifest that reads is within its bounds (name, version, machine
//   type, 1..5 distinct unit files with 64-digit hashes) and reads back the
//   same after `release make` writes it again;
// - a signature that reads has r and s that are not zero;
// - a key file that reads gives a DER that reads on its own to the same point;
// - base64 that decodes gives three bytes for every four characters, less
//   the padding;
// - the verdict on the three parts with no trusted key is never "signed",
//   says why whenever it refuses, and its JSON always serialises.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "invariant.h"
#include "release/encoding.h"
#include "release/manifest.h"
#include "release/report.h"
#include "release/verdict.h"

namespace {

using release::Bytes;

void check_text(const std::string& text, const char* what)
{
    fuzz_check(!text.empty(), what);
    try {
        (void)nlohmann::json(text).dump();
    } catch (const nlohmann::json::exception&) {
        fuzz_fail("a reason that is not UTF-8", what);
    }
}

void manifest(const Bytes& bytes)
{
    release::Manifest m;
    std::string error;
    if (!release::read_manifest(bytes, &m, &error)) {
        check_text(error, "manifest reason");
        return;
    }
    std::string why;
    fuzz_check(release::valid_name(m.name, &why) && release::valid_version(m.version, &why) &&
                   (m.machine_type.empty() || release::valid_machine_type(m.machine_type, &why)),
               "a manifest's values out of bounds");
    fuzz_check(!m.units.empty() && m.units.size() <= 5, "a manifest's unit count");
    for (size_t i = 0; i < m.units.size(); ++i) {
        fuzz_check(release::unit_station(m.units[i].file) >= 0, "a unit line that is no unit");
        fuzz_check(m.units[i].sha256.size() == 64 &&
                       m.units[i].sha256.find_first_not_of("0123456789abcdef") == std::string::npos,
                   "a unit's hash");
        for (size_t k = 0; k < i; ++k)
            fuzz_check(release::unit_station(m.units[i].file) != release::unit_station(m.units[k].file),
                       "a unit named twice");
    }
    const std::string text = release::write_manifest(m);
    release::Manifest again;
    fuzz_check(release::read_manifest(Bytes(text.begin(), text.end()), &again, &error), "a written manifest does not read");
    fuzz_check(again.name == m.name && again.version == m.version && again.machine_type == m.machine_type &&
                   again.key == m.key && again.units.size() == m.units.size(),
               "a written manifest reads back otherwise");
    for (size_t i = 0; i < m.units.size(); ++i)
        fuzz_check(again.units[i].file == m.units[i].file && again.units[i].size == m.units[i].size &&
                       again.units[i].sha256 == m.units[i].sha256,
                   "a written unit line reads back otherwise");
}

void signature(const Bytes& bytes)
{
    release::RS rs;
    std::string error;
    if (!release::read_signature(bytes, &rs, &error)) {
        check_text(error, "signature reason");
        return;
    }
    auto zero = [](const uint8_t* p) {
        for (int i = 0; i < 32; ++i)
            if (p[i] != 0)
                return false;
        return true;
    };
    fuzz_check(!zero(rs.data()) && !zero(rs.data() + 32), "a zero r or s");
}

void key(const Bytes& bytes)
{
    release::Point point, again;
    Bytes der;
    std::string error;
    if (!release::read_public_key(bytes, &point, &der, &error)) {
        check_text(error, "key reason");
    } else {
        fuzz_check(release::spki_p256(der, &again, &error) && again == point, "a key's DER reads otherwise");
    }
    // The same bytes as the DER itself.
    if (!release::spki_p256(bytes, &point, &error))
        check_text(error, "DER key reason");
}

void base64(const Bytes& bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Bytes out;
    if (!release::base64_decode(text, &out))
        return;
    size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    fuzz_check(out.size() == text.size() / 4 * 3 - padding, "a decoded length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Bytes whole(data, data + size);
    Bytes parts[3];
    size_t part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part < 2)
            ++part;
        else
            parts[part].push_back(data[i]);
    }
    manifest(whole);
    manifest(parts[0]);
    signature(whole);
    signature(parts[1]);
    key(whole);
    key(parts[2]);
    base64(whole);

    // The verdict on the parts as a folder holding all three, the third as
    // RAX.HEX, with no trusted key.
    release::Input input;
    input.manifest = &parts[0];
    input.signature = parts[1].empty() ? nullptr : &parts[1];
    input.units.push_back({"RAX.HEX", &parts[2]});
    input.require_signed = size > 0 && (data[0] & 1);
    const release::Result result = release::check(input, release::Keyring{});
    fuzz_check(result.verdict != release::Verdict::Signed, "signed with no trusted key");
    fuzz_check((result.verdict == release::Verdict::Refused) == !result.problems.empty(),
               "a refusal without a reason, or a reason without a refusal");
    for (const release::Problem& problem : result.problems) {
        check_text(problem.brief, "brief");
        check_text(problem.text, "reason");
    }
    check_text(release::summary(result), "summary");
    try {
        (void)release::release_json(result).dump();
    } catch (const nlohmann::json::exception&) {
        fuzz_fail("the verdict's JSON does not serialise");
    }
    return 0;
}
