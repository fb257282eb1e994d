#pragma once
// The decoder and video-processor GUIDs: the published DXVA modes and the
// driver's own (the AVS decoders, the private query, the private H.264
// decoders and the private video processors).
#include "ntdef.h"

namespace decodeguid
{

inline constexpr GUID kNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Published decode modes.
inline constexpr GUID kMpeg2MoComp = {0xE6A9F44B, 0x61B0, 0x4563, {0x9E, 0xA4, 0x63, 0xD2, 0xA3, 0xC6, 0xFE, 0x66}};
inline constexpr GUID kMpeg2Idct = {0xBF22AD00, 0x03EA, 0x4690, {0x80, 0x77, 0x47, 0x33, 0x46, 0x20, 0x9B, 0x7E}};
inline constexpr GUID kMpeg2Vld = {0xEE27417F, 0x5E28, 0x4E65, {0xBE, 0xEA, 0x1D, 0x26, 0xB5, 0x08, 0xAD, 0xC9}};
// The modes of one published family differ only in their first word.
constexpr GUID Family(unsigned long first)
{
    return {static_cast<ULONG>(first), 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
}
inline constexpr GUID kH263B = Family(0x1B81BE04);
inline constexpr GUID kH263C = Family(0x1B81BE05);
inline constexpr GUID kWmv9B = Family(0x1B81BE91);
inline constexpr GUID kWmv9C = Family(0x1B81BE94);
inline constexpr GUID kVc1B = Family(0x1B81BEA1);
inline constexpr GUID kVc1C = Family(0x1B81BEA2);
inline constexpr GUID kVc1D = Family(0x1B81BEA3);
inline constexpr GUID kH264A = Family(0x1B81BE64);
inline constexpr GUID kH264B = Family(0x1B81BE65);
inline constexpr GUID kH264C = Family(0x1B81BE66);
inline constexpr GUID kH264D = Family(0x1B81BE67);
inline constexpr GUID kH264E = Family(0x1B81BE68);
inline constexpr GUID kH264F = Family(0x1B81BE69);

// The driver's AVS decoders and the private query.
constexpr GUID Avs(unsigned long first)
{
    return {static_cast<ULONG>(first), 0xB2D3, 0x4D24, {0xB7, 0x49, 0x49, 0x6E, 0x40, 0xF3, 0x66, 0x76}};
}
inline constexpr GUID kAvsMc = Avs(0x78D44888);
inline constexpr GUID kAvsIdct = Avs(0x78D44889);
inline constexpr GUID kAvsVld = Avs(0x78D4488A);
inline constexpr GUID kPrivateQuery = {0x9E5A0DCA, 0x2B9C, 0x414E, {0x93, 0xFB, 0xD2, 0xCF, 0xAE, 0x7E, 0x8E, 0x63}};

// The driver's own H.264 decoders (offered, never created).
constexpr GUID Own(unsigned long first)
{
    return {static_cast<ULONG>(first), 0x5C1E, 0x4B7A, {0x9D, 0x32, 0x51, 0x78, 0x51, 0x78, 0x64, 0x00}};
}
inline constexpr GUID kOwnH264Mc = Own(0x51780001);
inline constexpr GUID kOwnH264Idct = Own(0x51780002);
inline constexpr GUID kOwnH264Vld = Own(0x51780003);

// Video processors: the two published ones and the driver's five (the first
// the standard-definition deinterlacer, the others never offered).
inline constexpr GUID kVideoProcBob = {0x335AA36E, 0x7884, 0x43A4, {0x9C, 0x91, 0x7F, 0x87, 0xFA, 0xF3, 0xE3, 0x7E}};
inline constexpr GUID kVideoProcProgressive = {0x5A54A0C9, 0xC7EC, 0x4BD9, {0x8E, 0xDE, 0xF3, 0xC7, 0x5D, 0xC4, 0x39, 0x3B}};
constexpr GUID OwnProcessor(unsigned long first)
{
    return {static_cast<ULONG>(first), 0x5C1E, 0x4B7A, {0x9D, 0x32, 0x51, 0x78, 0x51, 0x78, 0x70, 0x00}};
}
inline constexpr GUID kOwnDeinterlaceSd = OwnProcessor(0x51781001);
inline constexpr GUID kOwnProcessor2 = OwnProcessor(0x51781002);
inline constexpr GUID kOwnProcessor3 = OwnProcessor(0x51781003);
inline constexpr GUID kOwnProcessor4 = OwnProcessor(0x51781004);
inline constexpr GUID kOwnProcessor5 = OwnProcessor(0x51781005);

} // namespace decodeguid
