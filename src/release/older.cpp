/*
 * Puts an already decided version order into words. older_fact writes the clause that the refusal
 * and the question share, with run_date shortening the time inside it; older_problem and
 * older_question then capitalise that clause and add their own ending. Nothing here compares
 * versions: the caller's `order` picks the wording, and any value but NotComparable reads as
 * older.
 */
#include "release/older.h"

namespace release {

// Only the length, the T and the Z are tested, not the digits; the seconds are cut off, not
// rounded.
std::string run_date(const std::string& utc)
{
    // 2026-12-01T14:22:05Z
    if (utc.size() == 20 && utc[10] == 'T' && utc[19] == 'Z')
        return utc.substr(0, 10) + " " + utc.substr(11, 5) + " UTC";
    return utc;
}

std::string older_fact(const std::string& version, const MachineRelease& latest, VersionOrder order)
{
    const std::string went_in = ", which went into machine " + latest.machine + " on " + run_date(latest.time);
    if (order == VersionOrder::NotComparable)
        return "cannot tell which is newer: release " + version + " or " + latest.version + went_in +
               " (versions compare as dotted numbers, such as 4.12)";
    return "release " + version + " is older than " + latest.version + went_in;
}

Problem older_problem(const std::string& version, const MachineRelease& latest, VersionOrder order)
{
    const bool older = order != VersionOrder::NotComparable;
    std::string text = older_fact(version, latest, order);
    // Needs a fact that begins with a lower-case ASCII letter, as both forms do: 'r' is 114, and
    // 114 - 97 + 65 = 82, 'R'.
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    text += ". To put it in on purpose, download it with --allow-older (tervak-cli), or answer Yes when the "
            "dialog asks.";
    return {older ? Cause::Older : Cause::NotComparable, "",
            older ? "Refused: older than the machine's release " + latest.version
                  : "Refused: cannot tell which is newer",
            text};
}

std::string older_question(const std::string& version, const MachineRelease& latest, VersionOrder order)
{
    std::string fact = older_fact(version, latest, order);
    fact[0] = static_cast<char>(fact[0] - 'a' + 'A');
    return fact + ".\n\nPut release " + version + " into machine " + latest.machine +
           " anyway? Answer Yes only to go back to it on purpose.";
}

}  // namespace release
