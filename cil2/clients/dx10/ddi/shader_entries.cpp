// The DDI shader entries (see ddi/shader_entries.h).
#include "ddi/shader_entries.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "device/hw_device10.h"
#include "ddi/tex1d_substitution.h"
#include "shaders/shader_objects.h"

namespace
{

// The hardware record starts right behind the handle part, at object + 1, so this is both the size
// of that part and the record's offset.
constexpr uint32_t kShaderHandleBytes = sizeof(Shader10);
// Returned when no size can be given. It is the 32-bit value even where SIZE_T has 64 bits.
constexpr SIZE_T kRefusedSize = SIZE_T(0xFFFFFFFF);

// Packs the words in order into a zeroed argument block and calls one hardware slot, so words that
// are not given arrive as 0. The list must fit args.word; the calls here pass one word. The result
// is an HRESULT for create and destroy slots, but the sizing slots return a byte count through it,
// which their callers cast to uint32_t.
HRESULT ShaderSlot(Device10 *device, Hw10Slot slot, std::initializer_list<Hw10Word> words)
{
    Hw10Args args = {};
    uint32_t i = 0;
    for (Hw10Word w : words)
        args.word[i++] = w;
    return hw10Call(device->hw, slot, &args);
}

Hw10Word ShW(const void *p)
{
    return reinterpret_cast<Hw10Word>(p);
}

// The record's bytes plus the token copy and the handle part; false when
// the sum does not fit 32 bits.
bool ShaderBytes(uint32_t recordBytes, const UINT *code, uint32_t *total)
{
    // The second token, code[1], holds the program's length in 32-bit tokens, so 100 tokens add
    // 400 bytes. The sum is taken in 64 bits because a length of 0x40000000 times 4 would wrap to
    // 0 in 32 bits and pass the test. Null code adds nothing.
    const uint64_t sum = uint64_t(recordBytes) + (code ? uint64_t(code[1]) * 4 : 0) + kShaderHandleBytes;
    if (sum > 0xFFFFFFFFu)
        return false;
    *total = uint32_t(sum);
    return true;
}

// Answers the size the runtime must allocate before a creation. It has to add up the same parts,
// from the same size slot, as the matching create entry, or the token copy would run past the
// block.
SIZE_T ShaderSizeEntry(D3D10DDI_HDEVICE hDevice, Hw10Slot slot, const UINT *code)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return kRefusedSize;
    const uint32_t record = uint32_t(ShaderSlot(device, slot, {ShW(code)}));
    uint32_t total = 0;
    if (!ShaderBytes(record, code, &total)) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return kRefusedSize;
    }
    return SIZE_T(total);
}

// The creation steps up to the method: the handle part, the stage, the
// hardware record and the token copy behind it. Null (reported) when
// refused. hasRecord: the stage has a hardware record of its own.
Shader10 *StartShader(Device10 *device, const UINT *code, D3D10DDI_HSHADER shader,
                      D3D10DDI_HRTSHADER runtimeShader, Hw10Slot sizeSlot, bool hasRecord)
{
    // Comes before any write, since everything below stores into the memory behind this handle.
    if (!d3d10AcceptCreation(device, shader.pDrvPrivate))
        return nullptr;
    // Unlike the sizing path, which counts null code as no tokens, a creation needs code[0] for
    // the stage and code[1] for the copy.
    if (!code) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return nullptr;
    }
    // Asks for the record size again because nothing is kept from the sizing call. The slot must
    // give the same answer for the same code, as the block was allocated from the first one. The
    // total serves only the overflow test here.
    const uint32_t recordBytes = uint32_t(ShaderSlot(device, sizeSlot, {ShW(code)}));
    uint32_t total = 0;
    if (!ShaderBytes(recordBytes, code, &total)) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return nullptr;
    }
    auto *object = static_cast<Shader10 *>(shader.pDrvPrivate);
    // Clears the handle part only. The record behind it is left as the runtime handed it over, for
    // the hardware method to fill.
    std::memset(static_cast<void *>(object), 0, kShaderHandleBytes);
    object->tag = kShader10Tag;
    object->runtimeHandle = runtimeShader.pDrvPrivate;
    // The upper half of the version token is the program type: 0x00010040, a 4.0 vertex shader,
    // gives 1, and a geometry shader gives 2.
    object->stage = code[0] >> 16;
    uint8_t *record = reinterpret_cast<uint8_t *>(object + 1);
    // Stages without a record get a null pointer, but recordBytes is still skipped below, so the
    // tokens sit where the size calculation put them.
    object->hardwareShader = hasRecord ? record : nullptr;
    object->tokens = reinterpret_cast<uint32_t *>(record + recordBytes);
    std::memcpy(object->tokens, code, size_t(code[1]) * 4);
    return object;
}

