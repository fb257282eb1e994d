// The inline upload on the real path: the common layer writes the commands,
// qxkmd checks and submits them, the simulated engine runs them, and the
// bytes are read back from adapter memory against a copy the test makes
// itself.
#include "upload/tests/upload_fixture.h"

#include "sim/win32_sim.h"

namespace
{

using simhw::PacketKind;

// One row of the table: an upload request and the way it must take. cilUploadMode is asked for
// that way first, and the executed packets then confirm it.
struct UploadCase {
    const char *name;
    bool cpuSource;
    uint32_t sourceOffset, destinationOffset, size;
    uint32_t bufferDwords; // the command-buffer size word (0: the runtime's)
    uint32_t force2D;
    uint32_t kind; // the request kind (13, 18, 22: a 2D path)
    uint32_t mode; // the way it must take
};

void PrintTo(const UploadCase &c, std::ostream *os)
{
    *os << c.name;
}

// Unsigned, so 2 * kMB fits a uint32_t field without a narrowing error in the braces.
constexpr uint32_t kMB = 1u << 20;

// The rows cover each way with its edge cases. Offsets 40 and 8 are equal modulo 32 and go by DMA;
// 2 and 0, or 5 and 1, are not and go to the 2D engine. A bufferDwords of 1024 is 4096 bytes, too
// little for 9000 CPU bytes, so these go through a temporary. The names become test names, so they
// must be unique and hold only letters, digits and underscores.
const UploadCase kCases[] = {
    {"Inline4KB", true, 0, 64, 4096, 0, 0, 0, kCilUploadInlineData},
    {"Inline16Bytes", true, 0, 8, 16, 0, 0, 0, kCilUploadInlineData},
    {"HostData12Bytes", true, 0, 8, 12, 0, 0, 0, kCilUploadHostData},
    {"HostDataUnaligned", true, 0, 3, 6001, 8192, 0, 0, kCilUploadHostData},
    {"HostDataForced", true, 0, 16, 5000, 256, 1, 0, kCilUploadHostData},
    {"Dma2MB", false, 64, 64, 2 * kMB, 0, 0, 0, kCilUploadDma},
    {"DmaSmallOffsetsEqualMod32", false, 40, 8, 3000, 0, 0, 0, kCilUploadDma},
    {"TemporaryThenDma", true, 0, 100, 9000, 1024, 0, 0, kCilUploadDma},
    {"Copy2DRowsOf8128", false, 2, 0, 20000, 0, 0, 0, kCilUploadCopy2D},
    {"Copy2DPartialUnits", false, 5, 1, 70001, 0, 0, 0, kCilUploadCopy2D},
    {"Copy2DForced", false, 0, 0, 6000, 0, 1, 0, kCilUploadCopy2D},
    {"TemporaryThenCopy2D", true, 0, 7, 9000, 1024, 0, 13, kCilUploadCopy2D},
    {"Copy2DOfKind22", false, 64, 0, 100000, 0, 0, 22, kCilUploadCopy2D},
};

class InlineUploadTest : public UploadFixture, public ::testing::WithParamInterface<UploadCase>
{
};

TEST_P(InlineUploadTest, BytesLandThroughTheKernelDriver)
{
    const UploadCase &c = GetParam();
    // Must precede cilUploadMode and the upload, because the size word helps decide whether CPU
    // bytes travel in the command stream or through a temporary.
    if (c.bufferDwords)
        device_.commandBufferDwords = c.bufferDwords;
    // The 8192 spare bytes leave room for the largest offset in the table, 100, and for untouched
    // bytes after the upload, which the final comparison covers too.
    const uint32_t span = c.size + 8192;
    CilAllocRecord *destination = MakeBuffer(span);
    CilAllocRecord *source = c.cpuSource ? nullptr : MakeBuffer(span);
    std::vector<uint8_t> expected = Fill(destination, 0x11);
    std::vector<uint8_t> bytes(c.size);
    // The product repeats every 256 bytes, so the shift by 9 makes 512-byte blocks differ: byte 0
    // is 0xA5, byte 512 is 0xA4. A block that lands in another's place is therefore noticed.
    for (uint32_t i = 0; i < c.size; i++)
        bytes[i] = uint8_t(0xA5 ^ (i * 13) ^ (i >> 9));
    if (source) {
        // The payload is laid over a different fill, so a copy that starts at the wrong source
        // offset brings in bytes that do not match.
        std::vector<uint8_t> all = Fill(source, 0x40);
        std::memcpy(all.data() + c.sourceOffset, bytes.data(), c.size);
        void *cpu = nullptr;
        ASSERT_EQ(Lock(Svc(*source), 0, &cpu), S_OK);
        std::memcpy(cpu, all.data(), all.size());
        ASSERT_EQ(Unlock(Svc(*source)), S_OK);
    }
    std::memcpy(expected.data() + c.destinationOffset, bytes.data(), c.size);

    CilUploadRequest r = {};
    r.destination = destination;
    r.destinationOffset = c.destinationOffset;
    r.source = source;
    r.sourceOffset = c.sourceOffset;
    // Exactly one of source and cpuSource is set in this test. A null source is what makes the
    // upload take the CPU bytes.
    r.cpuSource = source ? nullptr : bytes.data();
    r.size = c.size;
    r.force2D = c.force2D;
    r.flags = c.kind;
    EXPECT_EQ(cilUploadMode(&device_, &r), c.mode);
    // Drops packets logged before this point, so the exact counts below belong to this upload.
    engine_->ClearLog();
    ASSERT_EQ(cilUploadInline(&device_, nullptr, &r), S_OK);
    // An upload through a temporary may use the request's source field for it; the caller must get
    // the field back as it was, null for a CPU source.
    EXPECT_EQ(r.source, source) << "the temporary is forgotten";
    Submit();
    // Compares the whole buffer and not just the uploaded range, so a write before or after the
    // range fails as well.
    EXPECT_EQ(Read(destination), expected);

    // The packets of the way taken.
    switch (c.mode) {
    case kCilUploadInlineData: {
        const auto packets = engine_->Executed(PacketKind::InlineData);
        // Rounds up to packets of at most 4096 bytes: both 16 and 4096 bytes give one packet.
        ASSERT_EQ(packets.size(), (c.size + 4095) / 4096);
        // The header carries the qword count less one, shifted left by one. For 4096 bytes that is
        // 511 << 1 | 1 = 0x3FF; for 16 bytes it is 1 << 1 | 1 = 3, giving 0x41440003.
        EXPECT_EQ(packets.front().header(),
                  c.size >= 4096 ? 0x414403FFu : 0x41440001u | (c.size / 8 - 1) << 1);
        break;
    }
    case kCilUploadDma: {
        const auto packets = engine_->Executed(PacketKind::Copy);
        // One copy packet carries at most 0xFFFC0 bytes (1048512), and the division rounds up. 2
        // MB takes three packets: two full ones leave 128 bytes for the third.
        ASSERT_EQ(packets.size(), (c.size + 0xFFFBF) / 0xFFFC0);
        // The byte count sits in header bits 4 to 25. Summing it over the packets shows that the
        // split neither drops nor repeats a part.
        uint32_t total = 0;
        for (const auto &p : packets)
            total += (p.header() >> 4) & 0x3FFFFF;
        EXPECT_EQ(total, c.size);
        EXPECT_EQ((packets.front().header() >> 4) & 0x3FFFFF, c.size < 0xFFFC0 ? c.size : 0xFFFC0u);
        break;
    }
    default: {
        // Host data and 2D copies are both blits and differ here in the command word. The number
        // of blits depends on how the rows are split, so at least one is enough.
        const uint32_t command = c.mode == kCilUploadCopy2D ? 0x11CC2100u : 0x11CC2600u;
        uint32_t blits = 0;
        for (const auto &p : engine_->Executed(PacketKind::Blit))
            blits += p.header() == command;
        EXPECT_GT(blits, 0u);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, InlineUploadTest, ::testing::ValuesIn(kCases),
                         [](const auto &param) { return std::string(param.param.name); });

class InlineUploadRulesTest : public UploadFixture
{
  protected:
    // The register writes of one register in the DMA buffers (the ring
    // has the kernel's own), in execution order.
    std::vector<std::vector<uint32_t>> Writes(uint32_t header)
    {
        // Each entry is a whole packet with its header at index 0, so the first value written is
        // at index 1.
        std::vector<std::vector<uint32_t>> out;
        for (const auto &p : engine_->Executed(PacketKind::RegisterWrite))
            if (p.header() == header && p.source == simhw::PacketSource::Indirect)
                out.push_back(p.words);
        return out;
    }
};

// A 2D copy between offsets three apart, and a copy to another GPU's copy
// that would not be a DMA copy between allocations (only the DMA engine
// reaches the peer window): E_NOTIMPL, nothing written.
TEST_F(InlineUploadRulesTest, UploadsTheEnginesCannotCarryAreNotImplementedAndWriteNothing)
{
    CilAllocRecord *destination = MakeBuffer(8192), *source = MakeBuffer(8192);
    static const uint8_t bytes[1000] = {};
    struct Case {
        const char *name;
        bool fromCpu;
        uint32_t sourceOffset, engineSelect;
    };
    // The second case has offsets 4 and 0, which the 2D engine could copy locally; engineSelect 3
    // is what rules it out. The third fails for its CPU source although its offsets are equal.
    for (const Case &c : {Case{"offsets three apart", false, 3, 0}, Case{"peer copy by the 2D engine", false, 4, 3},
                          Case{"peer copy of CPU data", true, 0, 3}}) {
        CilUploadRequest r = {};
        r.destination = destination;
        r.source = c.fromCpu ? nullptr : source;
        r.cpuSource = c.fromCpu ? bytes : nullptr;
        r.sourceOffset = c.sourceOffset;
        r.engineSelect = c.engineSelect;
        r.size = 1000;
        __CmContext &context = contexts_[0];
        // Taken afresh for each case, so a case that writes something is reported under its own
        // name. The refusal has to come before the first dword or patch entry is written.
        const uint32_t *before = context.writePointer;
        const uint32_t patches = context.patchCount;
        EXPECT_EQ(cilUploadInline(&device_, nullptr, &r), E_NOTIMPL) << c.name;
        EXPECT_EQ(context.writePointer, before) << c.name;
        EXPECT_EQ(context.patchCount, patches) << c.name;
    }
}

TEST_F(InlineUploadRulesTest, RowsOf8128BytesWhenTheOffsetsDifferByTwo)
{
    CilAllocRecord *destination = MakeBuffer(40960), *source = MakeBuffer(40960);
    CilUploadRequest r = {};
    r.destination = destination;
    r.source = source;
    r.sourceOffset = 2;
    r.size = 30000;
    engine_->ClearLog();
    ASSERT_EQ(cilUploadInline(&device_, nullptr, &r), S_OK);
    Submit();
    // One write of this register block serves the whole upload, although 30000 bytes make three
    // rows of 8128 and a rest of 5616. The low halves of words 2 and 4 hold the row length.
    const auto bases = Writes(0x25036830);
    ASSERT_EQ(bases.size(), 1u);
    EXPECT_EQ(bases[0][2], 82u << 16 | 8128);
    EXPECT_EQ(bases[0][4], 82u << 16 | 8128);
}

TEST_F(InlineUploadRulesTest, RangesPastTheAllocationsAreRefused)
{
    CilAllocRecord *destination = MakeBuffer(4096), *source = MakeBuffer(4096);
    uint8_t bytes[64] = {};
    // The second row's end, 0xFFFFFFF0 + 64, becomes 0x30 in 32 bits and would pass a plain
    // comparison with the size. The third ends at 4106, ten bytes past the buffer. The last is too
    // long for both buffers.
    struct Bad {
        CilAllocRecord *destination;
        uint32_t offset, size;
        CilAllocRecord *source;
    } bad[] = {
        {nullptr, 0, 16, nullptr},
        {destination, 0xFFFFFFF0u, 64, nullptr}, // wraps in 32 bits
        {destination, 4090, 16, nullptr},
        {destination, 0, 8192, source},
    };
    for (const Bad &b : bad) {
        CilUploadRequest r = {};
        r.destination = b.destination;
        r.destinationOffset = b.offset;
        r.size = b.size;
        r.source = b.source;
        r.cpuSource = bytes;
        EXPECT_EQ(cilUploadInline(&device_, nullptr, &r), E_INVALIDARG) << b.offset << " " << b.size;
    }
    // Descriptor uploads: whole 16-byte entries from the CPU only.
    const CilObjectReference empty[2] = {};
    // In order: half an entry, a whole entry at an offset that is not a multiple of 16, and a
    // valid range whose source is an allocation.
    struct BadDescriptors {
        uint32_t offset, size;
        CilAllocRecord *source;
    } const badDescriptors[] = {{0, 8, nullptr}, {8, 16, nullptr}, {0, 16, source}};
    for (const BadDescriptors &b : badDescriptors) {
        CilUploadRequest r = {};
        r.destination = destination;
        r.destinationOffset = b.offset;
        r.size = b.size;
        r.source = b.source;
        r.cpuSource = empty;
        r.flags2 = kCilUploadDescriptors;
        EXPECT_EQ(cilUploadInline(&device_, nullptr, &r), E_INVALIDARG) << b.offset << " " << b.size;
    }
}

TEST_F(InlineUploadRulesTest, SwitchABracketsTheUpload)
{
    CilAllocRecord *destination = MakeBuffer(4096);
    uint8_t bytes[32] = {1, 2, 3};
    // Turns on the state that makes the upload write the register pair checked below.
    device_.fastClearActive[0] = 1;
    CilUploadRequest r = {};
    r.destination = destination;
    r.size = sizeof bytes;
    r.cpuSource = bytes;
    engine_->ClearLog();
    ASSERT_EQ(cilUploadInline(&device_, nullptr, &r), S_OK);
    Submit();
    const auto writes = Writes(0x250059A5);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (std::vector<uint32_t>{0x250059A5, 0, 0x40000}));
    EXPECT_EQ(writes[1], (std::vector<uint32_t>{0x250059A5, 0xFFFFFFFF, 0x40000}));
    // The data stands between them.
    const auto &log = engine_->ExecutedPackets();
    // log.size() stands for "not found". If the opening write or the data is missing, one of the
    // two comparisons at the end fails; the count of two writes above covers a missing closing
    // one.
    size_t open = log.size(), data = log.size(), close = log.size();
    for (size_t i = 0; i < log.size(); i++) {
        if (log[i].source != simhw::PacketSource::Indirect)
            continue;
        // The conditional picks which variable is assigned: the first matching write sets open, a
        // later one sets close.
        if (log[i].header() == 0x250059A5)
            (open == log.size() ? open : close) = i;
        if (log[i].kind == PacketKind::InlineData)
            data = i;
    }
    EXPECT_LT(open, data);
    EXPECT_LT(data, close);
    EXPECT_TRUE(Writes(0x250059A9).empty()) << "switch B is off";
}

TEST_F(InlineUploadRulesTest, ChipsThatLoseTheHeadGetItAgain)
{
    CilAllocRecord *destination = MakeBuffer(4096);
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i * 3 + 1);
    __CilChip *chip = device_.chip;
    // Saved because the chip's revision is changed in place. It is put back before the status is
    // asserted, since a failing ASSERT leaves the test at once.
    const uint32_t revision = chip->revisionBit;
    chip->revisionBit = 0x100; // code 13, revision 0
    CilUploadRequest r = {};
    r.destination = destination;
    r.destinationOffset = 512;
    r.size = 256;
    r.cpuSource = bytes.data();
    // 24 bytes are three qwords, so the repeated packet's header is 0x41440001 | (3 - 1) << 1 =
    // 0x41440005.
    r.headRepeat = 24;
    engine_->ClearLog();
    const HRESULT status = cilUploadInline(&device_, nullptr, &r);
    chip->revisionBit = revision;
    ASSERT_EQ(status, S_OK);
    Submit();
    const auto packets = engine_->Executed(PacketKind::InlineData);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].header(), 0x41440005u) << "three qwords again";
    EXPECT_EQ(packets[1].words[1], packets[0].words[1]) << "at the destination offset";
    const std::vector<uint8_t> back = Read(destination);
    // The repeat writes the same first 24 bytes to the same place, so the destination must look
    // like that of a single upload.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin() + 512));
}

