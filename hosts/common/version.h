// What the programs say for --version: the release, and the commit and date
// of the source tree they were built from.
#pragma once

#include <string>

// The release number, "1.0".
const char* program_release();
// The commit the build was made from (abbreviated, with "-modified" when the
// tree had uncommitted changes), or "unknown" outside a git checkout.
const char* build_commit();
// That commit's date, YYYY-MM-DD, or "unknown".
const char* build_date();

// One line: "NAME RELEASE (commit C, DATE)".
std::string version_line(const char* program);
