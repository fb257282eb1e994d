// The stereo draw: one application draw becomes a draw per eye into the eye
// copies of the bound stereo targets, each with its eye's constant in the
// vertex and geometry stage records; the application's bindings are put
// back afterwards. With nothing stereo bound for output it draws once, mono,
// still sampling eye 0 of stereo textures.
#include <cstring>

#include "stereo/stereo.h"

namespace
{

using SetViews = void(APIENTRY *)(D3D10DDI_HDEVICE, UINT, UINT, const D3D10DDI_HSHADERRESOURCEVIEW *);

// Stage 0 is vertex, 1 geometry and 2 pixel, the order in which the stereo state's masks and views
// are indexed.
SetViews StageSetter(uint32_t stage)
{
    return stage == 0 ? Own().pfnVsSetShaderResources
                      : stage == 1 ? Own().pfnGsSetShaderResources : Own().pfnPsSetShaderResources;
}

// The outputs of one eye.
struct EyeOutputs {
    // Each entry is the eye's copy where the target has a pair and the application's own view
    // where it has none.
    D3D10DDI_HRENDERTARGETVIEW targets[8];
    // Number of leading slots that hold a target: the first empty slot ends the list.
    UINT count;
    // Set as soon as one target has a pair. Targets without a pair in the same set then receive
    // the draws of both eyes.
    bool stereoTarget;
    void *depth;
    bool depthPaired;
};

// Reads the targets recorded in the stereo state, not what is bound at the moment, so it gives the
// application's set even after the first eye's copies have been bound.
EyeOutputs Collect(Device10 *device, uint32_t eye)
{
    StereoState &s = device->stereo;
    EyeOutputs out = {};
    for (; out.count < 8 && s.targets[out.count]; out.count++) {
        void *target = s.targets[out.count];
        if (const StereoViewPair *pair = StereoFindViewPair(s.targetPairs, device, target)) {
            target = pair->eye[eye];
            out.stereoTarget = true;
        }
        out.targets[out.count].pDrvPrivate = target;
    }
    out.depth = s.depthView;
    if (const StereoViewPair *pair = StereoFindViewPair(s.depthPairs, device, s.depthView)) {
        out.depth = pair->eye[eye];
        out.depthPaired = true;
    }
    return out;
}

// Calls each stage's setter for every marked slot whose view has a pair:
// with the eye's view, or with the application's (eye < 0).
void BindTextures(Device10 *device, int eye)
{
    StereoState &s = device->stereo;
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    for (uint32_t stage = 0; stage < kStereoStages; stage++)
        for (uint32_t word = 0; word < 2; word++)
            for (uint64_t bits = s.masks[stage][word]; bits; bits &= bits - 1) {
                // The loop visits only set bits, lowest first, because bits &= bits - 1 clears the
                // lowest one. Bit 3 of word 1 gives slot 64 * 1 + 3 = 67.
                const uint32_t slot = 64 * word + uint32_t(__builtin_ctzll(bits));
                void *view = s.views[stage][slot];
                const StereoViewPair *pair = view ? StereoFindViewPair(s.viewPairs, device, view) : nullptr;
                if (!pair)
                    continue;
                // A negative eye selects the application's view. Slots without a pair were skipped
                // above, since no other call here has changed them.
                const D3D10DDI_HSHADERRESOURCEVIEW bound[1] = {{eye < 0 ? view : pair->eye[eye]}};
                StageSetter(stage)(h, slot, 1, bound);
            }
}

// The sign is 1 for eye 0, -1 for eye 1 and 0 for a mono draw. Both stage records get the whole
// constant block, so the other four values must be in place before this runs.
void WriteStageConstants(Device10 *device, float sign)
{
    StereoState &s = device->stereo;
    s.constant[4] = sign;
    std::memcpy(device->shadow.vertex.stereoConstants, s.constant, sizeof s.constant);
    std::memcpy(device->shadow.geometry.stereoConstants, s.constant, sizeof s.constant);
}

// The meaning of a1 to a5 depends on the kind and follows the argument order of the matching
// entry. A base vertex travels as unsigned and is cast back here: -5 arrives as 0xFFFFFFFB and
// becomes -5 again.
void OwnDraw(D3D10DDI_HDEVICE h, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t kind)
{
    switch (kind) {
    case kStereoDraw:
        Own().pfnDraw(h, a1, a2);
        break;
    case kStereoDrawInstanced:
        Own().pfnDrawInstanced(h, a1, a2, a3, a4);
        break;
    case kStereoDrawIndexed:
        Own().pfnDrawIndexed(h, a1, a2, INT(a3));
        break;
    case kStereoDrawIndexedInstanced:
        Own().pfnDrawIndexedInstanced(h, a1, a2, a3, INT(a4), a5);
        break;
    default:
        Own().pfnDrawAuto(h);
        break;
    }
}

} // namespace

