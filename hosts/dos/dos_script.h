// Hooks of the scripted test build of RIBBMELT.COM: keys from a script file
// instead of the user, and the picture written to files at the end. In the
// real program they are empty.
#pragma once

#include <cstdint>

#if defined(RIBBONMELT_DOS_SCRIPTED)
void script_start();                 // reads the key script
void script_poll();                  // one frame is complete and about to poll
void script_wait();                  // the program is about to block for a key
void script_video_mode(uint8_t mode);  // the program is about to switch modes
#else
inline void script_start() {}
inline void script_poll() {}
inline void script_wait() {}
inline void script_video_mode(uint8_t) {}
#endif
