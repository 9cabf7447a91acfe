/*
 * Turns the stamp macros into plain functions, so that code asking for the version needs only the
 * header and not the generated stamp.
 */
#include "hosts/common/version.h"

#include "version_stamp.h"  // generated at every build: RIBBONMELT_COMMIT, RIBBONMELT_COMMIT_DATE

const char* program_release() { return RIBBONMELT_RELEASE; }
const char* build_commit() { return RIBBONMELT_COMMIT; }
const char* build_date() { return RIBBONMELT_COMMIT_DATE; }

std::string version_line(const char* program) {
    return std::string(program) + " " + program_release() + " (commit " + build_commit() + ", " +
           build_date() + ")";
}
