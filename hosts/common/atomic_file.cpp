/*
 * Writes output files so that a target keeps its old content until the new is complete.
 * atomic_open makes a temporary file beside the target, the caller writes to its stream, and
 * atomic_commit renames it into place or atomic_abandon removes it. Descriptors, devices and pipes
 * are written directly instead. Each temporary holds a slot until it is renamed or removed, so
 * that a signal handler can delete it. While commits are held, finished files wait in a list to be
 * placed or dropped together.
 */
#include "hosts/common/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "hosts/common/key_script.h"
#include "hosts/common/parameters.h"

namespace {

// Temporary files that exist now, for the signal handler. A slot is filled
// with signals blocked, so a file is never created without being listed.
struct Slot {
    // Set only after path is complete, so the handler doesn't read half a name.
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};
// Held files keep their slots, so they count towards this limit too; one temporary more fails with
// EMFILE.
constexpr int slot_count = 32;
Slot slots[slot_count];

bool hold = false;
std::vector<AtomicFile> held;

// "out.mp4" gives ".", "/out.mp4" gives "/" and "a/out.mp4" gives "a".
std::string directory_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// On one line whatever the name holds: control characters are shown escaped.
std::string describe(const std::string& what, const std::string& path, int err = errno) {
    // err defaults to errno at the moment of the call; a caller that does other work after the
    // failure must save it and pass it.
    return what + " " + escape_for_message(path) + ": " + std::strerror(err);
}

// The file a path names with every symbolic link in its last component
// followed (a dangling link gives the name it points at). False with errno
// set for a loop.
bool follow_links(const std::string& path, std::string* real) {
    *real = path;
    for (int hops = 0;; ++hops) {
        struct stat st;
        // A missing name counts as success, since the file may be about to be created. Other lstat
        // errors pass here too and show up when the file is opened.
        if (lstat(real->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        // Links under /proc can report a size of 0, hence the added PATH_MAX.
        std::vector<char> link(size_t(st.st_size) + PATH_MAX);
        ssize_t n = readlink(real->c_str(), link.data(), link.size());
        if (n < 0) return false;
        // readlink adds no terminator, so the length comes from n. A relative link starts from its
        // own directory: a/out pointing to b.mp4 gives a/b.mp4.
        std::string to(link.data(), size_t(n));
        *real = to[0] == '/' ? to : directory_of(*real) + "/" + to;
    }
}

// Restores the earlier mask instead of unblocking everything, so signals the caller had blocked
// stay blocked.
class SignalsBlocked {
   public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

   private:
    sigset_t before_;
};

// Creates the temporary file beside `real` and lists it.
int create_temporary(AtomicFile& file) {
    // Without a slash, npos + 1 wraps to 0 and the whole string is the name.
    std::string name = file.real.substr(file.real.find_last_of('/') + 1);
    const std::string dir = directory_of(file.real);
    remove_stale_temporaries(dir == "/" ? "/" : dir + "/", name, "", false);
    // The temporary must be in the target's directory because rename cannot cross file systems.
    file.temporary = dir + "/." + name + temporary_marker() + ".XXXXXX";
    if (file.temporary.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Blocked until the function returns, so no signal falls between creating the file and listing
    // it. The slot is found first: a full table must not leave a file behind.
    SignalsBlocked blocked;
    int slot = 0;
    while (slot < slot_count && slots[slot].used) ++slot;
    if (slot == slot_count) {
        errno = EMFILE;
        return -1;
    }
    int fd = mkostemp(file.temporary.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    std::memcpy(slots[slot].path, file.temporary.c_str(), file.temporary.size() + 1);
    slots[slot].used = 1;
    file.slot = slot;
    return fd;
}

// Does nothing when the slot is -1, so a second release is harmless. After a rename, remove is
// false because the temporary name is gone.
void release(AtomicFile& file, bool remove) {
    if (file.slot < 0) return;
    SignalsBlocked blocked;
    if (remove) unlink(file.temporary.c_str());
    slots[file.slot].used = 0;
    file.slot = -1;
}

}  // namespace

namespace {

int descriptor_named(const std::string& target) {
    if (target == "-" || target == "/dev/stdout") return STDOUT_FILENO;
    if (target == "/dev/stderr") return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string p = prefix;
        uint64_t n = 0;
        // The number must name an open descriptor; otherwise the target is treated as an ordinary
        // path.
        if (target.compare(0, p.size(), p) == 0 && parse_whole_number(target.substr(p.size()), 1 << 20, &n) &&
            fcntl(static_cast<int>(n), F_GETFD) >= 0)
            return static_cast<int>(n);
    }
    return -1;
}

}  // namespace

// A symbolic link to one of those names (out.mp4 -> /dev/stdout) names the
// descriptor too: followed further, the link would lead to "pipe:[...]",
// which is no file.
int atomic_named_descriptor(const std::string& target) {
    std::string at = target;
    // Each name is tested before its link is followed, so the walk stops at /dev/stdout itself.
    for (int hops = 0; hops <= 40; ++hops) {
        if (const int fd = descriptor_named(at); fd >= 0) return fd;
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        std::vector<char> link(size_t(st.st_size) + PATH_MAX);
        const ssize_t n = readlink(at.c_str(), link.data(), link.size());
        if (n <= 0) return -1;
        const std::string to(link.data(), size_t(n));
        at = to[0] == '/' ? to : directory_of(at) + "/" + to;
    }
    return -1;
}

bool atomic_open(AtomicFile& file, const std::string& target, std::string* error) {
    file = AtomicFile{};
    file.target = target;
    int fd = -1;
    struct stat st;
    if (const int named = atomic_named_descriptor(target); named >= 0) {
        // Duplicated so that closing the stream leaves the caller's descriptor open; 3 keeps the
        // copy clear of the standard ones.
        fd = fcntl(named, F_DUPFD_CLOEXEC, 3);
    } else if (!follow_links(target, &file.real)) {
        *error = describe("cannot write", target);
        return false;
    } else if (stat(file.real.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "cannot write " + escape_for_message(target) + ": it is a directory";
        return false;
    } else if (stat(file.real.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // O_NOCTTY keeps a terminal opened here from becoming the controlling one.
        fd = open(file.real.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } else {
        bool existed = stat(file.real.c_str(), &st) == 0;
        fd = create_temporary(file);
        if (fd >= 0) {
            mode_t mode = st.st_mode & 07777;
            // mkostemp creates files with mode 0600, so the mode is set by hand: a replaced file's
            // own, or 0666 less the umask for a new one (022 gives 0644). The umask can only be
            // read by setting it, hence the two calls.
            if (!existed) {
                mode_t mask = umask(0);
                umask(mask);
                mode = 0666 & ~mask;
            }
            fchmod(fd, mode);
        }
    }
    if (fd < 0) {
        *error = describe("cannot write", target);
        file.temporary.clear();
        return false;
    }
    file.stream = fdopen(fd, "wb");
    if (!file.stream) {
        *error = describe("cannot write", target);
        // A failed fdopen does not take over the descriptor, so it is closed here.
        close(fd);
        release(file, true);
        return false;
    }
    return true;
}

bool atomic_commit(AtomicFile& file, std::string* error) {
    bool ok = true;
    if (file.stream) {
        ok = fflush(file.stream) == 0 && !ferror(file.stream);
        // Saved before fclose can change it. fclose runs even after a failed flush, and its own
        // error is reported only if the flush succeeded.
        int err = errno;
        if (fclose(file.stream) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) *error = describe("cannot write", file.target, err);
        file.stream = nullptr;
    }
    if (!ok || atomic_direct(file)) {
        release(file, true);
        return ok;
    }
    // The data is complete and closed; only the rename is postponed, so true does not yet mean the
    // target is replaced.
    if (hold) {
        held.push_back(file);
        file.slot = -1;  // the held copy owns it now
        return true;
    }
    // A signal between the rename and the release makes the handler unlink a name that no longer
    // exists.
    if (rename(file.temporary.c_str(), file.real.c_str()) != 0) {
        *error = describe("cannot replace", file.target);
        release(file, true);
        return false;
    }
    release(file, false);
    return true;
}

void atomic_abandon(AtomicFile& file) {
    if (file.stream) fclose(file.stream);
    file.stream = nullptr;
    release(file, true);
}

// A direct target may be a pipe, which cannot seek, so the caller gets a seekable spool to be
// copied over later. On null the file has already been abandoned.
FILE* atomic_spool_open(AtomicFile& file, std::string* error) {
    if (!atomic_direct(file)) return file.stream;
    FILE* spool = tmpfile();
    if (!spool) {
        *error = describe("cannot make a temporary file for", file.target);
        atomic_abandon(file);
    }
    return spool;
}

bool atomic_spool_close(AtomicFile& file, FILE* spool, bool copy) {
    if (!spool || spool == file.stream) return true;
    bool ok = !copy || (fflush(spool) == 0 && fseek(spool, 0, SEEK_SET) == 0);
    char buffer[1 << 16];
    while (ok && copy) {
        size_t n = fread(buffer, 1, sizeof buffer, spool);
        if (n == 0) break;
        ok = fwrite(buffer, 1, n, file.stream) == n;
    }
    // fread returns 0 at the end and on an error alike; ferror tells them apart.
    ok = ok && !ferror(spool);
    // Kept across fclose so that the caller can still report the cause.
    int err = errno;
    fclose(spool);
    errno = err;
    return ok;
}

// Turning this off places nothing: files already held wait for atomic_place_held or
// atomic_drop_held.
void atomic_hold_commits(bool on) { hold = on; }

bool atomic_place_held(std::string* error) {
    bool ok = true;
    for (AtomicFile& file : held) {
        // After the first failure the rest are removed, but earlier renames stand. If the second
        // of three fails, the first stays in place, the third is dropped and the error names the
        // second.
        if (ok && rename(file.temporary.c_str(), file.real.c_str()) == 0) {
            release(file, false);
            continue;
        }
        if (ok) *error = describe("cannot replace", file.target);
        ok = false;
        release(file, true);
    }
    held.clear();
    return ok;
}

void atomic_drop_held() {
    for (AtomicFile& file : held) release(file, true);
    held.clear();
}

std::string temporary_marker() { return ".ribbonmelt-" + std::to_string(getpid()); }

void remove_stale_temporaries(const std::string& dir, const std::string& start,
                              const std::string& end, bool digits_between) {
    // dir must be empty or end in a slash, because names are appended to it directly below.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    const std::string marker = ".ribbonmelt-";
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // "." START MIDDLE END ".ribbonmelt-" PID [".XXXXXX"]
        if (n.size() < 1 + start.size() + end.size() + marker.size() + 1 || n[0] != '.' ||
            n.compare(1, start.size(), start) != 0)
            continue;
        // The last marker counts, so a target whose own name contains the marker is still split
        // correctly.
        const size_t at = n.rfind(marker);
        if (at == std::string::npos || at < 1 + start.size() + end.size() ||
            n.compare(at - end.size(), end.size(), end) != 0)
            continue;
        const std::string middle = n.substr(1 + start.size(), at - end.size() - 1 - start.size());
        if (digits_between ? middle.empty() || middle.find_first_not_of("0123456789 ") !=
                                                   std::string::npos
                           : !middle.empty())
            continue;
        std::string rest = n.substr(at + marker.size());
        const size_t dot = rest.find('.');
        if (dot != std::string::npos) {
            // In "1234.AbCdEf" the dot is at 4 and the size is 11, which leaves 7: the dot and six
            // characters.
            if (rest.size() - dot != 7) continue;  // mkostemp's six characters
            rest.resize(dot);
        }
        uint64_t pid = 0;
        if (!parse_whole_number(rest, 4194304, &pid) || pid == 0) continue;
        // Signal 0 only tests for existence. Just ESRCH proves the process is gone; EPERM means it
        // runs under another user. This process's own temporaries are kept the same way.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // it still runs
        const std::string path = dir + n;
        struct stat st;
        // lstat leaves symbolic links alone, and the owner test leaves other users' files.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
            unlink(path.c_str());
    }
    closedir(d);
}

// Call this before opening other files: with descriptor 1 closed, the next file opened would take
// its number and receive everything printed.
void keep_standard_descriptors_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is fd itself.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// Uses only the slot table and unlink, which may be called in a signal handler. Held files are
// still listed, so they go too.
void atomic_remove_temporaries() {
    for (Slot& slot : slots)
        if (slot.used) unlink(slot.path);
}

bool write_file_atomically(const std::string& target, const void* data, size_t size,
                           std::string* error) {
    AtomicFile file;
    if (!atomic_open(file, target, error)) return false;
    // The message is built before the abandon, whose calls could change errno.
    if (fwrite(data, 1, size, file.stream) != size) {
        *error = describe("cannot write", target);
        atomic_abandon(file);
        return false;
    }
    return atomic_commit(file, error);
}
