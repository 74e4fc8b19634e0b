// The application: creates the main frame with the download dialog as its
// client, shows it, writes or removes the file-type keys as the command line
// asks, and runs the message loop until the window is closed.
#pragma once

#include <QApplication>
#include <QStringList>

#include <memory>

namespace sim {
class Machine;
}
class TSDIDecFrame;

extern const char* const kApplicationName;  // "Velmora Download Application V.02.06.00"

// Show commands, as a launcher may ask for them.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWMINNOACTIVE = 7;

// Hidden and minimised-without-activation are kept; anything else opens a
// normal window.
int AdjustShowCommand(int show);

class TTervakApp : public QApplication {
public:
    TTervakApp(int& argc, char** argv);
    ~TTervakApp() override;

    // Initialises the instance, then runs the message loop; the loop's result.
    int Run();
    // Enters the firmware folder, creates and shows the main window, then
    // registers or unregisters the file-type keys by the command line.
    void InitInstance();
    // Makes the main window: the frame with its dialog client and icon.
    void InitMainWindow();

    TSDIDecFrame* MainWindow() const { return main_window_.get(); }
    // The arguments without the command name.
    QStringList CommandLine() const;
    // The simulated machine of a "-simulate" session, else null.
    sim::Machine* Simulator() const { return simulator_.get(); }

    int CmdShow = SW_SHOWNORMAL;

private:
    // Starts a simulated machine and points every port at it.
    void StartSimulation();

    std::unique_ptr<sim::Machine> simulator_;
    std::unique_ptr<TSDIDecFrame> main_window_;
};

// The one application object, set by its constructor and never cleared.
extern TTervakApp* TheApp;
