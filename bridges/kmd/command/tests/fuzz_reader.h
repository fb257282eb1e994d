#pragma once
// Reads a fuzz input field by field: a field past the input's end reads as
// zero bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

struct FuzzReader {
    const uint8_t *data;
    size_t size;
    uint32_t Take(size_t bytes)
    {
        uint32_t value = 0;
        const size_t n = bytes < size ? bytes : size;
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};
