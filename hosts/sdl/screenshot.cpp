#include "hosts/sdl/screenshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hosts/common/parameters.h"
#include "hosts/common/png_writer.h"

namespace {

// The NNNN of "ribbonmelt-NNNN.png" (four digits or more), or -1.
int screenshot_number(const char* name) {
    const char prefix[] = "ribbonmelt-";
    const size_t n = sizeof prefix - 1;
    if (std::strncmp(name, prefix, n) != 0) return -1;
    const char* p = name + n;
    int digits = 0;
    long value = 0;
    while (p[digits] >= '0' && p[digits] <= '9') {
        value = value * 10 + (p[digits] - '0');
        if (value > 99'999'999) return -1;
        ++digits;
    }
    if (digits < 4 || std::strcmp(p + digits, ".png") != 0) return -1;
    return static_cast<int>(value);
}

std::string screenshot_name(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "ribbonmelt-%04d.png", number);
    return name;
}

}  // namespace

int next_screenshot_number(const char* const* names, int count) {
    int highest = 0;
    for (int i = 0; i < count; ++i) {
        int n = screenshot_number(names[i]);
        if (n > highest) highest = n;
    }
    return highest + 1;
}

bool save_screenshot(const std::string& folder, const uint8_t* video, const uint8_t (*dac)[3],
                     std::string* name, std::string* error) {
    error->clear();
    const std::string prefix = folder == "." ? "" : folder + "/";
    const std::string where = folder == "." ? "the current folder" : escape_for_message(folder);
    std::vector<std::string> entries;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        *error = "cannot save a screenshot in " + where + ": " + std::strerror(errno);
        return false;
    }
    while (dirent* e = readdir(dir)) entries.emplace_back(e->d_name);
    closedir(dir);
    std::vector<const char*> names;
    for (const auto& e : entries) names.push_back(e.c_str());
    int number = next_screenshot_number(names.data(), static_cast<int>(names.size()));

    // Written whole under a name of its own, then linked to the first free
    // number: link never replaces an existing file. A folder that cannot be
    // written to is named as such, not by that name.
    std::string temporary = prefix + ".ribbonmelt-screenshot-" + std::to_string(getpid()) + ".png";
    const int probe = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (probe < 0) {
        *error = "cannot save a screenshot in " + where + ": " + std::strerror(errno);
        return false;
    }
    close(probe);
    if (!write_screen_png(temporary, video, dac, error)) {
        // Said of the folder, as above, not of the temporary name.
        const std::string about = "cannot write " + escape_for_message(temporary) + ": ";
        if (error->rfind(about, 0) == 0)
            *error = "cannot save a screenshot in " + where + ": " + error->substr(about.size());
        unlink(temporary.c_str());
        return false;
    }
    bool ok = false;
    for (int tries = 0; tries < 1000; ++tries, ++number) {
        *name = prefix + screenshot_name(number);
        if (link(temporary.c_str(), name->c_str()) == 0) {
            ok = true;
            break;
        }
        // A file system without hard links may still rename without replacing.
        if ((errno == EPERM || errno == EOPNOTSUPP) &&
            renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name->c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST) {
            *error = "cannot write " + *name + ": " + std::strerror(errno);
            break;
        }
    }
    if (!ok && error->empty()) *error = "cannot save a screenshot in " + where + ": no free number";
    unlink(temporary.c_str());
    return ok;
}
