// The device's compression image: its allocation, its content and its
// release.
#include <cstring>
#include <initializer_list>

#include "cm/cm.h"
#include "compress/companion.h"
#include "compress/compress_pass.h"
#include "compress/compress_programs.h"
#include "device/device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "upload/upload.h"

namespace
{

constexpr uint32_t kImageKind = 3;
constexpr uint32_t kImageFlags = 2;
constexpr uint32_t kLoadDwords = 2000;
constexpr uint32_t kScratchBytes = 1024;
constexpr uint32_t kTagCompress = osTag("DQxC");
// Command indices of the code-range commands in the register defaults.
constexpr uint32_t kRangeIndexPixel = 12, kRangeIndexVertex = 3;

// The programs' end word: a program that has not been written for the
// chip ends at once.
constexpr uint32_t kEndWords[2] = {0x00000000, 0x003E0048};

struct Region {
    uint32_t offset, bytes, flags;
};
// In load order: the programs, the program data, the two tables and the
// constant block.
constexpr Region kRegions[] = {
    {kCilCompressProgramNoAlpha, 0x5B18, 0x10D}, {kCilCompressProgramAlpha, 0x9E00, 0x10D},
    {kCilCompressProgramData, 0x460, 0x10D},     {0x800, 0x400, 0x10D},
    {0x400, 0x400, 0x10D},                       {0x100, 0x300, 0x10A},
};

__SvcAllocation *ImageSvc(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

// The bytes of one region, into 'out' (kScratchBytes at least, or the
// region's size when larger: programs are their end word and zeros).
void Content(const Region &r, uint8_t *out)
{
    std::memset(out, 0, r.bytes);
    if (r.offset == 0x100) {
        const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f}, unit[4] = {1.0f, 0.0f, 0.0f, 0.0f};
        std::memcpy(out, one, 16);
        std::memcpy(out + 0x200, unit, 16);
    } else if (r.offset == kCilCompressProgramNoAlpha) {
        if (!cilCompressColourProgram(reinterpret_cast<uint32_t *>(out), r.bytes / 4))
            std::memcpy(out, kEndWords, sizeof kEndWords);
    } else if (r.offset == kCilCompressProgramAlpha) {
        if (!cilCompressAlphaProgram(reinterpret_cast<uint32_t *>(out), r.bytes / 4))
            std::memcpy(out, kEndWords, sizeof kEndWords);
    } else if (r.offset == kCilCompressProgramData) {
        std::memcpy(out, kEndWords, sizeof kEndWords);
    }
}

} // namespace

void cilReleaseCompressionImage(__CilDevice *device)
{
    if (device->compressImage.handle)
        cilDestroyAllocation(&device->compressImage, device);
    std::memset(&device->compressImage, 0, sizeof device->compressImage);
    if (device->compressTemplate)
        osFreeMem(device->compressTemplate);
    device->compressTemplate = nullptr;
}

HRESULT cilCreateCompressionImage(__CilDevice *device)
{
    if (!device)
        return E_INVALIDARG;
    if (!cilChipCompressionWord(device)) {
        device->options.QxGDW_D3D_TextureCompress = 0;
        return S_OK;
    }
    if (device->compressImage.handle)
        return S_OK;
    __CilAllocRequest request = {};
    request.size = kCilCompressImageBytes;
    request.flags = kImageFlags;
    request.allocKind = kImageKind;
    request.target = &device->compressImage;
    const HRESULT status = cilCreateAllocation(&request, device);
    if (FAILED(status)) {
        std::memset(&device->compressImage, 0, sizeof device->compressImage);
        return status;
    }
    device->releaseCompressState = cilReleaseCompressionImage;
    if (!device->compressTemplate) {
        void *block = nullptr;
        if (osAllocMem(kCilCompressTemplateWords * 4, kTagCompress, &block) != kOsOk) {
            cilReleaseCompressionImage(device);
            return E_OUTOFMEMORY;
        }
        std::memset(block, 0, kCilCompressTemplateWords * 4);
        device->compressTemplate = static_cast<uint32_t *>(block);
    }
    cilInitCompressTemplate(device->compressTemplate);
    // An image the GPU could not load is not kept: the next call makes and
    // loads it again instead of answering with an empty one.
    const HRESULT loaded = cilLoadCompressionImage(device);
    if (FAILED(loaded))
        cilReleaseCompressionImage(device);
    return loaded;
}

HRESULT cilLoadCompressionImage(__CilDevice *device)
{
    CilAllocRecord *image = &device->compressImage;
    if (!image->handle)
        return S_OK;
    __CmDevice *head = device->cm;
    if (!head)
        return E_FAIL;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = kLoadDwords;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(head, &space)) || !start)
        return E_FAIL;
    uint32_t largest = kScratchBytes;
    for (const Region &r : kRegions)
        largest = r.bytes > largest ? r.bytes : largest;
    void *scratch = nullptr;
    if (osAllocMem(largest, kTagCompress, &scratch) != kOsOk) {
        cmCommit(head, 0, 0);
        return E_OUTOFMEMORY;
    }
    uint32_t *at = start;
    HRESULT status = S_OK;
    for (const Region &r : kRegions) {
        Content(r, static_cast<uint8_t *>(scratch));
        CilUploadRequest upload = {};
        upload.destination = image;
        upload.destinationOffset = r.offset;
        upload.flags = r.flags;
        upload.cpuSource = scratch;
        upload.size = r.bytes;
        const HRESULT hr = cilUploadInline(device, &at, &upload);
        if (FAILED(hr) && SUCCEEDED(status))
            status = hr;
    }
    osFreeMem(scratch);
    // The code ranges of the pixel programs and of the program data.
    struct Range {
        uint32_t index, offset, mask;
    };
    for (const Range &r : {Range{kRangeIndexPixel, kCilCompressProgramNoAlpha, 0xFF000000u},
                           Range{kRangeIndexVertex, kCilCompressProgramData, 0xFFFFF000u}}) {
        AddAllocationListEntry(53, head, at, ImageSvc(image), 0, 0, r.offset, 1);
        *at++ = r.index < device->regDefaultCount ? device->regDefaults[r.index] : 0;
        *at++ = image->gpuAddress + r.offset;
        *at++ = r.mask;
    }
    cmCommit(head, 0, static_cast<uint32_t>(at - start));
    return status;
}
