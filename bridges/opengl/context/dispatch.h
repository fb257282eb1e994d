#pragma once
// Dispatch tables: a count word and 801 entries, one per GL function in slot
// order (the runtime's 336 OpenGL 1.1 positions, then the driver's own). Every
// GL call arrives at an entry stub that reads the thread's GL context from the
// TEB and jumps through the context's active table; the templates here are
// copied into each context's four tables, and the builders swap the
// immediate-mode sets in and out.
#include <cstddef>
#include <cstdint>

#include "windows.h"

// A dispatch entry; each slot's entry takes that GL function's arguments
// (stdcall) and returns its result.
typedef void (*__GlProc)();

inline constexpr uint32_t kGlSlotCount = 801;
inline constexpr uint32_t kGlDispatchCount = 336; // the runtime's positional entries
// The TEB's GL context word.
inline constexpr uint32_t kGlTebContextOffset = 0xBF0;

enum GlSlot : uint32_t {
#define GL_SLOT(slot, name, bytes) kGlSlot##name = slot,
#include "context/gl_slots.inc"
#undef GL_SLOT
};

struct __GlDispatchTable {
    uint32_t count; // always kGlDispatchCount
    __GlProc entries[kGlSlotCount];
};

// Each slot's stdcall argument bytes and GL name ("glVertex3f").
inline constexpr uint8_t kGlSlotArgBytes[kGlSlotCount] = {
#define GL_SLOT(slot, name, bytes) bytes,
#include "context/gl_slots.inc"
#undef GL_SLOT
};
extern const char *const kGlSlotNames[kGlSlotCount];

// The immediate-mode slots every builder writes (190).
inline constexpr uint16_t kGlImmediateSlots[190] = {
    7,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,
    30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  52,  53,  54,  55,  56,  57,  58,  59,
    60,  61,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
    114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135,
    136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 376, 377, 378, 379, 380, 381, 382, 383,
    384, 385, 386, 387, 388, 389, 390, 391, 392, 393, 394, 395, 396, 397, 398, 399, 400, 401, 402, 403, 404, 405,
    406, 407, 421, 422, 423, 424, 432, 433, 434, 435, 436, 437, 438, 439, 440, 441, 442, 443, 444, 445, 446, 447,
    540, 541, 542, 543, 544, 545, 546, 547, 548, 549, 550, 551, 552, 553, 554, 555, 556, 557, 558, 559, 560, 561,
    562, 563, 564, 565, 566, 567, 568, 569, 570, 571, 572, 573, 574, 575,
};
// The slots the list-compile patch makes execute at once (212), and the 65
// that neither record nor execute while a list is compiled.
extern const uint16_t kGlListImmediateSlots[212];
extern const uint16_t kGlListInertSlots[65];

// The templates (read-only once made; the list-compile template is patched
// once by __glFillListCompileTable).
const __GlDispatchTable &__glMainTemplate();
const __GlDispatchTable &__glListCompileTemplate();
const __GlDispatchTable &__glNoContextTemplate();
void __glFillListCompileTable();

// The variant sets of the immediate-mode slots: 1 building, 2 recording,
// 3 replay, 4 current values outside Begin/End.
void __glFillImmBuildTable(__GlDispatchTable *table);
void __glFillImmRecordTable(__GlDispatchTable *table);
void __glFillImmReplayTable(__GlDispatchTable *table);
void __glFillImmCurrentTable(__GlDispatchTable *table);
// The entry a set's builder writes into an immediate-mode slot.
enum : uint32_t { kGlImmSetBuild = 1, kGlImmSetRecord = 2, kGlImmSetReplay = 3, kGlImmSetCurrent = 4 };
__GlProc __glImmSetEntry(uint32_t set, uint32_t slot);
// The glBegin of set 1 (building) and of set 2 (recording), which creation
// puts into table A by the recording switch.
__GlProc __glImmBuildBegin();
__GlProc __glImmRecordBegin();

// The no-context entry and the do-nothing entry of an argument size (0 to
// 56 bytes): they return 0 with the arguments consumed.
__GlProc __glNoContextEntry(uint32_t argBytes);
__GlProc __glNop(uint32_t argBytes);

// The entry stub of a slot (the TEB stub proc table's entry) and that table:
// count 336, then the 801 stubs.
__GlProc __glStubOf(uint32_t slot);
const __GlDispatchTable &__glStubProcTable();

// The stubs' look-up: the entry of the slot in the active table of the
// thread's GL context, or the slot's no-context entry.
extern "C" __attribute__((visibility("hidden"))) __GlProc __glStubEntry(uint32_t slot);
