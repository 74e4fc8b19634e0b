// Shared pieces of the operator-interface tests: a private environment per
// test (configuration, data and working directories), the Qt application,
// a watcher that reads and dismisses modal message boxes, and accessors for
// the dialog's controls by id.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QWidget;
class TDialog;
class TTervakDialog;

namespace uitest {

// Points XDG_CONFIG_HOME and XDG_DATA_HOME at fresh directories, the system
// data and configuration directories (XDG_DATA_DIRS, XDG_CONFIG_DIRS) at
// empty ones, so that nothing installed on this machine is seen, and makes a
// fresh working directory current; undone on destruction.
class PrivateEnvironment {
public:
    PrivateEnvironment();
    ~PrivateEnvironment();
    std::string Work() const;  // the working directory
    std::string ConfigHome() const;
    std::string DataHome() const;
    std::string SystemData() const;  // what XDG_DATA_DIRS names
    std::string Root() const;

private:
    QTemporaryDir root_;
    std::string previous_cwd_;
};

// Tests never open a real display: the offscreen platform unless one is set.
int UseOffscreenPlatform();

// The command line of an application a test makes: "tervak" and the given
// arguments, kept alive as long as the application (Qt keeps argc and argv).
struct AppCommandLine {
    explicit AppCommandLine(const QStringList& arguments);
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    int argc = 0;
};

// One QApplication for the life of a test.
class App {
public:
    App();
    ~App();

private:
    int argc_ = 1;
    char name_[16] = "ui_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// What a message box showed, and the dialog's two status lines meanwhile.
struct SeenBox {
    QString title;
    QString text;
    QString detail;
    int icon = 0;
    int format = 0;  // Qt::TextFormat of the text
    int buttons = 0;
    const QWidget* owner = nullptr;
    QString status_line;
    QString instruction_line;
};

// Polls for a modal message box, records it, and presses its OK button; a
// Yes/No question is answered with `answer` (QMessageBox::Yes or No), or
// with Enter when `answer` is 0, as an operator who just presses it.
class BoxWatcher {
public:
    explicit BoxWatcher(TTervakDialog* dialog = nullptr, int answer = 0);
    const std::vector<SeenBox>& Boxes() const { return boxes_; }

private:
    void Poll();
    TTervakDialog* dialog_;
    int answer_;
    QTimer timer_;
    std::vector<SeenBox> boxes_;
};

// Calls `step` on every turn of the event loop (every sequencer callback).
class Sampler {
public:
    explicit Sampler(std::function<void()> step);
    void Stop() { timer_.stop(); }

private:
    QTimer timer_;
};

QLabel* Label(TDialog* dialog, int id);
QString Text(TDialog* dialog, int id);

// Writes `text` to `path` (relative: in the working directory), making its
// folder when missing; fails the test otherwise.
void WriteFile(const std::string& path, const std::string& text);
// Stores a value in the settings file as another program would.
void StoreSetting(const QString& key, const QString& value);
// The settings file's value, or a null string.
QString StoredSetting(const QString& key);

// The HEX file of a unit with `bytes` data bytes from 0x80000 on, in
// `folder` (made when missing; default: the working directory); returns the
// image's byte count.
uint32_t WriteUnitHex(const std::string& unit, uint32_t bytes, uint32_t seed,
                      const std::string& folder = {});

}  // namespace uitest
