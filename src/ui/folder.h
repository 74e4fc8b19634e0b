// The firmware folder: where the dialog looks for the unit files and where a
// run writes its diagnostic files. It is the process's working directory;
// using a folder changes into it, and remembers it under "Folder".
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The folder a DIR or FILE argument stands for: DIR itself, or the folder
// that holds FILE, as a clean absolute path; a null string when nothing
// exists at `argument`.
QString FolderOfArgument(const QString& argument);

// Makes `folder` the working directory; false, with the system's reason,
// when it cannot be entered.
bool EnterFolder(const QString& folder, QString* reason);
// Enters `folder` and stores it under "Folder".
bool UseFolder(const QString& folder, QString* reason);
// The working directory, for showing.
QString CurrentFolder();

// Enters the folder the dialog starts in: the command line's DIR or FILE
// (remembered), else the remembered folder while it can be entered, else
// the working directory stays. What could not be used is told on standard
// error; the remembered value is kept for when it exists again.
void EnterStartFolder(const QStringList& arguments);

// Asks the operator for a folder, starting at `current`; a null string when
// cancelled. By default a folder chooser; tests put their own in.
using FolderChooser = std::function<QString(QWidget* parent, const QString& current)>;
QString ChooseFolder(QWidget* parent, const QString& current);
// Replaces the chooser; an empty one restores the folder chooser.
void SetFolderChooser(FolderChooser chooser);
