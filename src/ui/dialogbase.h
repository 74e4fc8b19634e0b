// A dialog built from a template of layout.h: every control of the template
// is created in order as a child widget, placed in pixels from dialog units,
// and can be found by its id. It is the Qt window of the dialog's behaviour.
#pragma once

#include <QDialog>
#include <QHash>
#include <QList>

#include "dialog/window.h"
#include "ui/layout.h"

class TDialog : public QDialog, public TWindow {
public:
    // `resource_id` names a template of FindDialogTemplate; an unknown id is
    // a programming error.
    TDialog(QWidget* parent, int resource_id);

    // The control of id `id` (not -1), or null.
    QWidget* Control(int id) const;
    // Every control, in template order.
    const QList<QWidget*>& Controls() const { return controls_; }
    const DialogTemplate& Template() const { return *template_; }
    const DialogUnits& Metrics() const { return units_; }

    // Closes the dialog with the cancel code.
    void CmCancel();

    // The id a control was created with (-1 for an unaddressed one).
    static int ControlId(const QWidget* control);

    // The window interface over the controls (dialogwindow.cpp); an id
    // without a control of a fitting kind is a programming error.
    void SetText(int id, const std::string& text) override;
    std::string GetText(int id) const override;
    void SetPathText(int id, const std::string& text) override;
    void SetTip(int id, const std::string& tip) override;
    void SetCheck(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void Enable(int id, bool enable) override;
    void Show(int id, bool show) override;
    void Focus(int id) override;
    int FocusedId() const override;
    void SetProgress(int id, int percent) override;
    void MessageBox(const std::string& caption, const std::string& text,
                    TMessageIcon icon) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    void PumpWaitingMessages() override;
    std::string ChooseFolder(const std::string& current) override;
    int PopupMenu(int id, const std::vector<TMenuItem>& items) override;
    void CloseWindow() override;
    std::string Title() const override;

private:
    // The control of id `id`, which must exist.
    QWidget* Existing(int id) const;

    const DialogTemplate* template_;
    DialogUnits units_;
    QList<QWidget*> controls_;
    QHash<int, QWidget*> by_id_;
};
