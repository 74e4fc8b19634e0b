// The folder chooser of the Qt dialog: asks the operator for the firmware
// folder. Tests put their own chooser in.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// Asks the operator for a folder, starting at `current`; a null string when
// cancelled. By default a folder chooser.
using FolderChooser = std::function<QString(QWidget* parent, const QString& current)>;
QString AskForFolder(QWidget* parent, const QString& current);
// Replaces the chooser; an empty one restores the folder chooser.
void SetFolderChooser(FolderChooser chooser);
