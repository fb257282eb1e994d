#pragma once
// A started board, reached from user mode through the D3DKMT thunks the
// way the utilities and user-mode drivers reach it: the adapter opened from
// its display's device context, and devices and contexts of the calling
// process where a test asks for them.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "command/tests/board_fixture.h"
#include "control/control_core.h"
#include "control/handle_table.h"
#include "control/tests/util_escape.h"
#include "control/user_buffers.h"
#include "d3dkmthk.h"
#include "sim/d3dkmt_sim.h"
#include "sim/debug_capture.h"

struct UtilAnswer {
    NTSTATUS status;
    QxgmUtilPacket packet;
    std::vector<ULONG> output;
};

// Boards of each chip class (family 14 and 17 in simulator mode, as the
// simulated engine runs them).
inline BoardSetup Family9Board()
{
    BoardSetup board;
    board.deviceId = 0x8E01;
    return board;
}
inline BoardSetup Family13Board()
{
    return BoardSetup{};
}
inline BoardSetup Family14Board()
{
    BoardSetup board;
    board.deviceId = 0x6122;
    board.simulator = true;
    board.videoMemory = 256u << 20;
    return board;
}
// Family 14 outside simulator mode keeps its fence page in system memory
// (the simulated engine reaches none there, so it stays detached).
inline BoardSetup Family14HardwareBoard()
{
    BoardSetup board = Family14Board();
    board.simulator = false;
    board.commandEngine = false;
    return board;
}
inline BoardSetup Family17Board()
{
    BoardSetup board;
    board.deviceId = 0x110F;
    board.revision = 0;
    board.simulator = true;
    return board;
}

class ControlTest : public BoardTest
{
  protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        simd3dkmt::Reset();
        Start(Board());
    }

    void TearDown() override
    {
        D3DKMT_CLOSEADAPTER close = {adapter_};
        EXPECT_EQ(D3DKMTCloseAdapter(&close), STATUS_SUCCESS);
        simd3dkmt::Reset();
        BoardTest::TearDown();
    }

    // The board the test runs on, and what it sets on the board before the
    // start.
    virtual BoardSetup Board() const { return Family13Board(); }
    virtual void Prepare(simhw::Adapter &) const {}
    // Driver-key values the start reads.
    virtual std::vector<std::pair<std::string, ULONG>> StartOptions() const { return {}; }

    void Start(const BoardSetup &board)
    {
        Load();
        index_ = AddBoard(board);
        for (const auto &[name, value] : StartOptions())
            SeedDriverDword(index_, name, value);
        Prepare(*simdxgk::Hardware(index_));
        ASSERT_EQ(simdxgk::StartAdapter(index_), STATUS_SUCCESS);
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(index_);
        ASSERT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        adapter_ = open.hAdapter;
    }

    QxgmAdapter *Adapter() const { return Context(index_); }

    // A device of the calling process, and a context of it.
    D3DKMT_HANDLE NewDevice() const
    {
        D3DKMT_CREATEDEVICE create = {};
        create.hAdapter = adapter_;
        EXPECT_EQ(D3DKMTCreateDevice(&create), STATUS_SUCCESS);
        return create.hDevice;
    }
    static D3DKMT_HANDLE NewContext(D3DKMT_HANDLE device, UINT node = 0, UINT affinity = 1)
    {
        D3DKMT_CREATECONTEXT create = {};
        create.hDevice = device;
        create.NodeOrdinal = node;
        create.EngineAffinity = affinity;
        EXPECT_EQ(D3DKMTCreateContext(&create), STATUS_SUCCESS);
        return create.hContext;
    }
    static NTSTATUS DestroyDevice(D3DKMT_HANDLE device)
    {
        D3DKMT_DESTROYDEVICE destroy = {device};
        return D3DKMTDestroyDevice(&destroy);
    }
    // The driver's records behind a user-mode handle.
    static QxgmDevice *DeviceRecord(D3DKMT_HANDLE device)
    {
        return static_cast<QxgmDevice *>(simdxgk::UserDevice(device));
    }
    static QxgmContext *ContextRecord(D3DKMT_HANDLE context)
    {
        return static_cast<QxgmContext *>(simdxgk::UserContext(context));
    }

    NTSTATUS Escape(void *data, UINT size, UINT flags = 0, D3DKMT_HANDLE device = 0,
                    D3DKMT_HANDLE context = 0) const
    {
        return EscapePrivateData(adapter_, data, size, flags, device, context);
    }

    // A class/code record of the 40-byte form, results pre-set to a marker.
    static QxgmEscapeRecord Record(ULONG cls, ULONG code, ULONG argument = 0)
    {
        QxgmEscapeRecord record = {};
        record.Class = cls;
        record.Code = code;
        record.Argument = argument;
        for (ULONG &r : record.Result)
            r = 0xAAAAAAAA;
        return record;
    }

    // A utility packet with the given input dwords and an output buffer of
    // outputBytes (pre-filled with outputInit).
    UtilAnswer Util(ULONG function, std::vector<ULONG> input, ULONG outputBytes, ULONG flag = 0,
                    UINT escapeFlags = 0, std::vector<ULONG> outputInit = {}) const
    {
        std::vector<ULONG> output((outputBytes + 3) / 4 + 1, 0);
        for (size_t i = 0; i < outputInit.size() && i < output.size(); i++)
            output[i] = outputInit[i];
        UtilAnswer answer;
        answer.status = SendUtilityPacket(adapter_, &answer.packet, function, input.data(),
                                          static_cast<ULONG>(input.size() * 4), output.data(), outputBytes,
                                          {flag, escapeFlags});
        answer.output = output;
        return answer;
    }

    // One utility command (function 0x3000).
    UtilAnswer Command(ULONG number, std::vector<ULONG> arguments, ULONG outputBytes,
                       std::vector<ULONG> outputInit = {}, ULONG flag = 0, UINT escapeFlags = 0) const
    {
        arguments.insert(arguments.begin(), number);
        return Util(QXGM_UTIL_COMMAND, arguments, outputBytes, flag, escapeFlags, outputInit);
    }

    // Times the private I/O control dispatcher took its mutex so far.
    uint64_t DispatcherRuns() const { return simnt::MutexAcquisitions(Adapter()->ModeMutex); }

    // The placeholder handlers that ran, by the names they log.
    static std::vector<std::string> HandlersRun()
    {
        std::vector<std::string> names;
        const std::string mark = " (not built yet)";
        for (const sim::debug::Line &line : sim::debug::Lines()) {
            size_t at = line.text.find(mark);
            if (at != std::string::npos)
                names.push_back(line.text.substr(0, at));
        }
        return names;
    }

    int index_ = -1;
    D3DKMT_HANDLE adapter_ = 0;
};

// Words at the very end of a mapped page with nothing mapped after it: a
// read or write running past them leaves the caller's memory in every build
// (a heap block's end is seen only under the address sanitizer).
class PageEndWords
{
  public:
    explicit PageEndWords(size_t count) : page_(size_t(sysconf(_SC_PAGESIZE)))
    {
        void *pages = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return;
        pages_ = static_cast<uint8_t *>(pages);
        munmap(pages_ + page_, page_);
        words_ = reinterpret_cast<ULONG *>(pages_ + page_) - count;
    }
    ~PageEndWords()
    {
        if (pages_)
            munmap(pages_, page_);
    }
    PageEndWords(const PageEndWords &) = delete;
    PageEndWords &operator=(const PageEndWords &) = delete;
    ULONG *data() const { return words_; }

  private:
    size_t page_;
    uint8_t *pages_ = nullptr;
    ULONG *words_ = nullptr;
};
