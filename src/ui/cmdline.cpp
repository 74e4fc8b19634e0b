// Command-line tokens and the program's options.
#include "ui/cmdline.h"

#include <QFileInfo>

namespace {

// Sorts the arguments into options and names, and answers the start-up questions from that list.
// The query functions tokenize the arguments afresh, so they share no state and can be called in
// any order. Most options must match a whole word, but unregister may be shortened.
bool IsPath(const QString& argument)
{
    // The search starts after the leading slash: "/srv/firmware" has its next one at index 4 and
    // is a path. "/UNREGISTER" has none, so it is a path just when such a file exists.
    return argument.indexOf(QLatin1Char('/'), 1) > 0 || QFileInfo::exists(argument);
}

// An option's text without a second "-" ("--version" -> "version").
QString Bare(const QString& option)
{
    return option.startsWith(QLatin1Char('-')) ? option.mid(1) : option;
}

bool HasOption(const QStringList& arguments, std::initializer_list<const char*> words)
{
    // "--help" arrives here as "-help", since tokenizing took one dash; Bare takes the second, and
    // the rest must equal a word in full.
    for (const CmdToken& token : TokenizeCommandLine(arguments)) {
        if (token.kind != CmdToken::Option)
            continue;
        for (const char* word : words) {
            if (Bare(token.text).compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

}  // namespace

std::vector<CmdToken> TokenizeCommandLine(const QStringList& arguments)
{
    std::vector<CmdToken> tokens;
    for (const QString& argument : arguments) {
        // A leading "-" makes an option without a look at the disk, so a folder whose name starts
        // with a dash must be given as "./-name".
        const bool option = argument.startsWith(QLatin1Char('-')) ||
                            (argument.startsWith(QLatin1Char('/')) && !IsPath(argument));
        if (option)
            tokens.push_back({CmdToken::Option, argument.mid(1)});
        else
            tokens.push_back({CmdToken::Name, argument});
    }
    return tokens;
}

// The fixed word is searched for the option, not the other way round, so "unreg" matches and
// "unregistered" does not. The empty text is refused first because every string starts with it.
bool IsUnregisterOption(const QString& option)
{
    // A bare switch character names no option.
    return !option.isEmpty() &&
           QStringLiteral("unregister").startsWith(option, Qt::CaseInsensitive);
}

bool WantsUnregister(const QStringList& arguments)
{
    for (const CmdToken& token : TokenizeCommandLine(arguments)) {
        if (token.kind == CmdToken::Option && IsUnregisterOption(token.text))
            return true;
    }
    return false;
}

bool WantsSimulation(const QStringList& arguments)
{
    return HasOption(arguments, {"simulate"});
}

bool WantsVersion(const QStringList& arguments)
{
    return HasOption(arguments, {"version"});
}

bool WantsHelp(const QStringList& arguments)
{
    return HasOption(arguments, {"help", "h", "?"});
}

QString FolderArgument(const QStringList& arguments)
{
    for (const CmdToken& token : TokenizeCommandLine(arguments)) {
        if (token.kind == CmdToken::Name)
            return token.text;
    }
    // The null string tells InitInstance that no folder was named.
    return {};
}
