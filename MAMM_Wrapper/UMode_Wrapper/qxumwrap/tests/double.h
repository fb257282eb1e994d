#pragma once
// The test double of a real driver behind the shims (the integrated
// adapter's drivers, and this family's Direct3D 10 and OpenGL drivers until
// they exist): one module exporting OpenAdapter, OpenAdapter10, DllMain and
// the nineteen Drv*, whose every entry records what reached it. Tests reach
// its log and its settings through the exports below.
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "windows.h"

enum DoubleTable : uint32_t {
    kTable9 = 9,     // Direct3D 9 device
    kTable10 = 10,   // Direct3D 10 / 10.1 device
    kTableDxgi = 11, // DXGI base functions
    kTableGl = 12,   // OpenGL client-driver exports
    kTableAdapter =
        13, // adapter functions (0 GetCaps / CalcPrivateDeviceSize, 1 CreateDevice, 2 CloseAdapter)
};
// The open itself, under the adapter table: the runtime's handle, interface
// and version; its result the driver's adapter. A device creation's result
// is the driver's device.
constexpr uint32_t kOpenIndex = 3;

struct DoubleCall {
    uint32_t table = 0;
    uint32_t index = 0;
    uintptr_t handle = 0;         // the device or adapter handle the entry received
    std::vector<uint8_t> args;    // every argument after the handle, its bytes in order
    uint64_t result = 0;          // what the entry answered
    const void *record = nullptr; // DXGI: the argument record's address
};

struct DoubleState {
    std::vector<DoubleCall> calls;
    bool recording = true;       // off: the entries only answer (for timing)
    HRESULT openResult = S_OK;   // of OpenAdapter / OpenAdapter10
    HRESULT createResult = S_OK; // of pfnCreateDevice
    UINT driverVersion = 0x1234;
    SIZE_T deviceSize = 96; // what pfnCalcPrivateDeviceSize answers
    int liveAdapters = 0;
    int liveDevices = 0;
    int attaches = 0;
    int detaches = 0;
};

typedef DoubleState *(*DoubleStateFn)();

// What an entry answers: distinct per table and index.
constexpr uint64_t DoubleResult(uint32_t table, uint32_t index)
{
    return uint64_t(table) << 12 | index;
}

// The index of a table's entry.
template <typename Table, typename Member> uint32_t IndexOf(Member Table::*entry)
{
    static Table table;
    return uint32_t((reinterpret_cast<uintptr_t>(&(table.*entry)) - reinterpret_cast<uintptr_t>(&table)) /
                    sizeof(void *));
}

// The bytes of a list of arguments, in order.
template <typename... A> std::vector<uint8_t> ArgumentBytes(const A &...args)
{
    std::vector<uint8_t> bytes((0 + ... + sizeof(A)));
    size_t at = 0;
    ((std::memcpy(bytes.data() + at, &args, sizeof(A)), at += sizeof(A)), ...);
    return bytes;
}
