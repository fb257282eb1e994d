#pragma once
// The video engine's kernel models, by the id a kernel header names. Later
// models add a row here and a source under video_models/.
#include "sim/video_engine.h"

namespace simhw
{

bool RunVideoProbe(VideoThread &thread);
bool RunMpeg2Recon(VideoThread &thread);
bool RunH264Entropy(VideoThread &thread);
bool RunH264Recon(VideoThread &thread);
bool RunH264PipelineEntropy(VideoThread &thread);
bool RunH264PipelineRecon(VideoThread &thread);

struct VideoModelRow {
    uint32_t id;
    VideoModel run;
};
inline constexpr VideoModelRow kVideoModels[] = {
    {kVideoProbeModel, RunVideoProbe},
    {kVideoMpeg2ReconModel, RunMpeg2Recon},
    {kVideoH264EntropyModel, RunH264Entropy},
    {kVideoH264ReconModel, RunH264Recon},
    {kVideoH264PipelineEntropyModel, RunH264PipelineEntropy},
    {kVideoH264PipelineReconModel, RunH264PipelineRecon},
};

} // namespace simhw
