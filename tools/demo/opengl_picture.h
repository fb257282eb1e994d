#pragma once
// What the OpenGL section's picture parts share: the driver's side of the
// current context, and one drawn picture written to a PNG file and reported
// with its CRC-32 against the GL rules' reference.
#include <cstdint>
#include <vector>

#include "context/dispatch.h"
#include "sim/gl_runtime.h"

struct __WglContext;
struct __GlContext;
namespace simhw
{
class Adapter;
}

// The driver's entry in a slot of the dispatch table, called as F.
template <typename F> F GlDemoEntry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

// The current context's back buffer made ready for a flat picture: the
// depth test, blending, scissor, lighting and culling off, identity
// matrices, the viewport over the whole buffer. False when there is nothing
// to draw into ("opengl: <what>: no current context" printed when the
// context or the board is missing).
struct GlDemoScene {
    __GlContext *gc = nullptr;
    simhw::Adapter *adapter = nullptr;
    uint32_t width = 0, height = 0;
};
bool GlDemoFlatScene(HGLRC rc, int board, const char *what, GlDemoScene *scene);

// The driver's context behind rc, or null.
__WglContext *GlDemoContext(HGLRC rc);

// Writes argb (side x side, rows from y = 0) to file when drawn, and prints
// the line naming the file, its size, its CRC-32 and the reference's.
void GlReportPicture(const char *file, uint32_t side, const std::vector<uint32_t> &argb,
                     const std::vector<uint32_t> &reference, bool drawn);
