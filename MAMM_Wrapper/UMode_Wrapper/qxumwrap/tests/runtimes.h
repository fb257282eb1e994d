/*
 * Turns a seed into argument values, passes them to a driver entry and keeps their bytes, so that
 * a test can compare them with what a double logged. Runtime9 and Runtime10 play the caller's side
 * of the driver interface: Open obtains the adapter functions, Create uses them to obtain the
 * device functions, and Destroy and Close undo this in reverse. During these calls the driver can
 * call back into Query, which finds its runtime through the handle given at open and writes the
 * IDs held there. The IDs therefore have to be set beforehand.
 */
#pragma once
// Small Direct3D 9 and 10 runtimes for the shim over the doubles: they open
// an adapter whose private record answers the given PCI identity, create one
// device, and call its entries with generated arguments.
#include <cstring>
#include <tuple>
#include <type_traits>
#include <vector>

#include "machine.h"

// A distinct value of any argument type: floats keep a fraction, pointers
// and integers a pattern of the seed.
template <typename T> T MakeArgument(uint32_t seed)
{
    // Seed 3 gives 3.25; the fraction would be lost if the value passed through an integer on its
    // way.
    if constexpr (std::is_floating_point_v<T>) {
        return T(seed) + T(0.25);
    } else if constexpr (std::is_pointer_v<T>) {
        // Seed 3 gives 0x10000300. Nothing is stored at such an address, so an entry may pass it
        // on but not read through it.
        return reinterpret_cast<T>(static_cast<uintptr_t>(0x10000000u + seed * 0x100u));
    } else {
        // Seed 3 gives the bytes 22, 23, 24, 25 for a four-byte type. Neighbouring bytes differ,
        // so a shortened or shifted argument shows. Larger seeds wrap at 256.
        uint8_t bytes[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); i++)
            bytes[i] = static_cast<uint8_t>(seed * 7 + i + 1);
        T value;
        // A byte copy also serves structures passed by value; T must be trivially copyable and
        // default constructible.
        std::memcpy(static_cast<void *>(&value), bytes, sizeof value);
        return value;
    }
}

// Brings results to the 64-bit form of DoubleCall::result. Negative values are sign-extended, so a
// 32-bit -1 becomes 64 one bits.
template <typename R> uint64_t AsWord(R value)
{
    if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<uintptr_t>(value);
    else
        return static_cast<uint64_t>(value);
}

// Calls an entry with generated arguments after the handle; the bytes of
// those arguments and what the entry answered.
struct EntryCall {
    std::vector<uint8_t> args;
    uint64_t result = 0;
};
// Each argument's seed is the base plus its position (3, 4, 5), so two swapped arguments of one
// type are noticed.
template <typename... A, size_t... I> std::tuple<A...> MakeArguments(uint32_t seed, std::index_sequence<I...>)
{
    return std::tuple<A...>{MakeArgument<A>(seed + uint32_t(I))...};
}
// The handle is left out of the recorded bytes, as it is in DoubleCall::args. Its type must be
// exactly the entry's first parameter type, since H is deduced from both.
template <typename R, typename H, typename... A>
EntryCall CallGenerated(R(APIENTRY *entry)(H, A...), H handle, uint32_t seed)
{
    std::tuple<A...> args = MakeArguments<A...>(seed, std::index_sequence_for<A...>{});
    EntryCall call;
    call.args = std::apply([](const A &...a) { return ArgumentBytes(a...); }, args);
    if constexpr (std::is_void_v<R>)
        std::apply(entry, std::tuple_cat(std::make_tuple(handle), args));
    else
        call.result = AsWord(std::apply(entry, std::tuple_cat(std::make_tuple(handle), args)));
    return call;
}

