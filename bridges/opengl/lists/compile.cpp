// The areas' compile-entry tables and the payload-size rule of counted
// arrays.
#include "lists/compile.h"

// The areas whose compile entries are built, one line each.
const __GlEntryTableFn kGlListCompileTables[] = {
    __glListCompileEntries, // glCallList, glCallLists, glListBase
    __glListVertexCompileEntries,
    __glListAttribCompileEntries,
    __glListStateCompileEntries,
    __glListParamCompileEntries,
    __glListExtCompileEntries,
    __glListImageCompileEntries,
    __glListPixelCompileEntries,
    __glListProgramCompileEntries,
    __glListArrayCompileEntries,
};
const uint32_t kGlListCompileTableCount = sizeof kGlListCompileTables / sizeof kGlListCompileTables[0];

uint32_t __glListPayloadSize(int64_t count, uint64_t elementBytes, uint64_t fixedBytes, uint32_t *bytes)
{
    if (count < 0)
        return GL_INVALID_VALUE;
    // Both factors are below 2^32 here, so the product and sum stay exact.
    if (uint64_t(count) > kGlListMaxPayload || elementBytes > kGlListMaxPayload || fixedBytes > kGlListMaxPayload)
        return GL_OUT_OF_MEMORY;
    const uint64_t total = uint64_t(count) * elementBytes + fixedBytes;
    if (total > kGlListMaxPayload)
        return GL_OUT_OF_MEMORY;
    *bytes = uint32_t(total);
    return 0;
}
