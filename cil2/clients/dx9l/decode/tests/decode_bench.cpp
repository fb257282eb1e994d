// One decode Execute of the device head (four descriptors; without a render
// target the codec refuses the picture) over a started board, against the session update it sends
// (one 60-byte video escape) in the same run.
#include <chrono>
#include <vector>

#include "board_bench.h"
#include "decode/decode_device.h"
#include "decode/guids.h"
#include "hw/resource.h"

namespace
{

using DecodeClock = std::chrono::steady_clock;

// Sets up a board with an MPEG-2 decoder and four compressed buffers, then times two calls in
// turn: a decode Execute and a single session update that serves as the floor. Start has to
// succeed before Execute or Escape may be called, since both use the decoder it stores. Stop is
// called on every path, also after a failed Start.
class DecodeBench : public BoardBench
{
  public:
    bool Start()
    {
        if (!SetUpBoard() || FAILED(OpenAndCreate()))
            return false;
        D3DDDIARG_CREATEDECODEDEVICE create = {};
        create.pGuid = &decodeguid::kMpeg2Vld;
        create.VideoDesc.SampleWidth = 720, create.VideoDesc.SampleHeight = 576;
        if (FAILED(F().pfnCreateDecodeDevice(Dev(), &create)))
            return false;
        decoder_ = static_cast<DecodeDevice *>(create.hDecode);
        for (uint32_t type : {150u, 154u, 155u, 156u}) {
            D3DDDI_SURFACEINFO info = {4096, 4, 1, nullptr, 4096, 4096 * 4};
            D3DDDIARG_CREATERESOURCE c = {};
            c.Format = type, c.Pool = D3DDDIPOOL_SYSTEMMEM, c.pSurfList = &info, c.SurfCount = 1;
            // The handle goes in as the caller's token and comes back as the driver's resource.
            // Indexing by the number of buffers made so far gives each its own token, 0 to 3.
            c.MipLevels = 1, c.hResource = &tokens_[buffers_.size()];
            if (FAILED(F().pfnCreateResource(Dev(), &c)))
                return false;
            buffers_.push_back(c.hResource);
            DXVADDI_DECODEBUFFERDESC d = {};
            d.hBuffer = c.hResource, d.CompressedBufferType = type, d.DataSize = 1000;
            descs_.push_back(d);
        }
        return true;
    }
    void Stop()
    {
        // A Start that failed midway leaves a null decoder or a shorter buffer list, and only what
        // exists is destroyed, with the board last.
        if (decoder_)
            F().pfnDestroyDecodeDevice(Dev(), decoder_);
        for (HANDLE b : buffers_)
            F().pfnDestroyResource(Dev(), b);
        TearDown();
    }
    HRESULT Execute()
    {
        D3DDDIARG_DECODEEXECUTE args = {decoder_, UINT(descs_.size()), descs_.data()};
        return F().pfnDecodeExecute(Dev(), &args);
    }
    HRESULT Escape()
    {
        // Works on a copy, which also receives the answer, so the decoder's own session record
        // stays the same from one iteration to the next.
        VideoSessionRecord record = decoder_->session;
        record.operation = 0;
        return UpdateVideoSession(decoder_->cilDevice, &record, &record);
    }

  private:
    DecodeDevice *decoder_ = nullptr;
    uint32_t tokens_[4] = {};
    std::vector<HANDLE> buffers_;
    std::vector<DXVADDI_DECODEBUFFERDESC> descs_;
};

void DecodeExecuteFourDescriptors(benchmark::State &state)
{
    DecodeBench b;
    if (!b.Start()) {
        state.SkipWithError("no decoder");
        b.Stop();
        return;
    }
    double ns = 0, floorNs = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        auto start = DecodeClock::now();
        // Any other result ends the run, success included, as it would mean that a different path
        // was being timed.
        if (b.Execute() != E_INVALIDARG) { // the codec's answer without a target
            state.SkipWithError("Execute refused");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(DecodeClock::now() - start).count();
        // The floor is timed right after each Execute, so both totals cover the same iterations
        // under the same conditions.
        start = DecodeClock::now();
        if (FAILED(b.Escape())) {
            state.SkipWithError("escape failed");
            break;
        }
        floorNs += std::chrono::duration<double, std::nano>(DecodeClock::now() - start).count();
        n++;
    }
    ReportAgainstFloor(state, ns, floorNs, n, "ns", "escape_ns");
    b.Stop();
}
BENCHMARK(DecodeExecuteFourDescriptors)->Iterations(2000);

} // namespace
