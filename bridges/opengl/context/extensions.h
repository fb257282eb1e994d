#pragma once
// The process-wide extension table: every extension the driver knows, in a
// fixed row order, with the dispatch slots of its own entry points, and
// beside it the offered flag of each row. The hardware back end offers rows
// at every context creation; each new context builds its GL_EXTENSIONS
// string from the flags as they stand, and the proc-name lookup refuses the
// functions of rows that are off. A second table maps the ARB, EXT and vendor
// names of promoted functions to the core function's slot.
//
// The rows themselves are read-only; only the offered flags change, from any
// thread that creates a context, so they are atomics. Readers take a flag
// as it stands; a context keeps the rows it listed when it was made.
#include <cstdint>
#include <string_view>

#include "context/dispatch.h"

struct __GlContext;

struct __GlExtensionRow {
    int32_t id;
    std::string_view name;       // as it appears in the extension string
    int32_t firstSlot, lastSlot; // the extension's own entry points, or -1
};

inline constexpr __GlExtensionRow kGlExtensionRows[] = {
#define GL_EXTENSION_ROW(id, name, first, last) {id, name, first, last},
#include "context/extension_rows.inc"
#undef GL_EXTENSION_ROW
};
inline constexpr uint32_t kGlExtensionCount = sizeof kGlExtensionRows / sizeof kGlExtensionRows[0];
static_assert(kGlExtensionCount == 323, "323 extension rows");

// The row of an extension name, found while compiling (the first row of a
// name listed twice); a name the table lacks does not compile.
void __glNotAnExtensionOfTheTable();
consteval uint32_t __glExtensionRowOf(std::string_view name)
{
    for (uint32_t i = 0; i < kGlExtensionCount; i++)
        if (kGlExtensionRows[i].name == name)
            return i;
    __glNotAnExtensionOfTheTable();
    return 0;
}

// The rows the rest of the driver names.
enum : uint32_t {
    kGlExtCompiledVertexArray = __glExtensionRowOf("GL_EXT_compiled_vertex_array"),
    kGlExtArbCompatibility = __glExtensionRowOf("GL_ARB_compatibility"),
};

// The one predicate every reader asks: is the row offered now (false for a
// row past the table).
bool __glExtensionOffered(uint32_t row);
// Offers the row or takes it back (rows past the table are ignored).
void __glSetExtensionOffered(uint32_t row, bool offered);
// Back to the load-time state: rows 0 to 2 offered, every other row off.
void __glResetExtensionOffers();

// Builds the context's extension string (each offered row's name and one
// blank, in row order) and its count, from one reading of the flags; the
// context also keeps which rows those were, for glGetStringi. False when
// the memory cannot be had (the context then has no string).
bool __glBuildExtensionString(__GlContext *gc);
void __glFreeExtensionString(__GlContext *gc);
// The name of the context's index-th listed row; null at or past its count.
const char *__glExtensionNameAt(const __GlContext *gc, uint32_t index);

// The dispatch slot of a GL function name ("glVertex3f"), or -1: an alias
// row decides by the first row of that name (its extension must be
// offered); any other name must be a GL function whose slot no row that is
// off claims. Names that do not start with "gl" answer -1; a name is read
// no further than kGlProcNameLimit characters.
inline constexpr uint32_t kGlProcNameLimit = 128;
int32_t __glLookupProcIndex(const char *name);
