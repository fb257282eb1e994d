// Decoders made, run and destroyed one after another on one board: each
// decoder's work buffers go back to the board's video memory when it is
// destroyed, so the next decoder (of the same path or another) finds the
// memory the first one had.
#include <cstring>
#include <vector>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/h264/h264_decoder.h"
#include "decode/tests/codec_fixture.h"
#include "hw/hw_device.h"

namespace
{

using namespace decodeguid;

// One intra CABAC picture of one slice: its parameters, its slice entry and
// its bitstream (start code, NAL header, payload without escapes).
struct MemoryPicture {
    DXVA_PicParams_H264 pp = {};
    DXVA_Slice_H264_Long entry = {};
    std::vector<uint8_t> stream;
};

MemoryPicture OnePicture(uint32_t columns, uint32_t rows, uint8_t surface, uint32_t seed)
{
    MemoryPicture t;
    DXVA_PicParams_H264 &pp = t.pp;
    pp.wFrameWidthInMbsMinus1 = uint16_t(columns - 1);
    pp.wFrameHeightInMbsMinus1 = uint16_t(rows - 1);
    pp.CurrPic.bPicEntry = surface;
    pp.wBitFields = uint16_t(1 << DXVA_H264_chroma_format_idc_shift | DXVA_H264_IntraPicFlag | DXVA_H264_RefPicFlag |
                             DXVA_H264_frame_mbs_only_flag);
    pp.entropy_coding_mode_flag = 1;
    pp.direct_8x8_inference_flag = 1;
    for (auto &e : pp.RefFrameList)
        e.bPicEntry = 0xFF;
    t.stream = {0, 0, 1, 0x65};
    for (uint32_t i = 0; i < 60 + seed; ++i)
        t.stream.push_back(uint8_t((i * 37 + seed * 11) % 251 + 1)); // no zeros: nothing to escape
    DXVA_Slice_H264_Long &e = t.entry;
    e.SliceBytesInBuffer = UINT(t.stream.size());
    e.NumMbsForSlice = USHORT(columns * rows);
    e.BitOffsetToSliceData = 12;
    e.slice_type = 7; // I
    e.cabac_init_idc = 1;
    return t;
}

class DecodeMemoryTest : public CodecFixture
{
  protected:
    void SetUp() override
    {
        CodecFixture::SetUp();
        if (HasFatalFailure())
            return;
        savedChip_ = *cil_->chip;
        savedProfile_ = cil_->profile;
        const uint32_t bytes = uint32_t(sizeof(__CilAppProfile)) + (savedProfile_ ? savedProfile_->dataLength : 0);
        profileCopy_.assign((bytes + 3) / 4, 0);
        if (savedProfile_)
            std::memcpy(profileCopy_.data(), savedProfile_, bytes);
        auto *profile = reinterpret_cast<__CilAppProfile *>(profileCopy_.data());
        profile->appId = 0; // the family's own path
        cil_->profile = profile;
    }
    void TearDown() override
    {
        for (HANDLE d : decoders_)
            F().pfnDestroyDecodeDevice(Dev(), d);
        decoders_.clear();
        if (cil_) {
            *cil_->chip = savedChip_;
            cil_->profile = savedProfile_;
        }
        CodecFixture::TearDown();
    }
    HRESULT Execute(H264Decoder *d, HwResource *target, const MemoryPicture &t)
    {
        const D3DDDIARG_SETDECODERENDERTARGET set = {d, target, t.pp.CurrPic.bPicEntry & 0x7Fu};
        EXPECT_EQ(F().pfnSetDecodeRenderTarget(Dev(), &set), S_OK);
        DXVADDI_DECODEBUFFERDESC descs[3] = {};
        descs[0].hBuffer = Buffer(150, &t.pp, sizeof t.pp), descs[0].CompressedBufferType = 150;
        descs[0].DataSize = sizeof t.pp;
        descs[1].hBuffer = Buffer(155, &t.entry, sizeof t.entry), descs[1].CompressedBufferType = 155;
        descs[1].DataSize = sizeof t.entry;
        descs[2].hBuffer = Buffer(156, t.stream.data(), uint32_t(t.stream.size()));
        descs[2].CompressedBufferType = 156, descs[2].DataSize = uint32_t(t.stream.size());
        D3DDDIARG_DECODEEXECUTE args = {d, 3, descs};
        const HRESULT hr = F().pfnDecodeExecute(Dev(), &args);
        EXPECT_TRUE(WaitIdle());
        return hr;
    }
    uint64_t FreeVideoMemory() const { return simdxgk::SegmentFreeBytes(index_, 1); }

    __CilChip savedChip_{};
    __CilAppProfile *savedProfile_ = nullptr;
    std::vector<uint32_t> profileCopy_;
};

struct RoundCase {
    const char *name;
    uint32_t family, revision;
    H264DecodePath path;
};

// The stage paths at 1,920 columns take most of the board's free video
// memory (path 6 some 40 MB): a decoder whose buffers stayed behind would
// leave the next one short. Both paths run in turn on this one board.
TEST_F(DecodeMemoryTest, EachDestroyedDecoderGivesItsVideoMemoryBack)
{
    const RoundCase cases[] = {
        {"path 4", 13, 0x100, kH264Path4},
        {"path 6", 16, 0x20000, kH264Path6},
        {"path 4 after path 6", 13, 0x100, kH264Path4},
    };
    HwResource *target = Target(1920, 32, 8);
    ASSERT_NE(target, nullptr);
    const uint64_t startFree = FreeVideoMemory();
    const size_t startLive = simdxgk::LiveAllocationCount(index_);
    for (const RoundCase &c : cases) {
        cil_->chip->chipCode = c.family;
        cil_->chip->revisionBit = c.revision;
        for (uint32_t round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            auto *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 32));
            ASSERT_NE(d, nullptr);
            for (uint32_t n = 0; n < 6; ++n) {
                ASSERT_EQ(Execute(d, target, OnePicture(120, 2, uint8_t(n), n)), S_OK) << "picture " << n;
                ASSERT_EQ(d->m_DecodePath, c.path);
            }
            ASSERT_EQ(Faults(), "");
            EXPECT_LT(FreeVideoMemory(), startFree) << "the decoder's buffers are in video memory";
            Release(d);
            EXPECT_EQ(FreeVideoMemory(), startFree);
            EXPECT_EQ(simdxgk::LiveAllocationCount(index_), startLive);
        }
    }
}

} // namespace
