// The firmware folder.
#include "ui/folder.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ui/cmdline.h"
#include "ui/settings.h"

namespace {

constexpr const char* kFolderValue = "Folder";

QString ShowFolderChooser(QWidget* parent, const QString& current)
{
    // Files are shown too (greyed), so that the operator sees the HEX files.
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("Firmware folder"), current,
                                             QFileDialog::Options());
}

// Hands out a reference to the one stored chooser, made on first use, so that SetFolderChooser can
// replace it in place.
FolderChooser& Chooser()
{
    static FolderChooser chooser = &ShowFolderChooser;
    return chooser;
}

void Tell(const QString& text)
{
    std::fprintf(stderr, "tervak: %s\n", text.toLocal8Bit().constData());
}

}  // namespace

// The result is absolute because it outlives the current directory: "hex/RAX.HEX" given in
// /home/op yields /home/op/hex, which still holds after the chdir and in the next session.
QString FolderOfArgument(const QString& argument)
{
    const QFileInfo info(argument);
    if (argument.isEmpty() || !info.exists())
        return {};
    return QDir::cleanPath(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

bool EnterFolder(const QString& folder, QString* reason)
{
    if (!folder.isEmpty() && ::chdir(QFile::encodeName(folder).constData()) == 0)
        return true;
    // errno is meaningful only after a failed chdir; an empty folder never reaches that call and
    // gets its own text.
    if (reason)
        *reason = folder.isEmpty() ? QStringLiteral("no folder")
                                   : QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool UseFolder(const QString& folder, QString* reason)
{
    if (!EnterFolder(folder, reason))
        return false;
    // Stored only once entered, so a bad folder does not displace the remembered one. The bytes
    // are in the file system's encoding; EnterStartFolder reads them back with decodeName.
    Settings_writepath(kFolderValue, QFile::encodeName(folder).toStdString());
    return true;
}

QString CurrentFolder()
{
    return QDir::currentPath();
}

void EnterStartFolder(const QStringList& arguments)
{
    QString reason;
    const QString argument = FolderArgument(arguments);
    if (!argument.isNull()) {
        const QString folder = FolderOfArgument(argument);
        if (folder.isNull())
            Tell(QStringLiteral("%1: no such file or folder").arg(argument));
        else if (UseFolder(folder, &reason))
            return;
        else
            Tell(QStringLiteral("%1: %2").arg(folder, reason));
    }
    const QString remembered =
        QFile::decodeName(QByteArray::fromStdString(Settings_readpath(kFolderValue)));
    if (remembered.isEmpty())
        return;
    // EnterFolder, not UseFolder: the value is already stored.
    if (!EnterFolder(remembered, &reason))
        Tell(QStringLiteral("the remembered folder %1 cannot be used (%2); using %3")
                 .arg(remembered, reason, CurrentFolder()));
}

QString ChooseFolder(QWidget* parent, const QString& current)
{
    return Chooser()(parent, current);
}

void SetFolderChooser(FolderChooser chooser)
{
    // Calling an empty std::function throws, so ChooseFolder relies on one never being stored.
    Chooser() = chooser ? std::move(chooser) : FolderChooser(&ShowFolderChooser);
}
