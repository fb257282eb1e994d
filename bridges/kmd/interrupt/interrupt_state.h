#pragma once
// The interrupt area's group of the adapter context (QxgmAdapter::Interrupt)
// and the registers of the interrupt unit it shadows.
#include <ntddk.h>
#include <dispmprt.h>

// One IGA's flip statistics, kept by the vertical-blank reports.
struct QxgmIgaFlip {
    UCHAR FlipPending; // set by the flip code
    ULONG FlipCount;
    ULONG TargetHistory[4];
    ULONG AddressHistory[4];
    LONGLONG FlipLatency; // request time from the flip code, then latency / 10
};

// The interrupt group of the adapter context (QxgmAdapter::Interrupt). The
// enable masks are changed only interlocked or under the interrupt's
// synchronisation, and always written whole to the enable registers.
struct QxgmInterruptState {
    volatile LONG InterruptMask;  // shadow of 0x8508: always what the register holds
    volatile LONG InterruptMask2; // shadow of 0x854C
    // While the masks are cleared (engine interrupts disabled) the sources to
    // enable again are kept here, and mask changes apply to them instead.
    ULONG HeldMask, HeldMask2;
    BOOLEAN MasksHeld;
    ULONG EngineControl; // shadow of engine register 0x90
    USHORT VsyncOn;
    UCHAR OsVsyncWanted;
    UCHAR VideoVsyncWanted;
    UCHAR InterruptsEnabled;
    ULONG CurrentSecondaryStatus;
    QxgmIgaFlip IgaFlip[2];
    ULONG LastReportedFlipAddress;
};

// Registers of the interrupt unit (offsets in the register window).
constexpr ULONG QXGM_REG_INTERRUPT_CONTROL = 0x80C0; // bit 16: line enable
constexpr ULONG QXGM_REG_INTERRUPT_PRESENT = 0x80C4;
constexpr ULONG QXGM_REG_INTERRUPT_CLEAR = 0x8504;
constexpr ULONG QXGM_REG_INTERRUPT_MASK = 0x8508;
constexpr ULONG QXGM_REG_INTERRUPT_MASK2 = 0x854C;
constexpr ULONG QXGM_REG_INTERRUPT_STATUS = 0x8574;
constexpr ULONG QXGM_REG_INTERRUPT_STATUS2 = 0x8578;
constexpr ULONG QXGM_REG_SCANOUT_IGA1 = 0x81C0; // units of 4 bytes; bit 31 = flip pending
constexpr ULONG QXGM_REG_SCANOUT_IGA2 = 0x81B0;
constexpr ULONG QXGM_REG_ENGINE_EVENT_PULSE = 0x8A44;
constexpr ULONG QXGM_REG_ENGINE_INTERRUPT_GATE = 0x8AA0;
constexpr ULONG QXGM_REG_DISARM_READBACK = 0x30098;
constexpr ULONG QXGM_INTERRUPT_LINE_ENABLE = 1u << 16;

// Primary status bits.
constexpr ULONG QXGM_IRQ_VBLANK_IGA1 = 0x1;
constexpr ULONG QXGM_IRQ_VBLANK_IGA2 = 0x4;
constexpr ULONG QXGM_IRQ_ENGINE_EVENTS = 0x7800; // bits 11-14
constexpr ULONG QXGM_IRQ_HOTPLUG_SOURCE = 1u << 24;
constexpr ULONG QXGM_IRQ_AUDIO_STATUS = 1u << 29;
constexpr ULONG QXGM_IRQ_THERMAL = 1u << 30;
// Secondary status bits.
constexpr ULONG QXGM_IRQ2_COUNTED_A = 0x4; // bit 2
constexpr ULONG QXGM_IRQ2_COUNTED_B = 0x8; // bit 3
constexpr ULONG QXGM_IRQ2_FENCE_REGISTER = 1u << 10;

// The command-engine control register and its interrupt enables.
constexpr ULONG QXGM_ENGINE_CONTROL_HEADER = 0x25000090;
constexpr ULONG QXGM_ENGINE_COMMAND_IRQS = 0x03000000;
constexpr ULONG QXGM_ENGINE_COMMAND_IRQ_LOW = 0x01000000;
