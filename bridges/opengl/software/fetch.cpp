// The vertex fetch: one vertex of the draw request unpacked into the
// rasterizer's record by the attributes' offsets in the vertex. Back
// colours are used only under two-sided lighting, the fog coordinate only
// with fog on, whatever else the vertex carries.
#include <cstring>

#include "software/renderers.h"

namespace
{

void SwRead4(const uint8_t *at, float out[4])
{
    std::memcpy(out, at, 16);
}

} // namespace

void __glSwFetchVertex(__GlContext *gc, int32_t edgeFlag, const uint8_t *source, __GlSwVertex *v)
{
    const __GlSwVertexFormat &f = gc->swDevice->vertexFormat;
    v->edgeFlag = int32_t(int8_t(edgeFlag));
    float position[4];
    SwRead4(source, position);
    v->x = position[0];
    v->y = position[1];
    v->z = position[2];
    v->rhw = position[3];
    v->w = 1.0f / v->rhw;
    if (f.scalar)
        std::memcpy(&v->scalar, source + f.scalarOffset, 4);
    // The colour pointers name the front records even without a colour.
    v->color = v->frontColor;
    v->secondaryColor = v->frontSecondaryColor;
    if (f.color) {
        SwRead4(source + f.colorOffset, v->frontColor);
        std::memcpy(v->backColor, v->frontColor, 16);
    }
    if (f.secondary) {
        SwRead4(source + f.secondaryOffset, v->frontSecondaryColor);
        std::memcpy(v->backSecondaryColor, v->frontSecondaryColor, 16);
    } else {
        static const float kNoSecondary[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        std::memcpy(v->frontSecondaryColor, kNoSecondary, 16);
        std::memcpy(v->backSecondaryColor, kNoSecondary, 16);
    }
    if (gc->enables.lighting && gc->lighting.twoSide) {
        if (f.color && f.backColor)
            SwRead4(source + f.backColorOffset, v->backColor);
        if (f.secondary && f.backSecondary)
            SwRead4(source + f.backSecondaryOffset, v->backSecondaryColor);
    }
    if (gc->enables.fog && f.fog)
        std::memcpy(&v->fogCoord, source + f.fogOffset, 4);
    for (uint32_t k = 0; k < f.texSets && k < 8; k++) {
        float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        std::memcpy(c, source + f.texOffsets[k], 4 * f.texComponents[k]);
        std::memcpy(v->texCoords[k], c, 16);
    }
}

bool __glSwFetchDrawVertex(__GlContext *gc, uint32_t i, __GlSwVertex *destination)
{
    const __GlSwDevice *d = gc->swDevice;
    uint32_t number = i;
    if (!d->sequential) {
        if (i >= d->indexCount)
            return false;
        const uint8_t *at = d->indexData + size_t(i) * d->indexSize;
        if (d->indexSize == 1) {
            number = at[0];
        } else if (d->indexSize == 2) {
            uint16_t v;
            std::memcpy(&v, at, 2);
            number = v;
        } else {
            std::memcpy(&number, at, 4);
        }
    }
    if (number >= d->vertexCount)
        return false;
    const int32_t flag = d->edgeFlagData ? int32_t(d->edgeFlagData[number]) : 1;
    __glSwFetchVertex(gc, flag, d->vertexData + size_t(number) * d->vertexStride, destination);
    return true;
}
