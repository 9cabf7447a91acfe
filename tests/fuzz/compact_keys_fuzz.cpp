// A link's compact keys: only what the writer writes is read, so what is
// read writes back to the same text.
#include <vector>

#include "hosts/common/session_link.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz_text(data, size);
    std::vector<ScheduledKey> keys;
    std::string error;
    if (!decode_compact_keys(text, &keys, &error)) return 0;
    FUZZ_CHECK(encode_compact_keys(keys) == text);
    SessionLink link;
    read_session_link("?k=" + text + "&at=1", &link, &error);
    return 0;
}
