// The main frame.
#include "ui/frame.h"

#include <QCloseEvent>

#include "ui/dialog.h"

TSDIDecFrame::TSDIDecFrame(QWidget* parent, const QString& title, TTervakDialog* client,
                           bool /*track_menu_selection: the frame has no menu*/)
    : QWidget(parent), client_(client ? client : new TTervakDialog(nullptr, IDD_TERVAK))
{
    setWindowTitle(title);
    client_->setParent(this);
    client_->move(0, 0);
    // When the dialog ends (Exit), the frame closes and with it the application.
    connect(client_, &QDialog::finished, this, [this] { close(); });
}

TSDIDecFrame::~TSDIDecFrame() = default;

void TSDIDecFrame::SetupWindow()
{
    if (set_up_)
        return;
    set_up_ = true;
    client_->Create();
    client_->show();
    if (shrink_to_client_)
        resize(client_->size());
    // Same place, same width, 30 pixels more height.
    resize(width(), height() + ExtraHeight);
}

void TSDIDecFrame::showEvent(QShowEvent* event)
{
    SetupWindow();
    QWidget::showEvent(event);
}

void TSDIDecFrame::closeEvent(QCloseEvent* event)
{
    if (client_->isVisible() && !client_->CanClose())
        event->ignore();
    else
        event->accept();
}
