// Console and file services of the modelled DOS on a POSIX host.
//
// The program's only file is "tst.log", in the current directory unless the
// host names another folder (hosts/common/posix_dos.h). It is
// created or truncated the way DOS would, with three safeguards a Unix
// directory needs: a symbolic link of that name is never followed, a name
// that is not a regular file (directory, FIFO, device) is never opened, and a
// file whose owner write bit is clear counts as read-only even for root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "hosts/common/posix_dos.h"
#include "machine/host.h"

int dos_folder_fd = AT_FDCWD;

void host_console_write(const char* text, uint32_t length) {
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<uint32_t>(n);
    }
}

int host_file_create(const char* name) {
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = openat(dos_folder_fd, name, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;

    // It exists. Opening a device or FIFO can have effects of its own, so look
    // first; then open without truncating and check what was really opened.
    struct stat st;
    if (fstatat(dos_folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return -1;
    fd = openat(dos_folder_fd, name, flags);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0 ||
        ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void host_file_close(int host_handle) {
    if (host_handle >= 0) close(host_handle);
}
