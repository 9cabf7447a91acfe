#include "hosts/common/out_of_memory.h"

#include <unistd.h>

#include <cstring>
#include <new>

int run_reporting_out_of_memory(const char* program, int (*body)(int, char**), int argc,
                                char** argv, void (*clean_up)()) {
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc&) {
        if (clean_up) clean_up();
        // Written without allocating: there may be nothing left to allocate.
        const char said[] = ": out of memory\n";
        // Nothing more can be done when standard error cannot be written.
        const bool written = write(STDERR_FILENO, program, std::strlen(program)) >= 0 &&
                             write(STDERR_FILENO, said, sizeof said - 1) >= 0;
        static_cast<void>(written);
        return 1;
    }
}
