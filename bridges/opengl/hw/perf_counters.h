#pragma once
// The performance-counter extension on the hardware: the 16 counter
// description records applications read (built once per process), the
// basic counters (ids 1 to 15) over the common layer's queries, the
// extended counters' immediate answers, and the analyzer read.
#include <cstdint>

struct __GlContext;

inline constexpr uint32_t kGlHwCounterRecords = 16;
inline constexpr uint32_t kGlHwCounterRecordWords = 12;
// The frequency counter 3 answers.
inline constexpr uint64_t kGlHwCounterFrequency = 625000000;

// One description record as applications receive it: word 0 the id, words
// 1 and 2 the name and description texts, words 6 and 7 two integers, word
// 8 a float, word 10 the kind shown; the rest zero.
struct __GlHwCounterRecord {
    uint32_t id;
    const char *name, *description;
    uint32_t zero3, zero4, zero5;
    int32_t low, high;
    float scale;
    uint32_t zero9;
    uint32_t kind;
    uint32_t zero11;
};
#if defined(__i386__)
static_assert(sizeof(__GlHwCounterRecord) == kGlHwCounterRecordWords * 4, "the 12-word counter record");
#endif

// The table, built on first use.
const __GlHwCounterRecord *__glHwCounterTable();

// Procedure slots 194, 195, 197 to 201.
void __glHwInstallCounterProcs(__GlContext *gc);
