/*
 * Drives a simulated Win32 API through the calls a program would make, and checks the return
 * values, last-error codes and the simulator's own counters. All tests run in one fixture, which
 * resets the shared simulator, sandbox, registry, clock and debug state before each test and
 * expects no open handle after it. A test usually sets a condition through a simwin32 or sim
 * helper, calls the Win32 function, then reads the outcome back by a second route. The thread
 * functions are plain callbacks, so they report through their parameter, their exit code or
 * file-level globals.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include "sim/clock.h"
#include "sim/debug_capture.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "windows.h"

namespace
{

// The simulated state is shared by the whole process, so a test must derive from this fixture or
// it would see what the test before it left.
class Win32 : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        sim::sandbox::Reset();
        sim::reg::Reset();
        sim::ClockReset();
        sim::debug::Clear();
        // Tests create files directly in c:\data. Without the directory, CreateFileA would fail
        // with ERROR_PATH_NOT_FOUND and the stream in Put would write nothing.
        std::filesystem::create_directories(sim::sandbox::HostPath("c:\\data"));
    }
    // A test has to close what it opens, or it fails here even when its own checks passed. An
    // ASSERT that returns early can therefore bring a second failure with it.
    void TearDown() override { EXPECT_EQ(simwin32::OpenHandleCount(), 0u); }

    // Writes through the host file system instead of CreateFileA, so a test starts from bytes the
    // code under test did not produce. The temporary stream is closed at the end of the statement,
    // so the file is complete on return.
    static void Put(const char *path, const std::string &bytes)
    {
        std::ofstream(sim::sandbox::HostPath(path), std::ios::binary) << bytes;
    }
    // Reads through the host as well, which makes it an independent check of what WriteFile or a
    // mapped view stored. A file that cannot be opened gives an empty string.
    static std::string Get(const char *path)
    {
        std::ifstream in(sim::sandbox::HostPath(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(Win32, HeapCountsBlocksZeroesOnRequestAndFreesAllOnDestroy)
{
    // A maximum size of 0 makes a heap that can grow; the fixed kind is tested in
    // HeapFailureInjectionAndFixedMaximum.
    HANDLE heap = HeapCreate(HEAP_CREATE_ENABLE_EXECUTE, 0x200000, 0);
    ASSERT_NE(heap, nullptr);
    auto *a = static_cast<uint8_t *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
    void *b = HeapAlloc(heap, 0, 7);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(a[i], 0);
    // The size is the 100 bytes asked for, not a figure rounded up for alignment.
    EXPECT_EQ(HeapSize(heap, 0, a), 100u);
    EXPECT_EQ(simwin32::HeapLiveBlocks(heap), 2u);
    // Growing from 100 to 200 bytes may move the block, so the pointer is replaced. Byte 150 lies
    // in the added part and shows that the zero flag covers growth too.
    a = static_cast<uint8_t *>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, a, 200));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[150], 0);
    EXPECT_TRUE(HeapFree(heap, 0, a));
    // Freeing null succeeds and counts for nothing: two blocks were live, the reallocation kept it
    // at two, and the one real free leaves one.
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    EXPECT_EQ(simwin32::HeapLiveBlocks(heap), 1u);
    // Other heaps may exist in the process, so the test compares with a count taken just before.
    // Block b is still allocated here, which gives HeapDestroy something to release.
    uint32_t heaps = simwin32::LiveHeapCount();
    EXPECT_TRUE(HeapDestroy(heap));
    EXPECT_EQ(simwin32::LiveHeapCount(), heaps - 1);
    EXPECT_FALSE(HeapDestroy(heap)); // a stale handle is refused
}

TEST_F(Win32, ExecutableHeapBlocksRunGeneratedCode)
{
    // The execute flag is what allows code in this heap's blocks to run; an ordinary heap gives no
    // such promise.
    HANDLE heap = HeapCreate(HEAP_CREATE_ENABLE_EXECUTE, 0, 0);
    auto *code = static_cast<uint8_t *>(HeapAlloc(heap, 0, 16));
    ASSERT_NE(code, nullptr);
    // The four bytes after 0xB8 are the 32-bit operand, lowest byte first, so 7, 0, 0, 0 loads 7
    // into the register that carries an int result.
    const uint8_t returnSeven[] = {0xB8, 7, 0, 0, 0, 0xC3}; // mov eax, 7; ret
    std::memcpy(code, returnSeven, sizeof(returnSeven));
    int (*fn)() = reinterpret_cast<int (*)()>(code);
    EXPECT_EQ(fn(), 7);
    HeapDestroy(heap);
}

// A region is written while read-write, then run once made execute-read;
// each page keeps its own protection, whole regions alone are released, and
// VirtualAlloc takes part in the heap's failure injection.
TEST_F(Win32, VirtualMemoryProtectionsAndTheirLog)
{
    // The 5000 bytes are rounded up to two pages of 4096. The offsets 4096 and 8192 below, and the
    // 8192 bytes in the log, rest on that.
    auto *code =
        static_cast<uint8_t *>(VirtualAlloc(nullptr, 5000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(code) % 4096, 0u);
    const uint8_t returnNine[] = {0xB8, 9, 0, 0, 0, 0xC3}; // mov eax, 9; ret
    std::memcpy(code, returnNine, sizeof(returnNine));
    DWORD old = 0;
    // Protection changes by whole pages: six bytes at the start of the region change the first
    // page only. The earlier protection comes back through old.
    ASSERT_TRUE(VirtualProtect(code, sizeof(returnNine), PAGE_EXECUTE_READ, &old));
    EXPECT_EQ(old, DWORD(PAGE_READWRITE));
    // Code that has just been written should be flushed from the instruction cache before it is
    // run. The call also leaves an entry in the log checked below.
    EXPECT_TRUE(FlushInstructionCache(GetCurrentProcess(), code, sizeof(returnNine)));
    EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 9);
    EXPECT_EQ(simwin32::PageProtection(code), DWORD(PAGE_EXECUTE_READ));
    EXPECT_EQ(simwin32::PageProtection(code + 4096), DWORD(PAGE_READWRITE)); // the second page kept its own
    EXPECT_EQ(simwin32::PageProtection(code + 8192), 0u);                    // past the region

    // The range would end at 4096 + 8192 = 12288, beyond the region's 8192 bytes, so the whole
    // call is refused rather than applied to the part that fits.
    EXPECT_FALSE(VirtualProtect(code + 4096, 8192, PAGE_READONLY, &old)); // reaches past the region
    EXPECT_FALSE(VirtualProtect(code, 16, 0x1234, &old));                 // no such protection
    // MEM_RELEASE takes the base address together with a size of 0. This call breaks the first
    // condition, the next one the second.
    EXPECT_FALSE(VirtualFree(code + 4096, 0, MEM_RELEASE));               // not a region's base
    EXPECT_FALSE(VirtualFree(code, 4096, MEM_RELEASE));                   // only whole regions
    const uint32_t regions = simwin32::LiveVirtualRegions();
    EXPECT_TRUE(VirtualFree(code, 0, MEM_RELEASE));
    EXPECT_EQ(simwin32::LiveVirtualRegions(), regions - 1);

    // Only successful calls are logged. The two refused VirtualProtect calls and the two refused
    // VirtualFree calls left nothing, hence four entries.
    const auto log = simwin32::VirtualMemoryLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, simwin32::VirtualEvent::Alloc);
    EXPECT_EQ(log[0].protection, DWORD(PAGE_READWRITE));
    EXPECT_EQ(log[1].kind, simwin32::VirtualEvent::Protect);
    EXPECT_EQ(log[1].protection, DWORD(PAGE_EXECUTE_READ));
    EXPECT_EQ(log[2].kind, simwin32::VirtualEvent::Flush);
    EXPECT_EQ(log[3].kind, simwin32::VirtualEvent::Free);
    // The release was asked for with size 0, yet the entry holds the full rounded size of the
    // region.
    EXPECT_EQ(log[3].size, 8192u);

    // The first argument is how many allocations still succeed, the second how many fail after
    // them. With 0 and 1 the very next one fails and the one after it works.
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    void *again = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_NOACCESS);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(simwin32::PageProtection(again), DWORD(PAGE_NOACCESS));
    EXPECT_TRUE(VirtualFree(again, 0, MEM_RELEASE));
}

TEST_F(Win32, HeapFailureInjectionAndFixedMaximum)
{
    HANDLE heap = HeapCreate(0, 0, 0);
    // Two allocations pass, the third fails, and the fourth passes again because the planned
    // failure is used up.
    simwin32::FailHeapAllocations(2, 1);
    void *first = HeapAlloc(heap, 0, 8);
    void *second = HeapAlloc(heap, 0, 8);
    EXPECT_EQ(HeapAlloc(heap, 0, 8), nullptr);
    void *fourth = HeapAlloc(heap, 0, 8);
    EXPECT_TRUE(first && second && fourth);
    HeapDestroy(heap);

    // A nonzero maximum fixes the heap's size. 900 + 200 exceeds 1000, so the second request
    // fails; once the 900 bytes are freed, the same 200 fit.
    HANDLE fixed = HeapCreate(0, 0, 1000);
    void *big = HeapAlloc(fixed, 0, 900);
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(HeapAlloc(fixed, 0, 200), nullptr);
    HeapFree(fixed, 0, big);
    EXPECT_NE(HeapAlloc(fixed, 0, 200), nullptr);
    HeapDestroy(fixed);
}

TEST_F(Win32, FileDispositionsAndAppendOnlyAccess)
{
    // A missing file in an existing directory and a missing directory give different error codes,
    // and callers can tell them apart by GetLastError.
    EXPECT_EQ(CreateFileA("c:\\data\\none.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateFileA("c:\\nodir\\x.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

    // The file is created in mixed case and opened below in lower case, so the lookup must ignore
    // case although the host's file system may not.
    HANDLE f =
        CreateFileA("c:\\Data\\Log.TXT", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(f, "hello world", 11, &n, nullptr));
    // The write at offset 6 replaces "world" in place, so the size stays 11 instead of growing to
    // 16.
    EXPECT_EQ(SetFilePointer(f, 6, nullptr, FILE_BEGIN), 6u);
    EXPECT_TRUE(WriteFile(f, "WORLD", 5, &n, nullptr));
    EXPECT_EQ(GetFileSize(f, nullptr), 11u);
    CloseHandle(f);

    // Opening an existing file with OPEN_ALWAYS succeeds and still sets ERROR_ALREADY_EXISTS. The
    // code has to be read before another call can change it.
    HANDLE a =
        CreateFileA("c:\\data\\log.txt", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // Moving the pointer to the start has no effect on an append-only handle: the "!" still lands
    // at offset 11 and makes the file 12 bytes long.
    SetFilePointer(a, 0, nullptr, FILE_BEGIN);
    EXPECT_TRUE(WriteFile(a, "!", 1, &n, nullptr));
    char buf[4];
    EXPECT_FALSE(ReadFile(a, buf, 1, &n, nullptr)); // append access cannot read
    CloseHandle(a);
    EXPECT_EQ(Get("c:\\data\\log.txt"), "hello WORLD!");

    HANDLE r =
        CreateFileW(u"c:\\data\\log.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char all[32] = {};
    // The read asks for 32 bytes and gets the 12 that exist. A short read is a success, so the
    // caller must look at n.
    EXPECT_TRUE(ReadFile(r, all, sizeof(all), &n, nullptr));
    EXPECT_EQ(n, 12u);
    EXPECT_TRUE(ReadFile(r, all, sizeof(all), &n, nullptr)); // end of file: success, no bytes
    EXPECT_EQ(n, 0u);
    // The handle was opened with GENERIC_READ alone, so writing is refused.
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    CloseHandle(r);
    EXPECT_TRUE(DeleteFileA("c:\\data\\log.txt"));
    EXPECT_FALSE(DeleteFileA("c:\\data\\log.txt"));
}

TEST_F(Win32, MappedViewsShareBytesWithTheFileAndNamedSections)
{
    Put("c:\\data\\m.bin", "abcdef");
    HANDLE f = CreateFileA("c:\\data\\m.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // The size is given as high and low halves, here 0 and 16. The file holds only 6 bytes, so
    // creating the section enlarges it.
    HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 16, nullptr); // grows the file to 16
    ASSERT_NE(m, nullptr);
    // A length of 0 maps everything from the offset to the end of the section.
    auto *view = static_cast<char *>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 6), "abcdef");
    view[0] = 'X';
    // The offset 4096 is a page boundary but not a multiple of 65536, and the latter is what a
    // view's offset must be.
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 4096, 4), nullptr); // not on the 64 KB granularity
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MAPPED_ALIGNMENT));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_FALSE(UnmapViewOfFile(view));
    CloseHandle(m);
    // The enlargement outlasts the view and the section. The bytes after the first six are
    // padding, which is why the comparison below takes only six.
    EXPECT_EQ(GetFileSize(f, nullptr), 16u);
    CloseHandle(f);
    EXPECT_EQ(Get("c:\\data\\m.bin").substr(0, 6), "Xbcdef");

    // INVALID_HANDLE_VALUE in place of a file makes a section that no file backs, so the name is
    // the way for others to reach it.
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "QxShared");
    ASSERT_NE(section, nullptr);
    HANDLE opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "QxShared");
    ASSERT_NE(opened, nullptr);
    // Each view is mapped through a different handle, so a value written by one and read by the
    // other proves that both handles mean the same section.
    auto *one = static_cast<uint32_t *>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto *two = static_cast<uint32_t *>(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    one[10] = 0x12345678;
    EXPECT_EQ(two[10], 0x12345678u);
    UnmapViewOfFile(one);
    UnmapViewOfFile(two);
    // The name must stay valid while either handle is open, so both are closed before the last
    // check expects it to be gone.
    CloseHandle(section);
    CloseHandle(opened);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "QxShared"), nullptr); // gone with its last handle
}

TEST_F(Win32, FindAndSearchPath)
{
    Put("c:\\data\\a1.cfg", "12345");
    Put("c:\\data\\b2.cfg", "1");
    Put("c:\\data\\c.txt", "");
    WIN32_FIND_DATAA fd;
    // The pattern matches without regard to case, while the names come back as they were stored.
    // The checks rely on a1.cfg being returned before b2.cfg; c.txt does not match.
    HANDLE h = FindFirstFileA("c:\\DATA\\*.CFG", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(fd.cFileName, "a1.cfg");
    EXPECT_EQ(fd.nFileSizeLow, 5u);
    EXPECT_TRUE(FindNextFileA(h, &fd));
    EXPECT_STREQ(fd.cFileName, "b2.cfg");
    EXPECT_FALSE(FindNextFileA(h, &fd));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    // A search handle is closed by FindClose, not by CloseHandle.
    FindClose(h);
    EXPECT_EQ(FindFirstFileA("c:\\data\\missing.bin", &fd), INVALID_HANDLE_VALUE);

    char16_t found[MAX_PATH];
    char16_t *part = nullptr;
    // On success the result counts characters without the terminator: 7 for the directory, 1 for
    // the separator and 5 for the name make 13. The part pointer points into found, so it is valid
    // only as long as that buffer is unchanged.
    DWORD n = SearchPathW(u"c:\\data", u"c.txt", nullptr, MAX_PATH, found, &part);
    EXPECT_EQ(std::u16string(found), u"c:\\data\\c.txt");
    EXPECT_EQ(n, 13u);
    EXPECT_EQ(std::u16string(part), u"c.txt");
    // When the buffer is too small the result is 13 + 1, terminator included. A caller detects
    // this by a result larger than the size it passed.
    EXPECT_EQ(SearchPathW(u"c:\\data", u"c.txt", nullptr, 5, found, nullptr), 14u); // room needed
    EXPECT_EQ(SearchPathW(u"c:\\data", u"d.txt", nullptr, MAX_PATH, found, nullptr), 0u);
}

TEST_F(Win32, ModulePathSystemDirectoryAndVersion)
{
    simwin32::SetModulePath(u"c:\\games\\game.exe");
    char16_t path[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, MAX_PATH), 17u);
    EXPECT_EQ(std::u16string(path), u"c:\\games\\game.exe");
    // Unlike SearchPathW, this call does not report the room needed. It returns the buffer size
    // itself, 5, and stores four characters and a terminator.
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, 5), 5u); // cut and terminated
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(path), u"c:\\g");
    char narrow[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, MAX_PATH), 17u);
    EXPECT_STREQ(narrow, "c:\\games\\game.exe");
    EXPECT_EQ(GetSystemDirectoryW(path, MAX_PATH), 19u);
    // This call does report the size needed: 19 characters plus the terminator.
    EXPECT_EQ(GetSystemDirectoryW(path, 3), 20u);

    DWORD handle = 1;
    // Until a version is set for the path, the size is 0, which means the file has no version
    // data.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"c:\\games\\game.exe", &handle), 0u);
    // The path differs in case from the one queried below, so the lookup must ignore case. The
    // last of the four figures returns as dwProductVersionLS.
    simwin32::SetModuleVersion(u"C:\\Games\\Game.exe", {0x10002, 3, 0x50006, 0x70008});
    DWORD size = GetFileVersionInfoSizeW(u"c:\\games\\game.exe", &handle);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(u"c:\\games\\game.exe", handle, size, block.data()));
    VS_FIXEDFILEINFO *info = nullptr;
    UINT len = 0;
    // The query for the root block stores a pointer into block instead of copying the data, so the
    // vector has to outlive info.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<void **>(&info), &len));
    EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info->dwProductVersionLS, 0x70008u);
}

TEST_F(Win32, DisplayDevicesInListOrder)
{
    simwin32::SetDisplayDevices({{"\\\\.\\DISPLAY1", "Adapter", DISPLAY_DEVICE_PRIMARY_DEVICE,
                                  "PCI\\VEN_1&DEV_6100", "\\Registry\\Machine\\System\\Video\\0000"}});
    DISPLAY_DEVICEA dd{};
    // The caller states the structure's size before the call, as Win32 structures with a size
    // field require.
    dd.cb = sizeof(dd);
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &dd, 0));
    EXPECT_STREQ(dd.DeviceID, "PCI\\VEN_1&DEV_6100");
    EXPECT_EQ(dd.StateFlags, DWORD(DISPLAY_DEVICE_PRIMARY_DEVICE));
    // The list has one entry, so index 1 is past its end. This FALSE is how a program enumerating
    // devices knows when to stop.
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 1, &dd, 0));
}

TEST_F(Win32, DisplayDcsForTheListedDevices)
{
    // The DCs are plain numbers cast to handles; the test only compares them and hands them back.
    HDC first = reinterpret_cast<HDC>(0x1001), second = reinterpret_cast<HDC>(0x1002);
    // The primary device is second in the list, so asking for "DISPLAY" cannot pass by simply
    // taking the first. The third device is listed but has no DC to give.
    simwin32::SetDisplayDevices(
        {{"\\\\.\\DISPLAY1", "A", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "PCI\\VEN_1111", "", first},
         {"\\\\.\\DISPLAY2", "B", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE,
          "PCI\\VEN_2222", "", second},
         {"\\\\.\\DISPLAY3", "C", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "PCI\\VEN_3333", "", nullptr}});
    EXPECT_EQ(CreateDCA(nullptr, "\\\\.\\display1", nullptr, nullptr), first);
    EXPECT_EQ(CreateDCA("\\\\.\\DISPLAY2", "\\\\.\\DISPLAY2", nullptr, nullptr), second);
    EXPECT_EQ(CreateDCA("DISPLAY", "DISPLAY", nullptr, nullptr), second); // the primary device
    EXPECT_EQ(CreateDCA(nullptr, "\\\\.\\DISPLAY3", nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateDCA(nullptr, "\\\\.\\DISPLAY9", nullptr, nullptr), nullptr);
    // Three calls succeeded: first was given out once and second twice. The null results are not
    // counted, and second has to be deleted twice before a further delete is refused.
    EXPECT_EQ(simwin32::OpenDcCount(), 3u);
    EXPECT_TRUE(DeleteDC(second));
    EXPECT_TRUE(DeleteDC(second));
    EXPECT_FALSE(DeleteDC(second)); // each DC is deleted once
    EXPECT_TRUE(DeleteDC(first));
    EXPECT_EQ(simwin32::OpenDcCount(), 0u);
}

TEST_F(Win32, TheDesktopModeAndItsPrimaryMonitor)
{
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 0, &mode)); // only the current mode is listed
    // Only size and orientation are set here. The 32 bits per pixel and 60 Hz checked below are
    // the defaults of this structure.
    simwin32::DisplayMode set;
    set.width = 1280;
    set.height = 720;
    set.orientation = 1;
    simwin32::SetDisplayMode(set);
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 1280u);
    EXPECT_EQ(mode.dmPelsHeight, 720u);
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    EXPECT_EQ(mode.dmDisplayFrequency, 60u);
    EXPECT_EQ(mode.dmDisplayOrientation, 1u);

    EXPECT_EQ(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL), nullptr); // no display device
    // The primary device is again listed second, so the monitor's name must come from the flag and
    // not from the position in the list.
    simwin32::SetDisplayDevices({{"\\\\.\\DISPLAY2", "A", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "PCI\\VEN_1", ""},
                                 {"\\\\.\\DISPLAY1", "B", DISPLAY_DEVICE_PRIMARY_DEVICE, "PCI\\VEN_2", ""}});
    // The monitor covers x from 0 to 1279 and y from 0 to 719. This is its last pixel, and x =
    // 1280 is the first column outside.
    HMONITOR monitor = MonitorFromPoint(POINT{1279, 719}, MONITOR_DEFAULTTONULL);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(MonitorFromPoint(POINT{1280, 0}, MONITOR_DEFAULTTONULL), nullptr);
    // The size field tells the call whether it was given the plain or the extended structure;
    // szDevice exists only in the extended one. A size of 12 fits neither and is refused.
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(monitor, &info));
    EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY1"); // the primary device's
    EXPECT_EQ(info.rcMonitor.right, 1280);
    EXPECT_EQ(info.dwFlags, DWORD(MONITORINFOF_PRIMARY));
    info.cbSize = 12;
    EXPECT_FALSE(GetMonitorInfoA(monitor, &info));
}

TEST_F(Win32, MemoryStatusAndEnvironment)
{
    simwin32::MemoryFigures figures;
    // 400 << 20 is 400 MB in bytes and fits in 32 bits. With 100 MB available, 300 of 400 are in
    // use, which gives the load of 75 percent.
    figures.totalPhysical = 400u << 20;
    figures.availablePhysical = 100u << 20;
    simwin32::SetMemoryFigures(figures);
    MEMORYSTATUS status{};
    GlobalMemoryStatus(&status);
    // The structure was zeroed, so the length was filled in by the call: eight 32-bit fields, 32
    // bytes.
    EXPECT_EQ(status.dwLength, 32u);
    EXPECT_EQ(status.dwTotalPhys, 400u << 20);
    EXPECT_EQ(status.dwAvailPhys, 100u << 20);
    EXPECT_EQ(status.dwMemoryLoad, 75u);

    // The call reads the host process's real environment, which the fixture does not reset. The
    // variable is therefore removed both before and after use.
    unsetenv("QX_WIN32_TEST_VALUE");
    char value[8] = "x";
    EXPECT_EQ(GetEnvironmentVariableA("QX_WIN32_TEST_VALUE", value, sizeof value), 0u);
    EXPECT_EQ(GetLastError(), 203u);
    setenv("QX_WIN32_TEST_VALUE", "12345", 1);
    EXPECT_EQ(GetEnvironmentVariableA("QX_WIN32_TEST_VALUE", value, sizeof value), 5u);
    EXPECT_STREQ(value, "12345");
    // A successful read returns the length without the terminator, 5, but a buffer that is too
    // small returns the size with it, 6. Only a result below the buffer size means the value was
    // stored.
    EXPECT_EQ(GetEnvironmentVariableA("QX_WIN32_TEST_VALUE", value, 5), 6u); // too small: the size it needs
    unsetenv("QX_WIN32_TEST_VALUE");
}

// Serves as the export of the named module. Getting 7 from the address GetProcAddress returns
// shows that it is this function, and WINAPI must match the cast at that call.
int WINAPI NamedExport()
{
    return 7;
}

// A named in-process module: found by its name in either width, its exports
// by GetProcAddress (a hidden one not), gone again once removed.
TEST_F(Win32, ANamedModuleAnswersItsNameAndExportsUntilRemoved)
{
    // Only the address of this byte matters: it is unique and stays valid, so it can act as the
    // module's base and handle.
    static char base;
    simwin32::AddNamedModule("named.dll", &base, {{"NamedExport", reinterpret_cast<void *>(NamedExport)}});
    EXPECT_EQ(GetModuleHandleA("NAMED.DLL"), reinterpret_cast<HMODULE>(&base));
    EXPECT_EQ(GetModuleHandleW(u"named.dll"), reinterpret_cast<HMODULE>(&base));
    // A name without an extension is taken to end in .dll.
    EXPECT_EQ(GetModuleHandleW(u"named"), reinterpret_cast<HMODULE>(&base));
    EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleA(nullptr));
    FARPROC found = GetProcAddress(GetModuleHandleW(u"named.dll"), "NamedExport");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(reinterpret_cast<int(WINAPI *)()>(found)(), 7);
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"named.dll"), "Other"), nullptr);
    EXPECT_EQ(GetLastError(), 127u);
    // Hiding affects a single export. The module itself is still found by name, as the lookup in
    // the next check needs.
    simwin32::HideExport("named.dll", "NamedExport");
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"named.dll"), "NamedExport"), nullptr);
    // The module is removed by its base, not by its name. From then on both the name lookup and
    // its error code are those of an unknown module.
    simwin32::RemoveLinkedModule(&base);
    EXPECT_EQ(GetModuleHandleW(u"named.dll"), nullptr);
    EXPECT_EQ(GetLastError(), 126u);
}

TEST_F(Win32, LoadLibraryAFollowsTheModuleMapAndTheSearchOrder)
{
    // A loaded library stands for the module's host file.
    simwin32::MapModule("C:\\App\\Mod.dll", "libqxsim.so");
    // This copy points to a host file that does not exist, so loading the bare name succeeds only
    // if the executable's directory is searched before the system directory.
    simwin32::MapModule("c:\\windows\\system32\\mod.dll", "/nonexistent/mod.so");
    // This one exists only in the system directory, which shows that the search goes on there. It
    // names the same host library as Mod.dll, hence the equal handles below.
    simwin32::MapModule("c:\\windows\\system32\\sys.dll", "libqxsim.so");
    HMODULE bare = LoadLibraryA("MOD.DLL"); // the executable's directory first
    ASSERT_NE(bare, nullptr);
    char name[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameA(bare, name, sizeof name), 14u); // the path it was found by
    // The path comes back in the spelling given to MapModule, not in the capitals passed to
    // LoadLibraryA.
    EXPECT_STREQ(name, "C:\\App\\Mod.dll");
    EXPECT_EQ(GetModuleHandleA("mod.dll"), bare);
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), name, sizeof name), 14u);
    // The default executable lies in c:\app, and that makes it the first directory searched for a
    // bare name.
    EXPECT_STREQ(name, "c:\\app\\app.exe");
    HMODULE system = LoadLibraryA("sys.dll");
    EXPECT_EQ(system, bare);
    EXPECT_EQ(LoadLibraryA("c:\\windows\\system32\\mod.dll"), nullptr); // mapped to a missing file
    EXPECT_EQ(LoadLibraryA("other.dll"), nullptr);
    EXPECT_EQ(GetLastError(), 126u);
    // Both loads returned the same handle, but each successful load needs its own FreeLibrary.
    EXPECT_TRUE(FreeLibrary(bare));
    EXPECT_TRUE(FreeLibrary(system));
    simwin32::Reset();
    EXPECT_EQ(LoadLibraryA("mod.dll"), nullptr); // the map is back to its default

    char directory[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryA(directory, 5), 20u); // too small: the size needed
    EXPECT_EQ(GetSystemDirectoryA(directory, sizeof directory), 19u);
    EXPECT_STREQ(directory, "c:\\windows\\system32");
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExA(&version));
    // Combines both parts in one check: major 6 and minor 0 give 6 * 10 + 0 = 60.
    EXPECT_EQ(version.dwMajorVersion * 10 + version.dwMinorVersion, 60u);
    simwin32::SetWindowsVersion(6, 1, 7600);
    ASSERT_TRUE(GetVersionExA(&version));
    EXPECT_EQ(version.dwMinorVersion, 1u);
    EXPECT_EQ(version.dwBuildNumber, 7600u);
    // The version structure is larger than 20 bytes, so the call refuses the size instead of
    // filling part of it.
    version.dwOSVersionInfoSize = 20;
    EXPECT_FALSE(GetVersionExA(&version));
}

TEST_F(Win32, RegistryWorksOnTheSharedHiveAndConvertsStrings)
{
    // Values are seeded by the native path and read through HKEY_LOCAL_MACHINE, so both routes
    // must lead to the same hive. Key and value names are matched without regard to case.
    sim::reg::SeedString("\\Registry\\Machine\\Software\\Qx", "Name", "abc");
    sim::reg::SeedDword("\\Registry\\Machine\\Software\\Qx", "Count", 7);
    HKEY key;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\QX", &key), ERROR_SUCCESS);
    char text[16];
    DWORD type = 0, size = sizeof(text);
    EXPECT_EQ(RegQueryValueExA(key, "name", nullptr, &type, reinterpret_cast<BYTE *>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    // The size is in bytes of the narrow string and includes its terminator: three letters and one
    // zero.
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(text, "abc");
    // The size is both input and output, so it has to be set again before each query. Here 2 is
    // too small, and the call replaces it with the 4 bytes needed.
    size = 2;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    DWORD count = 0;
    size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Count", nullptr, nullptr, reinterpret_cast<BYTE *>(&count), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // The four bytes are "c:\" and its terminator. Stored as two bytes per character they become
    // the 8 checked below.
    EXPECT_EQ(RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE *>("c:\\"), 4),
              ERROR_SUCCESS);
    sim::reg::Value stored;
    ASSERT_TRUE(sim::reg::GetValue("\\Registry\\Machine\\Software\\Qx", "Path", &stored));
    EXPECT_EQ(stored.data.size(), 8u); // UTF-16LE with its terminator
    // With Path deleted, the key again holds only Name and Count, and the enumeration finds Count,
    // seeded second, at index 1.
    EXPECT_EQ(RegDeleteValueA(key, "Path"), ERROR_SUCCESS);
    char name[32];
    DWORD cch = sizeof(name);
    EXPECT_EQ(RegEnumValueA(key, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Count");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The key exists under the machine root but not under the user root, and opening never creates
    // it. RegCreateKeyExA does, and reports through disposition that the key is new.
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Qx", &key), ERROR_FILE_NOT_FOUND);
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Qx", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    EXPECT_TRUE(sim::reg::KeyExists("\\Registry\\User\\Current\\Software\\Qx"));
    RegCloseKey(key);
}

TEST_F(Win32, MutexesAreOwnedByAThreadAndSharedByName)
{
    // TRUE makes the calling thread the owner at once, so the mutex starts with one entry.
    HANDLE a = CreateMutexA(nullptr, TRUE, "Local\\QxTestMutex");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    // The request for ownership is ignored because the mutex exists. If it added an entry, the two
    // releases below would not be enough to free the mutex.
    HANDLE b = CreateMutexA(nullptr, TRUE, "Local\\QxTestMutex"); // the existing one, its owner kept
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, "Local\\QxTestMutex");
    ASSERT_NE(c, nullptr);
    // Tries to take and release the mutex on another thread, since ownership belongs to threads
    // and not to handles. The zero time-out keeps it from blocking, and the starting values differ
    // from the expected failure pair, so that pair must come from the calls. The join makes both
    // results readable here.
    auto elsewhere = [](HANDLE h) {
        DWORD answer = WAIT_FAILED;
        BOOL released = TRUE;
        std::thread([&] {
            answer = WaitForSingleObject(h, 0);
            released = ReleaseMutex(h);
        }).join();
        return std::make_pair(answer, released);
    };
    EXPECT_EQ(elsewhere(c), std::make_pair(DWORD(WAIT_TIMEOUT), FALSE)) << "owned here; not its to release";
    // The owner enters again, making two entries. The release through b leaves one and the release
    // through a leaves none; which handle is used makes no difference.
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0); // entered again by its owner
    EXPECT_TRUE(ReleaseMutex(b));
    EXPECT_EQ(elsewhere(c), std::make_pair(DWORD(WAIT_TIMEOUT), FALSE)) << "one entry is left";
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_FALSE(ReleaseMutex(a));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    // With no entries left, the other thread can take the mutex, and it releases it before ending.
    EXPECT_EQ(elsewhere(c), std::make_pair(DWORD(WAIT_OBJECT_0), TRUE));
    for (HANDLE h : {a, b, c})
        EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Local\\QxTestMutex"), nullptr) << "gone with its last handle";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Win32, EventsAndTimeRunOnTheVirtualClock)
{
    // An automatic-reset event that starts unsignalled: one successful wait uses up the signal.
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    uint64_t start = sim::ClockNow();
    EXPECT_EQ(WaitForSingleObject(e, 5), WAIT_TIMEOUT);
    // The clock counts in units of 100 ns, so 5 ms are 5 * 10000 = 50000. The exact match holds
    // because waiting moves the virtual clock and no real time is involved.
    EXPECT_EQ(sim::ClockNow() - start, 50000u);
    // The alarm falls due after 20000 units, 2 ms, well within the 100 ms wait. Nothing else sets
    // the event, so the wait itself must advance the clock and run the callback.
    int alarm = sim::ClockSetAlarm(
        sim::ClockNow() + 20000, [](void *h, uint64_t) { SetEvent(h); }, e);
    EXPECT_EQ(WaitForSingleObject(e, 100), WAIT_OBJECT_0);
    sim::ClockCancelAlarm(alarm);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT); // automatic reset
    SetEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    CloseHandle(e);

    DWORD ticks = GetTickCount();
    Sleep(25);
    EXPECT_EQ(GetTickCount() - ticks, 25u);
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    QueryPerformanceCounter(&b);
    EXPECT_EQ(f.QuadPart, 10000000);
    // Two readings in a row differ, so a program that polls the counter until a deadline gets
    // there although no real time drives the clock.
    EXPECT_GT(b.QuadPart, a.QuadPart); // polling the counter spends time

    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owner has now entered twice, so it must leave twice before another thread could enter.
    EXPECT_TRUE(TryEnterCriticalSection(&cs)); // recursive entry by the owner
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    LONG word = 0;
    // The result is the value before the call. The first call finds 0 and stores 1; the second
    // finds 1, which is not the expected 0, and changes nothing. The increment returns the new
    // value, 2.
    EXPECT_EQ(InterlockedCompareExchange(&word, 1, 0), 0);
    EXPECT_EQ(InterlockedCompareExchange(&word, 1, 0), 1);
    EXPECT_EQ(InterlockedIncrement(&word), 2);

    OutputDebugStringA("hello from user mode\n");
    ASSERT_FALSE(sim::debug::Lines().empty());
    EXPECT_EQ(sim::debug::Lines().back().source, "user");
    EXPECT_TRUE(sim::debug::Contains("hello from user mode"));
}

// Moves the process to the interactive window station and then its own thread to the input
// desktop. The exit code tells how far it came: 10 for the station, 11 for the desktop, 7 for
// success. It closes neither handle, and the test counts on finding two open.
DWORD WINAPI OnTheInputDesktop(LPVOID parameter)
{
    HWINSTA station = OpenWindowStationA("WinSta0", TRUE, MAXIMUM_ALLOWED);
    if (station == nullptr || !SetProcessWindowStation(station))
        return 10;
    HDESK input = OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED);
    if (input == nullptr || !SetThreadDesktop(input))
        return 11;
    *static_cast<HDESK *>(parameter) = GetThreadDesktop(GetCurrentThreadId());
    return 7;
}

TEST_F(Win32, ThreadsRunInTurnWithTheirOwnDesktops)
{
    const HDESK mine = GetThreadDesktop(GetCurrentThreadId());
    const HWINSTA ownStation = GetProcessWindowStation();
    HDESK seen = nullptr;
    DWORD id = 0;
    // In the default mode the thread function runs to its end inside CreateThread, so seen is
    // already filled in on return and a wait of 0 is enough.
    HANDLE thread = CreateThread(nullptr, 0, OnTheInputDesktop, &seen, 0, &id);
    ASSERT_NE(thread, nullptr);
    // It ran to its end: signalled, with its exit code, on a desktop of its own.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_NE(seen, nullptr);
    EXPECT_NE(seen, mine);
    EXPECT_EQ(GetThreadDesktop(GetCurrentThreadId()), mine);
    EXPECT_NE(GetProcessWindowStation(), ownStation); // the station is the process's
    EXPECT_EQ(simwin32::OpenDesktopHandles(), 2u);
    CloseHandle(thread);
    // Display changes waiting for the input desktop.
    simwin32::SetDisplayChangesNeedInputDesktop(true);
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    // The mode is filled with the current settings, so the change asks for nothing new and its
    // result depends only on the calling thread's desktop.
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, 0), DISP_CHANGE_FAILED);
    ASSERT_TRUE(SetThreadDesktop(seen));
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, 0), DISP_CHANGE_SUCCESSFUL);
    ASSERT_TRUE(SetThreadDesktop(mine));
    // Refusals the tests ask for.
    simwin32::FailWindowStationOpen(true);
    EXPECT_EQ(OpenWindowStationA("winsta0", TRUE, MAXIMUM_ALLOWED), nullptr);
    simwin32::FailWindowStationOpen(false);
    // The refusal is switched off again by now; this name fails because there is no station called
    // that.
    EXPECT_EQ(OpenWindowStationA("service", TRUE, MAXIMUM_ALLOWED), nullptr);
    simwin32::FailDesktopSwitch(true);
    EXPECT_EQ(OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED), nullptr);
    EXPECT_FALSE(SetThreadDesktop(seen));
    // The reset also undoes the desktop refusal, gives the process its first station back and
    // drops the desktop handles still counted as open.
    simwin32::Reset();
    EXPECT_EQ(GetProcessWindowStation(), ownStation);
    EXPECT_EQ(simwin32::OpenDesktopHandles(), 0u);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

// A linked module's entry: the reasons it was called with, and on which
// thread each TLS value was seen.
std::vector<DWORD> g_moduleCalls;
// Appends without a lock. In concurrent mode it runs on the new thread, so a test may read or
// clear the list only before that thread is created or after it has ended.
BOOL WINAPI RecordingEntry(HINSTANCE, DWORD reason, LPVOID)
{
    g_moduleCalls.push_back(reason);
    return TRUE;
}
DWORD g_tlsSlot;
void *g_tlsSeen;
// Records what a new thread finds in the slot, then stores a value of its own. The creator's later
// read shows whether that store reached the creator's copy.
DWORD WINAPI ReadTls(LPVOID)
{
    g_tlsSeen = TlsGetValue(g_tlsSlot);
    TlsSetValue(g_tlsSlot, reinterpret_cast<void *>(uintptr_t(7)));
    return 5;
}

TEST_F(Win32, TlsSlotsArePerThreadAndThreadsRunTheModulesThreadCalls)
{
    g_tlsSlot = TlsAlloc();
    ASSERT_NE(g_tlsSlot, TLS_OUT_OF_INDEXES);
    EXPECT_TRUE(TlsSetValue(g_tlsSlot, &g_tlsSlot));
    void *const base = reinterpret_cast<void *>(uintptr_t(0x6600000));
    simwin32::AddLinkedModule(base, reinterpret_cast<void *>(&RecordingEntry));
    // Cleared after the module is added, so that only calls caused by the thread are compared.
    g_moduleCalls.clear();
    // Starts as a non-null value, so the null checked below can only have been written by the
    // thread.
    g_tlsSeen = &g_tlsSlot;
    HANDLE thread = CreateThread(nullptr, 0, ReadTls, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 5u);
    CloseHandle(thread);
    EXPECT_EQ(g_tlsSeen, nullptr) << "a new thread reads 0";
    EXPECT_EQ(TlsGetValue(g_tlsSlot), &g_tlsSlot) << "the other thread's value is its own";
    EXPECT_EQ(g_moduleCalls, (std::vector<DWORD>{DLL_THREAD_ATTACH, DLL_THREAD_DETACH}));
    // A module that turned its thread calls off gets none; a removed one neither.
    EXPECT_TRUE(DisableThreadLibraryCalls(static_cast<HMODULE>(base)));
    // The thread has already run when its handle is closed. The list still holds the two calls of
    // the first thread, which shows that no further ones were made.
    CloseHandle(CreateThread(nullptr, 0, ReadTls, nullptr, 0, nullptr));
    EXPECT_EQ(g_moduleCalls.size(), 2u);
    simwin32::RemoveLinkedModule(base);
    EXPECT_FALSE(DisableThreadLibraryCalls(static_cast<HMODULE>(base)));
    // A freed slot taken again reads 0 on the thread that set it before.
    EXPECT_TRUE(TlsFree(g_tlsSlot));
    EXPECT_FALSE(TlsSetValue(g_tlsSlot, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The test expects the freed index to be handed out again. This thread's old value must be
    // gone, or a new user of the slot would inherit it.
    EXPECT_EQ(TlsAlloc(), g_tlsSlot);
    EXPECT_EQ(TlsGetValue(g_tlsSlot), nullptr);
    TlsFree(g_tlsSlot);
}

// Two parties handing a turn word back and forth under one critical
// section and condition variable.
struct TurnTaking {
    // Guards turn and rounds while both threads run. Each side holds it throughout its loop, apart
    // from the time it sleeps on changed.
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed;
    int turn = 0; // even: the creator's, odd: the thread's
    int rounds = 0;
    DWORD threadId = 0;
    void *tebSeen = nullptr;
};

// The caller must hold the lock and holds it again on return; the sleep releases it meanwhile. The
// loop tests the turn before sleeping, so a wake sent earlier is not missed, and again after each
// wake, because waking alone does not prove the turn has changed.
void WaitForTurn(TurnTaking *t, int parity)
{
    while ((t->turn & 1) != parity)
        SleepConditionVariableCS(&t->changed, &t->lock, INFINITE);
}

// Takes three odd turns and makes each one even, which hands it to the creator. The lock is left
// before ExitThread because that call does not return, and a lock still held would block the
// creator for good.
DWORD WINAPI TakeTurns(LPVOID parameter)
{
    auto *t = static_cast<TurnTaking *>(parameter);
    EnterCriticalSection(&t->lock);
    t->threadId = GetCurrentThreadId();
    for (int i = 0; i < 3; i++) {
        WaitForTurn(t, 1);
        t->rounds++;
        t->turn++;
        WakeConditionVariable(&t->changed);
    }
    LeaveCriticalSection(&t->lock);
    ExitThread(9);
}

TEST_F(Win32, ConcurrentThreadsRunBesideTheirCreatorAndMeetOnConditionVariables)
{
    // Needed before the thread is created: in the default mode it would run inside CreateThread
    // and wait for a turn that its creator could never give.
    simwin32::SetConcurrentThreads(true);
    void *const base = reinterpret_cast<void *>(uintptr_t(0x6610000));
    simwin32::AddLinkedModule(base, reinterpret_cast<void *>(&RecordingEntry));
    g_moduleCalls.clear();
    TurnTaking t;
    InitializeCriticalSection(&t.lock);
    InitializeConditionVariable(&t.changed);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 2 * 1024 * 1024, TakeTurns, &t, 0, &id);
    ASSERT_NE(thread, nullptr);
    // The thread waits for its first turn, so it cannot have ended.
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
    // The refused priority leaves the one set before in place.
    EXPECT_FALSE(SetThreadPriority(thread, 15));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    EnterCriticalSection(&t.lock);
    for (int i = 0; i < 3; i++) {
        // Raises turn from 0 to 1 and waits until the thread has made it 2. Three rounds end with
        // turn at 6 and rounds at 3.
        t.turn++;
        WakeAllConditionVariable(&t.changed);
        WaitForTurn(&t, 0);
    }
    LeaveCriticalSection(&t.lock);
    EXPECT_EQ(t.rounds, 3);
    // The exit code, the module calls and the live-thread count are final only once the thread has
    // ended, so this wait must come before those checks.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 9u) << "ExitThread's code";
    EXPECT_EQ(t.threadId, id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(g_moduleCalls, (std::vector<DWORD>{DLL_THREAD_ATTACH, DLL_THREAD_DETACH}))
        << "attach and detach ran on the thread before its handle was signalled";
    EXPECT_EQ(simwin32::LiveThreads(), 0u);
    // Each side wakes the other three times, which makes at least six.
    EXPECT_GE(simwin32::ConditionWakes(), 6u);
    EXPECT_TRUE(CloseHandle(thread));
    simwin32::RemoveLinkedModule(base);
    // A time-out is not offered.
    EnterCriticalSection(&t.lock);
    // The lock is held again even after a failed sleep, so the matching leave is still required.
    EXPECT_FALSE(SleepConditionVariableCS(&t.changed, &t.lock, 10));
    LeaveCriticalSection(&t.lock);
    // The planned failure: the second creation from now fails, once.
    simwin32::FailThreadCreation(1);
    // No other thread is running, so the fields can be set without the lock. A turn of 1 lets the
    // new thread move first.
    t.turn = 1;
    t.rounds = 0;
    HANDLE first = CreateThread(nullptr, 0, TakeTurns, &t, 0, nullptr);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(CreateThread(nullptr, 0, TakeTurns, &t, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), 8u);
    // The thread's three turns: the creator hands each back.
    EnterCriticalSection(&t.lock);
    // The thread makes turn 2, 4 and 6, and the creator makes it 3 and 5 in between. After the
    // last one the thread is done, so nothing is handed back.
    for (int i = 0; i < 3; i++) {
        WaitForTurn(&t, 0);
        if (i < 2) {
            t.turn++;
            WakeConditionVariable(&t.changed);
        }
    }
    LeaveCriticalSection(&t.lock);
    // The thread uses the lock and t, a local variable of this test, until it ends, so neither may
    // go away before this wait returns.
    EXPECT_EQ(WaitForSingleObject(first, INFINITE), WAIT_OBJECT_0);
    CloseHandle(first);
    DeleteCriticalSection(&t.lock);
    // The mask has bits 0, 1 and 3 set, so three of the four processors are active.
    simwin32::SetProcessors(4, 0b1011);
    EXPECT_EQ(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), 3u);
}

TEST_F(Win32, ProcessorsAndAFailingVersionQueryAreSetByTests)
{
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, 1u);
    EXPECT_EQ(info.dwActiveProcessorMask, 1u);
    simwin32::SetProcessors(4, 0b1011);
    GetSystemInfo(&info);
    // The processor count is the configured total of 4, although the mask marks only three of them
    // active.
    EXPECT_EQ(info.dwNumberOfProcessors, 4u);
    EXPECT_EQ(info.dwActiveProcessorMask, 0b1011u);
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    EXPECT_TRUE(GetVersionExA(&version));
    simwin32::FailVersionQuery(true);
    EXPECT_FALSE(GetVersionExA(&version));
    // One reset clears both the planned version failure and the processor figures, so neither can
    // reach a later test.
    simwin32::Reset();
    EXPECT_TRUE(GetVersionExA(&version));
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, 1u);
}

} // namespace
