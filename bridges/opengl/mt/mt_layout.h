#pragma once
// The record layout of the slot table's parameter codes: each parameter at
// the next multiple of its field size from byte 4, the record padded to 8.
#include <cstdint>

// b 1 byte, h 2 bytes, i 4 bytes, d a double, q a 64-bit integer; p a
// pointer and z a pointer-sized integer, each in an 8-byte field of which
// the low 4 bytes are written.
constexpr uint32_t __mtCodeSize(char code)
{
    switch (code) {
    case 'b':
        return 1;
    case 'h':
        return 2;
    case 'd':
    case 'q':
    case 'p':
    case 'z':
        return 8;
    default:
        return 4;
    }
}

// The stdcall stack bytes of a parameter on i386.
constexpr uint32_t __mtCodeStackBytes(char code)
{
    return code == 'd' || code == 'q' ? 8 : 4;
}

enum __MtStubKind : uint8_t { MT_QUEUED, MT_VECTOR, MT_FLUSH, MT_SYNC, MT_ANSWER };
