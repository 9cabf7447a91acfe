#include "hosts/common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string directory_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string describe(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool atomic_open(AtomicFile& file, const std::string& target, std::string* error) {
    file.target = target;
    std::string name = target.substr(target.find_last_of('/') + 1);
    file.temporary = directory_of(target) + "/." + name + ".XXXXXX";
    int fd = mkstemp(file.temporary.data());
    if (fd < 0) {
        *error = describe("cannot write", target);
        return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file.stream = fdopen(fd, "wb");
    if (!file.stream) {
        *error = describe("cannot write", target);
        close(fd);
        unlink(file.temporary.c_str());
        return false;
    }
    return true;
}

bool atomic_commit(AtomicFile& file, std::string* error) {
    bool ok = fflush(file.stream) == 0 && !ferror(file.stream);
    if (!ok) *error = describe("cannot write", file.target);
    if (fclose(file.stream) != 0 && ok) {
        ok = false;
        *error = describe("cannot write", file.target);
    }
    file.stream = nullptr;
    if (ok && rename(file.temporary.c_str(), file.target.c_str()) != 0) {
        ok = false;
        *error = describe("cannot replace", file.target);
    }
    if (!ok) unlink(file.temporary.c_str());
    return ok;
}

void atomic_abandon(AtomicFile& file) {
    if (file.stream) fclose(file.stream);
    file.stream = nullptr;
    unlink(file.temporary.c_str());
}

bool write_file_atomically(const std::string& target, const void* data, size_t size,
                           std::string* error) {
    AtomicFile file;
    if (!atomic_open(file, target, error)) return false;
    if (fwrite(data, 1, size, file.stream) != size) {
        *error = describe("cannot write", target);
        atomic_abandon(file);
        return false;
    }
    return atomic_commit(file, error);
}
