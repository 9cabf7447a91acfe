// Writes the golden table: every script of golden_scripts.h run once through
// the headless host with the program's own choice of paths, summed up as
// golden_test.cpp compares it, into tests/golden/golden_table.h.
#include <cstdio>
#include <string>

#include "golden_scripts.h"

// The program's own messages ("ERROR") go to standard output, so the table is
// written to a file of its own, under a temporary name until it is whole.
int main(int argc, char** argv) {
    const char* command = "build/tests/golden/ribbonmelt-golden-table tests/golden/golden_table.h";
    if (argc != 2) {
        std::fprintf(stderr, "usage: ribbonmelt-golden-table FILE\n");
        return 2;
    }
    std::string path = argv[1], temporary = path + ".tmp";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) {
        std::perror(temporary.c_str());
        return 1;
    }
    std::fprintf(out, 
        "// The golden runs: what each script of golden_scripts.h shows, recorded from a\n"
        "// build whose frames were checked against independent computations and against\n"
        "// the DOS and web builds. Regenerate it, from the top of the source tree after\n"
        "// building, only when a change to what the demo draws is intended:\n"
        "//\n"
        "//     %s\n"
        "//\n"
        "// exit code, ended by the host, frames shown, hash over every frame shown,\n"
        "// hash of the final video memory, hash of the final DAC, video mode of the\n"
        "// frames shown, video mode at the end. The hashes are those of ribbonmelt-trace.\n"
        "#pragma once\n\n"
        "#include \"golden_scripts.h\"\n\n"
        "struct GoldenEntry {\n"
        "    const char* name;\n"
        "    GoldenDigest digest;\n"
        "};\n\n"
        "inline constexpr GoldenEntry golden_table[] = {\n",
        command);
    for (const GoldenScript& script : golden_scripts) {
        GoldenDigest d;
        std::string error;
        if (!run_golden_script(script, &d, &error)) {
            std::fprintf(stderr, "ribbonmelt-golden-table: %s: %s\n", script.name, error.c_str());
            std::fclose(out);
            std::remove(temporary.c_str());
            return 1;
        }
        std::fprintf(out, "    {\"%s\",\n     {%d, %s, %llu, 0x%016llxull, 0x%016llxull, 0x%016llxull, 0x%02x, 0x%02x}},\n",
                    script.name, d.exit_code, d.ended_by_host ? "true" : "false",
                    static_cast<unsigned long long>(d.frames),
                    static_cast<unsigned long long>(d.frames_hash),
                    static_cast<unsigned long long>(d.video_hash),
                    static_cast<unsigned long long>(d.dac_hash), d.shown_mode, d.final_mode);
        std::fprintf(stderr, "%s: exit %d, %llu frames\n", script.name, d.exit_code,
                     static_cast<unsigned long long>(d.frames));
    }
    std::fprintf(out, "};\n");
    if (std::fclose(out) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
