// The download dialog in Qt widgets: the window built from the template,
// showing the dialog's behaviour. Start, Exit and Folder... give the
// behaviour's commands; Enter in the machine entry gives its own; Esc and
// closing give Exit; a port button's tooltip is
// made afresh before it shows, and its right click opens the port menu.
#pragma once

#include "dialog/dialog.h"
#include "ui/dialogbase.h"

class QAbstractButton;
class QLabel;
class QPushButton;

class TTervakDialog : public TDialog, public TTervakDlgClient {
public:
    explicit TTervakDialog(QWidget* parent = nullptr, int resource_id = IDD_TERVAK);

    // The widgets of the controls the behaviour addresses by id.
    QAbstractButton* PortButton(int port) const;  // COM1..COM8: 0..7
    QPushButton* StartButton() const;
    QPushButton* FolderButton() const;
    QLabel* FolderLine() const;

protected:
    void reject() override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
