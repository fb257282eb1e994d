/*
 * Stands in for the kernel and the adapter by filling the hardware group's access table with
 * functions that work on plain containers. The constructor sets up two minimal PCI headers and
 * then calls Bind(), which points the table, its context and the masks at this object. A test
 * changes the public fields to choose the answers, passes Hw to the driver code, and then reads
 * the recording fields to see what was asked for. The functions find their object through the
 * context pointer, so the driver code and the test look at the same state.
 */
#pragma once
// A small in-memory adapter for the bring-up units: configuration spaces,
// registry options, INT 10h answers, register groups and MMIO registers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>
#include "hardware/hw_steps.h"
#include "hardware/settings.h"

struct FakeHw {
    UCHAR Config[256] = {};
    UCHAR Bridge[256] = {};
    bool BridgeReadable = true;
    ULONG ConfigBytesAnswered = 256; // a short read answers fewer bytes
    std::map<std::u16string, ULONG> Registry;
    // Registry writes land here and not in Registry, so a value the driver writes is not found by
    // its later reads unless the test copies it over.
    std::map<std::u16string, std::vector<UCHAR>> Written;
    std::function<NTSTATUS(QxgmInt10Registers *)> Int10;
    std::vector<QxgmInt10Registers> Int10Calls;
    // Keyed by {group, index}. The BIOS register calls and the memory-mapped index/data pairs both
    // use this map, so a value written by one route is seen by the other.
    std::map<std::pair<ULONG, ULONG>, UCHAR> Regs;
    UCHAR &Reg(ULONG group, ULONG index) { return Regs[{group, index}]; }
    std::map<ULONG, ULONG> Mmio;
    UCHAR SeqIndex = 0, CrtcIndex = 0;
    std::vector<std::pair<ULONG, ULONG>> Steps; // outside steps called: {step, argument}
    std::map<ULONG, ULONG> StepAnswers;         // what an outside step answers (default 0)
    std::vector<std::pair<PVOID, ULONG>> Unmapped;
    struct Mapping {
        ULONGLONG Physical;
        ULONG Length, CacheType;
    };
    std::vector<Mapping> Mapped;
    // A deque, because adding at its end leaves the existing vectors in place, so pointers handed
    // out by MapIoSpace stay valid while further mappings are made.
    std::deque<std::vector<UCHAR>> MappedMemory;
    // The default matches no ordinary physical address, so mappings succeed until a test puts one
    // here.
    ULONGLONG MapFailsAt = ~0ull;
    // Configuration spaces reached through the I/O ports, keyed by {bus, device, function}. They
    // are separate from Config and Bridge, which the device-space calls use.
    std::map<std::tuple<ULONG, ULONG, ULONG>, std::vector<UCHAR>> PortSpaces;
    ULONG PortAddress = 0;
    bool LegacyRanges = true;
    std::vector<QxgmHwBar> Bars = {{0xE0000000, 0x1000000}, {0xD0000000, 0x10000000}};
    std::vector<std::string> Log;
    ULONG Bus = 1;
    std::vector<UCHAR> Rom;          // legacy window and chip ROM
    std::vector<UCHAR> File;         // the image file; empty: missing
    ULONG FileRequest = 0;           // bytes the driver asked the file read for
    std::vector<UCHAR> LibraryImage; // what the library was created from
    bool LibraryAccepts = true;
    int Posts = 0;
    // Goes up on Allocate and down on Free, so it is back at 0 once allocations and frees balance.
    int LiveBlocks = 0;
    std::map<ULONG, UCHAR> Mmio8;
    QxgmHardware Hw = {};
    QxgmDeviceMasks Masks = {}; // the display group's masks the hardware seeds

