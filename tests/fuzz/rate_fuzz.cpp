// Rates: what is taken is within the limit and reads back the same.
#include <cstdio>

#include "hosts/common/parameters.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz_text(data, size);
    uint64_t rate = 0;
    if (!parse_rate(text, max_rate_per_kilosecond, &rate)) return 0;
    FUZZ_CHECK(rate <= max_rate_per_kilosecond);
    char again[32];
    std::snprintf(again, sizeof again, "%llu.%03llu", static_cast<unsigned long long>(rate / 1000),
                  static_cast<unsigned long long>(rate % 1000));
    uint64_t back = 0;
    FUZZ_CHECK(parse_rate(again, max_rate_per_kilosecond, &back) && back == rate);
    return 0;
}
