// The four query methods. A query handle is listed with its device from
// creation to destruction: issuing or reading a handle that is not a live
// query of this device answers E_INVALIDARG without reading it, destroying
// one answers S_OK. Results come from the common layer's query, which reads
// the report memory the engine wrote.
#include <cstring>

#include "cm/cm.h"
#include "ddi/d3d9_device.h"
#include "hw/shader_objects.h"
#include "state/emit_support.h"

namespace
{

// Maps the runtime's query types onto the common layer's four kinds and turns the report words
// back into answers. A query moves from created through begun and ended to answered: issuing
// drives it as far as ended, and reading accepts only that state, so a second read without a new
// end returns 1. The GPU mask kept in the query when its measurement opens later decides whose
// reports WriteResult uses.
constexpr HRESULT kUnsupportedQuery = HRESULT(0x8876086A);
constexpr HwWord kInternalRequest = 0xFFFFFFFF;
constexpr uint64_t kTimeStampFrequency = 500000000;

bool Measures(uint32_t type)
{
    return type == D3DDDIQUERYTYPE_OCCLUSION || type == D3DDDIQUERYTYPE_TIMESTAMPDISJOINT;
}

// The default covers both the disjoint and the frequency type. A frequency query owns a disjoint
// query underneath, and its answer is the constant WriteResult supplies.
uint32_t CommonKind(uint32_t type)
{
    switch (type) {
    case D3DDDIQUERYTYPE_EVENT:
        return kCilQueryEvent;
    case D3DDDIQUERYTYPE_OCCLUSION:
        return kCilQueryOcclusion;
    case D3DDDIQUERYTYPE_TIMESTAMP:
        return kCilQueryTimeStamp;
    default:
        return kCilQueryTimeStampDisjoint;
    }
}

HwQuery *LiveQuery(HardwareDevice *hw, HANDLE handle)
{
    return hwLiveObject<HwQuery>(hw, handle, kLiveQuery);
}

bool MultiGpu(const HardwareDevice *hw)
{
    return hw->gpuCount > 1;
}

// With two GPUs `all` is 0b11, so a saved mask of 0b10 selects the second GPU alone. A single GPU
// gives 1 whatever the mask holds, since HwIssueQuery_ fills the mask only for several.
uint32_t ResultGpus(const HardwareDevice *hw, const HwQuery *q)
{
    const uint32_t all = (1u << hw->cil->gpuCount) - 1;
    return hw->cil->gpuCount < 2 ? 1 : q->query.gpuMask & all;
}

// The answer of a query whose result is in, in the runtime's form.
void WriteResult(HardwareDevice *hw, HwQuery *q, void *data)
{
    const CilQuery &c = q->query;
    uint64_t value = 0;
    uint32_t bytes = 4;
    switch (q->type) {
    case D3DDDIQUERYTYPE_EVENT:
        value = c.results[0][0];
        break;
    case D3DDDIQUERYTYPE_OCCLUSION: {
        // Each GPU contributes its end count minus its begin count. The subtraction is unsigned,
        // so a counter that wrapped still counts right: 0x10 - 0xFFFFFFF0 = 0x20.
        uint32_t sum = 0;
        const uint32_t gpus = ResultGpus(hw, q);
        for (uint32_t g = 0; g < kCilMaxGpus; g++)
            if (gpus >> g & 1)
                sum += c.results[g][2] - c.results[g][0];
        value = sum;
        break;
    }
    case D3DDDIQUERYTYPE_TIMESTAMP: {
        // Time stamps of several GPUs cannot be added, so the lowest GPU in the mask answers: 0b10
        // gives g = 1.
        const uint32_t g = uint32_t(__builtin_ctz(ResultGpus(hw, q) | 0x80000000u));
        value = uint64_t(c.results[g][3]) << 32 | c.results[g][2];
        bytes = 8;
        break;
    }
    case D3DDDIQUERYTYPE_TIMESTAMPDISJOINT:
        value = 0; // never disjoint
        break;
    default:
        value = kTimeStampFrequency;
        bytes = 8;
        break;
    }
    if (data)
        std::memcpy(data, &value, bytes);
}

} // namespace

