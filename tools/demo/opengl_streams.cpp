// The OpenGL section's vertex streams (see opengl_streams.h).
#include "opengl_streams.h"

#include <cstdio>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/hw_context.h"
#include "opengl_picture.h"
#include "wgl/wgl_layer.h"

namespace
{

// Gives the runtime's procedure for a slot the signature F. Nothing checks F against the slot, so
// the caller must name the right one.
template <typename F> F GlStreamProc(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(simgl::ProcAt(slot)));
}

// Prints the state left by the latest draw, so it has to be called before another draw replaces
// it.
void GlPrintStreamWords(const __GlHwVertexStreams &s)
{
    for (uint32_t e = 0; e < kGlHwVertexElements; e++)
        if (s.elementFormat[e])
            std::printf("opengl:   element %u: format %u, stream %u, offset %u, modifier 0x%04X\n", e,
                        (s.elementFormat[e] >> 16) & 0x7F, s.elementFormat[e] & 0xF, s.elementOffset[e],
                        s.elementModifier[e]);
    for (uint32_t n = 0; n < kGlHwVertexStreams; n++)
        if (s.usedStreams >> n & 1)
            std::printf("opengl:   stream %u: %s buffer of %u bytes, offset %u, stride %u\n", n,
                        s.bufferBound[n] ? "a" : "no", s.bufferBytes[n], s.streamFirst[n], s.streamStride[n]);
    if (s.indexBuffer)
        std::printf("opengl:   index stream: %u-byte indices from offset %u\n", s.indexSize, s.indexFormat);
    else
        std::printf("opengl:   no index stream\n");
}

} // namespace

void GlDemonstrateStreams(HGLRC rc)
{
    __WglContext *context = GlDemoContext(rc);
    __GlHwContext *hw = context && context->gc ? __glHwContextOf(context->gc) : nullptr;
    if (!hw) {
        std::printf("opengl: streams: no current hardware context\n");
        return;
    }
    using namespace gl;
    // The pointer calls store addresses and GL reads the arrays at draw time, so the data must
    // outlive those calls; static storage ensures it.
    static const float kPositions[3][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}};
    static const uint8_t kColours[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    static const uint8_t kIndices[3] = {2, 0, 1};
    using Pointer = void(WINAPI *)(int32_t, uint32_t, int32_t, const void *);
    using ClientState = void(WINAPI *)(uint32_t);
    // Stride 0 means tightly packed, here 8 bytes per position. The colours give their stride of 4
    // explicitly because only three of each four bytes are used.
    GlStreamProc<Pointer>(kGlSlotVertexPointer)(2, GL_FLOAT, 0, kPositions);
    GlStreamProc<Pointer>(kGlSlotColorPointer)(3, GL_UNSIGNED_BYTE, 4, kColours);
    GlStreamProc<ClientState>(kGlSlotEnableClientState)(GL_VERTEX_ARRAY);
    GlStreamProc<ClientState>(kGlSlotEnableClientState)(GL_COLOR_ARRAY);
    GlStreamProc<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(GL_TRIANGLES, 0, 3);
    std::printf("opengl: a client-array triangle (float positions, three unsigned-byte colours of a 4-byte "
                "stride) set up as:\n");
    GlPrintStreamWords(hw->vertexStreams);
    // The indices are passed as a client address. The order 2, 0, 1 is a rotation of 0, 1, 2, so
    // it is the same triangle with the same winding.
    GlStreamProc<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(kGlSlotDrawElements)(
        GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, kIndices);
    std::printf("opengl: the same arrays under unsigned-byte indices:\n");
    GlPrintStreamWords(hw->vertexStreams);
    // Disabled again so that later draws in this context don't fetch from these arrays.
    GlStreamProc<ClientState>(kGlSlotDisableClientState)(GL_COLOR_ARRAY);
    GlStreamProc<ClientState>(kGlSlotDisableClientState)(GL_VERTEX_ARRAY);
    GlStreamProc<void(WINAPI *)()>(kGlSlotFlush)();
    std::printf("opengl: a buffer-object triangle: not yet (the draw set-up gives no buffer its storage)\n");
}
