// The port buttons: each tooltip tells the device, what it is and whether it
// is there; a button's context menu lists the serial ports found and makes
// the chosen one the port's device in "Ports/COMn", so that no file has to
// be edited. The devices here are pseudo-terminals of a simulated machine,
// links to them and paths that do not exist; a /dev/ttyS* path is only ever
// written into the table, never opened.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "serial/port_list.h"
#include "serial/uart.h"
#include "sim/sim.h"
#include "ui/dialog.h"
#include "settings/settings.h"
#include "ui_support.h"

namespace {

class PortChoiceTest : public ::testing::Test {
protected:
    uitest::PrivateEnvironment env;
    uitest::App app;
    std::unique_ptr<sim::Machine> machine;
    std::optional<TTervakDialog> dialog;

    void SetUp() override
    {
        sim::Options options;
        options.erase_seconds = 0.05;
        options.program_seconds = 0.05;
        machine = std::make_unique<sim::Machine>(options);
        std::string error;
        ASSERT_TRUE(machine->start(&error)) << error;
    }
    void TearDown() override
    {
        dialog.reset();
        machine->stop();
        for (int port = 0; port < MAXPORT; ++port)
            Uart_setpath(port, nullptr);
    }
    void Open()
    {
        Settings_applyports();
        dialog.emplace();
        dialog->show();
    }
    QStringList Tip(int port) { return dialog->PortButton(port)->toolTip().split('\n'); }

    struct MenuEntry {
        QString text;
        bool enabled;
        bool checked;
    };
    struct MenuSeen {
        bool opened = false;
        std::vector<MenuEntry> entries;  // without the separators
    };
    // Right-clicks port button `port`, reads the menu that pops up and
    // chooses its entry `choose` (-1: none, the menu is dismissed).
    MenuSeen OpenPortMenu(int port, int choose)
    {
        MenuSeen seen;
        QTimer reader;  // stopped with the function when no menu opened
        reader.setSingleShot(true);
        QObject::connect(&reader, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            seen.opened = true;
            std::vector<QAction*> actions;
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) {
                    actions.push_back(action);
                    seen.entries.push_back({action->text(), action->isEnabled(), action->isChecked()});
                }
            if (choose >= 0 && choose < static_cast<int>(actions.size()))
                actions[static_cast<size_t>(choose)]->trigger();
            else
                menu->close();
        });
        reader.start(0);
        QAbstractButton* button = dialog->PortButton(port);
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(button, &click);
        QCoreApplication::processEvents();  // the timer of a menu that did not open
        return seen;
    }
};

TEST_F(PortChoiceTest, TooltipsTellTheDeviceWhatItIsAndWhetherItIsThere)
{
    const std::string link = env.Root() + "/usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0";
    std::filesystem::create_symlink(machine->device(), link);
    const std::string missing = env.Root() + "/unplugged";
    uitest::StoreSetting("Ports/COM1", QString::fromStdString(machine->device()));
    uitest::StoreSetting("Ports/COM2", QString::fromStdString(missing));
    uitest::StoreSetting("Ports/COM3", QString::fromStdString(link));
    uitest::StoreSetting("Ports/COM5", "/dev/ttyS0");
    Open();

    EXPECT_EQ(Tip(0), QStringList({QString::fromStdString(machine->device()), "present"}));
    EXPECT_EQ(Tip(1), QStringList({QString::fromStdString(missing), "not present"}));
    EXPECT_EQ(Tip(2), QStringList({QString::fromStdString(link), "present"}));
    // The others as the machine's own port list has them.
    const std::vector<PortInfo> ports = Portlist_scan(false);
    for (int i = 3; i < 8; ++i) {
        SCOPED_TRACE(Uart_path(i));
        const QStringList tip = Tip(i);
        ASSERT_GE(tip.size(), 2);
        EXPECT_EQ(tip.front(), Uart_path(i));
        EXPECT_EQ(tip.back(), Portlist_present(ports, Uart_path(i)) ? "present" : "not present");
        if (const PortInfo* port = Portlist_find(ports, Uart_path(i)))
            EXPECT_EQ(tip[1].toStdString(), Portlist_describe(*port));
        else
            EXPECT_EQ(tip.size(), 2);
    }

    // Plugged in later: the tooltip is made afresh when it is about to show.
    std::filesystem::create_symlink(machine->device(), missing);
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), dialog->PortButton(1)->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(dialog->PortButton(1), &hover);
    EXPECT_EQ(Tip(1), QStringList({QString::fromStdString(missing), "present"}));
}

