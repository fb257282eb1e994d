/*
 * Exercises the os layer against a simulated Win32, registry and clock and a sandboxed file tree,
 * checking return codes together with the state a call leaves behind. The fixture resets the
 * simulators, creates the heap and describes two display devices before a test body runs.
 * Afterwards it compares live heap blocks and open handles with their starting values, so a test
 * has to release what it obtains, even on paths that are not its subject. Allocation failures are
 * armed just before the call meant to hit them. Output variables often start with odd values, to
 * tell an untouched output from a written one.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "os/os.h"
#include "sim/clock.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "windows.h"

namespace
{

const char kDeviceKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{QX}\\0000";

// Shared setup and leak check for the tests below. The heap handle reaches heap_ through the
// pointer stored in settings_, so the fixture must stay in place while the heap exists.
class Os : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The resets come before the heap, directories and registry key are made; run later, they
        // could discard that setup.
        simwin32::Reset();
        sim::sandbox::Reset();
        sim::reg::Reset();
        sim::ClockReset();
        ASSERT_EQ(osCreateHeap(&settings_), 0u);
        // Counted after osCreateHeap, so that blocks belonging to the heap's own setup are not
        // taken for leaks.
        blocksAtStart_ = simwin32::HeapLiveBlocks(heap_);
        std::filesystem::create_directories(sim::sandbox::HostPath("c:\\windows\\system32"));
        std::filesystem::create_directories(sim::sandbox::HostPath("c:\\app"));
        // The primary device is deliberately second: code that simply took the first entry would
        // find DEV_2222 and the wrong key.
        simwin32::SetDisplayDevices({
            {"\\\\.\\DISPLAY1", "Other", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "PCI\\VEN_1111&DEV_2222",
             "\\Registry\\Machine\\Other"},
            {"\\\\.\\DISPLAY2", "Qx", DISPLAY_DEVICE_PRIMARY_DEVICE, "PCI\\VEN_1D17&DEV_61a5&SUBSYS_0",
             kDeviceKey},
        });
        sim::reg::CreateKey(kDeviceKey);
    }
    void TearDown() override
    {
        // Both counts are taken before osDestroyHeap, while the heap they refer to still exists.
        EXPECT_EQ(simwin32::HeapLiveBlocks(heap_), blocksAtStart_) << "leaked heap blocks";
        EXPECT_EQ(simwin32::OpenHandleCount(), 0u) << "leaked handles";
        osDestroyHeap();
    }
    // Binary mode keeps zero bytes and line ends as given. The temporary stream closes at the end
    // of the statement, so the file is complete when the call returns.
    static void Put(const char *path, const std::string &bytes)
    {
        std::ofstream(sim::sandbox::HostPath(path), std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string Get(const char *path)
    {
        std::ifstream in(sim::sandbox::HostPath(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    HANDLE heap_ = nullptr;
    OsHeapSettings settings_{1, 0x200000, 0, &heap_};
    uint32_t blocksAtStart_ = 0;
};

TEST_F(Os, HeapBlocksAreZeroedAndFailuresReported)
{
    // A recognisable non-null value, so that a write to the output would show.
    void *block = reinterpret_cast<void *>(0x1234);
    EXPECT_EQ(osAllocMem(0, kTagGeneral, &block), 1u);
    EXPECT_EQ(block, reinterpret_cast<void *>(0x1234)); // untouched for size 0
    ASSERT_EQ(osAllocMem(64, kTagGeneral, &block), 0u);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(static_cast<uint8_t *>(block)[i], 0);
    osFreeMem(block);
    osFreeMem(nullptr);
    // Makes the next allocation fail and no later one: the osGrowArray calls that follow succeed
    // without any reset.
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(osAllocUserMem(16, kTagGeneral, &block), 3u);
    // Unlike the size 0 case, a failed allocation does overwrite the output, with null.
    EXPECT_EQ(block, nullptr);

    uint32_t *array = nullptr;
    uint32_t count = 0;
    // The third argument is the number of elements to add, not the new total: 0 + 2 gives 2, then
    // 2 + 3 gives 5. Old elements keep their values and added ones are zero.
    ASSERT_EQ(osGrowArray(reinterpret_cast<void **>(&array), &count, 2, 4), 0u);
    array[0] = 7;
    ASSERT_EQ(osGrowArray(reinterpret_cast<void **>(&array), &count, 3, 4), 0u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(array[0], 7u);
    EXPECT_EQ(array[4], 0u);
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(osGrowArray(reinterpret_cast<void **>(&array), &count, 1, 4), 3u);
    EXPECT_EQ(count, 5u); // untouched on failure
    // In 32 bits 5 + 0xFFFFFFFF wraps to 4, which would pass for a small array, so the sum has to
    // be checked before it is used.
    EXPECT_EQ(osGrowArray(reinterpret_cast<void **>(&array), &count, 0xFFFFFFFF, 4), 3u); // overflowing size
    osFreeMem(array);
}

// Code blocks: written while read-write, sealed execute-read (with the
// instruction cache flushed) before the first call, unsealed before a
// rewrite; no page is ever writable and executable at once, and each block
// has pages of its own.
TEST_F(Os, CodeBlocksAreNeverWritableAndExecutable)
{
    // Drops earlier events, so the log examined below holds this test's code blocks alone.
    simwin32::ClearVirtualMemoryLog();
    void *first = nullptr, *second = nullptr;
    ASSERT_EQ(osAllocCode(6, &first), 0u);
    ASSERT_EQ(osAllocCode(6, &second), 0u);
    // Dropping the low 12 bits compares 4 KB page numbers. Two 6-byte blocks would easily fit in
    // one page, and sealing one would then change the protection of the other.
    EXPECT_NE(reinterpret_cast<uintptr_t>(first) >> 12, reinterpret_cast<uintptr_t>(second) >> 12);
    auto write = [](void *code, uint8_t value) {
        const uint8_t bytes[] = {0xB8, value, 0, 0, 0, 0xC3}; // mov eax, value; ret
        std::memcpy(code, bytes, sizeof(bytes));
    };
    write(first, 5);
    ASSERT_EQ(osSealCode(first, 6), 0u);
    // Runs the bytes just written, so this test needs an x86 host.
    EXPECT_EQ(reinterpret_cast<int (*)()>(first)(), 5);
    ASSERT_EQ(osUnsealCode(first, 6), 0u);
    write(first, 6);
    ASSERT_EQ(osSealCode(first, 6), 0u);
    // The same address now has to return 6; a result of 5 would mean stale instructions were
    // executed.
    EXPECT_EQ(reinterpret_cast<int (*)()>(first)(), 6);
    osFreeCode(first);
    osFreeCode(second);

    using Event = simwin32::VirtualEvent;
    std::vector<Event::Kind> kinds;
    // The protection check covers both blocks, while the sequence of kinds is gathered for the
    // first block alone.
    for (const Event &e : simwin32::VirtualMemoryLog()) {
        EXPECT_NE(e.protection, uint32_t(PAGE_EXECUTE_READWRITE));
        if (e.address == reinterpret_cast<uintptr_t>(first))
            kinds.push_back(e.kind);
        if (e.kind == Event::Alloc) {
            EXPECT_EQ(e.protection, uint32_t(PAGE_READWRITE));
        }
    }
    // Allocation, then seal (protect, flush), unseal (protect), seal again (protect, flush) and
    // free. Unsealing needs no flush because nothing runs until the next seal.
    const std::vector<Event::Kind> expected = {Event::Alloc,   Event::Protect, Event::Flush, Event::Protect,
                                               Event::Protect, Event::Flush,   Event::Free};
    EXPECT_EQ(kinds, expected);

    void *none = nullptr;
    EXPECT_EQ(osAllocCode(0, &none), 1u);
    EXPECT_EQ(osSealCode(&none, 6), 1u); // not a code block
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(osAllocCode(16, &none), 3u);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Os, FileModes)
{
    Put("c:\\app\\in.bin", "0123456789");
    // One open attempt: whether a file object comes back, and whether it carries a mapped view.
    struct Case {
        uint32_t mode;
        uint32_t mapSize;
        const char *name;
        bool opens;
        bool mapped;
    };
    // The row with mode 7 names a file that exists, so its refusal can come only from the mode.
    // The write and append rows ask for no mapping and must get no view.
    const Case cases[] = {
        {kOsFileRead, 0, "c:\\app\\in.bin", true, true}, // read maps the whole file
        {kOsFileRead, 0, "c:\\app\\none.bin", false, false},
        {kOsFileWrite, 0, "c:\\app\\w.bin", true, false},
        {kOsFileReadWrite, 32, "c:\\app\\rw.bin", true, true},
        {kOsFileAppend, 0, "c:\\app\\in.bin", true, false},
        {kOsFileCreate, 16, "c:\\app\\c.bin", true, true},
        {kOsFileNamedMapping, 16, "NoSuchSection", false, false},
        {7, 0, "c:\\app\\in.bin", false, false},
    };
    for (const Case &c : cases) {
        __CilFile *f = osOpenFile(c.name, c.mode, c.mapSize);
        EXPECT_EQ(f != nullptr, c.opens) << c.name << " mode " << c.mode;
        if (f) {
            EXPECT_EQ(f->view != nullptr, c.mapped) << c.name << " mode " << c.mode;
            // Closing reports 1 for an open file and 0 for null, the reverse of the os calls that
            // return 0 on success.
            EXPECT_EQ(osCloseFile(f), 1u);
        }
    }
    EXPECT_EQ(osCloseFile(nullptr), 0u);
    EXPECT_EQ(osOpenFile(nullptr, kOsFileRead, 0), nullptr);
}

TEST_F(Os, ReadsClipToTheMappingAndAppendIgnoresTheOffset)
{
    Put("c:\\app\\in.bin", "0123456789");
    __CilFile *f = osOpenFile("c:\\app\\in.bin", kOsFileRead, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mappedSize, 10u);
    char buf[16] = {};
    EXPECT_EQ(osReadFile(f, 10, 1, buf), 0u); // offset at the end of the mapping
    // Ten bytes are mapped and offset 6 leaves four, so a request for eight returns 4.
    EXPECT_EQ(osReadFile(f, 6, 8, buf), 4u);  // clipped
    EXPECT_EQ(std::string(buf, 4), "6789");
    // Its view is read-only: a write is refused, never attempted.
    EXPECT_EQ(osWriteFile(f, 0, 2, "AB"), 0u);
    EXPECT_EQ(osWriteFile(f, 0, 0, "AB"), 0u);
    EXPECT_EQ(osReadFile(f, 0, 2, buf), 2u);
    EXPECT_EQ(std::string(buf, 2), "01");
    osCloseFile(f);
    // Checked on disk after closing, since a stray write into the view might only become visible
    // there.
    EXPECT_EQ(Get("c:\\app\\in.bin"), "0123456789");

    __CilFile *a = osOpenFile("c:\\app\\in.bin", kOsFileAppend, 0);
    ASSERT_NE(a, nullptr);
    // Size 0 means the length of the terminated text: "AB" adds two bytes and the size goes from
    // 10 to 12. The offset 0 does not overwrite the start.
    EXPECT_EQ(osWriteFile(a, 0, 0, "AB"), 1u);
    EXPECT_EQ(osGetFileSize(a), 12u);
    osCloseFile(a);
    EXPECT_EQ(Get("c:\\app\\in.bin"), "0123456789AB");

    __CilFile *rw = osOpenFile("c:\\app\\rw.bin", kOsFileReadWrite, 8);
    ASSERT_NE(rw, nullptr);
    // 4 + 4 ends exactly at the mapping's 8 bytes and is accepted. In the next call 5 + 4 is 9,
    // and the write is refused whole, where a read would be clipped.
    EXPECT_EQ(osWriteFile(rw, 4, 4, "wxyz"), 1u);
    EXPECT_EQ(osWriteFile(rw, 5, 4, "wxyz"), 0u); // beyond the mapping
    osCloseFile(rw);
    EXPECT_EQ(Get("c:\\app\\rw.bin").substr(4), "wxyz");

    __CilFile *w = osOpenFile("c:\\app\\w.bin", kOsFileWrite, 0);
    // Writing at offset 3 of an empty file leaves a gap that reads back as three zero bytes, five
    // bytes in all. The expected string is given its length because it contains zeros.
    EXPECT_EQ(osWriteFile(w, 3, 2, "hi"), 1u);
    osCloseFile(w);
    EXPECT_EQ(Get("c:\\app\\w.bin"), std::string("\0\0\0hi", 5));
    __CilFile *r = osOpenFile("c:\\app\\w.bin", kOsFileReadWrite, 0);
    // The file holds 5 bytes, so offset 3 leaves 2 of the 10 requested.
    EXPECT_EQ(osReadFile(r, 3, 10, buf), 2u);
    EXPECT_EQ(osReadFile(r, 6, 1, buf), 0u); // beyond the file
    osCloseFile(r);

    // The last argument chooses between starting the file afresh (0) and appending (1); each text
    // is 5 bytes, which makes the 10 checked below.
    EXPECT_EQ(osWriteFileMapped("c:\\app\\dump.csv", "a,b\r\n", 0, 0), 1u);
    EXPECT_EQ(osWriteFileMapped("c:\\app\\dump.csv", "c,d\r\n", 0, 1), 1u);
    EXPECT_EQ(Get("c:\\app\\dump.csv"), "a,b\r\nc,d\r\n");
    EXPECT_EQ(osWriteFileMapped("c:\\app\\none.csv", "x", 0, 1), 0u); // appending needs the file
    EXPECT_EQ(osGetFileSizeByName("c:\\app\\dump.csv"), 10u);
    // A missing file also reports size 0, so the result alone does not tell it from an empty one.
    EXPECT_EQ(osGetFileSizeByName("c:\\app\\none.csv"), 0u);
}

TEST_F(Os, NamedMappingOpensAnExistingSection)
{
    // The section must exist first, because this mode opens a section by name and does not create
    // one, as the NoSuchSection row in FileModes shows.
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "QxSection");
    ASSERT_NE(section, nullptr);
    __CilFile *f = osOpenFile("QxSection", kOsFileNamedMapping, 4096);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(osWriteFile(f, 100, 4, "abcd"), 1u);
    // A second, independent opening of the same name: reading back what f wrote proves that both
    // views share the section's memory.
    __CilFile *g = osOpenFile("QxSection", kOsFileNamedMapping, 4096);
    char buf[4];
    EXPECT_EQ(osReadFile(g, 100, 4, buf), 4u);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    osCloseFile(f);
    osCloseFile(g);
    // The test's own handle; left open, it would fail the handle count in TearDown.
    CloseHandle(section);
}

TEST_F(Os, WholeFileReaders)
{
    Put("c:\\app\\QxDApp.cfg", "profile");
    Put("c:\\windows\\system32\\QxApp.cfg", "system");
    // Non-null and non-zero starting values show that the readers really set both outputs.
    void *data = reinterpret_cast<void *>(1);
    uint32_t size = 5;
    ASSERT_EQ(osReadModuleFile(u"QxDApp.cfg", &data, &size), S_OK);
    EXPECT_EQ(std::string(static_cast<char *>(data), size), "profile");
    // The buffer belongs to the caller after S_OK and goes back through osFreeMem.
    osFreeMem(data);
    ASSERT_EQ(osReadSystemFile(u"QxApp.cfg", &data, &size), S_OK);
    EXPECT_EQ(std::string(static_cast<char *>(data), size), "system");
    osFreeMem(data);

    // On failure both outputs are cleared, so a caller never sees the pointer from an earlier
    // read, which has already been freed here.
    EXPECT_EQ(osReadSystemBlob(&data, &size), E_FAIL); // missing
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    Put("c:\\windows\\system32\\QxvGPsh.hgp", "blob");
    ASSERT_EQ(osReadSystemBlob(&data, &size), S_OK);
    EXPECT_EQ(size, 4u);
    osFreeMem(data);

    // A name that makes the system path reach 128 characters is refused.
    std::u16string longName(128 - 20, u'a');
    // The directory part has 20 characters, so 108 more make 128. The file is really created,
    // which leaves the length as the sole reason for the refusal.
    Put(("c:\\windows\\system32\\" + std::string(longName.size(), 'a')).c_str(), "x");
    EXPECT_EQ(osReadSystemFile(longName.c_str(), &data, &size), E_FAIL);
    // One character fewer gives 127, the longest path accepted, with room for the terminator in
    // 128.
    longName.pop_back();
    Put(("c:\\windows\\system32\\" + std::string(longName.size(), 'a')).c_str(), "x");
    EXPECT_EQ(osReadSystemFile(longName.c_str(), &data, &size), S_OK);
    osFreeMem(data);

    // Without a separator no directory can be cut from the module path, so there is nowhere to
    // look for the file.
    simwin32::SetModulePath(u"noseparator.exe");
    EXPECT_EQ(osReadModuleFile(u"QxDApp.cfg", &data, &size), E_FAIL);
    simwin32::FailHeapAllocations(0, 1);
    simwin32::SetModulePath(u"c:\\app\\app.exe");
    // The file exists and the path is valid again, so the failure comes from the allocation; the
    // output must be null.
    EXPECT_EQ(osReadModuleFile(u"QxDApp.cfg", &data, &size), E_FAIL);
    EXPECT_EQ(data, nullptr);
}

TEST_F(Os, ModuleVersionTwoCallProtocol)
{
    simwin32::SetModulePath(u"c:\\games\\run.exe");
    uint32_t size = sizeof(OsModuleInfo);
    // With a null block the call only reports the size needed: the structure plus "c:\games\" (9
    // characters) and "run.exe" (7), two bytes each, plus two terminators of two bytes.
    ASSERT_EQ(osGetModuleVersion(nullptr, 0, &size), S_OK);
    EXPECT_EQ(size, sizeof(OsModuleInfo) + 2 * 16 + 4);
    // Filled with 0xEE so that the zeros expected below must have been written by the call.
    std::vector<uint8_t> block(size, 0xEE);
    auto *info = reinterpret_cast<OsModuleInfo *>(block.data());
    // Goes in as the structure's size and comes back as the full size. The buffer behind info must
    // already have the size the first call reported.
    uint32_t second = sizeof(OsModuleInfo);
    ASSERT_EQ(osGetModuleVersion(info, 0, &second), S_OK);
    EXPECT_EQ(second, size);
    EXPECT_EQ(std::u16string(info->directory), u"c:\\games\\");
    EXPECT_EQ(std::u16string(info->fileName), u"run.exe");
    EXPECT_EQ(info->productVersionLow, 0u); // no version block: no failure
    EXPECT_EQ(info->callerWords[0], 0u);

    simwin32::SetModuleVersion(u"c:\\games\\run.exe", {1, 2, 3, 0x00040005});
    second = sizeof(OsModuleInfo);
    ASSERT_EQ(osGetModuleVersion(info, 0, &second), S_OK);
    EXPECT_EQ(info->productVersionLow, 0x00040005u);
    // A size smaller than the structure itself is refused.
    uint32_t small = 8;
    EXPECT_EQ(osGetModuleVersion(info, 0, &small), E_FAIL);

    Put("c:\\app\\here.dll", "x");
    // Starts at 7, so both answers must be written. A missing file is an answer of 0 with S_OK,
    // not a failure.
    uint32_t found = 7;
    EXPECT_EQ(osFindFileOnPath(u"c:\\app\\here.dll", &found), S_OK);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(osFindFileOnPath(u"c:\\app\\gone.dll", &found), S_OK);
    EXPECT_EQ(found, 0u);
}

TEST_F(Os, DisplayDeviceKeyAndDeviceId)
{
    char key[kOsDisplayKeyLength];
    uint32_t id = 0;
    ASSERT_EQ(osGetDisplayDeviceKey(key, &id), 1u);
    EXPECT_STREQ(key, "system\\currentcontrolset\\control\\video\\{qx}\\0000");
    // The hexadecimal digits after "&DEV_" are read up to the next "&": "61a5" gives 0x61A5.
    EXPECT_EQ(id, 0x61A5u);
    simwin32::SetDisplayDevices({{"d", "s", DISPLAY_DEVICE_PRIMARY_DEVICE, "ROOT\\NOID", "Software\\Key"}});
    id = 99;
    ASSERT_EQ(osGetDisplayDeviceKey(key, &id), 1u);
    EXPECT_STREQ(key, "software\\key"); // no machine prefix: the whole text
    EXPECT_EQ(id, 99u);                 // no "&DEV_": untouched
    simwin32::SetDisplayDevices({});
    EXPECT_EQ(osGetDisplayDeviceKey(key, &id), 0u);
}

TEST_F(Os, OptionsReadWithDefaultsAndWrittenBack)
{
    std::string path = kDeviceKey;
    sim::reg::SeedDword(path, "QxGDW_QueuedFrames", 5);
    sim::reg::SeedBinary(path, "QxGDW_Long", "\1\2\3\4\5", 5); // longer than a DWORD: missing
    sim::reg::SeedString(path, "QxGSZ_Plain", "c:\\dump");
    sim::reg::SeedString(path, "QxGSZ_Slash", "c:\\dump\\");
    sim::reg::SeedString(path, "QxGSZ_Full", std::string(259, 'p')); // no room for the separator

    struct Case {
        const char16_t *name;
        uint32_t result;
        uint32_t dword;   // for DWORD options
        const char *text; // for string options
    };
    // Strings come back ending in exactly one backslash: it is added to "c:\dump" and not doubled
    // on "c:\dump\".
    const Case cases[] = {
        {u"QxGDW_QueuedFrames", 0, 5, nullptr}, {u"QxGDW_Missing", 1, 0xDEF, nullptr},
        {u"QxGDW_Long", 1, 0xDEF, nullptr},     {u"QxGSZ_Plain", 0, 0, "c:\\dump\\"},
        {u"QxGSZ_Slash", 0, 0, "c:\\dump\\"},   {u"QxGSZ_Missing", 1, 0, "c:\\"},
        {u"QxGSZ_Full", 1, 0, "c:\\"},
    };
    // The buffer holds the default before the call, and a missing or unusable option must leave it
    // as it was. One function serves both kinds, so the buffer has to suit the option's kind.
    for (const Case &c : cases) {
        if (c.text) {
            char text[kOsStringOptionLength] = "c:\\";
            EXPECT_EQ(osReadOption(nullptr, 0, c.name, text), c.result);
            EXPECT_STREQ(text, c.text);
        } else {
            uint32_t value = 0xDEF;
            EXPECT_EQ(osReadOption(nullptr, 0, c.name, &value), c.result);
            EXPECT_EQ(value, c.dword);
        }
    }

    // Write-back: only with flags bit 0 does a missing option reach the registry.
    uint32_t value = 10;
    // The result is 1 for a missing option whether or not the default is written back; only the
    // registry shows the difference.
    EXPECT_EQ(osReadOptionDefault(nullptr, 0, 1, u"QxGDW_MaxRenameBufNum", &value), 1u);
    sim::reg::Value stored;
    EXPECT_FALSE(sim::reg::GetValue(path, "QxGDW_MaxRenameBufNum", &stored));
    EXPECT_EQ(osReadOptionDefault(nullptr, 1, 1, u"QxGDW_MaxRenameBufNum", &value), 1u);
    ASSERT_TRUE(sim::reg::GetValue(path, "QxGDW_MaxRenameBufNum", &stored));
    EXPECT_EQ(stored.type, uint32_t(REG_BINARY));
    ASSERT_EQ(stored.data.size(), 4u);
    // Cleared so that the 10 below can only come from the registry.
    value = 0;
    EXPECT_EQ(osReadOption(nullptr, 0, u"QxGDW_MaxRenameBufNum", &value), 0u); // binary of 4 bytes reads back
    EXPECT_EQ(value, 10u);
    // Here the flag is set but the third argument is 0, and nothing is stored: write-back needs
    // both.
    EXPECT_EQ(osReadOptionDefault(nullptr, 1, 0, u"QxGDW_NotWritten", &value), 1u);
    EXPECT_FALSE(sim::reg::GetValue(path, "QxGDW_NotWritten", &stored));

    EXPECT_EQ(osWriteOptionValue(nullptr, 1, u"QxGDW_Set", 0, &value), 1u); // size 0
    EXPECT_EQ(osWriteOptionValue(nullptr, 1, u"QxGDW_Set", 4, nullptr), 1u);
    // A write that is not allowed returns 0 like a successful one, so callers cannot learn from
    // the result that nothing was stored.
    EXPECT_EQ(osWriteOptionValue(nullptr, 0, u"QxGDW_Set", 4, &value), 0u); // writing not allowed
    EXPECT_FALSE(sim::reg::GetValue(path, "QxGDW_Set", &stored));

    // Without a primary display device every read is missing, every write nothing.
    simwin32::SetDisplayDevices({});
    // The options' key is found through the primary display device, so an empty device list cuts
    // off the values seeded above.
    value = 1;
    EXPECT_EQ(osReadOption(nullptr, 0, u"QxGDW_QueuedFrames", &value), 1u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(osWriteOptionValue(nullptr, 1, u"QxGDW_Other", 4, &value), 0u);
    EXPECT_FALSE(sim::reg::GetValue(path, "QxGDW_Other", &stored));
}

TEST_F(Os, LocksSpinWordsAndSleep)
{
    OsLock *lock = nullptr;
    ASSERT_EQ(osCreateLock(&lock), 0u);
    OsLock *same = lock;
    // A second creation must neither replace nor leak the existing lock, hence the pointer
    // comparison.
    EXPECT_EQ(osCreateLock(&lock), 1u);
    EXPECT_EQ(lock, same);
    osLock(lock);
    osUnlock(lock);
    osDeleteLock(lock);
    // A fresh variable, because osDeleteLock leaves the old pointer non-null and creation would
    // stop before allocating.
    OsLock *none = nullptr;
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(osCreateLock(&none), 3u);

    volatile uint32_t word = 0;
    osSpinLock(&word);
    EXPECT_EQ(word, 1u);
    // The attempt on a held word returns at once; osSpinLock here would never return, as no other
    // thread could release it.
    EXPECT_EQ(osTrySpinLock(&word), 0u);
    osSpinUnlock(&word);
    EXPECT_EQ(osTrySpinLock(&word), 1u);
    osSpinUnlock(&word);

    // Bounds for the simulated clock, in units ten times finer than the argument: 999 microseconds
    // are 9990 ticks. The busy wait may overshoot slightly, as it ends at the first reading past
    // the target, while Sleep must match exactly.
    struct SleepCase {
        uint32_t micro;
        uint64_t minTicks, maxTicks; // 100 ns units
    };
    const SleepCase sleeps[] = {
        {999, 9990, 9990 + 20}, // busy-waits on the counter
        {1000, 10000, 10000},   // one millisecond
        {1999, 10000, 10000},   // still one millisecond
    };
    for (const SleepCase &s : sleeps) {
        uint64_t start = sim::ClockNow();
        EXPECT_EQ(osSleepMicro(s.micro), 0u);
        uint64_t spent = sim::ClockNow() - start;
        EXPECT_GE(spent, s.minTicks) << s.micro;
        EXPECT_LE(spent, s.maxTicks) << s.micro;
    }

    HANDLE event = osCreateEvent(nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(osSetEvent(event), 0u);
    // A timeout of 0 tests the state without blocking, so the signal must already be set.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(osCloseHandle(event), 0u);
}

} // namespace
