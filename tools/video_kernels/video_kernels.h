#pragma once
// The video-engine kernel file "QxvGPsh.hgp" as the driver's package ships
// it: 164 little-endian lengths, then the kernels one after the other, the
// kernel part XORed word by word with the driver's scramble word. Each
// kernel is the simulated engine's header {'QxVK', model id, version, 0}
// and zero padding; kernel 0 is the engine's probe, kernels 22 and 27 its
// MPEG-2 reconstruction (model 0x4D32), kernel 30 its MPEG-4
// reconstruction (0x4D34), kernels 83 and 151 its H.264 CAVLC
// entropy stage (0x4834), 100, 131 and 132 its H.264 reconstruction
// (0x4835), 80 stage 1 of both pipelines (0x483A), 133 the three-picture
// pipeline's stage 3 (0x4837), 84 and 101 the two-picture pipeline's
// stage 2 (0x483B), 96 its deblocking job (0x483C), 63,
// 65, 67, 68, 70 and 72 the CABAC stage 1 and 89-92 the CABAC stage 2
// (0x4838, 0x4839), 33
// and 59 its VC-1 reconstruction of progressive frames (0x5631), 34 its
// VC-1 overlap smoothing (0x5632), 49 and 55 its loop filter of horizontal and
// vertical block edges (0x5633, 0x5634), the
// others name models of their own
// (0x100 + k) that the engine does not have yet.
#include <cstdint>
#include <string>
#include <vector>

namespace videokernels
{

inline constexpr uint32_t kKernelCount = 164;
inline constexpr uint32_t kHeaderBytes = kKernelCount * 4;

// The broken files the loader must refuse.
enum class Corruption {
    None,
    Truncated,       // the last kernel's bytes cut short
    UnalignedLength, // a length that is no multiple of 4
    LengthOverflow,  // lengths whose sum passes 32 bits
    ShortHeader,     // fewer than 164 lengths
};

// Model id and length in bytes of kernel k.
uint32_t KernelModel(uint32_t k);
uint32_t KernelLength(uint32_t k);
// Kernel k as the driver holds it after loading (unscrambled).
std::vector<uint8_t> KernelImage(uint32_t k);
// The whole file.
std::vector<uint8_t> BuildKernelFile(Corruption corruption = Corruption::None);
// Writes the file at a host path; false when it cannot.
bool WriteKernelFile(const std::string &hostPath, Corruption corruption = Corruption::None);

} // namespace videokernels
