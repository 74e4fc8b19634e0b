// The download dialog in Qt widgets.
#include "ui/dialog.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

// Joins the widgets built by TDialog to the behaviour in TTervakDlgClient, turning clicks, keys
// and tooltip requests into the behaviour's calls. TDialog is the first base, so the controls
// exist before the client receives its window reference and before the signals are connected here.
// Events that a plain signal can't deliver in time go through eventFilter.
TTervakDialog::TTervakDialog(QWidget* parent, int resource_id)
    : TDialog(parent, resource_id), TTervakDlgClient(static_cast<TWindow&>(*this))
{
    for (int i = 0; i < 8; ++i) {
        QAbstractButton* button = PortButton(i);
        button->installEventFilter(this);
        // With this policy a right click emits customContextMenuRequested, which the next line
        // ties to the port's own index, copied into the lambda.
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this, [this, i] { PortMenu(i); });
    }
    connect(StartButton(), &QPushButton::clicked, this, [this] { CmStart(); });
    connect(qobject_cast<QPushButton*>(Control(IDCANCEL)), &QPushButton::clicked, this,
            [this] { CmExit(); });
    connect(FolderButton(), &QPushButton::clicked, this, [this] { CmFolder(); });
    connect(qobject_cast<QPushButton*>(Control(ID_RELEASE_BUTTON)), &QPushButton::clicked, this,
            [this] { CmRelease(); });
    // Enter in the machine entry is the entry's, not Start's.
    Control(ID_MACHINE_ENTRY)->installEventFilter(this);
}

// The port indexes the id table directly, so callers must keep to 0..7.
QAbstractButton* TTervakDialog::PortButton(int port) const
{
    return qobject_cast<QAbstractButton*>(Control(ID_PORT_BUTTONS[port]));
}

QPushButton* TTervakDialog::StartButton() const
{
    return qobject_cast<QPushButton*>(Control(IDOK));
}

QPushButton* TTervakDialog::FolderButton() const
{
    return qobject_cast<QPushButton*>(Control(ID_FOLDER_BUTTON));
}

QLabel* TTervakDialog::FolderLine() const
{
    return qobject_cast<QLabel*>(Control(ID_FOLDER_LINE));
}

void TTervakDialog::showEvent(QShowEvent* event)
{
    // A show event arrives just before the window appears, so the behaviour's set-up is done
    // before the operator sees the controls.
    Create();
    TDialog::showEvent(event);
}

bool TTervakDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched == Control(ID_MACHINE_ENTRY)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            CmMachineEntered();
            // Swallowing the key keeps it from QDialog, which would otherwise press the default
            // button.
            return true;
        }
    }
    if (event->type() == QEvent::ToolTip) {
        // The text is renewed and the event then travels on, so Qt displays the fresh tip by its
        // normal handling.
        for (int i = 0; i < 8; ++i)
            if (watched == PortButton(i))
                ShowPortTip(i);
    }
    return TDialog::eventFilter(watched, event);
}

// Esc and closing the dialog give the cancel command: Exit.
void TTervakDialog::reject()
{
    // The base reject is not called, so Esc alone does not hide the dialog. CmCancel closes it
    // through done, which does not come back here.
    CmExit();
}
