// The state a Direct3D 9 device starts with: the runtime sends every render
// state, texture-stage state and sampler state at its API default to the
// driver right after the device is created, through the DDI's state entries
// (the DDI numbers sampler states as texture-stage states).
#include "sim/d3d9_runtime.h"

namespace simd3d9
{
namespace
{

constexpr UINT One = 0x3F800000; // 1.0f

struct StateValue {
    UINT state, value;
};

// Render states (D3DRS_*). ZENABLE is off: the test runtime makes no
// automatic depth-stencil surface.
constexpr StateValue kRenderStates[] = {
    {7, 0},            // ZENABLE
    {8, 3},            // FILLMODE solid
    {9, 2},            // SHADEMODE Gouraud
    {14, 1},           // ZWRITEENABLE
    {15, 0},           // ALPHATESTENABLE
    {16, 1},           // LASTPIXEL
    {19, 2},           // SRCBLEND one
    {20, 1},           // DESTBLEND zero
    {22, 3},           // CULLMODE counter-clockwise
    {23, 4},           // ZFUNC less-equal
    {24, 0},           // ALPHAREF
    {25, 8},           // ALPHAFUNC always
    {26, 0},           // DITHERENABLE
    {27, 0},           // ALPHABLENDENABLE
    {28, 0},           // FOGENABLE
    {29, 0},           // SPECULARENABLE
    {34, 0},           // FOGCOLOR
    {35, 0},           // FOGTABLEMODE none
    {36, 0},           // FOGSTART 0.0
    {37, One},         // FOGEND 1.0
    {38, One},         // FOGDENSITY 1.0
    {48, 0},           // RANGEFOGENABLE
    {52, 0},           // STENCILENABLE
    {53, 1},           // STENCILFAIL keep
    {54, 1},           // STENCILZFAIL keep
    {55, 1},           // STENCILPASS keep
    {56, 8},           // STENCILFUNC always
    {57, 0},           // STENCILREF
    {58, 0xFFFFFFFF},  // STENCILMASK
    {59, 0xFFFFFFFF},  // STENCILWRITEMASK
    {60, 0xFFFFFFFF},  // TEXTUREFACTOR
    {128, 0},          // WRAP0-7
    {129, 0},
    {130, 0},
    {131, 0},
    {132, 0},
    {133, 0},
    {134, 0},
    {135, 0},
    {136, 1},          // CLIPPING
    {137, 1},          // LIGHTING
    {139, 0},          // AMBIENT
    {140, 0},          // FOGVERTEXMODE none
    {141, 1},          // COLORVERTEX
    {142, 1},          // LOCALVIEWER
    {143, 0},          // NORMALIZENORMALS
    {145, 1},          // DIFFUSEMATERIALSOURCE colour 1
    {146, 2},          // SPECULARMATERIALSOURCE colour 2
    {147, 0},          // AMBIENTMATERIALSOURCE material
    {148, 0},          // EMISSIVEMATERIALSOURCE material
    {151, 0},          // VERTEXBLEND disabled
    {152, 0},          // CLIPPLANEENABLE
    {154, One},        // POINTSIZE 1.0
    {155, One},        // POINTSIZE_MIN 1.0
    {156, 0},          // POINTSPRITEENABLE
    {157, 0},          // POINTSCALEENABLE
    {158, One},        // POINTSCALE_A 1.0
    {159, 0},          // POINTSCALE_B 0.0
    {160, 0},          // POINTSCALE_C 0.0
    {161, 1},          // MULTISAMPLEANTIALIAS
    {162, 0xFFFFFFFF}, // MULTISAMPLEMASK
    {163, 0},          // PATCHEDGESTYLE discrete
    {166, 0x42800000}, // POINTSIZE_MAX 64.0
    {167, 0},          // INDEXEDVERTEXBLENDENABLE
    {168, 0xF},        // COLORWRITEENABLE
    {170, 0},          // TWEENFACTOR 0.0
    {171, 1},          // BLENDOP add
    {172, 3},          // POSITIONDEGREE cubic
    {173, 1},          // NORMALDEGREE linear
    {174, 0},          // SCISSORTESTENABLE
    {175, 0},          // SLOPESCALEDEPTHBIAS
    {176, 0},          // ANTIALIASEDLINEENABLE
    {178, One},        // MINTESSELLATIONLEVEL 1.0
    {179, One},        // MAXTESSELLATIONLEVEL 1.0
    {180, 0},          // ADAPTIVETESS_X
    {181, 0},          // ADAPTIVETESS_Y
    {182, One},        // ADAPTIVETESS_Z 1.0
    {183, 0},          // ADAPTIVETESS_W
    {184, 0},          // ENABLEADAPTIVETESSELLATION
    {185, 0},          // TWOSIDEDSTENCILMODE
    {186, 1},          // CCW_STENCILFAIL keep
    {187, 1},          // CCW_STENCILZFAIL keep
    {188, 1},          // CCW_STENCILPASS keep
    {189, 8},          // CCW_STENCILFUNC always
    {190, 0xF},        // COLORWRITEENABLE1-3
    {191, 0xF},
    {192, 0xF},
    {193, 0xFFFFFFFF}, // BLENDFACTOR
    {194, 0},          // SRGBWRITEENABLE
    {195, 0},          // DEPTHBIAS
    {198, 0},          // WRAP8-15
    {199, 0},
    {200, 0},
    {201, 0},
    {202, 0},
    {203, 0},
    {204, 0},
    {205, 0},
    {206, 0},          // SEPARATEALPHABLENDENABLE
    {207, 2},          // SRCBLENDALPHA one
    {208, 1},          // DESTBLENDALPHA zero
    {209, 1},          // BLENDOPALPHA add
};

// Texture-stage states of stages 0-7 (D3DTSS_*); the colour and alpha
// operations and the coordinate index depend on the stage.
constexpr UINT kColorOp = 1, kAlphaOp = 4, kTexCoordIndex = 11;
constexpr StateValue kStageStates[] = {
    {2, 2},  // COLORARG1 texture
    {3, 1},  // COLORARG2 current
    {5, 2},  // ALPHAARG1 texture
    {6, 1},  // ALPHAARG2 current
    {7, 0},  // BUMPENVMAT00-11
    {8, 0},
    {9, 0},
    {10, 0},
    {22, 0}, // BUMPENVLSCALE
    {23, 0}, // BUMPENVLOFFSET
    {24, 0}, // TEXTURETRANSFORMFLAGS disable
    {26, 1}, // COLORARG0 current
    {27, 1}, // ALPHAARG0 current
    {28, 1}, // RESULTARG current
    {32, 0}, // CONSTANT
};
constexpr UINT kTextureStages = 8;

// Sampler states in the DDI's numbering, for the 16 pixel samplers, the
// displacement-map sampler (256) and the four vertex samplers (257-260).
constexpr StateValue kSamplerStates[] = {
    {13, 1}, // ADDRESSU wrap
    {14, 1}, // ADDRESSV wrap
    {25, 1}, // ADDRESSW wrap
    {15, 0}, // BORDERCOLOR
    {16, 1}, // MAGFILTER point
    {17, 1}, // MINFILTER point
    {18, 0}, // MIPFILTER none
    {19, 0}, // MIPMAPLODBIAS
    {20, 0}, // MAXMIPLEVEL
    {21, 1}, // MAXANISOTROPY
    {29, 0}, // SRGBTEXTURE
    {30, 0}, // ELEMENTINDEX
    {31, 0}, // DMAPOFFSET
};
constexpr UINT kSamplerStages[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 256, 257, 258, 259, 260};

} // namespace

HRESULT Runtime::SendDefaultStates()
{
    // A driver that fills neither entry takes no states (a call through the
    // sentinel would not match its signature).
    const auto filled = [](const void *entry) { return entry && entry != Sentinel(); };
    if (!filled(reinterpret_cast<const void *>(funcs_.pfnSetRenderState)) ||
        !filled(reinterpret_cast<const void *>(funcs_.pfnSetTextureStageState)))
        return E_NOTIMPL;
    HRESULT first = S_OK;
    auto keep = [&first](HRESULT result) {
        if (FAILED(result) && SUCCEEDED(first))
            first = result;
    };
    for (const StateValue &s : kRenderStates) {
        const D3DDDIARG_RENDERSTATE arg = {s.state, s.value};
        keep(funcs_.pfnSetRenderState(driverDevice_, &arg));
    }
    for (UINT stage = 0; stage < kTextureStages; stage++) {
        const D3DDDIARG_TEXTURESTAGESTATE colour = {stage, kColorOp, stage == 0 ? 4u : 1u}; // modulate, disable
        const D3DDDIARG_TEXTURESTAGESTATE alpha = {stage, kAlphaOp, stage == 0 ? 2u : 1u};  // select 1, disable
        const D3DDDIARG_TEXTURESTAGESTATE index = {stage, kTexCoordIndex, stage};
        keep(funcs_.pfnSetTextureStageState(driverDevice_, &colour));
        keep(funcs_.pfnSetTextureStageState(driverDevice_, &alpha));
        keep(funcs_.pfnSetTextureStageState(driverDevice_, &index));
        for (const StateValue &s : kStageStates) {
            const D3DDDIARG_TEXTURESTAGESTATE arg = {stage, s.state, s.value};
            keep(funcs_.pfnSetTextureStageState(driverDevice_, &arg));
        }
    }
    for (UINT stage : kSamplerStages)
        for (const StateValue &s : kSamplerStates) {
            const D3DDDIARG_TEXTURESTAGESTATE arg = {stage, s.state, s.value};
            keep(funcs_.pfnSetTextureStageState(driverDevice_, &arg));
        }
    return first;
}

} // namespace simd3d9
