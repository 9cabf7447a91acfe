// Output files that appear whole or not at all: written to a temporary name
// beside the target and renamed over it only when complete.
#pragma once

#include <cstdio>
#include <string>

struct AtomicFile {
    std::string target;
    std::string temporary;
    FILE* stream = nullptr;
};

// Opens a temporary file in the target's directory. On failure returns false
// with the reason in *error.
bool atomic_open(AtomicFile& file, const std::string& target, std::string* error);
// Flushes, closes and renames; on any failure removes the temporary file.
bool atomic_commit(AtomicFile& file, std::string* error);
// Abandons the file, removing the temporary.
void atomic_abandon(AtomicFile& file);

// Writes a whole buffer to a file atomically.
bool write_file_atomically(const std::string& target, const void* data, size_t size,
                           std::string* error);
