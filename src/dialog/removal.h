// A run whose port's device went away in the middle (a USB adapter pulled
// out): its cause for the history and the text of the result box.
#pragma once

#include <string>

namespace dialog {

// Called when a step failed, before the port is closed (the loader's
// counts are the step's then): when the port failed because its device is
// gone, `*cause` becomes the removal's cause and the result box's text is
// kept. `unit` is the unit whose download was running; `erase` the EEPROM
// erase.
void NoteRemoval(const char* unit, bool erase, std::string* cause);
// The text kept by NoteRemoval since the last ForgetRemoval, "" when none.
const std::string& RemovalMessage();
void ForgetRemoval();

}  // namespace dialog
