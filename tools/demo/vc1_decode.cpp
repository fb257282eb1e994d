// The VC-1 section (see vc1_decode.h).
#include "vc1_decode.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "d3dumddi_dxva.h"
#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/vc1_decoder.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "sim/command_engine.h"
#include "sim/d3d9_runtime.h"
#include "sim/dxgk_sim.h"
#include "video_decode.h"
#include "wire/command_buffer.h"

namespace
{

// Drives the driver's VC-1 decoders through its device functions and prints what the video engine
// did with each picture. Two sequences run one after the other on the same device: residual mode,
// whose intra luma is checked against a transform computed here, and bitstream mode. Both create
// the target, then the decoder, bind the two, execute pictures from system-memory buffers, wait
// for the board, and only then read the engine's record and the status entries. The picture is 4
// by 3 macroblocks of 16 samples, hence 64 by 48.
constexpr uint32_t kVc1DemoW = 64, kVc1DemoH = 48, kVc1DemoColumns = 4, kVc1DemoRows = 3;
// Stored low byte first this is 4E 56 31 32, the characters of the format's name.
constexpr uint32_t kVc1DemoNv12 = 0x3231564E;

// What the buffers of a sequence stand on. The tokens are held through pointers, so an address
// handed to the driver as a runtime handle stays put when the vector grows. The struct has to
// outlive the resources, which the sequences destroy before it goes out of scope.
struct Vc1DemoBuffers {
    std::vector<std::unique_ptr<std::vector<uint8_t>>> memory;
    std::vector<std::unique_ptr<uint32_t>> tokens;
    std::vector<HANDLE> resources;
};

// Copies the data and wraps the copy in a system-memory resource one row high, with the buffer
// type as its format. The hResource field carries the token's address in and the driver's handle
// out. On failure the result is null and nothing is added to the list to destroy, though the copy
// and token stay until the struct goes.
HANDLE Vc1DemoBuffer(simd3d9::Runtime &rt, Vc1DemoBuffers &b, uint32_t type, const std::vector<uint8_t> &data)
{
    b.memory.push_back(std::make_unique<std::vector<uint8_t>>(data));
    b.tokens.push_back(std::make_unique<uint32_t>(0));
    const uint32_t bytes = uint32_t(data.size());
    D3DDDI_SURFACEINFO info = {bytes, 1, 1, b.memory.back()->data(), bytes, bytes};
    D3DDDIARG_CREATERESOURCE c = {};
    c.Format = D3DDDIFORMAT(type), c.Pool = D3DDDIPOOL_SYSTEMMEM, c.pSurfList = &info, c.SurfCount = 1;
    c.MipLevels = 1, c.hResource = b.tokens.back().get();
    if (FAILED(rt.Funcs().pfnCreateResource(rt.DriverDevice(), &c)))
        return nullptr;
    b.resources.push_back(c.hResource);
    return c.hResource;
}

// Finds the simulated allocation behind a driver record. The record's handle is really a pointer
// to a service allocation; when that one has a backing allocation, the backing handle is looked up
// instead of its own. A zero handle gives null, so callers test the result before using its
// address.
const simdxgk::Allocation *Vc1DemoPlaced(const CilAllocRecord &record)
{
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
    return svc ? simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle) : nullptr;
}