    FakeHw()
    {
        // Vendor and device id sit at offsets 0 and 2 of a PCI header, and offset 0x0B holds the
        // base class, where 3 means a display controller.
        SetWord(Config, 0, QXGM_PCI_VENDOR_ID);
        SetWord(Config, 2, 0x9020);
        Config[0x0B] = 3;
        SetWord(Bridge, 0, 0x8086);
        SetWord(Bridge, 2, 0x2E00);
        Bind();
    }
    bool Called(ULONG step) const
    {
        return std::any_of(Steps.begin(), Steps.end(), [step](const auto &s) { return s.first == step; });
    }
    static void SetWord(UCHAR *space, ULONG offset, USHORT value) { memcpy(space + offset, &value, 2); }
    static void SetDword(UCHAR *space, ULONG offset, ULONG value) { memcpy(space + offset, &value, 4); }
    // Creates the function's space on first use, filled with 0xFF, which is what reads of an
    // absent PCI function give. A test that calls this therefore makes the function present for
    // PortReadUlong.
    std::vector<UCHAR> &PortSpace(ULONG bus, ULONG device, ULONG function)
    {
        auto &space = PortSpaces[{bus, device, function}];
        if (space.empty())
            space.assign(256, 0xFF);
        return space;
    }

    static FakeHw *Self(void *c) { return static_cast<FakeHw *>(c); }
    // The table takes plain function pointers, so the lambdas capture nothing and get their object
    // from Context. Context and Hw.Masks hold addresses inside this object, so a copied FakeHw
    // still refers to the original until Bind() is run on the copy.
    void Bind()
    {
        Hw.Masks = &Masks;
        QxgmHwAccess &a = Hw.Access;
        a.Context = this;
        a.ReadDeviceSpace = [](void *c, ULONG space, void *buffer, ULONG offset, ULONG length) -> ULONG {
            FakeHw *f = Self(c);
            // A range that passes the end of the 256 bytes answers 0 bytes and leaves the buffer
            // alone.
            if (offset + length > 256)
                return 0;
            if (space == QXGM_SPACE_CONFIG) {
                // With ConfigBytesAnswered at 64, a request for 256 bytes copies and reports 64,
                // and the rest of the caller's buffer keeps its old content.
                ULONG n = length < f->ConfigBytesAnswered ? length : f->ConfigBytesAnswered;
                memcpy(buffer, f->Config + offset, n);
                return n;
            }
            if (space == QXGM_SPACE_BRIDGE && f->BridgeReadable) {
                memcpy(buffer, f->Bridge + offset, length);
                return length;
            }
            return 0;
        };
        a.WriteDeviceSpace = [](void *c, ULONG space, const void *buffer, ULONG offset,
                                ULONG length) -> ULONG {
            FakeHw *f = Self(c);
            if (offset + length > 256)
                return 0;
            // Spaces other than the configuration space go to Bridge. BridgeReadable and
            // ConfigBytesAnswered affect reads and have no say here.
            memcpy((space == QXGM_SPACE_CONFIG ? f->Config : f->Bridge) + offset, buffer, length);
            return length;
        };
        a.PortWriteUlong = [](void *c, USHORT port, ULONG value) {
            FakeHw *f = Self(c);
            // Port 0xCF8 latches the address, and a write to another port is taken as data for the
            // latched place. For example 0x80010860 selects bus 1, device 1, function 0, offset
            // 0x60.
            if (port == 0xCF8) {
                f->PortAddress = value;
                return;
            }
            ULONG a2 = f->PortAddress;
            auto &space = f->PortSpace(a2 >> 16 & 0xFF, a2 >> 11 & 0x1F, a2 >> 8 & 7);
            memcpy(space.data() + (a2 & 0xFC), &value, 4);
        };
        a.PortReadUlong = [](void *c, USHORT) -> ULONG {
            FakeHw *f = Self(c);
            ULONG a2 = f->PortAddress;
            auto key = std::make_tuple(a2 >> 16 & 0xFF, a2 >> 11 & 0x1F, a2 >> 8 & 7);
            auto it = f->PortSpaces.find(key);
            // Looks the space up without creating it, so probing an absent function gives all ones
            // and leaves PortSpaces unchanged.
            if (it == f->PortSpaces.end())
                return 0xFFFFFFFF;
            ULONG v;
            memcpy(&v, it->second.data() + (a2 & 0xFC), 4);
            return v;
        };
        a.ReadRegistryDword = [](void *c, PCWSTR name, ULONG *value) -> BOOLEAN {
            auto it = Self(c)->Registry.find(name);
            if (it == Self(c)->Registry.end())
                return FALSE;
            *value = it->second;
            return TRUE;
        };
        a.ReadRegistryDwordAbsolute = [](void *c, PCWSTR key, PCWSTR name, ULONG *value) -> BOOLEAN {
            // Absolute values share the Registry map with the adapter's own options, under the key
            // path, a backslash and the name joined into one string.
            auto it = Self(c)->Registry.find(std::u16string(key) + u"\\" + name);
            if (it == Self(c)->Registry.end())
                return FALSE;
            *value = it->second;
            return TRUE;
        };
        a.WriteRegistry = [](void *c, PCWSTR name, const void *data, ULONG length) -> NTSTATUS {
            auto *p = static_cast<const UCHAR *>(data);
            Self(c)->Written[name] = std::vector<UCHAR>(p, p + length);
            return STATUS_SUCCESS;
        };
        a.QueryBusNumber = [](void *c, ULONG *bus) -> BOOLEAN {
            *bus = Self(c)->Bus;
            return TRUE;
        };
        a.GetMemoryBars = [](void *c, ULONG count, QxgmHwBar *bars) -> ULONG {
            ULONG n = 0;
            for (const QxgmHwBar &bar : Self(c)->Bars)
                if (n < count)
                    bars[n++] = bar;
            return n;
        };
        // Small mappings get memory of their own; the register window (never
        // touched through the pointer here) shares one block.
        a.MapIoSpace = [](void *c, ULONGLONG physical, ULONG length, ULONG cacheType) -> PVOID {
            FakeHw *f = Self(c);
            if (f->MapFailsAt == physical)
                return nullptr;
            // Recorded after the failure check, so a refused mapping does not appear in Mapped.
            f->Mapped.push_back({physical, length, cacheType});
            static UCHAR window[0x20000];
            if (length > 0x100000)
                return window;
            // Filled with 0xA5 and not zero, so code that expects a mapping to arrive cleared
            // shows up in a test.
            f->MappedMemory.emplace_back(length, 0xA5);
            return f->MappedMemory.back().data();
        };
        // The memory-mapped sequencer and CRT controller reach groups 1 and 0.
        a.WriteRegisterUchar = [](void *c, ULONG offset, UCHAR value) {
            FakeHw *f = Self(c);
            // Index and data work as a pair: writing 0x70 to 0x83C4 and then 0x25 to 0x83C5 sets
            // index 0x70 of group 1 to 0x25. The index stays latched for later data accesses.
            if (offset == 0x83C4)
                f->SeqIndex = value;
            else if (offset == 0x83C5)
                f->Reg(1, f->SeqIndex) = value;
            else if (offset == 0x83D4)
                f->CrtcIndex = value;
            else if (offset == 0x83D5)
                f->Reg(0, f->CrtcIndex) = value;
            else
                f->Mmio8[offset] = value;
        };
        a.ReadRegisterUchar = [](void *c, ULONG offset) -> UCHAR {
            FakeHw *f = Self(c);
            switch (offset) {
            case 0x83C4:
                return f->SeqIndex;
            case 0x83C5:
                return f->Reg(1, f->SeqIndex);
            case 0x83D4:
                return f->CrtcIndex;
            case 0x83D5:
                return f->Reg(0, f->CrtcIndex);
            default:
                // Offsets that were not written before read as 0. Byte and dword registers are
                // kept in separate maps, so a dword written to an offset is not seen by a byte
                // read there.
                return f->Mmio8[offset];
            }
        };
        a.ReadRegisterUlong = [](void *c, ULONG offset) -> ULONG { return Self(c)->Mmio[offset]; };
        a.WriteRegisterUlong = [](void *c, ULONG offset, ULONG value) { Self(c)->Mmio[offset] = value; };
        a.BiosReadReg = [](void *c, ULONG group, ULONG index) -> UCHAR {
            return Self(c)->Regs[{group, index}];
        };
        a.BiosWriteReg = [](void *c, ULONG group, ULONG index, UCHAR value, UCHAR keep) {
            UCHAR &r = Self(c)->Regs[{group, index}];
            // The bits in keep survive and value is ORed in unmasked: 0x5A with keep 0xF0 and
            // value 0x03 becomes 0x53.
            r = (UCHAR)((r & keep) | value);
        };
        a.BiosInt10 = [](void *c, QxgmInt10Registers *regs) -> NTSTATUS {
            FakeHw *f = Self(c);
            // Copied before the handler runs, so Int10Calls shows the registers as the driver
            // passed them and not the answer.
            f->Int10Calls.push_back(*regs);
            if (!f->Int10)
                return STATUS_NOT_IMPLEMENTED;
            return f->Int10(regs);
        };
        a.ProbeLegacyRange = [](void *c, ULONG, ULONG, BOOLEAN) -> BOOLEAN { return Self(c)->LegacyRanges; };
        a.StallMicroseconds = [](void *, ULONG) {};
        a.Allocate = [](void *c, ULONG size) -> PVOID {
            Self(c)->LiveBlocks++;
            return malloc(size);
        };
        a.Free = [](void *c, PVOID block) {
            Self(c)->LiveBlocks--;
            free(block);
        };
        a.CopyLegacyRom = [](void *c, UCHAR *buffer, ULONG length) -> BOOLEAN {
            // An empty Rom still reports success and leaves the buffer untouched, unlike
            // ReadAdapterRom, which reports how many bytes it copied.
            if (!Self(c)->Rom.empty())
                memcpy(buffer, Self(c)->Rom.data(), std::min<size_t>(length, Self(c)->Rom.size()));
            return TRUE;
        };
        a.ReadAdapterRom = [](void *c, UCHAR *buffer, ULONG length) -> ULONG {
            size_t n = std::min<size_t>(length, Self(c)->Rom.size());
            if (n)
                memcpy(buffer, Self(c)->Rom.data(), n);
            return (ULONG)n;
        };
        a.ReadFile = [](void *c, PCWSTR, UCHAR *buffer, ULONG length) -> ULONG {
            FakeHw *f = Self(c);
            // Keeps the length asked for, which can be larger than the count returned when File is
            // shorter.
            f->FileRequest = length;
            size_t n = std::min<size_t>(length, f->File.size());
            if (n)
                memcpy(buffer, f->File.data(), n);
            return (ULONG)n;
        };
        a.StartBiosLibrary = [](void *c, const UCHAR *image, ULONG length) -> BOOLEAN {
            FakeHw *f = Self(c);
            if (!f->LibraryAccepts)
                return FALSE;
            f->LibraryImage.assign(image, image + length);
            // Gives the driver a non-null handle. When the library refuses the image, neither the
            // handle nor LibraryImage changes.
            f->Hw.BiosHandle = f;
            return TRUE;
        };
        a.BiosPost = [](void *c) { Self(c)->Posts++; };
        a.Log = [](void *c, const char *text) { Self(c)->Log.push_back(text); };
        a.Outside = [](void *c, ULONG step, ULONG argument) -> ULONG {
            FakeHw *f = Self(c);
            f->Steps.push_back({step, argument});
            // Uses find, so a step without a prepared answer gives 0 and adds no entry to
            // StepAnswers.
            auto it = f->StepAnswers.find(step);
            return it == f->StepAnswers.end() ? 0 : it->second;
        };
        a.Unmap = [](void *c, PVOID address, ULONG length) {
            // Just records the call; the memory behind the mapping stays readable for the test
            // until this object is destroyed.
            Self(c)->Unmapped.push_back({address, length});
        };
    }
};
