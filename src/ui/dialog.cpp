// The download dialog.
#include "ui/dialog.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <cstdio>

#include "loader/load.h"
#include "serial/port_list.h"
#include "serial/uart.h"
#include "record/record.h"
#include "ui/folder.h"
#include "ui/run_record.h"
#include "ui/settings.h"
#include "texts/texts.h"
#include "ui/unitcontrol.h"

TTervakDlgClient* TheDialog = nullptr;

namespace {

constexpr int kPortButtonIds[8] = {107, 108, 109, 110, 111, 112, 113, 114};
constexpr int ID_COMM_STATUS = 500;
constexpr int ID_COMM_DESCRIPTION = 503;
constexpr int ID_FOLDER_LINE = 504;
constexpr int ID_FOLDER_BUTTON = 120;

QString Latin1(const char* text)
{
    return QString::fromLatin1(text);
}

// A port button's tooltip: the device (and where a link leads), what it is,
// who holds it, and whether it is there.
QString PortTip(const std::vector<PortInfo>& ports, const std::string& path)
{
    const PortInfo* port = Portlist_find(ports, path);
    QString tip = QString::fromLocal8Bit(path.c_str());
    if (port && port->device != path)
        tip += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(port->device.c_str()));
    if (port)
        tip += QLatin1Char('\n') + QString::fromLocal8Bit(Portlist_describe(*port).c_str());
    if (port && port->holder_pid != 0)
        tip += QStringLiteral("\nin use by %1")
                   .arg(port->holder.empty() ? QStringLiteral("another program")
                                             : QString::fromLocal8Bit(port->holder.c_str()));
    tip += Portlist_present(ports, path) ? QStringLiteral("\npresent") : QStringLiteral("\nnot present");
    return tip;
}

}  // namespace

TTervakDlgClient::TTervakDlgClient(QWidget* parent, int resource_id)
    : TDialog(parent, resource_id),
      CommStatus(this, ID_COMM_STATUS),
      CommDescription(this, ID_COMM_DESCRIPTION),
      Stats{{this, 6001}, {this, 6002}, {this, 6003}, {this, 6004}, {this, 6005},
            {this, 6006}, {this, 6007}, {this, 6008}, {this, 6009}, {this, 6010}}
{
    for (int i = 0; i < 8; ++i) {
        PortButton[i] = qobject_cast<QAbstractButton*>(Control(kPortButtonIds[i]));
        PortButton[i]->installEventFilter(this);
        PortButton[i]->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(PortButton[i], &QWidget::customContextMenuRequested, this, [this, i](const QPoint& at) {
            if (Running)
                return;
            const std::unique_ptr<QMenu> menu = PortMenu(i);
            menu->exec(PortButton[i]->mapToGlobal(at));
        });
    }
    StartButton = qobject_cast<QPushButton*>(Control(IDOK));
    auto* exit_button = qobject_cast<QPushButton*>(Control(IDCANCEL));
    connect(StartButton, &QPushButton::clicked, this, [this] { CmStart(); });
    connect(exit_button, &QPushButton::clicked, this, [this] { CmExit(); });
    FolderButton = qobject_cast<QPushButton*>(Control(ID_FOLDER_BUTTON));
    connect(FolderButton, &QPushButton::clicked, this, [this] { CmFolder(); });
    FolderLine = qobject_cast<QLabel*>(Control(ID_FOLDER_LINE));
    FolderLine->setWordWrap(false);  // one line; a long path is shortened in the middle

    TheDialog = this;
    Eeprom = new TUnitControl(this, 0, "EEPROM", nullptr, 116, 501, 0, 502, 0);
    Units[0] = new TUnitControl(this, 0, "RAX", "RAX.HEX", 101, 1000, 1001, 1002, 1003);
    Units[1] = new TUnitControl(this, 1, "SEV", "SEV.HEX", 102, 2000, 2001, 2002, 2003);
    Units[2] = new TUnitControl(this, 2, "TOL", "TOL.HEX", 103, 3000, 3001, 3002, 3003);
    Units[3] = new TUnitControl(this, 3, "VIK", "VIK.HEX", 104, 4000, 4001, 4002, 4003);
    Units[4] = new TUnitControl(this, 4, "ZUN", "ZUN.HEX", 105, 5000, 5001, 5002, 5003);

    Uart_setnotify(&ShowNotification);
    Load_setnotify(&ShowNotification);
}

TTervakDlgClient::~TTervakDlgClient()
{
    TheDialog = nullptr;
    delete Eeprom;
    for (TUnitControl*& unit : Units) {
        delete unit;
        unit = nullptr;
    }
}

void TTervakDlgClient::Create()
{
    if (!initialised_)
        EvInitDialog(nullptr);
}