// Runs the draw for eye 0, then for eye 1, or once if the outputs are mono. Each pass binds
// targets, then textures, then writes the constants, and only then draws, since the draw uses all
// three.
void StereoDraw(Device10 *device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t kind)
{
    StereoState &s = device->stereo;
    const D3D10DDI_HDEVICE h = StereoHandle(device);
    // These four values are the same for both eyes; only the fifth, the sign, changes between the
    // passes.
    s.constant[0] = -0.5f;
    s.constant[1] = s.depthStart;
    s.constant[2] = s.depthEnd;
    s.constant[3] = s.eyeDistance;

    bool stereo = false;
    const EyeOutputs eye0 = Collect(device, 0);
    // Colour targets without any pair make the draw mono even if the depth view has one. With no
    // colour target at all, a paired depth view is enough for a stereo draw, as in a depth-only
    // pass.
    if (eye0.count && !eye0.stereoTarget) {
        StereoDropDepthPair(device, s.depthView);
    } else if (eye0.depthPaired || eye0.stereoTarget) {
        // The 0 asks for no further target slots to be cleared. Both eyes and the restore pass the
        // same number of targets, so no slot is left over from the pass before.
        kSetRenderTargets10(h, eye0.targets, eye0.count, 0, {eye0.depth});
        BindTextures(device, 0);
        WriteStageConstants(device, 1.0f);
        OwnDraw(h, a1, a2, a3, a4, a5, kind);
        stereo = true;
    }
    const EyeOutputs eye1 = Collect(device, 1);
    if ((eye1.count && !eye1.stereoTarget) || (!eye1.depthPaired && !eye1.stereoTarget)) {
        // Mono: the application's targets are still bound.
        if (!stereo) {
            BindTextures(device, 0);
            // A sign of 0 marks the mono draw, and it must be written because the stage records
            // may still hold an eye's sign from an earlier draw.
            WriteStageConstants(device, 0.0f);
            OwnDraw(h, a1, a2, a3, a4, a5, kind);
        }
    } else {
        kSetRenderTargets10(h, eye1.targets, eye1.count, 0, {eye1.depth});
        BindTextures(device, 1);
        WriteStageConstants(device, -1.0f);
        OwnDraw(h, a1, a2, a3, a4, a5, kind);
        // The eye 1 copies are still bound here, so the application's own views go back from the
        // recorded state, with the same count.
        D3D10DDI_HRENDERTARGETVIEW recorded[8] = {};
        for (UINT i = 0; i < eye1.count; i++)
            recorded[i].pDrvPrivate = s.targets[i];
        kSetRenderTargets10(h, recorded, eye1.count, 0, {s.depthView});
    }
    // Needed on the mono path too, because that one also bound the eye 0 views.
    BindTextures(device, -1);
}

// The entries from here on share one pattern: a device found by StereoDevice takes the stereo path
// with its arguments packed for OwnDraw, and otherwise the call goes straight to the own entry.
void APIENTRY StereoDraw(D3D10DDI_HDEVICE h, UINT count, UINT start)
{
    if (Device10 *device = StereoDevice(h))
        StereoDraw(device, count, start, 0, 0, 0, kStereoDraw);
    else
        Own().pfnDraw(h, count, start);
}

void APIENTRY StereoDrawInstanced(D3D10DDI_HDEVICE h, UINT count, UINT instances, UINT start, UINT firstInstance)
{
    if (Device10 *device = StereoDevice(h))
        StereoDraw(device, count, instances, start, firstInstance, 0, kStereoDrawInstanced);
    else
        Own().pfnDrawInstanced(h, count, instances, start, firstInstance);
}

void APIENTRY StereoDrawIndexed(D3D10DDI_HDEVICE h, UINT count, UINT start, INT base)
{
    if (Device10 *device = StereoDevice(h))
        StereoDraw(device, count, start, uint32_t(base), 0, 0, kStereoDrawIndexed);
    else
        Own().pfnDrawIndexed(h, count, start, base);
}

void APIENTRY StereoDrawIndexedInstanced(D3D10DDI_HDEVICE h, UINT count, UINT instances, UINT start, INT base,
                                         UINT firstInstance)
{
    if (Device10 *device = StereoDevice(h))
        StereoDraw(device, count, instances, start, uint32_t(base), firstInstance, kStereoDrawIndexedInstanced);
    else
        Own().pfnDrawIndexedInstanced(h, count, instances, start, base, firstInstance);
}

void APIENTRY StereoDrawAuto(D3D10DDI_HDEVICE h)
{
    if (Device10 *device = StereoDevice(h))
        StereoDraw(device, 0, 0, 0, 0, 0, kStereoDrawAuto);
    else
        Own().pfnDrawAuto(h);
}
