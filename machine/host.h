// What the modelled machine asks of the host it runs on. Every host (the
// headless capture tool, the desktop window, the web page, the tests)
// defines these; the program itself never sees them.
//
// A run has one way to end. A host starts it with machine_run, and ends it
// from any of these hooks with machine_end_run; the program ends it with its
// own exit. Either way the machine switches to text mode if the host ended
// it, closes the program's files and calls host_exit, and machine_run
// returns the exit code. (The web page, whose stack is suspended between
// frames by Asyncify, which follows direct calls only, calls the program
// itself after machine_reset, and parks the run in host_exit instead.)
#pragma once

#include <cstdint>

// The program has asked whether a key is waiting: one frame is complete and
// the picture in video memory is what the screen shows. A host presents,
// paces, feeds keys with machine_push_key, or ends the run with
// machine_end_run.
void host_keyboard_poll();

// The program waits for a key and none is buffered. The host must push one
// or end the run; if it returns with the buffer still empty, it is asked again.
void host_keyboard_wait();

// The program switched the video mode (13h: show the picture; 03h: text).
void host_video_mode(uint8_t mode);

// Console output of the program (DOS standard output before redirection).
void host_console_write(const char* text, uint32_t length);

// Creates or truncates a file in the current directory for writing.
// Returns a host handle >= 0, or -1 when it cannot be created.
int host_file_create(const char* name);
void host_file_close(int host_handle);

// The program has ended with this exit code: its files are closed. When this
// returns, the machine unwinds the program's stack back to machine_run (in
// machine/model.h), which returns the code to the host; a host whose stack
// cannot be unwound (the web page's, suspended between frames) does not
// return from here.
void host_exit(int code);
