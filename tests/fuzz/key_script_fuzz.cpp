// Key scripts, on the command line and from files: what is read writes back
// to a script that reads as the same keys, and a refusal is one printable line.
#include <vector>

#include "hosts/common/key_script.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void check(const std::string& script) {
    std::vector<ScheduledKey> keys, again;
    std::string error;
    if (!parse_key_script(script, &keys, &error)) {
        FUZZ_CHECK(printable_line(error));
        return;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        FUZZ_CHECK(keys[i].frame >= 1 && keys[i].frame <= max_script_frame);
        if (i > 0) FUZZ_CHECK(keys[i - 1].frame <= keys[i].frame);
    }
    const std::string written = format_key_script(keys);
    FUZZ_CHECK(parse_key_script(written, &again, &error));
    FUZZ_CHECK(again.size() == keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        FUZZ_CHECK(again[i].frame == keys[i].frame);
        FUZZ_CHECK((again[i].key & 0xFF) == (keys[i].key & 0xFF));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz_text(data, size);
    check(text);
    check(normalise_key_script_file(text));
    return 0;
}
