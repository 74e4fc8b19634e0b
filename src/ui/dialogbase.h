// A dialog built from a template of layout.h: every control of the template
// is created in order as a child widget, placed in pixels from dialog units,
// and can be found by its id.
#pragma once

#include <QDialog>
#include <QHash>
#include <QList>

#include "ui/layout.h"

class TDialog : public QDialog {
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

private:
    const DialogTemplate* template_;
    DialogUnits units_;
    QList<QWidget*> controls_;
    QHash<int, QWidget*> by_id_;
};
