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
extern const uint16_t kGlImmediateSlots[190];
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
