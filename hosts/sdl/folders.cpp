/*
 * Settles folders from the environment, with an empty string meaning "none found" until
 * choose_folders turns it into the current folder. make_folder then creates a chosen path, and its
 * errors go through shown_path.
 */
#include "hosts/sdl/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string home() {
    const char* h = std::getenv("HOME");
    // A relative HOME counts as unset, so results never depend on the current folder.
    return h && *h == '/' ? h : "";
}

bool is_folder(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string state_folder() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/ribbonmelt";
    const std::string h = home();
    return h.empty() ? "" : h + "/.local/state/ribbonmelt";
}

std::string pictures_folder() {
    std::string answer;
    if (FILE* p = popen("xdg-user-dir PICTURES 2>/dev/null", "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) answer.append(buf, n);
        pclose(p);
    }
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '/')) answer.pop_back();
    // Empty when the tool is missing or printed only slashes and newlines; home is used then.
    if (!answer.empty() && answer[0] == '/' && is_folder(answer)) return answer;
    return home();
}

Folders choose_folders(FolderChoice choice) {
    if (choice == FolderChoice::current) return {".", "."};
    Folders f{state_folder(), pictures_folder()};
    // Without a home there is no better place than where it was started.
    if (f.log.empty()) f.log = ".";
    if (f.pictures.empty()) f.pictures = ".";
    return f;
}

bool make_folder(const std::string& path, std::string* error) {
    // Starting at 1 skips the root slash: "/a/b" makes "/a", then "/a/b" once find gives npos.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot make the folder " + shown_path(part) + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    // EEXIST is also what mkdir gives for a plain file, so the last part still needs this check.
    if (!is_folder(path)) {
        *error = shown_path(path) + " is not a folder";
        return false;
    }
    return true;
}

std::string shown_path(const std::string& path) {
    const std::string h = home();
    // The match must end at a slash or the path's end: with home /home/al, /home/albert stays
    // whole.
    if (!h.empty() && h != "/" && path.compare(0, h.size(), h) == 0 &&
        (path.size() == h.size() || path[h.size()] == '/'))
        return "~" + path.substr(h.size());
    return path;
}
