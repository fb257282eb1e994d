// Taking the hardware back end's draw request into the device: the skip
// and clip words, the vertex and index arrays, and the vertex format built
// from the attributes' presence bytes and offsets. A request whose
// attributes would be read outside a vertex, or whose index type is not
// one of the three, is refused.
#include "context/gl_enums.h"
#include "software/device.h"
#include "software/renderers.h"

namespace
{

// Whether bytes [offset, offset + size) lie inside a vertex of stride bytes.
bool SwInsideVertex(uint32_t offset, uint32_t size, uint32_t stride)
{
    return uint64_t(offset) + size <= stride;
}

} // namespace

bool __glSwTakeDrawRequest(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    const __GlSwDrawRequest &r = gc->swRequest;
    if (!device || !r.ready)
        return false;
    device->skipDraw = r.skipWord != 0;
    device->needsClip = r.clipWord != 0;
    device->clipCodes = r.outcodes;
    if (device->skipDraw)
        return true;

    // Position (16 bytes) always; each attribute present must fit the stride.
    const uint32_t stride = r.vertexStride;
    bool fits = SwInsideVertex(0, 16, stride);
    __GlSwVertexFormat f = {};
    auto take = [&](uint8_t present, uint32_t offset, uint32_t size, uint8_t &flag, uint32_t &out) {
        if (!present)
            return;
        flag = 1;
        out = offset;
        fits = fits && SwInsideVertex(offset, size, stride);
    };
    take(r.hasScalar, r.scalarOffset, 4, f.scalar, f.scalarOffset);
    take(r.hasColor, r.colorOffset, 16, f.color, f.colorOffset);
    take(r.hasSecondary, r.secondaryOffset, 16, f.secondary, f.secondaryOffset);
    take(r.hasBackColor, r.backColorOffset, 16, f.backColor, f.backColorOffset);
    take(r.hasBackSecondary, r.backSecondaryOffset, 16, f.backSecondary, f.backSecondaryOffset);
    take(r.hasFog, r.fogOffset, 4, f.fog, f.fogOffset);
    for (uint32_t k = 0; k < 8 && r.hasTexCoords[k]; k++) {
        const uint32_t n = r.texCoordComponents[k];
        if (n < 1 || n > 4) {
            fits = false;
            break;
        }
        f.texComponents[k] = n;
        f.texOffsets[k] = r.texCoordOffsets[k];
        fits = fits && SwInsideVertex(r.texCoordOffsets[k], 4 * n, stride);
        f.texSets = k + 1;
    }
    if (r.vertexCount && (!fits || !r.vertexData))
        return false;

    uint32_t indexSize = 0;
    if (r.indexCount) {
        switch (r.indexType) {
        case gl::GL_UNSIGNED_BYTE:
            indexSize = 1;
            break;
        case gl::GL_UNSIGNED_SHORT:
            indexSize = 2;
            break;
        case gl::GL_UNSIGNED_INT:
            indexSize = 4;
            break;
        default:
            return false;
        }
        if (!r.indexBase)
            return false;
    }

    device->attribFlags = r.layoutWord;
    device->edgeFlagData = r.edgeFlags;
    if (r.indexCount) {
        device->indexCount = r.indexCount;
        device->sequential = 0;
        device->indexData = r.indexBase + r.indexOffset;
        device->indexSize = indexSize;
    } else {
        device->indexCount = 0;
        device->sequential = 1;
        device->indexData = nullptr;
    }
    device->vertexCount = r.vertexCount;
    device->vertexData = r.vertexData;
    device->vertexStride = stride;
    device->vertexFormat = f;
    device->clipPositions = (r.flags & 1) ? r.clipPositions : nullptr;
    return true;
}
