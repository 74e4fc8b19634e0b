// Who holds a serial device: the owner of its flock() lock, else any other
// process that has it open, as /proc shows them.
#pragma once

// The holder's process id, 0 when none is seen; its program name goes into
// `name` ("" when unknown or when there is no holder).
long Plat_portholder(const char* path, char* name, int namelen);
