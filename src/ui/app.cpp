// The application shell.
#include "ui/app.h"

#include <QFile>
#include <QIcon>

#include <cstdio>
#include <optional>
#include <string>

#include "base/version.h"
#include "dialog/folder.h"
#include "dialog/run_face.h"
#include "serial/uart.h"
#include "sim/sim.h"
#include "ui/cmdline.h"
#include "ui/dialog.h"
#include "ui/filetypes.h"
#include "ui/frame.h"

// Brings a session up in a fixed order and keeps what must live until the program ends. Run calls
// InitInstance, which enters the firmware folder, starts the simulated machine if asked, builds
// the window, shows it by CmdShow and then handles the file-type keys; after that the message loop
// takes over. The folder and the simulated ports have to be in place before the window is made.
// The application object owns both machine and window.
const char* const kApplicationName = "Velmora Download Application " TERVAK_CAPTION_VERSION;
TTervakApp* TheApp = nullptr;

// A launcher's SW_SHOWMAXIMIZED (3) or SW_SHOWMINIMIZED (2) comes back as SW_SHOWNORMAL (1), while
// 0 and 7 pass unchanged.
int AdjustShowCommand(int show)
{
    return show == SW_HIDE || show == SW_SHOWMINNOACTIVE ? show : SW_SHOWNORMAL;
}

TTervakApp::TTervakApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QString::fromLatin1(kApplicationName));
    TheApp = this;
}

TTervakApp::~TTervakApp()
{
    // The window goes first, while the machine its ports may point at and the QApplication base
    // both still exist.
    main_window_.reset();
    simulator_.reset();
}

QStringList TTervakApp::CommandLine() const
{
    return arguments().mid(1);
}

int TTervakApp::Run()
{
    InitInstance();
    return exec();
}

void TTervakApp::InitMainWindow()
{
    // Written back, so the switch in InitInstance has just three values to deal with.
    CmdShow = AdjustShowCommand(CmdShow);
    main_window_ = std::make_unique<TSDIDecFrame>(nullptr, QString::fromLatin1(kApplicationName),
                                                  nullptr, true);
    main_window_->SetShrinkToClient(true);
    main_window_->setWindowIcon(QIcon(QStringLiteral(":/tervak/icon1001.png")));
}

void TTervakApp::StartSimulation()
{
    sim::Options options;
    options.wire_time = true;  // paced like the real line, so the run can be followed
    auto machine = std::make_unique<sim::Machine>(options);
    std::string error;
    // On failure the local machine is destroyed on return, simulator_ stays null, the port paths
    // stay as they were and start-up goes on.
    if (!machine->start(&error)) {
        std::fprintf(stderr, "tervak: the simulated machine did not start: %s\n", error.c_str());
        return;
    }
    for (int port = 0; port < MAXPORT; ++port)
        Uart_setpath(port, machine->device().c_str());
    simulator_ = std::move(machine);
    dialog::SetSimulatedRuns(true);  // the history marks these runs
}

void TTervakApp::InitInstance()
{
    const QStringList arguments = CommandLine();
    // The unit files are tested when the dialog is made: be in the folder first.
    const QString folder = FolderArgument(arguments);
    // A null string means that no name was given and becomes nullopt; a given name is turned into
    // the file system's own encoding.
    EnterStartFolder(folder.isNull() ? std::nullopt
                                     : std::optional<std::string>(QFile::encodeName(folder).toStdString()));
    if (WantsSimulation(arguments) && !simulator_)
        StartSimulation();

    InitMainWindow();
    TSDIDecFrame* frame = main_window_.get();
    frame->SetupWindow();
    switch (CmdShow) {
    case SW_HIDE: break;
    case SW_SHOWMINNOACTIVE:
        // Has to be set before the window is shown, or showing it could take the focus.
        frame->setAttribute(Qt::WA_ShowWithoutActivating);
        frame->showMinimized();
        break;
    default: frame->show(); break;
    }

    if (WantsUnregister(arguments))
        UnregisterFileTypes();
    else
        RegisterFileTypes(applicationFilePath());
}
