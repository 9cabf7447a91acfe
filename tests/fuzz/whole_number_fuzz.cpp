// The one reading of a whole number: what it takes is digits only, at most
// the limit, and it reads back as the same number.
#include <cstring>

#include "hosts/common/key_script.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t max = UINT64_MAX;
    if (size >= 8) {
        std::memcpy(&max, data, 8);
        data += 8;
        size -= 8;
    }
    const std::string text = fuzz_text(data, size);
    uint64_t value = 0;
    if (!parse_whole_number(text, max, &value)) return 0;
    FUZZ_CHECK(value <= max);
    FUZZ_CHECK(!text.empty() && text.size() <= 20);
    const size_t lead = std::min(text.find_first_not_of('0'), text.size() - 1);
    FUZZ_CHECK(std::to_string(value) == text.substr(lead));
    return 0;
}
