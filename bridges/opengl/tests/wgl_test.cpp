// The WGL layer's error log and OS-service block.
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "gl_fixture.h"

namespace
{

// Everything a test here can leave behind is process-wide (the open log, the switch, the
// environment variable), so the fixture undoes it after each test; otherwise a later test would
// start with logging on or read a stale variable.
class ErrorLog : public GlDriverTest
{
  protected:
    void TearDown() override
    {
        // The log is closed while the base fixture is still up, and the base teardown runs last.
        __wglCloseErrorLog();
        __wglErrorLogSwitch = 0;
        unsetenv("__GL_ERROR_LOG");
        GlDriverTest::TearDown();
    }
    void SeedRegistrySwitch(uint32_t value)
    {
        sim::reg::SeedDword("\\Registry\\Machine\\Software\\Generic\\OpenGL", "ErrorLog", value);
    }
    // The placeholder text tells a missing file from an empty one, so a test can assert that no
    // file was created at all. Binary mode keeps the line ends exactly as written.
    static std::string LogFile()
    {
        const std::string path = sim::sandbox::HostPath("c:\\OGLError.txt");
        std::ifstream in(path, std::ios::binary);
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(no file)");
    }
};

// The steps build on each other: with neither source set the answer is 0, then the registry's 1
// shows through, then "0" in the environment beats that 1. The last value, 3, shows that the
// number itself comes back and is not reduced to on or off.
TEST_F(ErrorLog, TheEnvironmentDecidesOverTheRegistry)
{
    EXPECT_EQ(__wglErrorLogFromEnvironment(), 0);
    SeedRegistrySwitch(1);
    EXPECT_EQ(__wglReadErrorLogSetting(), 1);
    EXPECT_EQ(__wglErrorLogFromEnvironment(), 1);
    setenv("__GL_ERROR_LOG", "0", 1);
    EXPECT_EQ(__wglErrorLogFromEnvironment(), 0);
    setenv("__GL_ERROR_LOG", "3", 1);
    EXPECT_EQ(__wglErrorLogFromEnvironment(), 3);
}

TEST_F(ErrorLog, SwitchedOffNothingIsCreatedAndLinesGoToTheDebugger)
{
    __wglErrorLogSwitch = 0;
    __wglSystemError(6, "wglGetProcAddress");
    EXPECT_EQ(LogFile(), "(no file)");
    EXPECT_TRUE(sim::debug::Contains("WGL Message:System Error: (6):wglGetProcAddress\n"));
    // The last error is set even with the log off. Its low word carries the 6 that was passed in.
    EXPECT_EQ(GetLastError(), 0xC0070006u);
}

TEST_F(ErrorLog, SwitchedOnTheFirstLineCreatesTheFile)
{
    __wglErrorLogSwitch = 1;
    __wglSystemError(6, "wglGetProcAddress");
    // Closing before reading means the check does not depend on whether lines are flushed as they
    // are written.
    __wglCloseErrorLog();
    EXPECT_EQ(LogFile(), "WGL Message:System Error: (6):wglGetProcAddress\n");
    // With the switch on, a system error goes to the file instead of the debugger; __wglLogError,
    // tested next, writes to both.
    EXPECT_FALSE(sim::debug::Contains("wglGetProcAddress"));
    EXPECT_EQ(GetLastError(), 0xC0070006u);
    // An internal failure prints as a signed number.
    __wglErrorLogSwitch = 0;
    // 0xC0000000 read as a signed 32-bit number is 3221225472 - 4294967296 = -1073741824.
    __wglSystemError(int32_t(0xC0000000), "wglDeleteContext");
    EXPECT_TRUE(sim::debug::Contains("System Error: (-1073741824):wglDeleteContext"));
}

TEST_F(ErrorLog, ErrorsAlwaysReachTheDebugger)
{
    __wglErrorLogSwitch = 1;
    __wglLogError("no pixel format");
    __wglCloseErrorLog();
    EXPECT_TRUE(sim::debug::Contains("OGL ERR:no pixel format\n"));
    EXPECT_EQ(LogFile(), "OGL ERR:no pixel format\n");
}

TEST_F(ErrorLog, LinesAreCutAt256Bytes)
{
    __wglErrorLogSwitch = 1;
    const std::string text(400, 'a');
    __wglLogMessage(text.c_str());
    __wglCloseErrorLog();
    const std::string line = LogFile();
    // 255 characters plus the terminator fill 256 bytes. The 12-character prefix counts towards
    // the limit, so at most 243 of the 400 letters fit.
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(line.substr(0, 12), "WGL Message:");
}

// The back end's diagnostics print only while the service layer's switch is
// on and the level has bit 0; each message also lands in "QxDriver.out" (the
// first one of the process starts it, later ones append), cut to the
// 4,096-byte buffer.
TEST_F(ErrorLog, TheBackEndsPrintsFollowTheSwitchAndTheLevel)
{
    // The rule is the process's first message: it runs in a process of its
    // own, whatever this program printed before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, whose failed expectations the parent does not see. They
    // are therefore turned into exit code 1, and the parent checks for 0.
    EXPECT_EXIT(
        {
            // A file of an earlier process is started anew.
            const std::string file = sim::sandbox::HostPath("c:\\QxDriver.out");
            std::ofstream(file, std::ios::binary) << "an earlier process\n";
            svcGlobals.debugSwitch = 0;
            osDebugPrint(1, "off %d\n", 1);
            svcGlobals.debugSwitch = 1;
            osDebugPrint(2, "level two %d\n", 2);
            osDebugPrint(uint32_t(-1), "on %d\n", 3);
            osDebugPrint(1, "%s", std::string(5000, 'b').c_str());
            svcGlobals.debugSwitch = 0;
            EXPECT_FALSE(sim::debug::Contains("off 1"));
            EXPECT_FALSE(sim::debug::Contains("level two"));
            EXPECT_TRUE(sim::debug::Contains("on 3\n"));
            EXPECT_FALSE(sim::debug::Lines().empty());
            if (!sim::debug::Lines().empty()) {
                // The long message was printed last, so it is the last line: 4,095 letters and the
                // terminator fill the buffer. The guard is needed because EXPECT_FALSE does not
                // stop the block, and back() on an empty list is undefined.
                EXPECT_EQ(sim::debug::Lines().back().text, std::string(4095, 'b'));
            }
            std::ifstream in(file, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "on 3\n" + std::string(4095, 'b'));
            std::filesystem::remove(file);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- The OS-service block ---------------------------------------------------------

class OsServices : public GlDriverTest
{
  protected:
    // A fatal failure in SetUp makes the test framework skip the test body, so no test calls
    // through the table after a failed Load().
    void SetUp() override
    {
        GlDriverTest::SetUp();
        ASSERT_TRUE(Load());
    }
    // This is a reference, not a copy: it is bound before SetUp runs, yet the tests see the
    // entries as they stand after Load().
    const __GlOsCallbacks &os = __glOsCallbackTable;
};

TEST_F(OsServices, AllocationsAreZeroedAndReallocationKeepsThePrefix)
{
    // A zero size, or a zero in either array factor, yields null rather than an empty block.
    EXPECT_EQ(os.allocate(nullptr, 0), nullptr);
    EXPECT_EQ(os.allocateArray(nullptr, 0, 4), nullptr);
    EXPECT_EQ(os.allocateArray(nullptr, 4, 0), nullptr);
    EXPECT_EQ(os.allocateArray(nullptr, 0x10000, 0x10000), nullptr); // the product overflows
    auto *block = static_cast<uint8_t *>(os.allocateArray(nullptr, 4, 4));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(block[i], 0);
        block[i] = uint8_t(i + 1);
    }
    // Reallocation takes over the old pointer; from here on only the returned one may be used.
    auto *smaller = static_cast<uint8_t *>(os.reallocate(nullptr, block, 8));
    ASSERT_NE(smaller, nullptr);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(smaller[i], i + 1);
    auto *larger = static_cast<uint8_t *>(os.reallocate(nullptr, smaller, 32));
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(larger[7], 8);
    // Byte 8 held 9 before the block shrank to 8 bytes. Reading 0 after growing to 32 shows that
    // the added part is cleared and old contents do not reappear.
    EXPECT_EQ(larger[8], 0);
    EXPECT_EQ(os.reallocate(nullptr, larger, 0), nullptr); // freed
    // A null block makes reallocation act as a plain allocation.
    void *fresh = os.reallocate(nullptr, nullptr, 4);
    EXPECT_NE(fresh, nullptr);
    os.free(nullptr, fresh);
    os.free(nullptr, nullptr);
}

TEST_F(OsServices, MemoryStatusByKind)
{
    simwin32::MemoryFigures figures;
    figures.totalPhysical = 1000u << 20;
    figures.availablePhysical = 250u << 20;
    simwin32::SetMemoryFigures(figures);
    EXPECT_EQ(os.memoryStatus(0), 1000u << 20);
    EXPECT_EQ(os.memoryStatus(1), 250u << 20);
    EXPECT_EQ(os.memoryStatus(2), figures.totalVirtual);
    EXPECT_EQ(os.memoryStatus(3), figures.availableVirtual);
    // Kind 4 is the share of physical memory in use, in percent: (1000 - 250) / 1000 = 75. Kind 5
    // is not a known kind and gives 0.
    EXPECT_EQ(os.memoryStatus(4), 75u);
    EXPECT_EQ(os.memoryStatus(5), 0u);
}

TEST_F(OsServices, DisplayModeOfTheDesktop)
{
    simwin32::DisplayMode mode;
    mode.width = 1280;
    mode.height = 1024;
    mode.bitsPerPixel = 16;
    simwin32::SetDisplayMode(mode);
    // The outputs start at 1, a value the mode does not contain, so one left unwritten would fail
    // the check.
    uint32_t width = 1, height = 1, bits = 1;
    os.displayMode(&width, &height, &bits);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 1024u);
    EXPECT_EQ(bits, 16u);
}

TEST_F(OsServices, CountedLocksAreMadeOnceAndDeletedAtTheLastUse)
{
    __WglSharedLock lock = {};
    EXPECT_EQ(os.initLock(&lock), &lock);
    // The section is held so that its owner field can serve as a witness: making the section
    // again, or deleting it too early, would clear OwningThread.
    os.enter(&lock.section);
    // A second use neither makes the section again nor lets go of its owner.
    EXPECT_EQ(os.initLock(&lock), &lock);
    EXPECT_EQ(lock.uses, 2);
    EXPECT_NE(lock.section.OwningThread, nullptr);
    EXPECT_EQ(os.deleteLock(&lock), &lock);
    EXPECT_EQ(lock.uses, 1);
    EXPECT_NE(lock.section.OwningThread, nullptr); // not deleted while a use is left
    os.leave(&lock.section);
    EXPECT_EQ(lock.section.OwningThread, nullptr);
    // Entered once more so that there is an owner for the last delete to clear; without it the
    // null check below would prove nothing.
    os.enter(&lock.section);
    os.deleteLock(&lock); // the last use deletes it
    EXPECT_EQ(lock.uses, 0);
    EXPECT_EQ(lock.section.OwningThread, nullptr);
    os.deleteLock(&lock); // one delete too many is ignored
    EXPECT_EQ(lock.uses, 0);
}

TEST_F(OsServices, AMutexRecordIsWaitedForAndReleasedByItsEntries)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    // The probe needs a second thread, because a Windows mutex can be taken again by the thread
    // that already owns it. The zero timeout makes it answer at once, and a successful probe
    // releases the mutex so that it is not abandoned when the thread ends.
    auto takenElsewhere = [&] {
        DWORD answer = WAIT_FAILED;
        std::thread([&] {
            answer = WaitForSingleObject(mutex, 0);
            if (answer == WAIT_OBJECT_0)
                ReleaseMutex(mutex);
        }).join();
        return answer;
    };
    os.waitMutex(&mutex);
    EXPECT_EQ(takenElsewhere(), WAIT_TIMEOUT);
    os.releaseMutex(&mutex);
    EXPECT_EQ(takenElsewhere(), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(OsServices, TheStartMakesTheTwoExclusiveModeMutexesAndTheUnloadClosesThem)
{
    // The record lies in a global table, so the reference can still be read after the unload.
    const __GlDriverRecord &record = __glDriverRecordTable[0];
    EXPECT_NE(record.checkExclusiveMutex, nullptr);
    EXPECT_NE(record.exclusiveMutex, nullptr);
    for (const char *name : {"Local\\__DDrawCheckExclMode__", "Local\\__DDrawExclMode__"}) {
        HANDLE other = OpenMutexA(SYNCHRONIZE, FALSE, name);
        EXPECT_NE(other, nullptr) << name;
        // A named mutex lives as long as any handle to it is open. This handle must be closed
        // before the unload, or the name would survive and the OpenMutexA check at the end would
        // fail.
        CloseHandle(other);
    }
    EXPECT_EQ(svcCheckExclusiveMode(&__glDriverRecordTable[0]), S_OK);
    runtime_.Unload();
    EXPECT_EQ(record.exclusiveMutex, nullptr);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Local\\__DDrawExclMode__"), nullptr);
    // This reads the error of the OpenMutexA call just above, so no other API call may come
    // between them.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

} // namespace