// The program a run started, by its region in the program buffer.
const char *Vc1DemoPass(simhw::CommandEngine *engine, Vc1Decoder *d, uint32_t kernelAddress)
{
    static const struct {
        uint32_t region;
        const char *name;
    } kPasses[] = {{3, "reconstruction, progressive frame"}, {4, "reconstruction, interlaced frame"},
                   {5, "reconstruction, field"}, {10, "loop filter"}, {11, "loop filter"}, {12, "loop filter"},
                   {13, "loop filter"}, {14, "loop filter"}, {15, "loop filter"}, {16, "loop filter"},
                   {17, "loop filter"}, {18, "reference adjustment"}, {19, "overlap smoothing"},
                   {6, "VLD, software bitstream path"}, {7, "reconstruction, software bitstream path"},
                   {8, "reconstruction, family-16 form"}, {9, "setup, family-16 form"},
                   {20, "VLD, hardware bitstream path"}, {21, "reconstruction, hardware bitstream path"}};
    const simdxgk::Allocation *program = Vc1DemoPlaced(d->work.program);
    // A run may start at the program itself or at a copy of it, so the address is compared
    // directly and then through the engine's note of where the copy came from. The first matching
    // row wins, and without a placed program the answer is "unknown".
    for (const auto &p : kPasses)
        if (program && (program->address + vc1ProgramOffset(d, p.region) == kernelAddress ||
                        program->address + vc1ProgramOffset(d, p.region) == engine->CopiedFrom(kernelAddress)))
            return p.name;
    return "unknown";
}

// VC-1's 8 x 8 inverse transform, for the section's reference.
void Vc1DemoTransform(const int16_t c[64], int out[64])
{
    static const int t[8][8] = {{12, 12, 12, 12, 12, 12, 12, 12},   {16, 15, 9, 4, -4, -9, -15, -16},
                                {16, 6, -6, -16, -16, -6, 6, 16},   {15, -4, -16, -9, 9, 16, 4, -15},
                                {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
                                {6, -16, 16, -6, -6, 16, -16, 6},   {4, -9, 15, -16, 16, -15, 9, -4}};
    // Rows are transformed first, then columns, with row k of the table as the k-th basis
    // function. The order and both roundings matter because the comparison is exact. A lone DC of
    // 100 gives (1200 + 4) >> 3 = 150, then (1800 + 64) >> 7 = 14 in each sample.
    int e[64];
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            int s = 0;
            for (int k = 0; k < 8; k++)
                s += c[8 * i + k] * t[k][j];
            e[8 * i + j] = (s + 4) >> 3;
        }
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            int s = 0;
            for (int k = 0; k < 8; k++)
                s += t[k][i] * e[8 * k + j];
            // The lower four rows round with 65 instead of 64: a sum of 63 gives 0 in row 3 but 1
            // in row 4.
            out[8 * i + j] = (s + 64 + (i >= 4)) >> 7;
        }
}

// Byte offset of a luma sample inside one 128 x 128 tile, made by scattering the seven low bits of
// x and y over 14 address bits. For x = 9, y = 3 that is 1 + 64 from x and 8 + 16 from y, so 89.
// Higher coordinate bits are dropped, which is enough here since the 64 x 48 picture lies within
// one tile.
uint32_t Vc1DemoTile(uint32_t x, uint32_t y)
{
    static const uint8_t xs[7] = {0, 1, 2, 6, 8, 10, 12}, ys[7] = {3, 4, 5, 7, 9, 11, 13};
    uint32_t a = 0;
    for (uint32_t k = 0; k < 7; k++)
        a |= ((x >> k) & 1) << xs[k] | ((y >> k) & 1) << ys[k];
    return a;
}