void TTervakDlgClient::showEvent(QShowEvent* event)
{
    Create();
    TDialog::showEvent(event);
}

bool TTervakDlgClient::EvInitDialog(QWidget* focus)
{
    initialised_ = true;
    if (focus)
        focus->setFocus();

    // A ticked button of an exclusive group refuses to be unticked on its own.
    for (QAbstractButton* button : PortButton) {
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
    const uint32_t port = Settings_read("COM", 0);
    if (port < 8)
        PortButton[port]->setChecked(true);
    ShowPortTips();
    ShowFolder();

    CommStatus.SetText("Waiting for selection");
    CommDescription.SetText("Turn OFF the processor. Select COM port. Press Start");

    Eeprom->ResetDisplay(true);
    for (TUnitControl* unit : Units) {
        if (unit)
            unit->ResetDisplay(true);
    }
    ClearStats();
    return true;
}

void TTervakDlgClient::ShowPortTips()
{
    const std::vector<PortInfo> ports = Portlist_scan(false);
    for (int i = 0; i < 8; ++i)
        PortButton[i]->setToolTip(PortTip(ports, Uart_path(i)));
}

bool TTervakDlgClient::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        for (int i = 0; i < 8; ++i)
            if (watched == PortButton[i])
                PortButton[i]->setToolTip(PortTip(Portlist_scan(false), Uart_path(i)));
    }
    return TDialog::eventFilter(watched, event);
}

void TTervakDlgClient::ChoosePortDevice(int port, const std::string& path)
{
    if (Running || port < 0 || port >= 8)
        return;
    Settings_writeportpath(port, path);
    Uart_setpath(port, path.c_str());
    PortButton[port]->setChecked(true);
    ShowPortTips();
}

std::unique_ptr<QMenu> TTervakDlgClient::PortMenu(int port)
{
    auto menu = std::make_unique<QMenu>(this);
    const std::vector<PortInfo> ports = Portlist_scan(false);
    const std::string current = Uart_path(port);
    const PortInfo* chosen = Portlist_find(ports, current);
    if (ports.empty())
        menu->addAction(QStringLiteral("No serial ports found"))->setEnabled(false);
    for (const PortInfo& info : ports) {
        // The stable name where there is one: it survives replugging.
        const std::string path = info.by_id.empty() ? info.device : info.by_id;
        QString text = QString::fromLocal8Bit(path.c_str()) + QStringLiteral("  \u2013  ") +
                       QString::fromLocal8Bit(Portlist_describe(info).c_str());
        if (info.holder_pid != 0)
            text += QStringLiteral(" (in use by %1)")
                        .arg(info.holder.empty() ? QStringLiteral("another program")
                                                 : QString::fromLocal8Bit(info.holder.c_str()));
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(chosen == &info);
        connect(action, &QAction::triggered, this, [this, port, path] { ChoosePortDevice(port, path); });
    }
    menu->addSeparator();
    // The channel's default for a port without an entry in the table.
    QAction* fallback = menu->addAction(QStringLiteral("Default: /dev/ttyS%1").arg(port));
    connect(fallback, &QAction::triggered, this, [this, port] { ChoosePortDevice(port, ""); });
    return menu;
}

void TTervakDlgClient::ShowFolder()
{
    const QString folder = QDir::toNativeSeparators(CurrentFolder());
    FolderLine->setText(
        FolderLine->fontMetrics().elidedText(folder, Qt::ElideMiddle, FolderLine->width()));
    FolderLine->setToolTip(folder);
}

void TTervakDlgClient::CmFolder()
{
    if (Running)
        return;
    const QString chosen = ChooseFolder(this, CurrentFolder());
    if (chosen.isEmpty())
        return;
    QString reason;
    if (!UseFolder(chosen, &reason)) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Folder"),
                        QStringLiteral("The folder %1 cannot be used: %2").arg(chosen, reason),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    ShowFolder();
    for (TUnitControl* unit : Units) {
        if (unit)
            unit->CheckFile();
    }
}

