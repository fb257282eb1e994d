// The execute loop with its cull state, the bounds
// classification and the handlers of the error, no-op, query and
// convolution opcodes.
#include "lists/execute.h"

#include <cstring>

#include "context/context.h"
#include "lists/merge.h"
#include "lists/records.h"

namespace
{

uint32_t Word(const uint8_t *p, uint32_t index)
{
    uint32_t w;
    std::memcpy(&w, p + 4 * index, 4);
    return w;
}

template <typename F> F MainEntry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glMainTemplate().entries[slot]));
}

} // namespace

const uint8_t *__glListExecEnd(const uint8_t *payload)
{
    return payload;
}

const uint8_t *__glListExecNop(const uint8_t *payload)
{
    return payload;
}


const uint8_t *__glListExec_ConvolutionFilter1D(const uint8_t *payload)
{
    const uint32_t imageBytes = Word(payload, 5);
    MainEntry<void(WINAPI *)(uint32_t, uint32_t, int32_t, uint32_t, uint32_t, const void *)>(
        kGlSlotConvolutionFilter1D)(Word(payload, 0), Word(payload, 1), int32_t(Word(payload, 2)), Word(payload, 3),
                                    Word(payload, 4), payload + 28);
    return payload + 28 + imageBytes;
}

const uint8_t *__glListExec_BeginQuerySamples(const uint8_t *payload)
{
    MainEntry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginQuery)(0x8914 /* GL_SAMPLES_PASSED */,
                                                                     Word(payload, 1));
    return payload + 8;
}

const uint8_t *__glListExec_EndQueryNV(const uint8_t *payload)
{
    MainEntry<void(WINAPI *)()>(kGlSlotEndQueryNV)();
    return payload + 4;
}

uint32_t __glClassifyBounds(__GlContext *gc, const float b[6])
{
    const float *m = gc->transform.modelview.top->combined.m;
    uint32_t any = 0, all = 0xF;
    for (uint32_t corner = 0; corner < 8; corner++) {
        const float x = b[corner & 1], y = b[2 + (corner >> 1 & 1)], z = b[4 + (corner >> 2 & 1)];
        const float xc = m[0] * x + m[4] * y + m[8] * z + m[12];
        const float yc = m[1] * x + m[5] * y + m[9] * z + m[13];
        const float wc = m[3] * x + m[7] * y + m[11] * z + m[15];
        const uint32_t code = (xc > wc ? 1u : 0u) | (xc < -wc ? 2u : 0u) | (yc > wc ? 4u : 0u) | (yc < -wc ? 8u : 0u);
        any |= code;
        all &= code;
    }
    if (any == 0)
        return 0;
    return all ? 1 : 2;
}

void __glExecuteList(__GlContext *gc, __GlListRecord *record)
{
    __GlListState &s = gc->lists;
    if (gc->beginState == kGlListBatchPending)
        __glFlushDeferredListDraw(gc);
    const uint32_t saved = s.cullState;
    uint32_t state = 0;
    if (gc->renderMode == GL_RENDER && record->executedOnce && s.cullEnable &&
        record->listVertexCount > s.cullThreshold) {
        if (record->changesTransform) {
            state = 2;
        } else if (s.callDepth == 1 || saved == 2) {
            state = __glClassifyBounds(gc, record->totalBounds);
            if (state == 2 && record->listBatchCount == 1)
                state = 0;
        } else {
            state = saved;
        }
    }
    s.cullState = state;
    // While a list runs its images are read with the plain unpack state:
    // they were packed when the list was compiled.
    const void *outer = gc->executingList;
    gc->executingList = record;
    const uint8_t *p = record->code;
    for (;;) {
        __GlListHandler handler;
        std::memcpy(&handler, p, sizeof handler);
        if (handler == __glListExecEnd)
            break;
        p = handler(p + sizeof handler);
    }
    gc->executingList = outer;
    s.cullState = saved;
    record->executedOnce = 1;
}

void __glListRaise(uint32_t code)
{
    __glSetError(code);
}
