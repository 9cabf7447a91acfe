// Memory that cannot be had ends a program with one line,
// "PROGRAM: out of memory", and exit status 1, as any other failure does,
// never with an uncaught exception: the program's body runs through this.
#pragma once

// Runs body(argc, argv) and returns its exit status; when an allocation
// fails, runs clean_up (which removes what the run had begun to write) and
// says so in one line on standard error.
int run_reporting_out_of_memory(const char* program, int (*body)(int, char**), int argc,
                                char** argv, void (*clean_up)());