void TTervakDlgClient::CmStart()
{
    if (Running)
        return;
    StartButton->hide();
    setFocus();  // the hidden Start cannot hold the focus; keys go to the dialog
    Running = 1;

    int port = -1;
    for (int i = 0; i < 8; ++i) {
        if (PortButton[i]->isChecked())
            port = i;
    }
    if (port < 0) {
        // No port to open: the run does not start.
        Running = 0;
        CommStatus.SetText("No COM port selected");
        CommDescription.SetText("Select a COM port, then press Start");
        StartButton->show();
        StartButton->setFocus();
        return;
    }

    CurrentUnit = NO_UNIT;
    Settings_write("COM", port);
    EnableControls(false);

    bool failed = false;
    bool port_error = false;
    ui::RunFacts facts;  // for the history
    facts.started = record::utc_now();
    facts.sha256.resize(MAXSTATION);
    if (!Load_open(port, &ui::LoadCallback)) {
        port_error = true;
    } else {
        if (Eeprom->IsChecked()) {
            Erasing = 1;
            if (!Load_erase())
                failed = true;
            else
                Erasing = 0;
        }
        if (!failed) {
            for (CurrentUnit = 0; CurrentUnit < MAXSTATION; ++CurrentUnit) {
                TUnitControl* unit = Units[CurrentUnit];
                if (!unit || !unit->FileFound || !unit->IsChecked())
                    continue;
                facts.sha256[CurrentUnit] = record::sha256_file(unit->FileName);
                if (!Load_unit(CurrentUnit, unit->FileName)) {
                    facts.stopped_at = CurrentUnit;
                    failed = true;
                    break;
                }
            }
        }
    }
    Load_close();
    facts.port = port;
    facts.port_error = port_error;
    facts.failed = failed;
    facts.erase_failed = failed && Erasing;
    ui::RecordRun(*this, facts);
    Running = 0;
    Erasing = 0;

    if (ExitRequested) {
        // The operator asked to leave: close, and show no result in a window
        // that is going away.
        CmCancel();
        return;
    }
    ShowResult(failed, port_error);
    EnableControls(true);
    StartButton->show();
    StartButton->setFocus();
}

void TTervakDlgClient::CmExit()
{
    if (!Running)
        CmCancel();
    else
        ExitRequested = 1;
}

void TTervakDlgClient::reject()
{
    CmExit();
}

bool TTervakDlgClient::CanClose()
{
    if (Running)
        ExitRequested = 1;
    return !Running;
}

void TTervakDlgClient::EnableControls(bool enable)
{
    for (QAbstractButton* button : PortButton)
        button->setEnabled(enable);
    // The folder stays as it is while a run reads from it.
    FolderButton->setEnabled(enable);
    if (enable) {
        Eeprom->Enable();
        for (TUnitControl* unit : Units) {
            if (unit)
                unit->Enable();
        }
    } else {
        ClearStats();
        Eeprom->SaveCheckState();
        for (TUnitControl* unit : Units) {
            if (unit)
                unit->SaveCheckState();
        }
    }
    CurrentUnit = NO_UNIT;
}

void TTervakDlgClient::ShowResult(bool failed, bool port_error)
{
    const texts::Outcome outcome = failed       ? texts::Outcome::Error
                                   : port_error ? texts::Outcome::PortError
                                                : texts::Outcome::Success;
    QString text = Latin1(texts::outcome_message(outcome));
    if (outcome == texts::Outcome::PortError) {
        // Which device it was and what the system said, under the checklist.
        const char* reason = Uart_openerror();
        if (reason && *reason)
            text += QLatin1Char('\n') + QString::fromLocal8Bit(reason);
    }
    const QMessageBox::Icon icon =
        outcome == texts::Outcome::Success ? QMessageBox::Information : QMessageBox::Warning;
    QMessageBox box(icon, Latin1(texts::outcome_title(outcome)), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();

    CommStatus.SetText(texts::outcome_status(outcome));
    CommDescription.SetText(texts::outcome_instruction(outcome));
}

int TTervakDlgClient::Refresh()
{
    if (ExitRequested)
        return 0;
    if (const char* status = texts::link_status_text(load_state)) {
        CommStatus.SetText(status);
        CommDescription.SetText(texts::link_instruction_text(load_state));
    }
    for (int i = 0; i < texts::STAT_COUNT; ++i)
        Stats[i].SetValue(texts::stat_value(i));
    if (Erasing)
        Eeprom->Refresh();
    if (CurrentUnit != NO_UNIT && Units[CurrentUnit])
        Units[CurrentUnit]->Refresh();
    return 1;
}

void TTervakDlgClient::ClearStats()
{
    for (TNumStatic& field : Stats)
        field.SetValue(0);
}

int ui::LoadCallback()
{
    if (!TheDialog)
        return 0;
    QCoreApplication::processEvents();
    return TheDialog ? TheDialog->Refresh() : 0;
}

void ShowNotification(const char* caption, const char* text)
{
    if (!TheDialog) {
        std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
        return;
    }
    // Every notification reports a failure. The caption heads the text as
    // well: a window title may be cut short, or not shown at all.
    const QString title = QString::fromLocal8Bit(caption ? caption : "");
    QString body = QString::fromLocal8Bit(text ? text : "");
    if (!title.isEmpty())
        body = title + QStringLiteral(":\n") + body;
    QMessageBox box(QMessageBox::Warning, title.isEmpty() ? TheDialog->windowTitle() : title, body,
                    QMessageBox::Ok, TheDialog);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