// Last step of every creation here: runs the hardware method on the filled object, then lists it.
// A failed method leaves the object unlisted. If listing fails, the hardware shader is destroyed
// again, so that none stays behind without a listed owner. Either failure is reported as
// E_OUTOFMEMORY, whatever the slot returned.
void FinishShader(Device10 *device, Shader10 *object, Hw10Slot create)
{
    if (FAILED(ShaderSlot(device, create, {ShW(object)}))) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return;
    }
    if (!d3d10ListObject(device, object, kObjectShader)) {
        ShaderSlot(device, kHw10DestroyShader, {ShW(object)});
        ReportDeviceError(device, E_OUTOFMEMORY);
    }
}

void CreateShaderEntry(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                       D3D10DDI_HRTSHADER runtimeShader, Hw10Slot create, bool pixel = false)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    Shader10 *object = StartShader(device, code, shader, runtimeShader, kHw10CalcPrivateShaderSize, true);
    if (!object)
        return;
    // The scan works on the object, so it must follow StartShader, which fills in the token copy,
    // and it runs before the hardware method sees the shader.
    if (pixel)
        ScanPixelShaderForTex1D(device, object);
    FinishShader(device, object, create);
}

// Hull, domain and compute shaders: the slots are stubs and keep no record.
void CreateStubShaderEntry(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                           D3D10DDI_HRTSHADER runtimeShader, Hw10Slot create)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return;
    // The tessellation size slot is also the one CalcPrivateTessellationShaderSize uses. The two
    // must agree, because the tokens are placed behind that many bytes.
    Shader10 *object =
        StartShader(device, code, shader, runtimeShader, kHw10CalcPrivateTessellationShaderSize, false);
    if (object)
        FinishShader(device, object, create);
}

} // namespace

