#pragma once
// The main template's entries come from one table of {slot, entry} rows per
// area of the GL front end; dispatch.cpp lists the tables once and writes
// their rows over the generated placeholders. An area adds its entry points
// with one table of its own and one line in that list, so areas built side by
// side never edit the same rows.
//
//     const __GlEntryTable &__glQueryEntries()
//     {
//         static const __GlEntryRow rows[] = {
//             GL_ENTRY(GetError, __glGetError),
//             GL_ENTRY(GetString, __glGetString),
//         };
//         return __glEntryTableOf("queries", rows);
//     }
//
// GL_ENTRY checks while compiling that the entry is stdcall and takes
// exactly its slot's argument bytes, so no entry can unbalance the caller's
// stack. The rows are made on first use (never during static construction).
#include <cstdint>

#include "context/dispatch.h"

struct __GlEntryRow {
    uint16_t slot;
    __GlProc entry;
};

struct __GlEntryTable {
    const char *area;
    const __GlEntryRow *rows;
    uint32_t count;
};

// One record per rows array (areas whose tables have equal lengths keep
// records of their own).
const __GlEntryTable &__glEntryTableFor(const char *area, const __GlEntryRow *rows, uint32_t count);
template <uint32_t N> const __GlEntryTable &__glEntryTableOf(const char *area, const __GlEntryRow (&rows)[N])
{
    return __glEntryTableFor(area, rows, N);
}

// The stdcall argument bytes of an entry's signature (each argument takes
// whole 4-byte words).
template <typename R, typename... A> constexpr uint32_t __glEntryArgBytes(R(WINAPI *)(A...))
{
    return (0u + ... + ((uint32_t(sizeof(A)) + 3u) & ~3u));
}

template <uint32_t Slot, auto Entry> __GlEntryRow __glEntryRow()
{
    static_assert(Slot < kGlSlotCount, "a dispatch slot");
    static_assert(__glEntryArgBytes(Entry) == kGlSlotArgBytes[Slot], "the entry takes its slot's arguments");
    return {uint16_t(Slot), reinterpret_cast<__GlProc>(reinterpret_cast<void *>(Entry))};
}
#define GL_ENTRY(name, entry) __glEntryRow<kGlSlot##name, &entry>()

// The areas' tables, in the order dispatch.cpp writes them (a later row
// wins; the tests require that no two rows name one slot).
typedef const __GlEntryTable &(*__GlEntryTableFn)();
extern const __GlEntryTableFn kGlEntryTables[];
extern const uint32_t kGlEntryTableCount;

// The areas' tables.
const __GlEntryTable &__glContextEntries(); // glFinish, glFlush
const __GlEntryTable &
__glQueryEntries(); // glGetError, glGetString, glGetStringi, glGetPointerv, glGetClipPlane
const __GlEntryTable &__glVertexEntries(); // glBegin
const __GlEntryTable &__glSelectFeedbackEntries(); // select and feedback buffers, the name stack
const __GlEntryTable &__glEvaluatorMapEntries();    // glMap1, glMap2, glMapGrid
const __GlEntryTable &__glEvaluatorPointEntries();  // glEvalCoord, glEvalPoint
const __GlEntryTable &__glEvaluatorMeshEntries();   // glEvalMesh1, glEvalMesh2
const __GlEntryTable &__glGetMapEntries();          // glGetMap
const __GlEntryTable &__glTextureEntries(); // texture objects and the active units
const __GlEntryTable &__glTextureParameterEntries(); // texture parameters and level queries
const __GlEntryTable &__glTextureEnvEntries();       // texture environment
const __GlEntryTable &__glTextureGenEntries();       // texture coordinate generation
const __GlEntryTable &__glPixelEntries();            // pixel store, transfer and zoom
const __GlEntryTable &__glPixelMapEntries();         // pixel maps
const __GlEntryTable &__glPixelCommandEntries();     // glDrawPixels, glReadPixels, glBitmap
const __GlEntryTable &__glFramebufferEntries(); // framebuffer and renderbuffer objects, buffer regions
const __GlEntryTable &__glClearEntries();       // glClear, glClearBuffer*
const __GlEntryTable &__glBufferEntries(); // buffer objects
const __GlEntryTable &__glArrayEntries();             // array pointers, interleaved arrays, the lock
const __GlEntryTable &__glObjectBufferEntries();      // object buffers and array objects
const __GlEntryTable &__glVertexArrayObjectEntries(); // vertex array objects
const __GlEntryTable &__glArrayDrawEntries();         // the array draws
const __GlEntryTable &__glListEntries();              // the display-list commands
const __GlEntryTable &__glGlslEntries();              // GLSL shader and program objects
const __GlEntryTable &__glAtiFragShaderEntries();     // extension fragment shaders
const __GlEntryTable &__glExtVertexShaderEntries();   // extension vertex shaders
const __GlEntryTable &__glExtVertexShaderRecordingEntries(); // their instruction recording
const __GlEntryTable &__glExtVertexShaderValueEntries();     // their values and queries
const __GlEntryTable &__glExtVertexShaderBindingEntries();   // their state bindings
const __GlEntryTable &__glArbProgramEntries();        // ARB vertex and fragment programs
// The compile entries written over the list-compile template's placeholders.
const __GlEntryTable &__glListCompileEntries();
const __GlEntryTable &__glRectEntries(); // glRect*
const __GlEntryTable &__glIntegerAttribEntries(); // glVertexAttribI*
const __GlEntryTable &__glRasterPosEntries(); // glRasterPos*, glWindowPos*, glIndex*, glVariant*vEXT
const __GlEntryTable &__glTransformFeedbackEntries(); // transform-feedback bindings and capture
const __GlEntryTable &__glGetEntries();  // glGet*v, their indexed forms, glGetPolygonStipple
const __GlEntryTable &__glAttribStackEntries(); // glPushAttrib, glPopAttrib and the client forms
const __GlEntryTable &__glQueryObjectEntries(); // query objects and conditional rendering
const __GlEntryTable &__glCounterEntries();     // the performance-counter extension
const __GlEntryTable &__glImagingEntries();     // colour tables, histogram, minmax, convolution filters