// The object's bytes exactly as they lie in memory, padding included, so T has to be trivially
// copyable.
template <typename T> std::vector<uint8_t> Vc1DemoBytes(const T &v)
{
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Residual mode: an intra picture into surface 0, then a predicted one into surface 1 with its
// copy in surface 3. The second refers to the first, so the order is fixed. The target is bound
// once, and after that each picture names its surfaces by index in its parameters.
void Vc1DemoSequence(simd3d9::Runtime &rt, simhw::CommandEngine *engine, const std::function<int(int)> &wait,
                     int index)
{
    D3DDDI_DEVICEFUNCS &f = rt.Funcs();
    HANDLE dev = rt.DriverDevice();
    D3DDDI_SURFACEINFO surfaces[4] = {};
    for (auto &s : surfaces)
        s = {kVc1DemoW, kVc1DemoH, 1, nullptr, kVc1DemoW, kVc1DemoW * kVc1DemoH};
    uint32_t targetToken = 0;
    D3DDDIARG_CREATERESOURCE c = {};
    c.Format = D3DDDIFORMAT(kVc1DemoNv12), c.Pool = D3DDDIPOOL_VIDEOMEMORY, c.pSurfList = surfaces, c.SurfCount = 4;
    c.MipLevels = 1, c.Flags = D3DDDIRF_DECODERENDERTARGET, c.hResource = &targetToken;
    HRESULT hr = f.pfnCreateResource(dev, &c);
    std::printf("vc1: NV12 decode target %ux%u, 4 surfaces -> 0x%08x\n", kVc1DemoW, kVc1DemoH, unsigned(hr));
    if (FAILED(hr))
        return;
    // After a successful create the field no longer holds the token but the driver's own object,
    // which is what makes this cast valid.
    auto *target = static_cast<HwResource *>(c.hResource);
    D3DDDIARG_CREATEDECODEDEVICE create = {};
    create.pGuid = &decodeguid::kVc1B;
    create.VideoDesc.SampleWidth = kVc1DemoW, create.VideoDesc.SampleHeight = kVc1DemoH;
    hr = f.pfnCreateDecodeDevice(dev, &create);
    std::printf("vc1: CreateDecodeDevice (VC-1 residual mode) -> 0x%08x\n", unsigned(hr));
    // At this point the target is the one thing made, so it is the one thing to release.
    if (FAILED(hr)) {
        f.pfnDestroyResource(dev, target);
        return;
    }
    auto *d = static_cast<Vc1Decoder *>(create.hDecode);
    const D3DDDIARG_SETDECODERENDERTARGET set = {create.hDecode, target, 0};
    hr = f.pfnSetDecodeRenderTarget(dev, &set);
    std::printf("vc1: SetDecodeRenderTarget -> 0x%08x, decode path %d, intermediate pair %s\n", unsigned(hr),
                int(d->m_DecodePath), d->adjustPair ? "made" : "missing");

    Vc1DemoBuffers b;
    // Sends one picture as three buffers and reports the outcome. Each call makes new buffers and
    // keeps them in b until the sequence ends, so none is destroyed between pictures.
    auto execute = [&](const char *what, const DXVA_PictureParameters &p, const std::vector<uint8_t> &records,
                       const std::vector<uint8_t> &residuals) {
        const std::vector<uint8_t> params = Vc1DemoBytes(p);
        // Each number serves twice, as the format of the resource and as the buffer type in its
        // descriptor, and the two have to agree.
        const struct {
            uint32_t type;
            const std::vector<uint8_t> *data;
        } sent[3] = {{150, &params}, {151, &records}, {152, &residuals}};
        DXVADDI_DECODEBUFFERDESC descs[3] = {};
        for (uint32_t i = 0; i < 3; i++) {
            descs[i].hBuffer = Vc1DemoBuffer(rt, b, sent[i].type, *sent[i].data);
            descs[i].CompressedBufferType = sent[i].type;
            descs[i].DataSize = uint32_t(sent[i].data->size());
        }
        // Clearing first makes the starts listed below belong to this picture alone.
        engine->Video().ClearRecord();
        const D3DDDIARG_DECODEEXECUTE args = {create.hDecode, 3, descs};
        const HRESULT result = f.pfnDecodeExecute(dev, &args);
        // The record size depends on the picture: 192 bytes of intra records at 16 each make 12,
        // and the 32 bytes of the predicted picture make 1.
        std::printf("vc1: Execute of the %s (%zu macroblock records) -> 0x%08x\n", what,
                    records.size() / (p.bPicIntra ? 16 : 32), unsigned(result));
        wait(index);
        for (const simhw::VideoStart &s : engine->Video().Starts())
            for (const simhw::VideoUnitRun &u : s.units)
                std::printf("vc1:   pass submitted: %s on unit %u, %u threads (%s)\n", Vc1DemoPass(engine, d, u.kernelAddress),
                            u.unit, u.threads, u.modelRan ? "modelled" : "recorded");
        // The surfaces' status entries lie one after another in the target's video block at a
        // fixed stride. All four are printed, so a change to a surface other than the decoded one
        // shows too.
        for (uint32_t i = 0; i < 4; i++) {
            const auto *e =
                reinterpret_cast<const DecodeStatusEntry *>(target->record.videoBlock + i * kResVideoBlockBytes);
            std::printf("vc1:   surface %u status 0x%08x (decoded %d, adjusted copy %d, range-reduced %d), range "
                        "word %u\n",
                        i, unsigned(e->flags), (e->flags >> 29) & 1, (e->flags >> 19) & 1, e->flags & 1,
                        unsigned(e->rangeWord));
        }
    };

    // The intra picture: a few coefficients per block.
    DXVA_PictureParameters p = {};
    // Equal indices mean that the picture has no separate deblocked surface.
    p.wDecodedPictureIndex = 0, p.wDeblockedPictureIndex = 0;
    // 0xFFFF stands for no reference picture.
    p.wForwardRefPictureIndex = p.wBackwardRefPictureIndex = 0xFFFF;
    // Despite the names, these two get the size in samples less one, 63 and 47, not a macroblock
    // count.
    p.wPicWidthInMBminus1 = kVc1DemoW - 1, p.wPicHeightInMBminus1 = kVc1DemoH - 1;
    p.bMacroblockWidthMinus1 = p.bMacroblockHeightMinus1 = 15;
    p.bBlockWidthMinus1 = p.bBlockHeightMinus1 = 7, p.bBPPminus1 = 7;
    p.bPicStructure = 3, p.bPicIntra = 1, p.bChromaFormat = 1, p.bPicExtrapolation = 1;
    std::vector<uint8_t> records, residuals;
    std::vector<int16_t> coefficients;
    for (uint32_t mb = 0; mb < kVc1DemoColumns * kVc1DemoRows; mb++) {
        uint8_t r[16] = {};
        const uint16_t address = uint16_t(mb), type = 1, pattern = 0xFC0;
        // The location counts 32-bit words, not bytes: six blocks of 128 bytes are 192 words, so
        // macroblock 1 starts at 192 and macroblock 11 at 2112. It has to be taken before this
        // macroblock's blocks are appended.
        const uint32_t location = uint32_t(residuals.size() / 4);
        std::memcpy(r, &address, 2);
        std::memcpy(r + 2, &type, 2);
        std::memcpy(r + 4, &location, 4);
        std::memcpy(r + 8, &pattern, 2);
        records.insert(records.end(), r, r + 16);
        // Six blocks follow, matching the six bits set in the pattern. The DC varies within -150
        // to 149, the first horizontal coefficient with the macroblock column (-18 to 18) and the
        // first vertical one with its row (-10 to 10), so a misplaced block would show up in the
        // comparison. The coefficients are kept a second time as the reference's input.
        for (uint32_t blk = 0; blk < 6; blk++) {
            int16_t block[64] = {};
            block[0] = int16_t(int(mb * 31 + blk * 17) % 300 - 150);
            block[1] = int16_t(int(mb % 4) * 12 - 18);
            block[8] = int16_t(int(mb / 4) * 10 - 10);
            coefficients.insert(coefficients.end(), block, block + 64);
            const auto *bytes = reinterpret_cast<const uint8_t *>(block);
            residuals.insert(residuals.end(), bytes, bytes + 128);
        }
    }
    execute("intra picture", p, records, residuals);
    const simdxgk::Allocation *placed = Vc1DemoPlaced(target->record.allocRecords[0]);
    std::vector<uint8_t> tiles(target->record.allocRecords[0].size);
    // If the surface cannot be found or read, no comparison line is printed at all.
    if (placed && engine->ReadGpu(placed->address, tiles.data(), uint32_t(tiles.size()))) {
        uint32_t mismatches = 0;
        for (uint32_t y = 0; y < kVc1DemoH; y++)
            for (uint32_t x = 0; x < kVc1DemoW; x++) {
                // Picks the luma block that covers the sample. For x = 25, y = 10 this is
                // macroblock 1, block 3, so its coefficients start at 64 * (6 + 3) = 576. Blocks 4
                // and 5 are chroma and are never reached here.
                const uint32_t mb = (y / 16) * kVc1DemoColumns + x / 16, blk = ((y % 16) / 8) * 2 + (x % 16) / 8;
                int out[64];
                Vc1DemoTransform(&coefficients[64 * (6 * mb + blk)], out);
                // An intra block has no prediction, so the transform's signed output is moved up
                // by 128 and then clamped to a byte.
                const int want = out[(y % 8) * 8 + x % 8] + 128;
                mismatches += tiles[Vc1DemoTile(x, y)] != uint8_t(want < 0 ? 0 : want > 255 ? 255 : want);
            }
        std::printf("vc1: intra luma plane read back, %u samples differ from the section's inverse transform\n",
                    mismatches);
    }

    // The predicted picture: intensity compensation of its reference
    // (LUMSCALE 0, LUMSHIFT 40), its decoded picture copied into surface 3.
    p.wDecodedPictureIndex = 1, p.wDeblockedPictureIndex = 3;
    // The parameters are reused from the intra picture: size, structure and the missing backward
    // reference carry over, and only the fields set here differ.
    p.wForwardRefPictureIndex = 0;
    p.bPicIntra = 0, p.bBidirectionalAveragingMode = 0x10;
    p.wBitstreamFcodes = 0, p.wBitstreamPCEelements = 40;
    p.bPicDeblocked = 0x04;
    std::vector<uint8_t> inter(32, 0);
    // The count goes into the top byte of the second word: 4 - 1 = 3 macroblocks follow the first
    // one. The rest of the record stays zero.
    const uint32_t skips = uint32_t(kVc1DemoColumns - 1) << 24;
    std::memcpy(inter.data() + 4, &skips, 4);
    execute("predicted picture", p, inter, std::vector<uint8_t>(4, 0));
    const simdxgk::Allocation *decoded = Vc1DemoPlaced(target->record.allocRecords[1]);
    const simdxgk::Allocation *deblocked = Vc1DemoPlaced(target->record.allocRecords[3]);
    // Both buffers get the size of surface 1, so the comparison below weighs contents and not
    // lengths.
    std::vector<uint8_t> one(target->record.allocRecords[1].size), three(one.size());
    const bool read = decoded && deblocked && engine->ReadGpu(decoded->address, one.data(), uint32_t(one.size())) &&
                      engine->ReadGpu(deblocked->address, three.data(), uint32_t(three.size()));
    std::printf("vc1: deblocked copy: surface 3 %s surface 1\n", !read ? "not read back from" : one == three ? "holds" : "differs from");
    std::printf("vc1: adjust slots: current %d (picture %d), other %d (picture %d)\n", int(d->currentAdjustSlot),
                int(d->adjustSlotPicture[d->currentAdjustSlot]), int(d->otherAdjustSlot),
                int(d->adjustSlotPicture[d->otherAdjustSlot]));
    std::printf("vc1: engine faults %zu\n", engine->Faults().size());
    // The decoder goes before the buffers and the target, so it never outlives the surfaces it is
    // bound to.
    f.pfnDestroyDecodeDevice(dev, create.hDecode);
    for (HANDLE r : b.resources)
        f.pfnDestroyResource(dev, r);
    f.pfnDestroyResource(dev, target);
}

// The bitstream mode: five advanced-profile I frames of the section's own
// writing on decode path 1, then the deferred step; each call's passes,
// the picture number and the surfaces' pending and decoded bits.
void Vc1DemoVldSequence(simd3d9::Runtime &rt, simhw::CommandEngine *engine, const std::function<int(int)> &wait,
                        int index)
{
    D3DDDI_DEVICEFUNCS &f = rt.Funcs();
    HANDLE dev = rt.DriverDevice();
    // One more than the frames sent, so surface 5 is never named by a picture and its status can
    // be compared with the others.
    constexpr uint32_t kSurfaces = 6;
    D3DDDI_SURFACEINFO surfaces[kSurfaces] = {};
    for (auto &s : surfaces)
        s = {kVc1DemoW, kVc1DemoH, 1, nullptr, kVc1DemoW, kVc1DemoW * kVc1DemoH};
    uint32_t targetToken = 0;
    D3DDDIARG_CREATERESOURCE c = {};
    c.Format = D3DDDIFORMAT(kVc1DemoNv12), c.Pool = D3DDDIPOOL_VIDEOMEMORY, c.pSurfList = surfaces;
    c.SurfCount = kSurfaces, c.MipLevels = 1, c.Flags = D3DDDIRF_DECODERENDERTARGET, c.hResource = &targetToken;
    if (FAILED(f.pfnCreateResource(dev, &c)))
        return;
    auto *target = static_cast<HwResource *>(c.hResource);
    D3DDDIARG_CREATEDECODEDEVICE create = {};
    create.pGuid = &decodeguid::kVc1D;
    create.VideoDesc.SampleWidth = kVc1DemoW, create.VideoDesc.SampleHeight = kVc1DemoH;
    HRESULT hr = f.pfnCreateDecodeDevice(dev, &create);
    std::printf("vc1 vld: CreateDecodeDevice (VC-1 bitstream mode) -> 0x%08x\n", unsigned(hr));
    if (FAILED(hr)) {
        f.pfnDestroyResource(dev, target);
        return;
    }
    auto *d = static_cast<Vc1Decoder *>(create.hDecode);
    const D3DDDIARG_SETDECODERENDERTARGET set = {create.hDecode, target, 0};
    hr = f.pfnSetDecodeRenderTarget(dev, &set);
    std::printf("vc1 vld: SetDecodeRenderTarget -> 0x%08x, decode path %d, %s bitstream path\n", unsigned(hr),
                int(d->m_DecodePath), vc1HardwarePath(d) ? "hardware" : "software");

    // The frame: start code 0x10D, PTYPE I, RNDCTRL, PQINDEX 9, ACPRED raw,
    // TRANSACFRM 0, TRANSACFRM2 0, TRANSDCTAB 1, then macroblock bits.
    std::string bits = "00000000000000000000000100001101" "110" "1" "01001" "0" "0000" "0" "0" "1";
    // The header takes 49 bits, so 40 more pairs bring the string to 129 characters. The packing
    // loop reads 128 of them and ignores the last.
    while (bits.size() < 16 * 8)
        bits += "10";
    std::vector<uint8_t> frame(16, 0);
    // Bits fill each byte from the top, as the bitstream is read: the eight after the start code,
    // 11010100, become 0xD4.
    for (size_t i = 0; i < frame.size() * 8; i++)
        if (bits[i] == '1')
            frame[i / 8] |= uint8_t(0x80 >> (i % 8));
    // One slice covers the whole frame, 128 bits from offset 0. The same slice and frame bytes are
    // sent for all five pictures.
    DXVA_SliceInfo slice = {};
    slice.dwSliceBitsInBuffer = uint32_t(frame.size() * 8);
    const std::vector<uint8_t> sliceBytes = Vc1DemoBytes(slice);

    Vc1DemoBuffers b;
    // Waits, then prints the passes and every surface's status, so that a call which changes an
    // earlier picture's bits shows it. It clears the engine's record at the end, ready for the
    // next call, which is why the record is also cleared once before the first picture.
    auto report = [&](const char *what, HRESULT result) {
        wait(index);
        std::printf("vc1 vld: %s -> 0x%08x, picture number now %u\n", what, unsigned(result),
                    unsigned(d->head.pictureCounter));
        // The threads are counted from the range they occupy, at 64 bytes a record.
        for (const simhw::VideoStart &s : engine->Video().Starts())
            for (const simhw::VideoUnitRun &u : s.units)
                std::printf("vc1 vld:   pass submitted: %s on unit %u, %u thread records\n",
                            Vc1DemoPass(engine, d, u.kernelAddress), u.unit, (u.threadEnd - u.threadStart) / 64);
        for (uint32_t i = 0; i < kSurfaces; i++) {
            const auto *e =
                reinterpret_cast<const DecodeStatusEntry *>(target->record.videoBlock + i * kResVideoBlockBytes);
            std::printf("vc1 vld:   surface %u status 0x%08x (decoded %d, pending %d)\n", i, unsigned(e->flags),
                        (e->flags >> 29) & 1, (e->flags >> 10) & 1);
        }
        engine->Video().ClearRecord();
    };
    engine->Video().ClearRecord();
    for (uint32_t i = 0; i < 5; i++) {
        DXVA_PictureParameters p = {};
        p.wDecodedPictureIndex = p.wDeblockedPictureIndex = uint16_t(i);
        p.wForwardRefPictureIndex = p.wBackwardRefPictureIndex = 0xFFFF;
        p.wPicWidthInMBminus1 = kVc1DemoW - 1, p.wPicHeightInMBminus1 = kVc1DemoH - 1;
        p.bPicStructure = 3, p.bPicIntra = 1, p.bChromaFormat = 1;
        p.bBidirectionalAveragingMode = 8, p.bPicOverflowBlocks = 0xC0;
        const std::vector<uint8_t> params = Vc1DemoBytes(p);
        const struct {
            uint32_t type;
            const std::vector<uint8_t> *data;
        } sent[3] = {{150, &params}, {155, &sliceBytes}, {156, &frame}};
        DXVADDI_DECODEBUFFERDESC descs[3] = {};
        for (uint32_t k = 0; k < 3; k++) {
            descs[k].hBuffer = Vc1DemoBuffer(rt, b, sent[k].type, *sent[k].data);
            descs[k].CompressedBufferType = sent[k].type;
            descs[k].DataSize = uint32_t(sent[k].data->size());
        }
        const D3DDDIARG_DECODEEXECUTE args = {create.hDecode, 3, descs};
        char what[48];
        std::snprintf(what, sizeof what, "Execute of picture %u", i);
        // The argument is evaluated first, so the picture is executed before report waits and
        // prints.
        report(what, f.pfnDecodeExecute(dev, &args));
    }
    // Called straight through the decoder's own table, with no new picture, after the fifth
    // Execute. Reporting it the same way makes its passes and bits comparable with those of the
    // pictures.
    report("deferred step", d->head.ops->deferredStep(&d->head));
    std::printf("vc1 vld: no engine program decodes VC-1 pixels yet; engine faults %zu\n", engine->Faults().size());
    f.pfnDestroyDecodeDevice(dev, create.hDecode);
    for (HANDLE r : b.resources)
        f.pfnDestroyResource(dev, r);
    f.pfnDestroyResource(dev, target);
}

} // namespace

// Runs both sequences on one board and device. Each destroys its own decoder and resources, so the
// second starts without leftovers of the first. Without a command engine both are skipped.
void DemonstrateVc1Decode(const std::function<int(int)> &waitForBoard)
{
    RunOnVideoBoard("vc1", waitForBoard, [&](simd3d9::Runtime &runtime, int index) {
        simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index));
        if (!engine)
            return;
        waitForBoard(index);
        Vc1DemoSequence(runtime, engine, waitForBoard, index);
        Vc1DemoVldSequence(runtime, engine, waitForBoard, index);
    });
}