// Fills a view, not a copy: code, entries and the 11 form's strides still point into the arguments
// and are good only while those are. For the 10 form strides points at ownStrides inside the same
// struct, so a copied struct would still refer to the original. On false the output may be partly
// filled and must not be used.
bool NormalizeStreamOutputDecl(const Device10 *device, const void *args, NormalizedStreamOutput *out)
{
    *out = {};
    if (!args)
        return false;
    // The argument pointer is untyped, so the device's DDI level alone decides which structure it
    // is read as.
    if (d3d10DdiLevel(device) >= kDdiLevel11) {
        const auto *a = static_cast<const D3D11DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT *>(args);
        // A null array is accepted when its count is 0. The counts are checked before the loop
        // below reads any entry.
        if (a->NumEntries > kCilStreamOutputEntries || (a->NumEntries && !a->pOutputStreamDecl) ||
            a->NumStrides > kStreamOutputBuffers || (a->NumStrides && !a->BufferStridesInBytes))
            return false;
        out->shaderCode = a->pShaderCode;
        out->entries = a->pOutputStreamDecl;
        out->entryCount = a->NumEntries;
        out->strides = a->BufferStridesInBytes;
        out->strideCount = a->NumStrides;
        out->rasterizedStream = a->RasterizedStream;
        for (UINT i = 0; i < a->NumEntries; ++i)
            out->highestStream = std::max(out->highestStream, a->pOutputStreamDecl[i].Stream);
        return true;
    }
    const auto *a = static_cast<const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT *>(args);
    if (a->NumEntries > kCilStreamOutputEntries || (a->NumEntries && !a->pOutputStreamDecl))
        return false;
    out->shaderCode = a->pShaderCode;
    out->entries = a->pOutputStreamDecl;
    // Bit 31 marks the layout, so 3 entries become 0x80000003. Readers must mask the bit off
    // before using the number as a count.
    out->entryCount = a->NumEntries | kStreamOutputTenLayout;
    out->strides = out->ownStrides;
    // Stays true with no entries at all, which then takes the single-buffer path.
    bool allSlotZero = true;
    for (UINT i = 0; i < a->NumEntries; ++i) {
        // Checked for all entries first, because the second loop uses the slot as an index into
        // ownStrides.
        if (a->pOutputStreamDecl[i].OutputSlot >= kStreamOutputBuffers)
            return false;
        allSlotZero &= a->pOutputStreamDecl[i].OutputSlot == 0;
    }
    // With everything in slot 0 the application's own stride is used, which can include gaps that
    // the register masks do not show.
    if (allSlotZero) {
        out->ownStrides[0] = a->StreamOutputStrideInBytes;
        out->strideCount = 1;
        out->singleBuffer = 1;
        return true;
    }
    for (UINT i = 0; i < a->NumEntries; ++i) {
        const D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY &e = a->pOutputStreamDecl[i];
        // With several buffers the stride comes from the entry's width, 4 bytes for each component
        // in the mask: 7 (x, y, z) gives 12 and 6 (y, z) gives 8. It is set, not added up, so the
        // last entry with a listed mask decides for its slot.
        UINT &stride = out->ownStrides[e.OutputSlot];
        switch (e.RegisterMask) {
        case 1:
        case 2:
        case 4:
        case 8:
            stride = 4;
            break;
        case 3:
        case 6:
        case 12:
            stride = 8;
            break;
        case 7:
        case 14:
            stride = 12;
            break;
        case 15:
            stride = 16;
            break;
        default:
            break; // other masks leave the stride as it was
        }
        // Counts up to the highest slot in use. Entries in slots 0 and 2 give 3 strides, and the
        // unused slot 1 keeps the 0 from the initial clear.
        out->strideCount = std::max(out->strideCount, e.OutputSlot + 1);
    }
    return true;
}

namespace
{

// The bytes behind the handle part: the hardware record, the token copy,
// the declaration entries (16 bytes each) and the strides.
struct StreamOutputLayout {
    uint32_t recordBytes;
    // The plain count, without the layout bit.
    uint32_t entryCount;
    uint32_t total;
};

bool StreamOutputBytes(Device10 *device, const NormalizedStreamOutput &n, StreamOutputLayout *layout)
{
    // Must come first: with the layout bit left in, the size below would be computed for more than
    // two billion entries.
    layout->entryCount = n.entryCount & ~kStreamOutputTenLayout;
    const Hw10StreamOutputCreate create = {n.shaderCode, layout->entryCount};
    layout->recordBytes =
        uint32_t(ShaderSlot(device, kHw10CalcPrivateGeometryShaderWithStreamOutput, {ShW(&create)}));
    // Adds the parts in 64 bits, as ShaderBytes does. With 100 tokens, 3 entries and 2 strides
    // that is 400 + 48 + 8 = 456 bytes on top of the record and the handle part.
    const uint64_t sum = uint64_t(layout->recordBytes) + (n.shaderCode ? uint64_t(n.shaderCode[1]) * 4 : 0) +
                         uint64_t(layout->entryCount) * sizeof(Hw10StreamOutputDecl) +
                         uint64_t(n.strideCount) * 4 + kShaderHandleBytes;
    if (sum > 0xFFFFFFFFu)
        return false;
    layout->total = uint32_t(sum);
    return true;
}

} // namespace

