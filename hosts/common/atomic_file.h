// Output files that appear whole or not at all, and never destroy what sits
// at the target:
// - a regular file (or a new name) is written to a temporary file beside it
//   and renamed over it only when complete; an existing file keeps its
//   permission bits;
// - a symbolic link is written through: the temporary file goes beside the
//   file the link leads to, and the link stays;
// - a device, a FIFO, or "-" (standard output) is written to directly,
//   with no temporary file and no rename.
// Temporary files are listed where atomic_remove_temporaries, which is safe
// in a signal handler, finds them. They are named ".NAME.ribbonmelt-PID.XXXXXX"
// beside NAME, so that what a run ended by SIGKILL leaves is known as such:
// the next run over the same name removes those of processes that have
// ended.
#pragma once

#include <cstdio>
#include <string>

struct AtomicFile {
    std::string target;     // as given
    std::string real;       // where it lands: target with symbolic links followed
    std::string temporary;  // "" when written directly
    FILE* stream = nullptr;
    int slot = -1;          // in the list of temporaries
};

// The descriptor a target names, when it is one of the names of an open
// descriptor of this process: "-" and /dev/stdout (1), /dev/stderr (2),
// /dev/fd/N and /proc/self/fd/N (as a shell's >(...) gives); else -1. Such a
// target is written to through that descriptor, as the shell opened it (a
// pipe, or a file opened for appending with >>).
int atomic_named_descriptor(const std::string& target);

// Opens the target for writing (a temporary file, or the target itself when
// it is written directly). On failure returns false with the reason in *error.
bool atomic_open(AtomicFile& file, const std::string& target, std::string* error);
// True when the file is written in place (device, FIFO, standard output).
inline bool atomic_direct(const AtomicFile& file) { return file.temporary.empty(); }
// Flushes and closes the stream (if still open; a program that wrote the
// temporary file by name may have closed it) and renames the temporary file
// into place; on any failure removes the temporary file.
bool atomic_commit(AtomicFile& file, std::string* error);
// Abandons the file, removing the temporary.
void atomic_abandon(AtomicFile& file);

// An output whose start is filled in last (its size, a table) is written
// where it can be sought back: the file's own stream, or, for a target
// written in place, an anonymous file that is copied to the target when the
// output is done, so that a FIFO or a pipe gets the bytes a file gets.
// atomic_spool_open gives the stream to write; on failure it abandons the
// file and says why in *error. atomic_spool_close copies an anonymous
// file's bytes to the target when copy is set and closes it; false, with
// errno set, when that fails.
FILE* atomic_spool_open(AtomicFile& file, std::string* error);
bool atomic_spool_close(AtomicFile& file, FILE* spool, bool copy);

// While held, atomic_commit leaves complete files under their temporary
// names; atomic_place_held renames them all into place at once, so that
// several outputs appear together or, when one of them fails first, none
// of them. atomic_drop_held removes them instead.
void atomic_hold_commits(bool hold);
bool atomic_place_held(std::string* error);
void atomic_drop_held();

// Removes every temporary file still listed. Async-signal-safe.
void atomic_remove_temporaries();

// ".ribbonmelt-PID" of this process, which every temporary name carries.
std::string temporary_marker();
// Removes the temporaries that ended processes of this user left in `dir`
// ("" the current one, else ending in '/') beside names that start with
// `start` and end with `end`, with only decimal digits and blanks between
// them when `digits_between`, nothing when not:
// ".START[digits]END.ribbonmelt-PID" with or without a ".XXXXXX" after it.
void remove_stale_temporaries(const std::string& dir, const std::string& start,
                              const std::string& end, bool digits_between);

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no output opened later takes one of their numbers and receives the
// program's console output or its messages. Call before opening anything.
void keep_standard_descriptors_open();

// Writes a whole buffer to a file atomically.
bool write_file_atomically(const std::string& target, const void* data, size_t size,
                           std::string* error);
