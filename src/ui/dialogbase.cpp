// Builds a dialog's controls from its template.
#include "ui/dialogbase.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVariant>

#include "base/fatal.h"

namespace {

// Turns a template into a fixed-size window: each entry becomes a child widget, is scaled from
// dialog units to pixels and is filed for lookup. The control's id is kept twice, in by_id_ for
// finding a widget from its id and as this property for finding the id from a widget. Font, units
// and window size are settled before the first control is placed, because the later steps are
// computed from the earlier ones.
constexpr const char* kIdProperty = "controlId";

// The parent passed to each widget owns it, so the dialog's destruction deletes the controls and
// the lists need hold no more than plain pointers.
QWidget* MakeControl(const ControlTemplate& t, QWidget* parent)
{
    const QString text = t.text ? QString::fromLatin1(t.text) : QString();
    switch (t.kind) {
    case ControlKind::GroupBox: {
        auto* group = new QGroupBox(text, parent);
        // The title sits on the frame's upper line, as dialog group boxes draw it.
        group->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 2px groove palette(midlight); border-radius: 2px;"
            " margin-top: 0.5em; }"
            "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
        return group;
    }
    case ControlKind::AutoRadioButton:
        return new QRadioButton(text, parent);
    case ControlKind::EtchedFrame: {
        auto* frame = new QFrame(parent);
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
        return frame;
    }
    case ControlKind::AutoCheckBox: {
        auto* box = new QCheckBox(text, parent);
        // Painted opaque, so that a box set on a frame's edge hides the line.
        box->setAutoFillBackground(true);
        return box;
    }
    case ControlKind::DefaultPushButton:
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, parent);
        // Enter presses the default button when no other widget takes the key.
        button->setDefault(t.kind == ControlKind::DefaultPushButton);
        return button;
    }
    case ControlKind::Text: {
        // Only a null text gets the placeholder; an empty one in the template stays empty.
        auto* label = new QLabel(t.text ? text : QString::fromLatin1(kPlaceholderText), parent);
        // Texts set later may hold paths or messages, and Qt would otherwise guess whether they
        // are rich text and read "<" as markup.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        return label;
    }
    case ControlKind::WarningIcon: {
        // The style's warning sign, drawn to the control's size.
        auto* icon = new QLabel(parent);
        // The 32 by 32 pixmap is stretched to whatever geometry the constructor gives the label.
        icon->setScaledContents(true);
        icon->setPixmap(parent->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
        return icon;
    }
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(parent);
        // The range makes the value a percentage, as SetProgress expects. A new bar has no valid
        // value yet, so 0 is set explicitly.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    case ControlKind::Edit:
        return new QLineEdit(parent);
    }
    return nullptr;
}

}  // namespace

TDialog::TDialog(QWidget* parent, int resource_id)
    : QDialog(parent), template_(FindDialogTemplate(resource_id)), units_{}
{
    // Checked before the first use of the template, since an unknown resource id yields null.
    TV_ASSERT("dialog", template_ != nullptr);
    setWindowTitle(QString::fromLatin1(template_->caption));
    setFont(DialogFont(template_->point_size));
    // Read after setFont, because dialog units are measured from the font; taken earlier, the
    // window and its controls would be scaled for the wrong one.
    units_ = DialogUnits::Of(font());
    setFixedSize(units_.X(template_->width), units_.Y(template_->height));

    QWidget* previous_stop = nullptr;
    for (int i = 0; i < template_->count; ++i) {
        const ControlTemplate& t = template_->controls[i];
        QWidget* control = MakeControl(t, this);
        control->setProperty(kIdProperty, t.id);
        control->setGeometry(units_.X(t.x), units_.Y(t.y), units_.X(t.width), units_.Y(t.height));
        controls_.append(control);
        // Unaddressed controls all carry -1 and would overwrite one another in the hash, so they
        // are kept in controls_ alone.
        if (t.id != -1)
            by_id_.insert(t.id, control);
        // The tab order is the template order of the controls that take focus.
        if (control->focusPolicy() & Qt::TabFocus) {
            // Links neighbours in pairs: for stops A, B and C the calls are (A, B) and then (B,
            // C). Labels and frames between them are passed over, as they take no Tab focus.
            if (previous_stop)
                QWidget::setTabOrder(previous_stop, control);
            previous_stop = control;
        }
    }
}

QWidget* TDialog::Control(int id) const
{
    // An unknown id gives null and adds nothing to the hash.
    return id == -1 ? nullptr : by_id_.value(id, nullptr);
}

void TDialog::CmCancel()
{
    // Ends the dialog with IDCANCEL as its result, without passing through the virtual reject.
    done(IDCANCEL);
}

int TDialog::ControlId(const QWidget* control)
{
    // A null pointer, or a widget that the constructor did not create from the template, has no
    // such property and yields -1.
    const QVariant id = control ? control->property(kIdProperty) : QVariant();
    return id.isValid() ? id.toInt() : -1;
}
