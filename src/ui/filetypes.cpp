// File-type keys and the desktop entry.
#include "ui/filetypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString kDefaultValue = QStringLiteral("@");
const QString kIconResource = QStringLiteral(":/tervak/icon1001.png");

QString DataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// Each "\" of a key becomes a directory level, so "Tervak.Application\DefaultIcon" maps to
// Tervak.Application/DefaultIcon below ClassesRoot(). An empty key maps to the root itself.
QString KeyDirectory(const QString& key)
{
    QString relative = key;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return ClassesRoot() + QLatin1Char('/') + relative;
}

// Replaces the file as a whole: QSaveFile writes to a temporary file and renames it in commit(),
// so a failed write leaves an earlier file as it was. It does not make directories, hence the
// mkpath first.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The result needs no check here: after a failed write, commit() returns false.
    file.write(bytes);
    return file.commit();
}

// A desktop entry value: backslashes and control characters escaped.
QString EscapeValue(const QString& text)
{
    QString out;
    // One pass over the input, so that the backslashes added here are not escaped again.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

QString ClassesRoot()
{
    return DataHome() + QStringLiteral("/tervak/classes");
}

QString DesktopEntryPath()
{
    return DataHome() + QStringLiteral("/applications/tervak.desktop");
}

QString DesktopIconPath()
{
    return DataHome() + QStringLiteral("/icons/hicolor/32x32/apps/tervak.png");
}

bool ClassKey_create(const QString& key)
{
    return QDir().mkpath(KeyDirectory(key));
}

// The key is made first and stays, without its value, when writing the value fails.
bool ClassKey_setdefault(const QString& key, const QString& value)
{
    return ClassKey_create(key) &&
           WriteFile(KeyDirectory(key) + QLatin1Char('/') + kDefaultValue, value.toUtf8());
}

QString ClassKey_default(const QString& key)
{
    QFile file(KeyDirectory(key) + QLatin1Char('/') + kDefaultValue);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool ClassKey_exists(const QString& key)
{
    return QFileInfo(KeyDirectory(key)).isDir();
}

bool ClassKey_delete(const QString& key, const QString& subkey)
{
    // With an empty `key`, `subkey` lies directly under the classes root; UnregisterFileTypes
    // deletes a top-level key this way.
    QDir dir(KeyDirectory(key.isEmpty() ? subkey : key + QLatin1Char('\\') + subkey));
    if (!dir.exists())
        return false;
    // Only directories are listed, so the "@" file does not block a deletion. Hidden ones count
    // too: without that flag, a subkey whose name begins with "." would be overlooked and deleted
    // along with the key.
    if (!dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        return false;
    return dir.removeRecursively();
}

// Two layers are applied, in this order: the quoting of an Exec argument, then the escaping of a
// desktop entry value. The path /opt/my $x first becomes "/opt/my \$x" with its quotes, then
// "/opt/my \\$x", since the value escaping doubles the backslash. A reader undoes them in reverse.
QString DesktopExecArgument(const QString& path)
{
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString argument;
    bool quote = false;
    for (const QChar c : path) {
        if (kReserved.contains(c))
            quote = true;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            argument += QLatin1Char('\\');
        argument += c;
    }
    // The argument is quoted as a whole, so this waits until every character has been seen.
    if (quote)
        argument = QLatin1Char('"') + argument + QLatin1Char('"');
    // A single "%" would start a field code such as %f; doubled, it stands for itself.
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return EscapeValue(argument);
}

// Both values go into one arg() call, which fills the places in a single pass. With two chained
// calls, a "%2" within the module path would be taken for the icon's place. The "%f" is left
// alone, as arg() looks for digits.
QString DesktopEntryText(const QString& module_path, const QString& icon_path)
{
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Version=1.4\n"
               "Name=Tervak\n"
               "GenericName=Firmware Download\n"
               "Comment=Install firmware into the units of a machine over an RS485 line\n"
               "Exec=%1 %f\n"
               "Icon=%2\n"
               "Terminal=false\n"
               "MimeType=text/x-ihex;\n"
               "Categories=Development;Electronics;\n")
        .arg(DesktopExecArgument(module_path), EscapeValue(icon_path));
}

QString InstalledDesktopEntry()
{
    const QString own = QFileInfo(DesktopEntryPath()).absoluteFilePath();
    // locateAll searches the per-user data directory as well, so our own entry can be among the
    // results; it must be skipped, or it would pass for an installed one.
    const QStringList found = QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, QStringLiteral("applications/tervak.desktop"));
    for (const QString& path : found) {
        if (QFileInfo(path).absoluteFilePath() != own)
            return path;
    }
    return {};
}

bool IsOwnDesktopEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Lines are compared whole, and the icon path in the escaped form DesktopEntryText writes. An
    // entry whose icon line was changed therefore no longer counts as ours, and RegisterFileTypes
    // leaves it in place.
    return lines.value(0) == QStringLiteral("[Desktop Entry]") &&
           lines.contains(QStringLiteral("Name=Tervak")) &&
           lines.contains(QStringLiteral("Icon=") + EscapeValue(DesktopIconPath()));
}

void RegisterFileTypes(const QString& module_path)
{
    ClassKey_setdefault(QStringLiteral("Tervak.Application\\DefaultIcon"), module_path);

    if (!InstalledDesktopEntry().isNull()) {
        // The installed entry serves the menu; ours would hide it, and stay
        // behind when the package goes.
        if (IsOwnDesktopEntry(DesktopEntryPath())) {
            QFile::remove(DesktopEntryPath());
            QFile::remove(DesktopIconPath());
        }
        return;
    }
    // The entry is written even when the icon cannot be.
    QFile icon(kIconResource);
    if (icon.open(QIODevice::ReadOnly))
        WriteFile(DesktopIconPath(), icon.readAll());
    WriteFile(DesktopEntryPath(), DesktopEntryText(module_path, DesktopIconPath()).toUtf8());
}

void UnregisterFileTypes()
{
    const QString application = QStringLiteral("Tervak.Application");
    const QString document = QStringLiteral("Tervak.Document.1");
    const QString icon = QStringLiteral("DefaultIcon");
    // DefaultIcon has to go before its parent: ClassKey_delete refuses a key that still has
    // subkeys, so the later deletion of the application key would fail. Another subkey there keeps
    // that key alive.
    if (ClassKey_create(application))
        ClassKey_delete(application, icon);
    if (ClassKey_create(document))
        ClassKey_delete(document, icon);
    ClassKey_delete(QString(), application);

    QFile::remove(DesktopEntryPath());
    QFile::remove(DesktopIconPath());
}
