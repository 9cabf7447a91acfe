// What the compiler may call on its own in a freestanding build: block
// moves and fills on near data (DS = ES).
#include <stdint.h>

using size_t = __SIZE_TYPE__;

extern "C" {

void* memcpy(void* destination, const void* source, size_t n) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    while (n--) *d++ = *s++;
    return destination;
}

void* memmove(void* destination, const void* source, size_t n) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return destination;
}

void* memset(void* destination, int value, size_t n) {
    auto* d = static_cast<unsigned char*>(destination);
    while (n--) *d++ = static_cast<unsigned char>(value);
    return destination;
}

int memcmp(const void* a, const void* b, size_t n) {
    const auto* p = static_cast<const unsigned char*>(a);
    const auto* q = static_cast<const unsigned char*>(b);
    for (; n--; ++p, ++q)
        if (*p != *q) return *p < *q ? -1 : 1;
    return 0;
}

}  // extern "C"
