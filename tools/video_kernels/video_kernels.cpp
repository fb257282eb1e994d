// The kernel file writer.
#include "video_kernels/video_kernels.h"

#include <cstring>
#include <fstream>

#include "video/job/video_job.h"

namespace videokernels
{

namespace
{

constexpr uint32_t kMagic = 'Q' | 'x' << 8 | 'V' << 16 | uint32_t('K') << 24;
constexpr uint32_t kProbeModel = 1;
// The engine's MPEG-2 reconstruction model, the kernels of the MPEG-2
// macroblock modes (the chip-14 form too).
constexpr uint32_t kMpeg2ReconModel = 0x4D32, kMpeg4ReconModel = 0x4D34;
// The engine's H.264 CAVLC entropy stage and reconstruction stage of the
// single-picture job.
constexpr uint32_t kH264EntropyModel = 0x4834, kH264ReconModel = 0x4835;
// The two CABAC stages of paths 4 and 6.
constexpr uint32_t kH264StageEntropyModel = 0x4838, kH264StageReconModel = 0x4839;
// Stage 3 of the three-picture pipeline (its stage 1 is the two-picture
// pipeline's, below).
constexpr uint32_t kH264PipelineReconModel = 0x4837;
// Stage 1 (noting its slices), stage 2 and the deblocking job of the
// two-picture pipeline.
constexpr uint32_t kH264Path19EntropyModel = 0x483A, kH264Path19ReconModel = 0x483B, kH264Path19DeblockModel = 0x483C;
// The VC-1 reconstruction of progressive frames (the chip-14 form too).
constexpr uint32_t kVc1ReconModel = 0x5631, kVc1OverlapModel = 0x5632;
constexpr uint32_t kVc1HorizontalEdgesModel = 0x5633, kVc1VerticalEdgesModel = 0x5634;
static_assert(kKernelCount == kVideoKernelCount && kHeaderBytes == kVideoKernelHeaderBytes);

void PutWord(std::vector<uint8_t> &bytes, uint32_t word)
{
    const size_t at = bytes.size();
    bytes.resize(at + 4);
    std::memcpy(bytes.data() + at, &word, 4);
}

} // namespace

uint32_t KernelModel(uint32_t k)
{
    if (k == 22 || k == 27)
        return kMpeg2ReconModel;
    if (k == 30)
        return kMpeg4ReconModel;
    if (k == 83 || k == 151)
        return kH264EntropyModel;
    if (k == 100 || k == 131 || k == 132)
        return kH264ReconModel;
    if (k == 80)
        return kH264Path19EntropyModel;
    if (k == 84 || k == 101)
        return kH264Path19ReconModel;
    if (k == 96)
        return kH264Path19DeblockModel;
    if (k == 133)
        return kH264PipelineReconModel;
    if (k == 63 || k == 65 || k == 67 || k == 68 || k == 70 || k == 72)
        return kH264StageEntropyModel;
    if (k >= 89 && k <= 92)
        return kH264StageReconModel;
    if (k == 33 || k == 59)
        return kVc1ReconModel;
    if (k == 34)
        return kVc1OverlapModel;
    if (k == 49)
        return kVc1HorizontalEdgesModel;
    if (k == 55)
        return kVc1VerticalEdgesModel;
    return k == 0 ? kProbeModel : 0x100 + k;
}

uint32_t KernelLength(uint32_t k)
{
    return 16 + 16 * (k % 4);
}

std::vector<uint8_t> KernelImage(uint32_t k)
{
    // The header in front of zero padding, the whole length made at once.
    std::vector<uint8_t> image(KernelLength(k), 0);
    const uint32_t header[4] = {kMagic, KernelModel(k), 1, 0};
    for (uint32_t w = 0; w < 4; w++)
        for (uint32_t b = 0; b < 4; b++)
            image[4 * w + b] = uint8_t(header[w] >> (8 * b));
    return image;
}

std::vector<uint8_t> BuildKernelFile(Corruption corruption)
{
    std::vector<uint8_t> file;
    for (uint32_t k = 0; k < kKernelCount; k++) {
        uint32_t length = KernelLength(k);
        if (corruption == Corruption::UnalignedLength && k == 7)
            length += 2;
        if (corruption == Corruption::LengthOverflow && k >= 162)
            length = 0xFFFFFFF0;
        PutWord(file, length);
    }
    for (uint32_t k = 0; k < kKernelCount; k++) {
        const std::vector<uint8_t> image = KernelImage(k);
        for (size_t w = 0; w < image.size() / 4; w++) {
            uint32_t word;
            std::memcpy(&word, image.data() + 4 * w, 4);
            PutWord(file, word ^ kVideoKernelScramble);
        }
        if (corruption == Corruption::UnalignedLength && k == 7)
            file.insert(file.end(), {0, 0});
    }
    if (corruption == Corruption::Truncated)
        file.resize(file.size() - 4);
    if (corruption == Corruption::ShortHeader)
        file.resize(kHeaderBytes - 4);
    return file;
}

bool WriteKernelFile(const std::string &hostPath, Corruption corruption)
{
    const std::vector<uint8_t> file = BuildKernelFile(corruption);
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

} // namespace videokernels
