// The window interface of the dialog's behaviour, over the template's widgets.
#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QGroupBox>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QString>

#include "base/fatal.h"
#include "ui/dialogbase.h"
#include "ui/folder_chooser.h"

namespace {

// Lets the behaviour work with ids and UTF-8 strings while the real work is done on Qt widgets.
// Nearly every call takes the same path: Existing finds the control by id, Kind checks its type
// where one is needed, and Q converts the text with its full length. A wrong id or type is caught
// by an assertion at that point. The message boxes and the popup menu run their own event loop and
// return when the operator has answered.
QString Q(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A null control and one of another class both fail the cast, so the assertion covers the two
// cases before the pointer is used.
template <typename W>
W* Kind(QWidget* control)
{
    auto* widget = qobject_cast<W*>(control);
    TV_ASSERT("dialog", widget != nullptr);
    return widget;
}

}  // namespace

QWidget* TDialog::Existing(int id) const
{
    // Id 0 stands for the dialog itself in Focus, so it is never accepted as a control.
    QWidget* control = id == 0 ? nullptr : Control(id);
    TV_ASSERT("dialog", control != nullptr);
    return control;
}

void TDialog::SetText(int id, const std::string& text)
{
    QWidget* control = Existing(id);
    // Tries the kinds in turn and leaves buttons for last, where Kind asserts: a progress bar or
    // an etched frame has no text to set and ends there.
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(Q(text));
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        group->setTitle(Q(text));
    else if (auto* entry = qobject_cast<QLineEdit*>(control))
        entry->setText(Q(text));
    else
        Kind<QAbstractButton>(control)->setText(Q(text));
}

std::string TDialog::GetText(int id) const
{
    return Kind<QLineEdit>(Existing(id))->text().toStdString();
}

void TDialog::SetPathText(int id, const std::string& text)
{
    auto* label = Kind<QLabel>(Existing(id));
    const QString path = Q(text);
    label->setWordWrap(false);  // one line; a long path is shortened in the middle
    // Cut to the label's present width, so the label must already have its geometry. The full path
    // survives in the tooltip.
    label->setText(label->fontMetrics().elidedText(path, Qt::ElideMiddle, label->width()));
    label->setToolTip(path);
}

void TDialog::SetTip(int id, const std::string& tip)
{
    Existing(id)->setToolTip(Q(tip));
}

void TDialog::SetCheck(int id, bool checked)
{
    auto* button = Kind<QAbstractButton>(Existing(id));
    // A ticked button of an exclusive group refuses to be unticked on its own.
    const bool exclusive = button->autoExclusive();
    // Exclusivity is lifted just for the change and put back afterwards, so a group can be left
    // with no button ticked and still works as a group on the next click.
    if (!checked && exclusive)
        button->setAutoExclusive(false);
    button->setChecked(checked);
    if (!checked && exclusive)
        button->setAutoExclusive(true);
}

bool TDialog::IsChecked(int id) const
{
    QWidget* control = Existing(id);
    if (auto* box = qobject_cast<QCheckBox*>(control))
        return box->checkState() == Qt::Checked;
    return Kind<QAbstractButton>(control)->isChecked();
}

void TDialog::Enable(int id, bool enable)
{
    Existing(id)->setEnabled(enable);
}

void TDialog::Show(int id, bool show)
{
    Existing(id)->setVisible(show);
}

void TDialog::Focus(int id)
{
    if (id == 0) {
        // Takes the focus away from the controls and gives it to the dialog.
        setFocus();
        return;
    }
    QWidget* control = Existing(id);
    control->setFocus();
    if (auto* entry = qobject_cast<QLineEdit*>(control))
        entry->selectAll();
}

int TDialog::FocusedId() const
{
    QWidget* focused = focusWidget();
    // Only a direct child counts. focusWidget remembers the dialog's focused child even while
    // another window is active, so the answer does not depend on activation.
    return focused && focused->parentWidget() == this ? ControlId(focused) : -1;
}

void TDialog::SetProgress(int id, int percent)
{
    // QProgressBar ignores a value outside its range, so 101 would leave the bar where it was.
    Kind<QProgressBar>(Existing(id))->setValue(percent);
}

void TDialog::MessageBox(const std::string& caption, const std::string& text, TMessageIcon icon)
{
    QMessageBox box(icon == TMessageIcon::Information ? QMessageBox::Information : QMessageBox::Warning,
                    Q(caption), Q(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    // Blocks the caller until the box is dismissed, though timers and other events still run
    // meanwhile.
    box.exec();
}

bool TDialog::AskYesNo(const std::string& caption, const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    // Enter and Esc both answer No, and so does closing the box; true needs a deliberate Yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TDialog::PumpWaitingMessages()
{
    // Handles what is pending and returns. Clicks are delivered inside this call, so a command may
    // run before the caller's next statement.
    QCoreApplication::processEvents();
}

std::string TDialog::ChooseFolder(const std::string& current)
{
    // A null answer becomes an empty string.
    return AskForFolder(this, Q(current)).toStdString();
}

// Returns the index into items, not the menu position: with a separator before the second of three
// items, picking the third still gives 2. Dismissing the menu gives -1.
int TDialog::PopupMenu(int id, const std::vector<TMenuItem>& items)
{
    QWidget* control = Existing(id);
    QMenu menu(this);
    int chosen = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        const TMenuItem& item = items[i];
        if (item.separator_before)
            menu.addSeparator();
        QAction* action = menu.addAction(Q(item.text));
        action->setEnabled(item.enabled);
        // An item is checkable only when ticked, so the others show no empty box. This comes
        // before setChecked, which has no effect on an action that isn't checkable.
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        // The index is copied, but menu and chosen are captured by reference; both outlive the
        // handler because exec returns before they go out of scope.
        connect(action, &QAction::triggered, &menu, [&menu, &chosen, i] {
            chosen = static_cast<int>(i);
            menu.close();
        });
    }
    // At the mouse when it is on the control (a right click), else under it.
    const QPoint mouse = QCursor::pos();
    // The mouse position is global and the rectangle is the control's own, so the point is mapped
    // first. A menu opened from the keyboard with the mouse elsewhere appears at the lower left
    // corner.
    const bool at_mouse = control->rect().contains(control->mapFromGlobal(mouse));
    menu.exec(at_mouse ? mouse : control->mapToGlobal(QPoint(0, control->height())));
    return chosen;
}

void TDialog::CloseWindow()
{
    // Goes to done rather than close, so the reject override, which issues the Exit command, is
    // not triggered again.
    CmCancel();
}

std::string TDialog::Title() const
{
    return windowTitle().toStdString();
}