// The same for an export without a handle.
template <typename R, typename... A> EntryCall CallExport(R(APIENTRY *entry)(A...), uint32_t seed)
{
    std::tuple<A...> args = MakeArguments<A...>(seed, std::index_sequence_for<A...>{});
    EntryCall call;
    call.args = std::apply([](const A &...a) { return ArgumentBytes(a...); }, args);
    if constexpr (std::is_void_v<R>)
        std::apply(entry, args);
    else
        call.result = AsWord(std::apply(entry, args));
    return call;
}

// The value a runtime table holds before a driver fills it.
inline void *TableSentinel()
{
    // Neither null nor a real function, so a slot the driver never wrote can be told from one it
    // cleared.
    return reinterpret_cast<void *>(static_cast<uintptr_t>(0x5E5E5E5E));
}

class Runtime9
{
  public:
    uint16_t vendorId = kQxVendor, deviceId = kQxDevice;
    // Returned after the IDs are written; a failure code here makes the query fail although its
    // buffer was filled.
    HRESULT queryResult = S_OK;
    std::vector<UINT> querySizes;

    D3DDDI_ADAPTERCALLBACKS callbacks{Query, nullptr};
    D3DDDI_ADAPTERFUNCS adapterFuncs{};
    D3DDDI_DEVICEFUNCS funcs{};
    HANDLE adapter = nullptr;
    HANDLE device = nullptr;
    UINT driverVersion = 0;

    HRESULT Open(PFND3DDDI_OPENADAPTER entry)
    {
        // hAdapter works both ways: it carries this runtime in, for Query to find, and the
        // driver's own handle out. The object must stay at its address while the adapter is open.
        D3DDDIARG_OPENADAPTER open = {};
        open.hAdapter = this;
        open.Interface = 9;
        open.Version = 0x2003;
        open.pAdapterCallbacks = &callbacks;
        open.pAdapterFuncs = &adapterFuncs;
        const HRESULT result = entry(&open);
        if (SUCCEEDED(result)) {
            adapter = open.hAdapter;
            driverVersion = open.DriverVersion;
        }
        return result;
    }
    HRESULT Create()
    {
        void *sentinel = TableSentinel();
        for (size_t i = 0; i < sizeof funcs / sizeof(void *); i++)
            std::memcpy(reinterpret_cast<uint8_t *>(&funcs) + i * sizeof(void *), &sentinel, sizeof sentinel);
        D3DDDIARG_CREATEDEVICE create = {};
        create.hDevice = &deviceToken_;
        create.Interface = 9;
        create.Version = 0x2003;
        create.pDeviceFuncs = &funcs;
        const HRESULT result = adapterFuncs.pfnCreateDevice(adapter, &create);
        if (SUCCEEDED(result))
            device = create.hDevice;
        return result;
    }
    HRESULT Destroy()
    {
        // The handle is dropped whatever the result, so the destructor does not destroy the device
        // a second time. Close does the same with the adapter.
        const HRESULT result = funcs.pfnDestroyDevice(device);
        device = nullptr;
        return result;
    }
    HRESULT Close()
    {
        const HRESULT result = adapterFuncs.pfnCloseAdapter(adapter);
        adapter = nullptr;
        return result;
    }
    ~Runtime9()
    {
        if (device)
            Destroy();
        if (adapter)
            Close();
    }

  private:
    static HRESULT APIENTRY Query(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO *query)
    {
        auto *runtime = static_cast<Runtime9 *>(hAdapter);
        runtime->querySizes.push_back(query->PrivateDriverDataSize);
        // Refused sizes are already in querySizes at this point, and their buffer stays untouched.
        if (query->PrivateDriverDataSize < 180)
            return E_INVALIDARG;
        auto *bytes = static_cast<uint8_t *>(query->pPrivateDriverData);
        std::memcpy(bytes + 2, &runtime->vendorId, 2);
        std::memcpy(bytes + 4, &runtime->deviceId, 2);
        return runtime->queryResult;
    }
    uint32_t deviceToken_ = 0;
};

class Runtime10
{
  public:
    uint16_t vendorId = kQxVendor, deviceId = kQxDevice;
    UINT interfaceVersion = D3D10_0_DDI_INTERFACE_VERSION;