HRESULT HwCreateQuery_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    auto *arg = reinterpret_cast<D3DDDIARG_CREATEQUERY *>(a);
    if (!arg)
        return E_INVALIDARG;
    if (arg->QueryType < D3DDDIQUERYTYPE_EVENT || arg->QueryType > D3DDDIQUERYTYPE_TIMESTAMPFREQ)
        return kUnsupportedQuery;
    void *memory = nullptr;
    if (osAllocMem(sizeof(HwQuery), kTagGeneral, &memory) != 0)
        return E_OUTOFMEMORY;
    auto *q = static_cast<HwQuery *>(memory);
    q->owner = hw;
    q->type = arg->QueryType;
    q->state = kHwQueryCreated;
    // Listing waits until the common layer's part exists, so the failure path has only the block
    // to free.
    const HRESULT status = cilCreateQuery(&q->query, hw->cil, CommonKind(q->type), 0);
    if (FAILED(status)) {
        osFreeMem(q);
        return status;
    }
    drvListLive(&q->live, q, kLiveQuery);
    arg->hQuery = q;
    return S_OK;
}

HRESULT HwDestroyQuery_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    HwQuery *q = LiveQuery(hw, reinterpret_cast<HANDLE>(a));
    if (!q)
        return S_OK;
    // Unlisting comes first, so the handle stops resolving before its parts go; the block is freed
    // last because both `live` and `query` lie inside it.
    drvUnlistLive(&q->live);
    cilDestroyQuery(&q->query, hw->cil);
    osFreeMem(q);
    return S_OK;
}

HRESULT HwIssueQuery_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_ISSUEQUERY *>(a);
    if (!arg || !arg->hQuery)
        return 1;
    HwQuery *q = LiveQuery(hw, arg->hQuery);
    if (!q)
        return E_INVALIDARG;
    __CilDevice *cil = hw->cil;
    const bool begin = arg->Flags & D3DDDIISSUE_BEGIN, end = arg->Flags & D3DDDIISSUE_END;
    // The flag that opens the measurement takes the GPUs now targeted.
    if (MultiGpu(hw) && (Measures(q->type) ? begin : end))
        q->query.gpuMask = cil->cm->targetMask;
    HRESULT status = S_OK;
    if (Measures(q->type)) {
        // One call may carry both flags. Begin runs first, and if it fails the end is not
        // attempted and the state stays as it was.
        if (begin) {
            status = cilBeginQuery(&q->query, cil);
            if (FAILED(status))
                return status;
            q->state = kHwQueryBegun;
        }
        if (end) {
            if (q->state == kHwQueryBegun) {
                status = cilEndQuery(&q->query, cil);
            } else {
                // Nothing was measured: the answer is in, with no samples.
                std::memset(q->query.results, 0, sizeof q->query.results);
                q->query.state |= kCilQueryBegun | kCilQueryEnded;
            }
            q->state = kHwQueryEnded;
        }
        return status;
    }
    // Events and time stamps have no opening half, so a lone begin succeeds without effect.
    if (!end)
        return S_OK;
    status = cilEndQuery(&q->query, cil);
    q->state = kHwQueryEnded;
    // The flush keeps a caller that polls for the answer from waiting on commands still queued in
    // the driver.
    cmFlushAll(cil->cm);
    return status;
}

HRESULT HwGetQueryData_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_GETQUERYDATA *>(a);
    if (!arg)
        return E_INVALIDARG;
    // Tested before LiveQuery, which would refuse this value. Only request word 0 writes an
    // answer, into the second word; other request words leave the buffer alone and still return
    // S_OK.
    if (reinterpret_cast<HwWord>(arg->hQuery) == kInternalRequest) {
        // The driver's own request: the current pixel shader's tag.
        auto *words = static_cast<uint32_t *>(arg->pData);
        if (words && words[0] == 0) {
            const HwShaderProgram *ps = hw->shadow ? hw->shadow->pixelShader : nullptr;
            words[1] = ps ? ps->id : 0;
        }
        return S_OK;
    }
    HwQuery *q = LiveQuery(hw, arg->hQuery);
    if (!q)
        return E_INVALIDARG;
    if (q->state != kHwQueryEnded)
        return 1;
    const bool fakeEvent = q->type == D3DDDIQUERYTYPE_EVENT && MultiGpu(hw) && hw->multiGpuMode &&
                           Options(hw).QxGDW_MULTIG_FakeEventQuery;
    // The forced 1 is the word WriteResult copies for an event, so the event reads as signalled
    // without asking the common layer.
    if (fakeEvent)
        q->query.results[0][0] = 1;
    else if (cilGetQueryData(&q->query, hw->cil) != 0)
        return 1;
    q->state = kHwQueryAnswered;
    WriteResult(hw, q, arg->pData);
    return S_OK;
}
