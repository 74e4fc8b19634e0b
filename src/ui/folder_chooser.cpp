// The folder chooser.
#include "ui/folder_chooser.h"

#include <QFileDialog>

namespace {

QString ShowFolderChooser(QWidget* parent, const QString& current)
{
    // Files are shown too (greyed), so that the operator sees the HEX files.
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("Firmware folder"), current,
                                             QFileDialog::Options());
}

FolderChooser& Chooser()
{
    static FolderChooser chooser = &ShowFolderChooser;
    return chooser;
}

}  // namespace

QString AskForFolder(QWidget* parent, const QString& current)
{
    return Chooser()(parent, current);
}

void SetFolderChooser(FolderChooser chooser)
{
    Chooser() = chooser ? std::move(chooser) : FolderChooser(&ShowFolderChooser);
}
