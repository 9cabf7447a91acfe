// Signals that end the tool: every signal that can be caught and would end
// it leaves nothing behind. The handler stops the encoder, removes the
// temporary files and the frame files written so far, clears the progress
// line and then ends the tool by the same signal. SIGPIPE and SIGXFSZ are
// ignored instead, so that a reader that went away or a file that outgrew
// its limit is a write error, reported and cleaned up like any other.
#pragma once

#include <sys/types.h>

void interrupts_install();
// The encoder process to stop first (-1: none).
void interrupts_watch_encoder(pid_t pid);