TEST_F(InlineUploadRulesTest, ATemporaryFreedUnderAHeldEngineStillDeliversItsBytes)
{
    device_.commandBufferDwords = 256; // the bytes do not travel in the stream
    CilAllocRecord *destination = MakeBuffer(65536);
    std::vector<uint8_t> bytes(20000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i ^ 0x5C);
    CilUploadRequest r = {};
    r.destination = destination;
    r.destinationOffset = 4096;
    r.size = uint32_t(bytes.size());
    r.cpuSource = bytes.data();
    // The hold must come before the upload, so that the copy is still waiting when the temporary
    // is freed.
    engine_->Hold();
    ASSERT_EQ(cilUploadInline(&device_, nullptr, &r), S_OK);
    // Flushes without waiting for the engine, which cannot finish while it is held.
    ASSERT_EQ(cmFlushAll(&head_), S_OK);
    ASSERT_EQ(cmFlushAll(&head_), S_OK); // the deferred temporary goes now
    // New allocations may not take the temporary's place while the copy waits.
    for (int i = 0; i < 4; i++) {
        CilAllocRecord *other = MakeBuffer(32768);
        void *cpu = nullptr;
        ASSERT_EQ(Lock(Svc(*other), kMmLockDiscard, &cpu), S_OK);
        std::memset(cpu, 0xEE, 32768);
        ASSERT_EQ(Unlock(Svc(*other)), S_OK);
    }
    // The copy runs only now, after the new buffers were filled with 0xEE. Had one of them
    // received the temporary's memory, those bytes would show up in the destination.
    engine_->Release();
    Submit();
    const std::vector<uint8_t> back = Read(destination);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin() + 4096));
}

