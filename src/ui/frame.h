// The main window: a frame whose client is the download dialog, sized to fit
// the dialog and then made 30 pixels taller.
#pragma once

#include <QString>
#include <QWidget>

class TTervakDialog;

class TSDIDecFrame : public QWidget {
public:
    // Without a client, the frame makes the download dialog its client.
    TSDIDecFrame(QWidget* parent, const QString& title, TTervakDialog* client = nullptr,
                 bool track_menu_selection = false);
    ~TSDIDecFrame() override;

    // Size the frame to fit its client when it is set up.
    void SetShrinkToClient(bool shrink) { shrink_to_client_ = shrink; }
    // Sets the frame up once before it is first shown: the client is placed
    // and initialised, the frame fitted to it, then made 30 pixels taller.
    void SetupWindow();

    TTervakDialog* Client() const { return client_; }

    static constexpr int ExtraHeight = 30;

protected:
    // The client decides whether the window may close (not during a run).
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TTervakDialog* client_;
    bool shrink_to_client_ = false;
    bool set_up_ = false;
};
