// The folder the modelled DOS's files go to on a POSIX host.
#pragma once

// A descriptor of the folder the program's files are created in: by default
// AT_FDCWD, the current directory. A host that sets another owns it.
extern int dos_folder_fd;