TEST_F(InlineUploadRulesTest, AFailureAtAnyAllocationLeaksNothing)
{
    device_.commandBufferDwords = 256;
    CilAllocRecord *destination = MakeBuffer(65536);
    std::vector<uint8_t> bytes(12000, 0x3C);
    // The baselines are taken once the destination exists, so it counts as live throughout and
    // only what an upload leaves behind changes the numbers.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    bool succeeded = false;
    // Each round moves the injected heap failure one allocation further, until an upload succeeds.
    // The limit of 16 keeps the loop finite, and the check after it fails if no round succeeded.
    for (uint32_t after = 0; after < 16 && !succeeded; after++) {
        CilUploadRequest r = {};
        r.destination = destination;
        r.size = uint32_t(bytes.size());
        r.cpuSource = bytes.data();
        simwin32::FailHeapAllocations(after, 1);
        succeeded = cilUploadInline(&device_, nullptr, &r) == S_OK;
        // Disarms the injection before submitting, so that a failure the upload did not use up
        // cannot hit the submission.
        simwin32::FailHeapAllocations(0, 0);
        Submit();
        // A temporary's release is deferred, so the live counts are compared only after this
        // further flush.
        ASSERT_EQ(cmFlushAll(&head_), S_OK);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "after " << after;
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations) << "after " << after;
    }
    EXPECT_TRUE(succeeded);
    // A failing lock of the temporary too.
    simd3dkmt::FailNext(simd3dkmt::Thunk::Lock, 2, STATUS_INVALID_PARAMETER);
    CilUploadRequest r = {};
    r.destination = destination;
    r.size = uint32_t(bytes.size());
    r.cpuSource = bytes.data();
    // Only failure is required, not a particular code; what matters is that the temporary is gone
    // afterwards.
    EXPECT_NE(cilUploadInline(&device_, nullptr, &r), S_OK);
    // Clears whatever is still armed, so that later locks work normally.
    simd3dkmt::FailNext(simd3dkmt::Thunk::Lock, 0, STATUS_SUCCESS);
    Submit();
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations);
}

} // namespace
