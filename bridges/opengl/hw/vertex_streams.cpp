// Vertex stream set-up: the sizes of what a draw copies from client memory
// (driver-made array buffers and the upload ring) and where constant
// attributes go. The set-up over the draw record itself waits for the
// front end's draw record.
#include "context/context.h"
#include "hw/vertex_formats.h"
#include "hw/vertex_streams.h"

uint32_t __glHwComponentBytes(uint32_t type)
{
    switch (type) {
    case 0x1400:
    case 0x1401:
        return 1;
    case 0x1402:
    case 0x1403:
    case 0x140B:
        return 2;
    case 0x1404:
    case 0x1405:
    case 0x1406:
    case 0x140C:
        return 4;
    case 0x140A:
        return 8;
    default:
        return 0;
    }
}

uint64_t __glHwArrayBufferBytes(uint32_t stride, uint32_t end, uint32_t lastAttributeEnd)
{
    // end is one past the largest index: the copy stops at the end of the
    // last element's last attribute, never past the client's array.
    if (end == 0)
        return 0;
    return uint64_t(stride) * (end - 1) + lastAttributeEnd;
}

uint64_t __glHwGroupUploadBytes(uint32_t sourceKind, uint32_t stride, uint32_t count, uint32_t lastOffset,
                                int32_t lastSize, uint32_t lastType)
{
    if (count == 0)
        return 0;
    if (sourceKind != 2)
        return uint64_t(stride) * count;
    return uint64_t(stride) * (count - 1) + lastOffset +
           uint64_t(uint32_t(lastSize)) * __glHwComponentBytes(lastType);
}

bool __glHwConstantsAsBlock(uint32_t constantMask, bool profileBit23, bool hwFlag)
{
    return profileBit23 || hwFlag || (constantMask & ~kGlHwStateConstantSlots) != 0;
}

void __glHwSetupVertexStreams(__GlContext *gc, void *hw)
{
    (void)gc, (void)hw;
    WGL_NOT_BUILT("__glHwSetupVertexStreams");
}
