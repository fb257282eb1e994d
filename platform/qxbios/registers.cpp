// The chip's indexed register groups, reached through the driver's register
// callbacks and the simulated adapter's group access port.
#include "library_state.h"
#include "sim/adapter.h"

using namespace qxbios;

namespace
{

constexpr ULONG kGroupPort = simhw::kGroupPortOffset;

bool CanReachRegisters(const BiosContext *c)
{
    return c->callbacks.ReadRegisterUchar && c->callbacks.WriteRegisterUchar;
}

// Holds the library's lock across a select-index-data sequence, so two
// callers cannot interleave their selections.
struct GroupAccess {
    explicit GroupAccess(BiosContext *c, UCHAR group, UCHAR index) : c_(c)
    {
        if (c_->callbacks.AcquireSpinLock)
            c_->callbacks.AcquireSpinLock(&c_->lock, &old_);
        c_->callbacks.WriteRegisterUchar(c_->info.Adapter, kGroupPort, group);
        c_->callbacks.WriteRegisterUchar(c_->info.Adapter, kGroupPort + 1, index);
    }
    ~GroupAccess()
    {
        if (c_->callbacks.ReleaseSpinLock)
            c_->callbacks.ReleaseSpinLock(&c_->lock, old_);
    }
    UCHAR Read() { return c_->callbacks.ReadRegisterUchar(c_->info.Adapter, kGroupPort + 2); }
    void Write(UCHAR value) { c_->callbacks.WriteRegisterUchar(c_->info.Adapter, kGroupPort + 2, value); }

  private:
    BiosContext *c_;
    KIRQL old_ = 0;
};

} // namespace

extern "C" {

ULONG CBIOSAPI CBiosWriteReg(PVOID Context, UCHAR Group, UCHAR Index, UCHAR Value, UCHAR KeepMask)
{
    if (auto forced = Enter("CBiosWriteReg", Context, {Group, Index, Value, KeepMask}))
        return *forced;
    BiosContext *c = FromHandle(Context);
    if (!c || Group >= simhw::kGroupCount || !CanReachRegisters(c))
        return CBIOS_FAILURE;
    GroupAccess access(c, Group, Index);
    UCHAR old = access.Read();
    access.Write(static_cast<UCHAR>((old & KeepMask) | Value));
    return CBIOS_SUCCESS;
}

ULONG CBIOSAPI CBiosReadReg(PVOID Context, UCHAR Group, UCHAR Index, PUCHAR Value)
{
    if (auto forced = Enter("CBiosReadReg", Context, {Group, Index, reinterpret_cast<uintptr_t>(Value)}))
        return *forced;
    BiosContext *c = FromHandle(Context);
    if (!c || !Value || Group >= simhw::kGroupCount || !CanReachRegisters(c))
        return CBIOS_FAILURE;
    GroupAccess access(c, Group, Index);
    *Value = access.Read();
    return CBIOS_SUCCESS;
}

// The video BIOS's own functions, as a test scripts them; the display
// functions answer from the adapter's monitors when it has any.
ULONG CBIOSAPI CBiosInt10(PVOID Context, QxgmInt10Registers *Registers)
{
    // The log keeps AX and BX as they came in: the record itself is
    // rewritten by the answer.
    if (auto forced = Enter("CBiosInt10", Context,
                            {reinterpret_cast<uintptr_t>(Registers), Registers ? Registers->Eax : 0u,
                             Registers ? Registers->Ebx : 0u}))
        return *forced;
    BiosContext *c = FromHandle(Context);
    if (!c || !Registers)
        return CBIOS_FAILURE;
    RecordInt10Request(*Registers);
    if (RunInt10(*Registers) || RunClockInt10(c, *Registers) || RunTvInt10(c, *Registers))
        return CBIOS_SUCCESS;
    simhw::Monitors *monitors = MonitorsOf(c);
    if (!monitors || !RunDisplayInt10(c, *monitors, *Registers))
        Registers->Eax = (Registers->Eax & 0xFFFF0000u) | 0x014F; // supported call, function failed
    return CBIOS_SUCCESS;
}

} // extern "C"
