#pragma once
// A started board with its memory laid out (video BIOS present, 128 MB of
// which 64 MB are CPU-visible), so the GART table exists; helpers to reach
// the adapter's GPU view and system pages.
#include <cstring>
#include <vector>

#include <qxbios/script.h>
#include "core/tests/kmd_fixture.h"
#include "sim/bus.h"
#include "sim/gart.h"

class MemoryTest : public KmdTest
{
  protected:
    // Adds a board of the device ID; the caller may seed options before
    // StartBoard.
    int AddBoard(USHORT deviceId, UCHAR revision = 1)
    {
        Load();
        simdxgk::AdapterSetup setup;
        setup.hardware.deviceId = deviceId;
        setup.hardware.revision = revision;
        setup.hardware.rom = simhw::MinimalVideoRom();
        setup.hardware.legacyVga = true;
        setup.hardware.frameBufferBarSize = 64u << 20;
        setup.hardware.videoMemorySize = 128u << 20;
        int a = Add(setup);
        QxgmInt10Registers answer = {};
        answer.Eax = 0x4F;
        answer.Ecx = 3;
        answer.Esi = 0x00230800; // 128 MB
        simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
        // Memory window A at 124 MB: the top 4 MB are the BIOS's.
        simdxgk::Hardware(a)->PokeGroup(1, 0x94, 0x60);
        simdxgk::Hardware(a)->PokeGroup(1, 0x98, 0xE0);
        return a;
    }

    QxgmAdapter *StartBoard(int a)
    {
        EXPECT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
        return Context(a);
    }

    QxgmAdapter *Board(USHORT deviceId, UCHAR revision = 1)
    {
        return StartBoard(AddBoard(deviceId, revision));
    }

    static simhw::GartFormat FormatOf(const QxgmAdapter *adapter)
    {
        switch (QxgmGartEntryFormat(adapter->Hw)) {
        case QXGM_GART_VARIANT_A:
            return simhw::GartFormat::A;
        case QXGM_GART_VARIANT_B:
            return simhw::GartFormat::B;
        default:
            return simhw::GartFormat::C;
        }
    }

    // The simulated adapter's GPU view over the table the driver set up.
    static simhw::Gart &GpuView(int a)
    {
        QxgmAdapter *adapter = Context(a);
        return simhw::InstallGart(*simdxgk::Hardware(a),
                                  {FormatOf(adapter), adapter->Gart.TableLocalOffset,
                                   adapter->Gart.gartEntries, adapter->Hw.VideoMemorySize});
    }

    // The entries the driver maps for itself at the aperture's top (the
    // engine's pages, the legacy window; not the private requests' window).
    static ULONG OwnPages(const QxgmAdapter *adapter)
    {
        return adapter->Hw.Layout.ApertureReservedPages - adapter->Gart.PrivatePages;
    }

    // Entry i as the table in local memory holds it.
    static ULONG TableEntry(int a, ULONG i)
    {
        ULONG value;
        std::memcpy(&value, simdxgk::Hardware(a)->VideoMemory() + Context(a)->Gart.TableLocalOffset + 4 * i,
                    4);
        return value;
    }

    // System pages with their MDL; freed by the test.
    static PMDL Pages(ULONG count)
    {
        PHYSICAL_ADDRESS low, high, skip;
        low.QuadPart = 0;
        high.QuadPart = 0xFFFFFFFF;
        skip.QuadPart = 0;
        PMDL mdl = MmAllocatePagesForMdl(low, high, skip, count * 4096);
        EXPECT_NE(mdl, nullptr);
        return mdl;
    }
    static void FreePages(PMDL mdl)
    {
        MmFreePagesFromMdl(mdl);
        ExFreePool(mdl);
    }
    static ULONG Frame(PMDL mdl, ULONG i) { return (ULONG)MmGetMdlPfnArray(mdl)[i]; }
    static uint8_t *PageHost(PMDL mdl, ULONG i)
    {
        return sim::bus::HostFromPhysical((uint64_t)Frame(mdl, i) << 12, 4096);
    }
    static uint64_t ApertureAddress(const QxgmAdapter *adapter, ULONG entry)
    {
        return (uint64_t)adapter->Hw.VideoMemorySize + (uint64_t)entry * 4096;
    }
};
