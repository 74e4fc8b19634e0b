// Messages for the operator from the modules below the user interface.
// Those modules never show anything themselves: they hand the caption and
// the text to the function their user registered (a message box in the
// dialog, a line on standard error in the command line).
#pragma once

using NotifyFn = void (*)(const char* caption, const char* text);
