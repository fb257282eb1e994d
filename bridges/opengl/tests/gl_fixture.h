#pragma once
// A started family-14 board with the kernel driver, and the OpenGL runtime
// stand-in loading the driver: by default the driver's code linked into the
// test (its module entry run as the loader would), or the deliverable loaded
// through LoadLibraryW. Every test ends with nothing live: no adapter,
// kernel device, context, allocation or synchronisation object of the
// thunks, no heap block or heap of the driver.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hw/driver.h"
#include "profdb.h"
#include "sim/debug_capture.h"
#include "sim/desktop_sim.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "sim/gl_runtime.h"
#include "context/context.h"
#include "wgl/wgl.h"
#include "wgl/wgl_layer.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID);

// Escapes of class/code records as the kernel driver received them.
struct SentEscape {
    uint32_t cls, code;
};

class GlDriverTest : public ::testing::Test
{
  protected:
    uint16_t deviceId_ = 0x6122; // before SetUp
    uint32_t links_ = 1;
    // The running program's profile id in "QxApp.cfg" (0: no database).
    uint32_t appId_ = 0;
    // What the board's adapters get before they start (monitors), if anything.
    std::function<void(int index)> beforeStart_;

    void SetUp() override
    {
        static void *const resident = dlopen(QXKMD_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(resident, nullptr);
        simd3dkmt::DisplayBoard board;
        board.deviceId = deviceId_;
        board.links = links_;
        board.beforeStart = beforeStart_;
        ASSERT_EQ(simd3dkmt::BootDisplayBoard(QXKMD_PATH, board, &index_), STATUS_SUCCESS);
        driverKey_ = simd3dkmt::BoardDriverKey(index_);
        if (appId_)
            PutAppDatabase(appId_);
        simgl::ResetCallbackCalls();
        sim::debug::Clear();
        baselineBlocks_ = simwin32::TotalHeapLiveBlocks();
        baselineHeaps_ = simwin32::LiveHeapCount();
    }

    void TearDown() override
    {
        runtime_.Unload();
        ExpectNothingLive();
        EXPECT_EQ(simd3dkmt::ShutDownBoard(), "");
    }

    void ExpectNothingLive()
    {
        EXPECT_EQ(simd3dkmt::OpenAdapterCount(), 0u);
        EXPECT_EQ(simd3dkmt::BoardLiveDevices(index_), 0u);
        EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
        EXPECT_EQ(simd3dkmt::LiveSyncObjectCount(), 0u);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baselineBlocks_);
        EXPECT_EQ(simwin32::LiveHeapCount(), baselineHeaps_);
        EXPECT_EQ(cilAttachedDeviceCount(), 0u);
    }

    bool Load() { return runtime_.Attach(simgl::LinkedDriverOf(DllMain)); }

    void SeedOption(const char *name, uint32_t value) { sim::reg::SeedDword(driverKey_, name, value); }

    // Class/code records the kernel driver was sent (40 and 24 bytes).
    static std::vector<SentEscape> Escapes()
    {
        std::vector<SentEscape> sent;
        for (const simd3dkmt::EscapeRecord &e : simd3dkmt::EscapeLog())
            if (e.data.size() == 40 || e.data.size() == 24) {
                uint32_t words[2];
                std::memcpy(words, e.data.data(), sizeof words);
                sent.push_back({words[0], words[1]});
            }
        return sent;
    }
    static std::vector<uint32_t> Class1Codes()
    {
        std::vector<uint32_t> codes;
        for (const SentEscape &e : Escapes())
            if (e.cls == 1)
                codes.push_back(e.code);
        return codes;
    }

    // The database in the system directory: the running executable
    // ("c:\app\app.exe") has the profile id.
    void PutAppDatabase(uint32_t id)
    {
        profdb::Key key;
        std::string error;
        ASSERT_TRUE(profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key, &error)) << error;
        sim::reg::SeedString(driverKey_, "QxGSZ_AppProfileKey", profdb::KeyText(key));
        profdb::Database db;
        db.dataLength = 48;
        profdb::App app;
        app.id = id;
        app.hasData = true;
        app.data = std::vector<uint32_t>(12, 0);
        app.groups = {{profdb::Condition{0, u"app.exe"}}};
        db.apps.push_back(app);
        const std::vector<uint8_t> bytes = profdb::BuildDatabaseFile(db, key);
        std::ofstream(sim::sandbox::HostPath("c:\\windows\\system32\\QxApp.cfg"), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }

    int index_ = -1;
    std::string driverKey_;
    simgl::Runtime runtime_;
    uint32_t baselineBlocks_ = 0;
    uint32_t baselineHeaps_ = 0;
};

// A context made current on a 64 x 64 popup window of pixel format 1 (the
// driver loaded with the runtime's callbacks), and its release with the
// window at the end.
class GlWindowTest : public GlDriverTest
{
  protected:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // 'clearLog': the debug output of the driver's load is dropped before
    // the context is made.
    void OpenWindowContext(const char *windowClass, int width = 64, int height = 64, bool clearLog = false)
    {
        windowClass_ = windowClass;
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = windowClass;
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = CreateWindowExA(0, windowClass, "gl", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                                  nullptr, nullptr, nullptr);
        dc_ = GetDC(window_);
        SetPixelFormat(dc_, 1, nullptr);
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        if (clearLog)
            sim::debug::Clear();
        rc_ = wglCreateContext(dc_);
        ASSERT_NE(rc_, nullptr);
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc_)));
        ASSERT_NE(context, nullptr);
        gc_ = context->gc;
        ASSERT_EQ(gc_, __glCurrentContext());
    }
    void CloseWindowContext()
    {
        wglMakeCurrent(nullptr, nullptr);
        if (rc_)
            wglDeleteContext(rc_);
        rc_ = nullptr;
        runtime_.Unload();
        ReleaseDC(window_, dc_);
        DestroyWindow(window_);
        if (windowClass_)
            UnregisterClassA(windowClass_, nullptr);
        simdesktop::Reset();
    }

    const char *windowClass_ = nullptr;
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    HGLRC rc_ = nullptr;
    __GlContext *gc_ = nullptr;
};
