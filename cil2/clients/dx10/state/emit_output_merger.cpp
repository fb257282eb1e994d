// The output merger's state of a draw: the blend state's block and factor,
// the depth-stencil block (with the depth inversion applied to a copy),
// the stencil reference and the sample mask. The target emitters are
// named placeholders (state/emitters_pending.cpp).
#include <algorithm>
#include <cstring>

#include "ddi/handles.h"
#include "device/bindings.h"
#include "device/resources.h"
#include "device/state_objects.h"
#include "device/views.h"
#include "state/emit_front_end.h"
#include "state/validate.h"

namespace
{

void PutWord(HardwareDevice10 *hw, uint32_t word)
{
    *hw->cmdCursor++ = word;
}
void PutMaskedWord(HardwareDevice10 *hw, uint32_t block, uint32_t reg, uint32_t value, uint32_t mask)
{
    PutWord(hw, StateHeader(1, block, reg, true));
    PutWord(hw, value);
    PutWord(hw, mask);
}

constexpr uint32_t kBlendSummaryWords = 7;

void EmitBlendBlock(HardwareDevice10 *hw)
{
    const auto *state = static_cast<const BlendState10 *>(
        d3d10FindObject(hw->device, hw->shadow->blendState, kObjectBlendState));
    if (!state || !state->hardware)
        return;
    const auto *block = static_cast<const uint32_t *>(state->hardware);
    const uint32_t n = std::min<uint32_t>(block[0], kBlendBlockBytes / 4 - kBlendSummaryWords);
    std::memcpy(hw->cmdCursor, block + kBlendSummaryWords, n * 4);
    hw->cmdCursor += n;
}

void EmitBlendFactor(HardwareDevice10 *hw)
{
    const float *f = hw->shadow->blendFactor;
    PutWord(hw, StateHeader(4, 22, 3));
    for (float v : {f[3], f[0], f[1], f[2]}) {
        uint32_t w;
        std::memcpy(&w, &v, 4);
        PutWord(hw, w);
    }
}

// Copies the depth-stencil block's packets (header, value, mask for a
// masked write; header and values otherwise), with the depth function
// fields and the stencil words' depth-fail and pass operations exchanged
// when 'invert' is set. The plain write of 7:2-3 stays out: the kernel
// keeps that register for itself and refuses a batch that writes it (the
// same stencil words reach 22:29-30).
uint32_t CopyDepthStencilPackets(const uint32_t *w, uint32_t n, bool invert, uint32_t *out)
{
    uint32_t written = 0;
    for (uint32_t i = 0; i < n;) {
        const uint32_t header = w[i];
        const uint32_t count = ((header >> 16) & 0xFF) + 1, block = (header >> 10) & 0x1F, reg = (header >> 2) & 0xFF;
        const uint32_t length = header & 1 ? 3 : 1 + count;
        if (i + length > n)
            break;
        if (!(header & 1) && block == 7 && reg == 2) {
            i += length;
            continue;
        }
        std::memcpy(out + written, w + i, length * 4);
        uint32_t *p = out + written;
        if (invert && (header & 1) && (((block == 6 || block == 7) && reg == 0) || (block == 22 && reg == 26))) {
            const uint32_t shift = block == 6 ? 1 : 0;
            const uint32_t field = (p[1] >> shift) & 7;
            p[1] = (p[1] & ~(7u << shift)) | InvertDepthField(field) << shift;
        } else if (invert && !(header & 1)) {
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t r = reg + k;
                if (block == 22 && (r == 29 || r == 30)) {
                    uint32_t &s = p[1 + k];
                    const uint32_t fail = (s >> 3) & 7, pass = (s >> 6) & 7;
                    s = (s & ~0x1F8u) | pass << 3 | fail << 6;
                }
            }
        }
        written += length;
        i += length;
    }
    return written;
}

void EmitDepthStencilState(HardwareDevice10 *hw)
{
    const auto *state = static_cast<const DepthStencilState10 *>(
        d3d10FindObject(hw->device, hw->shadow->depthStencilState, kObjectDepthStencilState));
    if (!state || !state->hardware)
        return;
    const auto *bytes = static_cast<const uint8_t *>(state->hardware);
    uint32_t words[(kDepthStencilBlockBytes - 8) / 4];
    std::memcpy(words, bytes + 8, sizeof words);
    const uint32_t n = std::min<uint32_t>(words[0], uint32_t(sizeof words / 4) - 1);
    hw->cmdCursor += CopyDepthStencilPackets(words + 1, n, (hw->draw->combinationFlags & 4) != 0, hw->cmdCursor);
}

void EmitStencilRef(HardwareDevice10 *hw)
{
    const uint32_t s = hw->shadow->stencilRef & 0xFF;
    PutMaskedWord(hw, 7, 1, s << 1 | s << 9, 0x1FFFE);
    PutMaskedWord(hw, 22, 26, s << 6 | s << 14, 0x3FFFC0);
}

uint32_t ViewSamples(View10 *view)
{
    if (!view || !view->resource)
        return 0;
    const uint32_t s = ResourceRecord10(view->resource)->sampleCount;
    return s ? s : 1;
}

void EmitSampleMask(HardwareDevice10 *hw)
{
    uint32_t samples = 0;
    for (void *handle : hw->shadow->renderTargets)
        if (auto *view = static_cast<View10 *>(d3d10FindObject(hw->device, handle, kObjectRenderTargetView)))
            samples = ViewSamples(view);
    if (!samples)
        samples = ViewSamples(
            static_cast<View10 *>(d3d10FindObject(hw->device, hw->shadow->depthStencilView, kObjectDepthStencilView)));
    const uint32_t value = samples ? ReplicateSampleMask(hw->shadow->sampleMask, samples) : 0;
    PutMaskedWord(hw, 6, 1, value, 0xFFFF);
}

} // namespace

uint32_t ReplicateSampleMask(uint32_t mask, uint32_t samples)
{
    switch (samples) {
    case 2:
        return (mask & 3) * 0x5555;
    case 4:
        return (mask & 0xF) * 0x1111;
    case 8:
        return (mask & 0xFF) * 0x101;
    default:
        return mask & 1;
    }
}

void EmitOutputMergerState(HardwareDevice10 *hw, uint32_t)
{
    const DirtyMarks &m = hw->dirtyMarks;
    if (m.groupA & kMarkABlendState)
        EmitBlendBlock(hw);
    if (m.groupA & kMarkABlendFactor)
        EmitBlendFactor(hw);
    if (m.groupA & kMarkADepthStencil)
        EmitDepthStencilState(hw);
    if (m.groupA & kMarkAStencilRef)
        EmitStencilRef(hw);
    if (m.groupA & kMarkASampleMask)
        EmitSampleMask(hw);
}
