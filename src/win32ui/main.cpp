// Entry of tervak.exe, the Windows edition of the dialog: the settings store
// opens before the window exists and closes after it has gone; the window
// shows the dialog's behaviour; the file-type keys are written, or removed
// with the unregister option, once the window is up.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/version.h"
#include "dialog/dialog.h"
#include "dialog/folder.h"
#include "dialog/layout_table.h"
#include "record/sync.h"
#include "settings/settings.h"
#include "win32ui/cmdline.h"
#include "win32ui/filetypes.h"
#include "win32ui/win32_window.h"

namespace {

const char* const kApplicationName = "Velmora Download Application " TERVAK_CAPTION_VERSION;

// Hidden and minimised-without-activation are kept; anything else opens a
// normal window.
int AdjustShowCommand(int show)
{
    return show == SW_HIDE || show == SW_SHOWMINNOACTIVE ? show : SW_SHOWNORMAL;
}

// The port index 0..7 of a port button's id, or -1.
int PortOfControl(int id)
{
    for (int port = 0; port < 8; ++port) {
        if (ID_PORT_BUTTONS[port] == id)
            return port;
    }
    return -1;
}

int RunDialog(int show)
{
    const std::vector<std::string> arguments = CommandArguments();
    // The unit files are tested when the dialog is made: be in the folder first.
    const std::string folder = FolderArgument(arguments);
    EnterStartFolder(folder.empty() ? std::nullopt : std::optional<std::string>(folder));

    std::unique_ptr<TTervakDlgClient> client;
    TWin32Events events;
    events.command = [&client](int id) {
        if (!client)
            return;
        // Enter with the focus in the machine entry comes as IDOK too; a
        // click or Alt+S moves the focus to Start first.
        if (id == IDOK && client->Window.FocusedId() == ID_MACHINE_ENTRY)
            client->CmMachineEntered();
        else if (id == IDOK)
            client->CmStart();
        else if (id == IDCANCEL)
            client->CmExit();
        else if (id == ID_FOLDER_BUTTON)
            client->CmFolder();
        else if (id == ID_RELEASE_BUTTON)
            client->CmRelease();
    };
    events.can_close = [&client] { return !client || client->CanClose(); };
    events.context_menu = [&client](int id) {
        if (client && PortOfControl(id) >= 0)
            client->PortMenu(PortOfControl(id));
    };
    events.tip_showing = [&client](int id) {
        if (client && PortOfControl(id) >= 0)
            client->ShowPortTip(PortOfControl(id));
    };

    TWin32Window window(*FindDialogTemplate(IDD_TERVAK), kApplicationName, events);
    if (!window.Create())
        return 1;
    client = std::make_unique<TTervakDlgClient>(window);
    client->Create();
    window.ShowFrame(AdjustShowCommand(show));

    if (WantsUnregister(arguments))
        UnregisterFileTypes();
    else
        RegisterFileTypes(ModulePath());

    const int result = window.Run();
    client.reset();  // the behaviour goes before the window it addresses
    return result;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show)
{
    // The folder chooser is a COM object; it wants a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Settings_open();
    Settings_applyports();
    const int result = RunDialog(show);
    Settings_close();
    if (record::sync_abandoned()) {
        // A call to the shared record's database that never returned still
        // runs on its thread: end without unloading the driver beneath it.
        std::fflush(nullptr);
        std::_Exit(result);
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return result;
}