    D3D10DDI_ADAPTERCALLBACKS callbacks{Query, nullptr};
    D3D10DDI_ADAPTERFUNCS adapterFuncs{};
    D3D10_1DDI_DEVICEFUNCS funcs{};
    DXGI_DDI_BASE_FUNCTIONS dxgi{};
    D3D10DDI_HADAPTER adapter{};
    SIZE_T deviceSize = 0;
    bool live = false;

    HRESULT Open(PFND3D10DDI_OPENADAPTER entry)
    {
        D3D10DDIARG_OPENADAPTER open = {};
        open.hRTAdapter.pDrvPrivate = this;
        open.Interface = interfaceVersion;
        open.Version = 1;
        open.pAdapterCallbacks = &callbacks;
        open.pAdapterFuncs = &adapterFuncs;
        const HRESULT result = entry(&open);
        if (SUCCEEDED(result))
            adapter = open.hAdapter;
        return result;
    }
    HRESULT Create()
    {
        void *sentinel = TableSentinel();
        for (size_t i = 0; i < sizeof funcs / sizeof(void *); i++)
            std::memcpy(reinterpret_cast<uint8_t *>(&funcs) + i * sizeof(void *), &sentinel, sizeof sentinel);
        D3D10DDIARG_CALCPRIVATEDEVICESIZE size = {interfaceVersion, 1, 0};
        deviceSize = adapterFuncs.pfnCalcPrivateDeviceSize(adapter, &size);
        // Rounds up and is never empty: 96 bytes give 96 / 16 + 1 = 7 blocks, and a size of 0
        // still gives one, so data() is not null. A second Create reuses or replaces this memory,
        // so the earlier device must be destroyed first.
        memory_.assign(deviceSize / sizeof(Block) + 1, Block{});
        D3D10DDIARG_CREATEDEVICE create = {};
        create.hRTDevice.pDrvPrivate = &deviceToken_;
        create.Interface = interfaceVersion;
        create.Version = 1;
        create.hDrvDevice.pDrvPrivate = memory_.data();
        create.p10_1DeviceFuncs = &funcs;
        create.DXGIBaseDDI.pDXGIDDIBaseFunctions = &dxgi;
        const HRESULT result = adapterFuncs.pfnCreateDevice(adapter, &create);
        // The device handle is the caller's own memory and says nothing about success, hence a
        // separate flag for the destructor.
        live = SUCCEEDED(result);
        return result;
    }
    D3D10DDI_HDEVICE Device() { return D3D10DDI_HDEVICE{memory_.data()}; }
    void *Memory() { return memory_.data(); }
    void Destroy()
    {
        funcs.pfnDestroyDevice(Device());
        live = false;
    }
    HRESULT Close()
    {
        const HRESULT result = adapterFuncs.pfnCloseAdapter(adapter);
        adapter.pDrvPrivate = nullptr;
        return result;
    }
    ~Runtime10()
    {
        // The device goes before the adapter it was created on.
        if (live)
            Destroy();
        if (adapter.pDrvPrivate)
            Close();
    }

  private:
    static HRESULT APIENTRY Query(D3D10DDI_HRTADAPTER hAdapter, const D3DDDICB_QUERYADAPTERINFO *query)
    {
        auto *runtime = static_cast<Runtime10 *>(hAdapter.pDrvPrivate);
        if (query->PrivateDriverDataSize < 180)
            return E_INVALIDARG;
        auto *bytes = static_cast<uint8_t *>(query->pPrivateDriverData);
        std::memcpy(bytes + 2, &runtime->vendorId, 2);
        std::memcpy(bytes + 4, &runtime->deviceId, 2);
        return S_OK;
    }
    struct alignas(16) Block {
        uint8_t bytes[16];
    };
    std::vector<Block> memory_;
    uint32_t deviceToken_ = 0;
};
