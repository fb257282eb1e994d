#pragma once
// The codec tests' fixture: a profiled device with the project's kernel
// file, decoders made through the runtime's entries and destroyed at the
// end, decode targets, and compressed buffers over the test's memory (a
// system-memory surface of the buffer's type stands in for each).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode_device.h"
#include "hw/hw_device.h"
#include "resources_fixture.h"
#include "video_kernels/video_kernels.h"

class CodecFixture : public Resources
{
  protected:
    void SetUp() override
    {
        SetUpProfiled(); // the common layer's device reads its profile there
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(videokernels::WriteKernelFile(SystemFile("QxvGPsh.hgp")));
        cil_ = Device()->hw->cil;
    }
    void TearDown() override
    {
        for (HANDLE d : decoders_)
            F().pfnDestroyDecodeDevice(Dev(), d);
        decoders_.clear();
        Resources::TearDown();
    }

    // A decoder of the codec the GUID names, kept until the test ends.
    HANDLE MakeDecoder(const GUID &guid, uint32_t width, uint32_t height)
    {
        D3DDDIARG_CREATEDECODEDEVICE args = {};
        args.pGuid = &guid;
        args.VideoDesc.SampleWidth = width;
        args.VideoDesc.SampleHeight = height;
        EXPECT_EQ(F().pfnCreateDecodeDevice(Dev(), &args), S_OK);
        if (args.hDecode)
            decoders_.push_back(args.hDecode);
        return args.hDecode;
    }
    // The kernel driver has eight session slots: a test that makes more
    // decoders releases them.
    void Release(HANDLE d)
    {
        decoders_.erase(std::find(decoders_.begin(), decoders_.end(), d));
        EXPECT_EQ(F().pfnDestroyDecodeDevice(Dev(), d), S_OK);
    }
    HwResource *Target(uint32_t width, uint32_t height, uint32_t surfaces = 4)
    {
        Spec s;
        s.format = 0x3231564E, s.flags = D3DDDIRF_DECODERENDERTARGET; // NV12
        s.width = width, s.height = height, s.surfaces = surfaces;
        return Make(s);
    }
    // A compressed buffer holding 'bytes'.
    HwResource *Buffer(uint32_t type, const void *data, uint32_t bytes)
    {
        memory_.push_back(std::make_unique<std::vector<uint8_t>>(bytes ? bytes : 1));
        if (bytes)
            std::memcpy(memory_.back()->data(), data, bytes);
        Spec s;
        s.format = type, s.pool = D3DDDIPOOL_SYSTEMMEM;
        s.width = bytes ? bytes : 1, s.height = 1;
        s.sysMem = memory_.back()->data();
        return Make(s);
    }
    // Where a job buffer was placed, and its words as adapter memory holds them.
    uint32_t Gpu(const CilAllocRecord &record)
    {
        const simdxgk::Allocation *a = Placed(record);
        return a ? uint32_t(a->address) : 0;
    }
    std::vector<uint32_t> Words(const CilAllocRecord &record)
    {
        std::vector<uint8_t> bytes(record.size);
        const simdxgk::Allocation *placed = Placed(record);
        EXPECT_NE(placed, nullptr);
        if (placed) {
            EXPECT_TRUE(engine_->ReadGpu(placed->address, bytes.data(), record.size));
        }
        std::vector<uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        return words;
    }
    std::string Faults() const
    {
        std::string all;
        for (const auto &f : engine_->Faults())
            all += f.reason + "; ";
        return all;
    }

    __CilDevice *cil_ = nullptr;
    std::vector<HANDLE> decoders_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> memory_; // the system-memory buffers' bytes
};
