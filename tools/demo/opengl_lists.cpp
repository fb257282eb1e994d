// The OpenGL section's display lists (see opengl_lists.h).
#include "opengl_lists.h"

#include <cstdio>

#include "context/context.h"
#include "context/gl_enums.h"
#include "lists/records.h"
#include "wgl/wgl_layer.h"

namespace
{

// The cast checks nothing, so F has to match the signature and calling convention of the slot's
// entry. An empty slot comes back as a null pointer, which the caller tests for.
template <typename F> F GlListProc(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(simgl::ProcAt(slot)));
}

// Reads the driver's own record instead of asking the GL. The reference counts come from walking
// the two linked name sets, and a record without code is reported as a placeholder.
void GlPrintListRecord(__GlContext *gc, uint32_t name)
{
    const __GlListRecord *r = __glListLookup(gc, name);
    if (!r) {
        std::printf("opengl: list %u: no record\n", name);
        return;
    }
    uint32_t callers = 0, callees = 0;
    for (const __GlNameSetNode *n = r->callers; n; n = n->next)
        callers++;
    for (const __GlNameSetNode *n = r->callees; n; n = n->next)
        callees++;
    std::printf("opengl: list %u: %s, code %u bytes, %u caller(s), %u callee(s), changes transform %u, "
                "mergeable %u, executed %s\n",
                name, r->code ? "defined" : "placeholder", r->codeBytes, callers, callees, r->changesTransform,
                r->mergeable, r->executedOnce ? "at least once" : "never");
}

} // namespace

void GlDemonstrateLists(HGLRC rc)
{
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    if (!context || !context->gc) {
        std::printf("opengl: lists: no current context\n");
        return;
    }
    __GlContext *gc = context->gc;
    auto genLists = GlListProc<uint32_t(WINAPI *)(int32_t)>(kGlSlotGenLists);
    auto newList = GlListProc<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotNewList);
    auto endList = GlListProc<void(WINAPI *)()>(kGlSlotEndList);
    auto callList = GlListProc<void(WINAPI *)(uint32_t)>(kGlSlotCallList);
    auto callLists = GlListProc<void(WINAPI *)(int32_t, uint32_t, const void *)>(kGlSlotCallLists);
    auto listBase = GlListProc<void(WINAPI *)(uint32_t)>(kGlSlotListBase);
    auto isList = GlListProc<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsList);
    // All entries are checked before the first glNewList, so a missing one cannot leave a list
    // open.
    if (!genLists || !newList || !endList || !callList || !callLists || !listBase || !isList)
        return;
    // Four leaves that each set the list base to their own name, and a
    // parent that calls two of them through glCallLists relative to the
    // base in force when it runs, then a third by name.
    const uint32_t first = genLists(5);
    for (uint32_t i = 0; i < 4; i++) {
        // GL_COMPILE records without running, so the list base does not move while the leaves are
        // built.
        newList(first + i, gl::GL_COMPILE);
        listBase(first + i);
        endList();
    }
    const uint32_t parent = first + 4;
    const uint8_t offsets[] = {1, 2};
    newList(parent, gl::GL_COMPILE);
    // The offsets are read now, while compiling, but the list base is added only when the parent
    // runs.
    callLists(2, gl::GL_UNSIGNED_BYTE, offsets);
    // A call by name ignores the base. This leaf runs last and sets the base to its own name, so
    // with first = 10 the base ends as 13.
    callList(first + 3);
    endList();
    std::printf("opengl: lists %u-%u generated; glIsList(%u) %u\n", first, parent, parent, isList(parent));
    // The base has to be in place before the parent runs, since its glCallLists counts from it.
    listBase(first);
    callList(parent);
    // Base, depth and error are read straight from the context, so the error is not cleared as
    // glGetError would do.
    std::printf("opengl: glCallList(%u) with base %u ran %u, %u and %u: list base now %u, nesting depth %u, "
                "sticky error 0x%X\n",
                parent, first, first + 1, first + 2, first + 3, gc->lists.base, gc->lists.callDepth, gc->error);
    // The records are printed before the delete, while the names still have them.
    for (uint32_t name = first; name <= parent; name++)
        GlPrintListRecord(gc, name);
    GlListProc<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotDeleteLists)(first, 5);
    std::printf("opengl: glDeleteLists(%u, 5): glIsList(%u) %u\n", first, parent, isList(parent));
}
