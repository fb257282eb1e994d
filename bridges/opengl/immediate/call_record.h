#pragma once
// One recorded immediate-mode call: what the recorder writes while a batch
// is built and what the replay compares the next frame's calls with.
#include <cstdint>

struct __GlCallRecord {
    uint16_t opcode;
    // Where the call's values lie in the batch's vertex data, in floats
    // (Begin and End: the write position).
    uint16_t valueIndex;
    // The caller's array for the vector forms of a call, else 0, and the
    // page-state word of its page, else 0.
    uint32_t dataAddress;
    uint32_t pageEntry;
};
#if defined(__i386__)
static_assert(sizeof(__GlCallRecord) == 12, "three words");
#endif

enum : uint16_t {
    kGlRecBegin = 0x10,       // + mode 0-9
    kGlRecEnd = 26,
    kGlRecEndMarker = 27,     // a cached stream ends here
    kGlRecArrayBegin = 0x100, // + mode 0-9, written by the array draw loops
    kGlRecArrayEnd = 266,
    kGlRecArrayPageFirst = 267,
    kGlRecArrayPageLast = 279,
    kGlRecAttrib = 0x400,         // + attribute code; codes 0-2 emit a vertex
    kGlRecNormalVertex = 0x432,   // a vertex with the pending normal
    kGlRecColourVertex = 0x434,   // a vertex with the pending colour
};

inline bool __glRecIsBegin(uint16_t op)
{
    return op >= kGlRecBegin && op < kGlRecBegin + 10;
}
inline bool __glRecEmitsVertex(uint16_t op)
{
    return (op >= kGlRecAttrib && op <= kGlRecAttrib + 2) || op == kGlRecNormalVertex || op == kGlRecColourVertex;
}
inline bool __glRecIsAttrib(uint16_t op)
{
    return op >= kGlRecAttrib + 3 && op < kGlRecAttrib + 50;
}

// The record buffer: room for this many records.
inline constexpr uint32_t kGlRecordBufferBytes = 983824;
inline constexpr uint32_t kGlRecordCapacity = kGlRecordBufferBytes / sizeof(__GlCallRecord);
// A batch is flushed before a value index could pass this (the widest
// vertex still fits the 16 bits above it).
inline constexpr uint32_t kGlRecordValueIndexLimit = 65400;
