/*
 * Declares the kernel models and ties each to an id in one constant table. VideoEngine::Start
 * takes the id from a kernel's header, finds the row through FindVideoModel and calls its function
 * once per thread record, in order. The models share one signature and reach memory through the
 * VideoThread they are given. Returning false stops the start, with the thread's own reason if it
 * left one.
 */
#pragma once
// The video engine's kernel models, by the id a kernel header names. Later
// models add a row here and a source under video_models/.
#include "sim/video_engine.h"

namespace simhw
{

bool RunVideoProbe(VideoThread &thread);
bool RunMpeg2Recon(VideoThread &thread);
bool RunMpeg4Recon(VideoThread &thread);
// Does not decode: it writes the slice's parameters into the record of the slice's first
// macroblock, where RunH264Recon looks for them. It must therefore run first, or the
// reconstruction faults on the missing mark.
bool RunH264Entropy(VideoThread &thread);
bool RunH264Recon(VideoThread &thread);
// Decodes the samples into a store inside the process, keyed by the address of the macroblock
// records. RunH264PipelineRecon takes them from there, so the two must agree on that address.
bool RunH264PipelineEntropy(VideoThread &thread);
// Only thread 0 does the work: it writes the whole picture and then erases the stored result, so a
// second run needs a new entropy stage.
bool RunH264PipelineRecon(VideoThread &thread);
bool RunH264StageEntropy(VideoThread &thread);
bool RunH264StageRecon(VideoThread &thread);
bool RunH264Path19Entropy(VideoThread &thread);
bool RunH264Path19Recon(VideoThread &thread);
bool RunH264Path19Deblock(VideoThread &thread);
bool RunVc1Recon(VideoThread &thread);
bool RunVc1Overlap(VideoThread &thread);
bool RunVc1HorizontalEdges(VideoThread &thread);
bool RunVc1VerticalEdges(VideoThread &thread);
// The video-processing pass kernels, under the ids the kernel file gives
// kernel k of the table (0x100 + k).
bool RunLinearToTiledNv12(VideoThread &thread);
bool RunTiledToLinearNv12(VideoThread &thread);
bool RunNv12ToYuy2(VideoThread &thread);
bool RunNv12ToRgb32(VideoThread &thread);
bool RunNv12ToRgb565(VideoThread &thread);
bool RunLinearNv12ToYuy2(VideoThread &thread);
bool RunYuy2ToTiledNv12(VideoThread &thread);
bool RunTintoraFilter(VideoThread &thread);
bool RunYv12ToYuy2(VideoThread &thread);
bool RunMultiFieldMotion(VideoThread &thread);
bool RunMultiFieldWeave(VideoThread &thread);
bool RunMultiFieldChroma(VideoThread &thread);
bool RunMultiFieldOutput(VideoThread &thread);
bool RunStripFieldMotion(VideoThread &thread);
bool RunStripFieldOutput(VideoThread &thread);
bool RunSingleFieldFrames(VideoThread &thread);
inline constexpr uint32_t kVideoPassModelBase = 0x100;

struct VideoModelRow {
    uint32_t id;
    VideoModel run;
};
// Rows are found by id, so their order is free, but a duplicate id would hide the later row. Pass
// ids have gaps: there is no row at base + 5, for instance, while base + 20 is 0x114.
inline constexpr VideoModelRow kVideoModels[] = {
    {kVideoProbeModel, RunVideoProbe},
    {kVideoMpeg2ReconModel, RunMpeg2Recon},
    {kVideoMpeg4ReconModel, RunMpeg4Recon},
    {kVideoH264EntropyModel, RunH264Entropy},
    {kVideoH264ReconModel, RunH264Recon},
    {kVideoH264PipelineEntropyModel, RunH264PipelineEntropy},
    {kVideoH264PipelineReconModel, RunH264PipelineRecon},
    {kVideoH264StageEntropyModel, RunH264StageEntropy},
    {kVideoH264StageReconModel, RunH264StageRecon},
    {kVideoH264Path19EntropyModel, RunH264Path19Entropy},
    {kVideoH264Path19ReconModel, RunH264Path19Recon},
    {kVideoH264Path19DeblockModel, RunH264Path19Deblock},
    {kVideoVc1ReconModel, RunVc1Recon},
    {kVideoVc1OverlapModel, RunVc1Overlap},
    {kVideoVc1HorizontalEdgesModel, RunVc1HorizontalEdges},
    {kVideoVc1VerticalEdgesModel, RunVc1VerticalEdges},
    {kVideoPassModelBase + 0, RunLinearToTiledNv12},
    {kVideoPassModelBase + 2, RunTiledToLinearNv12},
    {kVideoPassModelBase + 3, RunNv12ToRgb565},
    {kVideoPassModelBase + 4, RunNv12ToRgb32},
    {kVideoPassModelBase + 6, RunNv12ToYuy2},
    {kVideoPassModelBase + 1, RunLinearNv12ToYuy2},
    {kVideoPassModelBase + 20, RunYuy2ToTiledNv12},
    {kVideoPassModelBase + 17, RunTintoraFilter},
    {kVideoPassModelBase + 21, RunYv12ToYuy2},
    {kVideoPassModelBase + 18, RunMultiFieldMotion},
    {kVideoPassModelBase + 9, RunMultiFieldWeave},
    {kVideoPassModelBase + 14, RunMultiFieldChroma},
    {kVideoPassModelBase + 12, RunMultiFieldOutput},
    {kVideoPassModelBase + 19, RunStripFieldMotion},
    {kVideoPassModelBase + 11, RunStripFieldOutput},
    {kVideoPassModelBase + 7, RunSingleFieldFrames},
};

} // namespace simhw
