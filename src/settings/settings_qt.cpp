// The settings store of the Linux edition, over QSettings: one INI file per
// user, opened on first use (or by Settings_open) and kept open until
// Settings_close. QSettings writes the file; the port table in it is read by
// the toolkit-free reader that tervak-cli uses too.
#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <limits>
#include <memory>

#include "serial/uart.h"  // MAXPORT only
#include "settings/port_table.h"

namespace {

// The open store; null when it was never opened, or could not be opened.
std::unique_ptr<QSettings> settings_key;
// Whether an open was tried since the last close; a failed open is not
// retried, so that every read gives its default as with a missing key.
bool settings_tried = false;

void EnsureOpen()
{
    if (!settings_tried)
        Settings_open();
}

// A stored text as a 32-bit number, as the 4 bytes of a DWORD would read:
// decimal 0..4294967295, or a negative 32-bit value in two's complement.
bool ParseNumber(const QVariant& value, uint32_t* out)
{
    if (value.typeId() != QMetaType::QString)
        return false;
    const QString text = value.toString();
    bool ok = false;
    const qulonglong u = text.toULongLong(&ok, 10);
    if (ok && u <= std::numeric_limits<uint32_t>::max()) {
        *out = static_cast<uint32_t>(u);
        return true;
    }
    const qlonglong s = text.toLongLong(&ok, 10);
    if (ok && s < 0 && s >= std::numeric_limits<int32_t>::min()) {
        *out = static_cast<uint32_t>(static_cast<int32_t>(s));
        return true;
    }
    return false;
}

}  // namespace

std::string Settings_path()
{
    return Porttable_file();
}

bool Settings_open()
{
    Settings_close();
    settings_tried = true;
    const QString path = QString::fromStdString(Settings_path());
    if (path.isEmpty())
        return false;
    // Create the key if it does not exist: the directory and an empty file.
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    file.close();
    settings_key = std::make_unique<QSettings>(path, QSettings::IniFormat);
    return true;
}

void Settings_close()
{
    if (settings_key)
        settings_key->sync();
    settings_key.reset();
    settings_tried = false;
}

uint32_t Settings_read(const char* name, uint32_t def)
{
    EnsureOpen();
    if (!settings_key)
        return def;
    uint32_t value = 0;
    if (!ParseNumber(settings_key->value(QString::fromLatin1(name)), &value))
        return def;
    return value;
}

void Settings_write(const char* name, int32_t value)
{
    EnsureOpen();
    if (!settings_key)
        return;
    settings_key->setValue(QString::fromLatin1(name),
                           QString::number(static_cast<uint32_t>(value)));
    settings_key->sync();
}

std::string Settings_readpath(const char* name)
{
    EnsureOpen();
    if (!settings_key)
        return {};
    const QVariant value = settings_key->value(QString::fromLatin1(name));
    if (value.typeId() != QMetaType::QString)
        return {};
    return QFile::encodeName(value.toString()).toStdString();
}

void Settings_writepath(const char* name, const std::string& path)
{
    EnsureOpen();
    if (!settings_key)
        return;
    settings_key->setValue(QString::fromLatin1(name),
                           QFile::decodeName(QByteArray::fromStdString(path)));
    settings_key->sync();
}

std::string Settings_portpath(int port)
{
    // Read by the shared reader, as tervak-cli reads it, also when the store
    // itself cannot be opened for writing.
    if (port < 0 || port >= MAXPORT)
        return {};
    if (settings_key)
        settings_key->sync();
    return Porttable_load().port[port].path;
}

void Settings_writeportpath(int port, const std::string& path)
{
    EnsureOpen();
    if (!settings_key || port < 0 || port >= MAXPORT)
        return;
    const QString key = QStringLiteral("Ports/COM%1").arg(port + 1);
    if (path.empty())
        settings_key->remove(key);
    else
        settings_key->setValue(key, QString::fromStdString(path));
    settings_key->sync();
}