SIZE_T APIENTRY CalcPrivateGeometryShaderWithStreamOutput(D3D10DDI_HDEVICE hDevice,
                                                          const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT *args,
                                                          const D3D10DDIARG_STAGE_IO_SIGNATURES *)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device)
        return kRefusedSize;
    NormalizedStreamOutput n;
    StreamOutputLayout layout;
    // The order matters: the layout is computed only from arguments that were normalized
    // successfully.
    if (!NormalizeStreamOutputDecl(device, args, &n) || !StreamOutputBytes(device, n, &layout)) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return kRefusedSize;
    }
    return SIZE_T(layout.total);
}

void APIENTRY CreateGeometryShaderWithStreamOutput(D3D10DDI_HDEVICE hDevice,
                                                   const D3D10DDIARG_CREATEGEOMETRYSHADERWITHSTREAMOUTPUT *args,
                                                   D3D10DDI_HSHADER shader, D3D10DDI_HRTSHADER runtimeShader,
                                                   const D3D10DDIARG_STAGE_IO_SIGNATURES *)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptCreation(device, shader.pDrvPrivate))
        return;
    NormalizedStreamOutput n;
    StreamOutputLayout layout;
    if (!NormalizeStreamOutputDecl(device, args, &n) || !StreamOutputBytes(device, n, &layout)) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return;
    }
    auto *object = static_cast<Shader10 *>(shader.pDrvPrivate);
    std::memset(static_cast<void *>(object), 0, kShaderHandleBytes);
    object->tag = kShader10Tag;
    object->runtimeHandle = runtimeShader.pDrvPrivate;
    // Fixed to the geometry program type, since the code may be null and then has no version token
    // to read it from.
    object->stage = 2;
    uint8_t *record = reinterpret_cast<uint8_t *>(object + 1);
    object->hardwareShader = record;
    // From here the cursor walks the parts in turn: tokens, entries, strides. Sizes and conditions
    // must match the sum in StreamOutputBytes, or the last part would end outside the block.
    uint8_t *at = record + layout.recordBytes;
    // Without code the tokens pointer stays null from the clear above, and the entries follow the
    // record directly.
    if (n.shaderCode) {
        object->tokens = reinterpret_cast<uint32_t *>(at);
        std::memcpy(at, n.shaderCode, size_t(n.shaderCode[1]) * 4);
        at += size_t(n.shaderCode[1]) * 4;
    }
    auto *entries = reinterpret_cast<Hw10StreamOutputDecl *>(at);
    for (uint32_t i = 0; i < layout.entryCount; ++i) {
        // Both layouts are rewritten to one four-field form. The 10 layout has no stream number,
        // so its entries get stream 0.
        if (n.entryCount & kStreamOutputTenLayout) {
            const auto &e = static_cast<const D3D10DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY *>(n.entries)[i];
            entries[i] = {0, e.OutputSlot, e.RegisterIndex, e.RegisterMask};
        } else {
            const auto &e = static_cast<const D3D11DDIARG_STREAM_OUTPUT_DECLARATION_ENTRY *>(n.entries)[i];
            entries[i] = {e.Stream, e.OutputSlot, e.RegisterIndex, e.RegisterMask};
        }
    }
    at += size_t(layout.entryCount) * sizeof(Hw10StreamOutputDecl);
    auto *strides = reinterpret_cast<UINT *>(at);
    // The strides may lie in the local n.ownStrides, so the object needs its own copy. With a
    // count of 0 the source pointer may be null and is not touched.
    if (n.strideCount)
        std::memcpy(strides, n.strides, size_t(n.strideCount) * 4);
    object->streamEntries = entries;
    object->streamEntryCount = layout.entryCount;
    object->streamStrides = strides;
    object->streamStrideCount = n.strideCount;
    object->rasterizedStream = n.rasterizedStream;
    object->singleBuffer = n.singleBuffer;
    object->highestStream = n.highestStream;
    // The fields above must be set by now, because the hardware method receives nothing but the
    // object.
    FinishShader(device, object, kHw10CreateGeometryShaderWithStreamOutput);
}

