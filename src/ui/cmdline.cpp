// Command-line tokens and the program's two options.
#include "ui/cmdline.h"

std::vector<CmdToken> TokenizeCommandLine(const QStringList& arguments)
{
    std::vector<CmdToken> tokens;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1Char('/')))
            tokens.push_back({CmdToken::Option, argument.mid(1)});
        else
            tokens.push_back({CmdToken::Name, argument});
    }
    return tokens;
}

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
    for (const CmdToken& token : TokenizeCommandLine(arguments)) {
        if (token.kind != CmdToken::Option)
            continue;
        const QString text = token.text.startsWith(QLatin1Char('-')) ? token.text.mid(1) : token.text;
        if (text.compare(QLatin1String("simulate"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
