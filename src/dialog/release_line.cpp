// The dialog's release line: the verdict on the firmware folder's release,
// shown under the folder line, with the warning sign and Start disabled
// when the release is refused; Release... tells the whole of it. The run's
// own check, on the bytes it sends, is Start's; this one shows the folder
// as it is now.
#include <filesystem>
#include <string>

#include "dialog/dialog.h"
#include "release/folder.h"
#include "release/keyring.h"
#include "settings/site.h"

namespace {

// The verdict on the working directory, as the dialog shows it. A file
// that cannot be read refuses a release, or any folder under the policy; a
// plain folder's unit files are the download's to report, as ever.
release::Result CheckFolder(const release::SitePolicy& policy)
{
    release::Folder folder;
    std::string error;
    release::Result result;
    // When the folder cannot be listed, `error` says why.
    release::read_folder(std::filesystem::current_path(), &folder, &error);
    for (const release::Folder::Unreadable& file : folder.unreadable)
        if (folder.manifest || folder.signature || policy.require_release || file.release_file) {
            error = file.reason;
            break;
        }
    if (!error.empty()) {
        result.verdict = release::Verdict::Refused;
        result.problems.push_back({release::Cause::Unreadable, "", "Refused: the folder cannot be read",
                                   "The folder cannot be checked: " + error + "."});
        return result;
    }
    release::Input input = release::folder_input(folder);
    release::apply_policy(policy, &input);
    return release::check(input, release::trusted_keyring(policy.require_release));
}

// The key files that were skipped, and why: a key the site meant to
// trust may be among them.
std::string KeyWarnings(const release::Result& result)
{
    std::string text;
    for (const std::string& problem : result.key_problems)
        text += "\nWarning: key file " + problem;
    return text.empty() ? text : "\n" + text;
}

std::string Verdict(const release::Result& result)
{
    std::string text;
    switch (result.verdict) {
    case release::Verdict::Signed:
        text = "Release " + result.version + " (" + result.name + ")" +
               (result.machine_type.empty() ? "" : " for machine type " + result.machine_type) +
               ", signed by " + result.signed_by + ".\n\nKey fingerprint: " + result.key;
        break;
    case release::Verdict::Unsigned:
        text = "Release " + result.version + " (" + result.name + ") is not signed: the folder has no " +
               release::SIGNATURE_FILE + ". Its unit files match its manifest.";
        break;
    case release::Verdict::None:
        return std::string("This folder holds no release (no ") + release::MANIFEST_FILE +
               "): its unit files are downloaded as they are, unchecked.";
    case release::Verdict::Refused:
        for (const release::Problem& problem : result.problems)
            text += (text.empty() ? "" : "\n\n") + problem.text;
        text += "\n\nStart stays disabled: nothing is sent from this folder.";
        return text;
    }
    text += "\nManifest SHA-256: " + result.manifest_sha256;
    for (const std::string& file : result.matched)
        text += "\n" + file + ": matches the release";
    for (const std::string& file : result.missing)
        text += "\n" + file + ": FILE NOT FOUND (named by the release)";
    return text;
}

std::string Details(const release::Result& result)
{
    return Verdict(result) + KeyWarnings(result);
}

}  // namespace

release::SitePolicy TTervakDlgClient::ReleasePolicy()
{
    const SiteSettings site = Site_load();
    return {site.require_release, site.machine_type};
}

void TTervakDlgClient::ShowRelease()
{
    ShowVerdict(CheckFolder(ReleasePolicy()));
}

void TTervakDlgClient::ShowVerdict(const release::Result& verdict)
{
    Release = verdict;
    const bool refused = Release.verdict == release::Verdict::Refused;
    Window.SetPathText(ID_RELEASE_LINE, release::summary(Release));
    Window.SetTip(ID_RELEASE_LINE, Details(Release));
    Window.Show(ID_RELEASE_ICON, refused);
    Window.Enable(IDOK, !refused);
}

void TTervakDlgClient::CmRelease()
{
    if (Running)
        return;
    ShowRelease();  // the folder as it is now
    Window.MessageBox("Release", release::summary(Release) + "\n\n" + Details(Release),
                      Release.verdict == release::Verdict::Refused ? TMessageIcon::Warning
                                                                   : TMessageIcon::Information);
}