SIZE_T APIENTRY CalcPrivateShaderSize(D3D10DDI_HDEVICE hDevice, const UINT *code,
                                      const D3D10DDIARG_STAGE_IO_SIGNATURES *)
{
    return ShaderSizeEntry(hDevice, kHw10CalcPrivateShaderSize, code);
}

void APIENTRY CreateVertexShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                                 D3D10DDI_HRTSHADER runtimeShader, const D3D10DDIARG_STAGE_IO_SIGNATURES *)
{
    CreateShaderEntry(hDevice, code, shader, runtimeShader, kHw10CreateVertexShader);
}

void APIENTRY CreateGeometryShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                                   D3D10DDI_HRTSHADER runtimeShader, const D3D10DDIARG_STAGE_IO_SIGNATURES *)
{
    CreateShaderEntry(hDevice, code, shader, runtimeShader, kHw10CreateGeometryShader);
}

// The one entry that passes true for pixel, which adds the one-dimensional texture scan before the
// hardware creation.
void APIENTRY CreatePixelShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                                D3D10DDI_HRTSHADER runtimeShader, const D3D10DDIARG_STAGE_IO_SIGNATURES *)
{
    CreateShaderEntry(hDevice, code, shader, runtimeShader, kHw10CreatePixelShader, true);
}

void APIENTRY DestroyShader(D3D10DDI_HDEVICE hDevice, D3D10DDI_HSHADER shader)
{
    Device10 *device = CheckDeviceHandle(hDevice);
    if (!device || !d3d10AcceptObject(device, shader.pDrvPrivate, kObjectShader))
        return;
    // When DestroyTex1DVariants returns true, the plain destroy slot is skipped; otherwise that
    // slot does the work. If it fails, the error is reported and the object stays listed.
    if (!DestroyTex1DVariants(device, static_cast<Shader10 *>(shader.pDrvPrivate)) &&
        FAILED(ShaderSlot(device, kHw10DestroyShader, {ShW(shader.pDrvPrivate)}))) {
        ReportDeviceError(device, E_OUTOFMEMORY);
        return;
    }
    // Only the listing is dropped. The memory belongs to the runtime, so nothing is freed here.
    d3d10UnlistObject(device, shader.pDrvPrivate, kObjectShader);
}

SIZE_T APIENTRY CalcPrivateTessellationShaderSize(D3D10DDI_HDEVICE hDevice, const UINT *code,
                                                  const D3D11DDIARG_TESSELLATION_IO_SIGNATURES *)
{
    return ShaderSizeEntry(hDevice, kHw10CalcPrivateTessellationShaderSize, code);
}

void APIENTRY CreateHullShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                               D3D10DDI_HRTSHADER runtimeShader,
                               const D3D11DDIARG_TESSELLATION_IO_SIGNATURES *)
{
    CreateStubShaderEntry(hDevice, code, shader, runtimeShader, kHw10CreateHullShader);
}

void APIENTRY CreateDomainShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                                 D3D10DDI_HRTSHADER runtimeShader,
                                 const D3D11DDIARG_TESSELLATION_IO_SIGNATURES *)
{
    CreateStubShaderEntry(hDevice, code, shader, runtimeShader, kHw10CreateDomainShader);
}

// Shares the stub path with hull and domain shaders, so its block is also laid out by the
// tessellation size slot.
void APIENTRY CreateComputeShader(D3D10DDI_HDEVICE hDevice, const UINT *code, D3D10DDI_HSHADER shader,
                                  D3D10DDI_HRTSHADER runtimeShader)
{
    CreateStubShaderEntry(hDevice, code, shader, runtimeShader, kHw10CreateComputeShader);
}