// What the menu's entries do: here the adapter is the simulated machine's
// pseudo-terminal, given as the menu would give a detected port.
TEST_F(PortChoiceTest, ChoosingADeviceStoresItAndTheNextRunUsesIt)
{
    uitest::WriteUnitHex("TOL", 1200, 5);
    Open();
    dialog->ChoosePortDevice(1, machine->device());

    EXPECT_EQ(uitest::StoredSetting("Ports/COM2"), QString::fromStdString(machine->device()));
    EXPECT_STREQ(Uart_path(1), machine->device().c_str());
    EXPECT_TRUE(dialog->PortButton(1)->isChecked());
    EXPECT_FALSE(dialog->PortButton(0)->isChecked());
    EXPECT_EQ(Tip(1), QStringList({QString::fromStdString(machine->device()), "present"}));

    uitest::BoxWatcher watcher(&*dialog);
    dialog->StartButton()->click();
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].title, "Information");
    EXPECT_TRUE(machine->image(2).ended);
    EXPECT_EQ(uitest::StoredSetting("COM"), "1");

    // During a run nothing is changed; afterwards the default comes back.
    dialog->Running = 1;
    dialog->ChoosePortDevice(1, env.Root() + "/other");
    EXPECT_EQ(uitest::StoredSetting("Ports/COM2"), QString::fromStdString(machine->device()));
    dialog->Running = 0;
    dialog->ChoosePortDevice(1, "");
    EXPECT_EQ(uitest::StoredSetting("Ports/COM2"), QString());
    EXPECT_STREQ(Uart_path(1), "/dev/ttyS1");
}

TEST_F(PortChoiceTest, TheMenuListsTheDetectedPortsAndTheDefault)
{
    const std::vector<PortInfo> ports = Portlist_scan(false);
    if (!ports.empty())
        uitest::StoreSetting("Ports/COM3", QString::fromStdString(ports.front().device));
    Open();
    const MenuSeen menu = OpenPortMenu(2, 0);
    const std::vector<MenuEntry>& entries = menu.entries;

    ASSERT_EQ(entries.size(), (ports.empty() ? 1 : ports.size()) + 1);
    EXPECT_EQ(entries.back().text, "Default: /dev/ttyS2");
    if (ports.empty()) {
        EXPECT_EQ(entries.front().text, "No serial ports found");
        EXPECT_FALSE(entries.front().enabled);
    }
    for (size_t i = 0; i < ports.size(); ++i) {
        const std::string path = ports[i].by_id.empty() ? ports[i].device : ports[i].by_id;
        EXPECT_TRUE(entries[i].text.startsWith(QString::fromStdString(path))) << path;
        EXPECT_TRUE(entries[i].text.contains(QString::fromStdString(Portlist_describe(ports[i]))));
        EXPECT_EQ(entries[i].checked, i == 0) << "the port's present device is ticked";
    }
    if (!ports.empty()) {
        // Choosing only writes the table; the device is not opened.
        uitest::StoreSetting("Ports/COM3", "/dev/ttyS2");
        Settings_applyports();
        OpenPortMenu(2, 0);
        const std::string path = ports.front().by_id.empty() ? ports.front().device : ports.front().by_id;
        EXPECT_EQ(uitest::StoredSetting("Ports/COM3"), QString::fromStdString(path));
        EXPECT_TRUE(dialog->PortButton(2)->isChecked());
    }
    OpenPortMenu(2, static_cast<int>(entries.size()) - 1);
    EXPECT_EQ(uitest::StoredSetting("Ports/COM3"), QString());
    EXPECT_STREQ(Uart_path(2), "/dev/ttyS2");
}

// During a run the right click opens no menu.
TEST_F(PortChoiceTest, NoMenuDuringARun)
{
    Open();
    dialog->Running = 1;
    EXPECT_FALSE(OpenPortMenu(2, -1).opened);
    dialog->Running = 0;
    EXPECT_TRUE(OpenPortMenu(2, -1).opened);
}

}  // namespace
