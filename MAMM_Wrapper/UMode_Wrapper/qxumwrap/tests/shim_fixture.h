#pragma once
// A machine for the shims: a clean registry, loader and thunks; the
// installation's selection values; the shims and the driver doubles loaded
// as the runtimes load them (LoadLibraryW of the module, its entry run by
// the loader). Every test ends with no module, DC, adapter or heap block
// of theirs left.
#include <gtest/gtest.h>

#include <string>

#include "machine.h"
#include "sim/d3dkmt_sim.h"
#include "sim/debug_capture.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "windows.h"

class ShimTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        simd3dkmt::Reset();
        sim::reg::Reset();
        sim::sandbox::Reset();
        sim::debug::Clear();
        baseBlocks_ = simwin32::TotalHeapLiveBlocks();
        baseModules_ = simwin32::LoadedModuleCount();
        simwin32::MapModule("c:\\windows\\system32\\qxd3d9.dll", QX_DOUBLE_QX_PATH);
        simwin32::MapModule("c:\\windows\\system32\\qxd3d10.dll", QX_DOUBLE_QX_PATH);
        simwin32::MapModule("c:\\windows\\system32\\umad3d.dll", QX_DOUBLE_UMA_PATH);
        simwin32::MapModule("c:\\windows\\system32\\qxicd.dll", QX_DOUBLE_QX_PATH);
        simwin32::MapModule("c:\\windows\\system32\\umaicd.dll", QX_DOUBLE_UMA_PATH);
        SeedSelection();
    }

    // The installation's selection values.
    static void SeedSelection()
    {
        sim::reg::SeedDword(kSelectionKey, "QxCheckID", kQxVendor);
        sim::reg::SeedString(kSelectionKey, "QxUMDName", "qxd3d9.dll");
        sim::reg::SeedString(kSelectionKey, "QxD10UMDName", "qxd3d10.dll");
        sim::reg::SeedString(kSelectionKey, "UMAUMDName", "umad3d.dll");
        sim::reg::SeedString(kSelectionKey, "QxICDName", "qxicd");
        sim::reg::SeedString(kSelectionKey, "UMAICDName", "umaicd.dll");
    }

    void TearDown() override
    {
        for (HMODULE module : held_)
            FreeLibrary(module);
        EXPECT_EQ(simwin32::LoadedModuleCount(), baseModules_);
        EXPECT_EQ(simwin32::OpenDcCount(), 0u);
        EXPECT_EQ(simd3dkmt::OpenAdapterCount(), 0u);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baseBlocks_);
    }

    // Loads a module as a runtime does; it is freed at the end of the test.
    HMODULE Load(const char *hostPath)
    {
        HMODULE module = LoadLibraryW(Wide(hostPath).c_str());
        if (module)
            held_.push_back(module);
        return module;
    }
    void Unload(HMODULE module)
    {
        std::erase(held_, module);
        FreeLibrary(module);
    }
    template <typename F> static F Export(HMODULE module, const char *name)
    {
        return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    }
    // A double's state; the double stays loaded for the test.
    DoubleState &Double(const char *hostPath)
    {
        HMODULE module = Load(hostPath);
        EXPECT_NE(module, nullptr);
        return *Export<DoubleStateFn>(module, "QxDoubleState")();
    }
    DoubleState &Qx() { return Double(QX_DOUBLE_QX_PATH); }
    DoubleState &Uma() { return Double(QX_DOUBLE_UMA_PATH); }

    std::vector<HMODULE> held_;
    uint32_t baseBlocks_ = 0;
    uint32_t baseModules_ = 0;
};
