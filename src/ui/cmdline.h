// The command line of the program: tokens with a switch character ("-" or
// "/") are options, given without that character; others are names. An
// argument that begins with "/" and holds another "/", or names something
// that exists, is a path and so a name: "/UNREGISTER" is an option,
// "/srv/firmware" a name.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

struct CmdToken {
    enum Kind { Name, Option };
    Kind kind;
    QString text;  // an option's text without its switch character
};

std::vector<CmdToken> TokenizeCommandLine(const QStringList& arguments);

// An option text that asks to unregister: the beginning of "unregister"
// over the option's own length, in any case ("u", "Unreg", "UNREGISTER").
bool IsUnregisterOption(const QString& option);
// Whether the arguments (without the command name) hold an unregister option.
bool WantsUnregister(const QStringList& arguments);
// Whether they ask for a simulated machine: "-simulate" (also "/simulate",
// "--simulate"), in any case.
bool WantsSimulation(const QStringList& arguments);
// "--version" (also "-version", "/version"), in any case.
bool WantsVersion(const QStringList& arguments);
// "--help", "-h", "-?" (also with "/"), in any case.
bool WantsHelp(const QStringList& arguments);
// The firmware folder's argument, DIR or FILE: the first name, or a null
// string when there is none.
QString FolderArgument(const QStringList& arguments);
