// The page's address: a query is read whole or refused with one printable
// line, and what is read holds no NUL and no parameter twice.
#include <vector>

#include "hosts/common/parameters.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz_text(data, size);
    std::vector<PageParameter> read;
    std::string error;
    if (!read_page_query(text, &read, &error)) {
        FUZZ_CHECK(!error.empty() && printable_line(error));
        return 0;
    }
    for (size_t i = 0; i < read.size(); ++i) {
        FUZZ_CHECK(read[i].value.find('\0') == std::string::npos);
        for (size_t j = 0; j < i; ++j) FUZZ_CHECK(read[i].parameter != read[j].parameter);
        if (read[i].parameter->kind == ParameterKind::whole)
            FUZZ_CHECK(read[i].number >= read[i].parameter->min &&
                       read[i].number <= read[i].parameter->max);
    }
    return 0;
}
