/*
 * Gives the interface tests a world of their own and stands in for the operator.
 * PrivateEnvironment redirects the XDG variables and the working directory, and has to exist
 * before settings or relative paths are used; App then creates the QApplication that widgets and
 * timers depend on. BoxWatcher and Sampler work from timers, so they act only while an event loop
 * runs, including the nested one of a modal box. The remaining helpers read controls by id and
 * prepare files and settings in whatever environment is current.
 */
#include "ui_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/hexgen.h"
#include "ui/dialog.h"
#include "settings/settings.h"

namespace uitest {

PrivateEnvironment::PrivateEnvironment()
{
    EXPECT_TRUE(root_.isValid());
    QDir root(root_.path());
    root.mkpath(QStringLiteral("config"));
    root.mkpath(QStringLiteral("data"));
    root.mkpath(QStringLiteral("work"));
    root.mkpath(QStringLiteral("system-data"));
    root.mkpath(QStringLiteral("state"));
    root.mkpath(QStringLiteral("system-config"));
    setenv("XDG_STATE_HOME", (Root() + "/state").c_str(), 1);
    // No computer-wide settings of this machine (/etc/xdg) either.
    setenv("XDG_CONFIG_DIRS", (Root() + "/system-config").c_str(), 1);
    setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
    setenv("XDG_DATA_DIRS", SystemData().c_str(), 1);
    char cwd[4096];
    // If the current directory cannot be read, previous_cwd_ stays empty and the destructor does
    // not try to go back.
    if (getcwd(cwd, sizeof cwd))
        previous_cwd_ = cwd;
    EXPECT_EQ(chdir(Work().c_str()), 0);
    // Closed after the variables have changed, so settings opened under the earlier directories
    // are not carried into this test.
    Settings_close();
}

PrivateEnvironment::~PrivateEnvironment()
{
    // This body runs before root_ is destroyed, so the settings are closed and the directory is
    // left before QTemporaryDir removes it.
    Settings_close();
    // Nothing more can be done about a directory that is gone by now.
    if (!previous_cwd_.empty() && chdir(previous_cwd_.c_str()) != 0)
        return;
}

std::string PrivateEnvironment::Root() const { return root_.path().toStdString(); }
std::string PrivateEnvironment::Work() const { return Root() + "/work"; }
std::string PrivateEnvironment::ConfigHome() const { return Root() + "/config"; }
std::string PrivateEnvironment::DataHome() const { return Root() + "/data"; }
std::string PrivateEnvironment::SystemData() const { return Root() + "/system-data"; }

AppCommandLine::AppCommandLine(const QStringList& arguments)
{
    storage.push_back("tervak");
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    // The pointers lead into storage, so storage must not be changed after this.
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    // argv ends with a null pointer as in main, which argc leaves out: one argument gives argc 2
    // and three entries.
    argv.push_back(nullptr);
    argc = static_cast<int>(storage.size());
}

int UseOffscreenPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return 0;
}

// The comma operator sets the platform first, because QApplication reads the variable while it is
// being constructed.
App::App() : app_((UseOffscreenPlatform(), std::make_unique<QApplication>(argc_, argv_)))
{
    // Otherwise closing a test's last window would end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
}

App::~App() = default;

BoxWatcher::BoxWatcher(TTervakDialog* dialog, int answer) : dialog_(dialog), answer_(answer)
{
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

void BoxWatcher::Poll()
{
    // Other modal widgets are left alone, and a box not yet visible is picked up by a later poll.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.detail = box->detailedText();
    seen.icon = box->icon();
    seen.format = box->textFormat();
    seen.buttons = static_cast<int>(box->standardButtons());
    seen.owner = box->parentWidget();
    if (dialog_) {
        seen.status_line = Text(dialog_, 500);
        seen.instruction_line = Text(dialog_, 503);
    }
    // Recorded before any button is pressed, since pressing one closes the box.
    boxes_.push_back(seen);
    // OK takes precedence over answer_. Without it, a nonzero answer_ must name a button the box
    // really has, while 0 sends Enter.
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else if (answer_ != 0)
        box->button(static_cast<QMessageBox::StandardButton>(answer_))->click();
    else
        QTest::keyClick(box, Qt::Key_Return);
}

Sampler::Sampler(std::function<void()> step)
{
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, std::move(step));
    timer_.start();
}

QLabel* Label(TDialog* dialog, int id)
{
    // A missing id and a control of another type both give null, which fails the test but still
    // returns to the caller.
    auto* label = qobject_cast<QLabel*>(dialog->Control(id));
    EXPECT_NE(label, nullptr) << "no text control " << id;
    return label;
}

QString Text(TDialog* dialog, int id)
{
    QLabel* label = Label(dialog, id);
    // A null string keeps the test running after Label has already reported the failure.
    return label ? label->text() : QString();
}

void WriteFile(const std::string& path, const std::string& text)
{
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    ASSERT_TRUE(tvtest::write_file(path, text)) << path;
}

void StoreSetting(const QString& key, const QString& value)
{
    Settings_close();
    QSettings settings(QString::fromStdString(Settings_path()), QSettings::IniFormat);
    settings.setValue(key, value);
    // Writes the value out now, so that status() below reports whether it reached the file.
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

QString StoredSetting(const QString& key)
{
    QSettings settings(QString::fromStdString(Settings_path()), QSettings::IniFormat);
    const QVariant value = settings.value(key);
    return value.isValid() ? value.toString() : QString();
}

uint32_t WriteUnitHex(const std::string& unit, uint32_t bytes, uint32_t seed,
                      const std::string& folder)
{
    const tvtest::Image image = tvtest::firmware_image(seed, 0x80000, bytes, 3, 0x100);
    if (!folder.empty())
        QDir().mkpath(QString::fromStdString(folder));
    // An empty folder gives a relative path such as RAX.HEX, so the file lands in the current
    // directory.
    const std::string path = (folder.empty() ? "" : folder + "/") + unit + ".HEX";
    EXPECT_TRUE(tvtest::write_file(path, tvtest::make_hex(image))) << path;
    return static_cast<uint32_t>(image.size());
}

}  // namespace uitest
