// Declarations, shaders and queries through the device functions of a
// loaded qxd3d9, with the driver's records read in place: the declaration's
// input words, the compile results and the code bytes of each shader's
// first variant, an event and a time stamp answered after a flush, the
// time-stamp frequency; and the capability records and the format count as
// the adapter's GetCaps answers them.
#include "d3d9_shaders.h"

#include <cstdio>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "d3d9_objects.h"
#include "d3dcaps_records.h"
#include "ddi/draw_path.h"
#include "hw/shader_objects.h"
#include "util/hash_table.h"

const HwShaderObject *D3D9ShaderObject(HANDLE handle)
{
    // A hardware shader's second word is its kind (0xFFFE, 0xFFFF); the
    // front end's specialising record there holds its cache slot, and its
    // plain shader or key-0 variant is the hardware object.
    const auto *words = static_cast<const uint32_t *>(handle);
    if (!words || words[1] == 0xFFFE || words[1] == 0xFFFF)
        return static_cast<const HwShaderObject *>(handle);
    const auto *record = static_cast<const ShaderRecord *>(handle);
    if (record->plain)
        return static_cast<const HwShaderObject *>(record->plainShader);
    return record->variants && record->variants->count
               ? *static_cast<const HwShaderObject *const *>(hashItem(record->variants, 0))
               : nullptr;
}

namespace
{

void PrintCode(const char *what, HRESULT hr, HANDLE handle)
{
    const HwShaderObject *shader = D3D9ShaderObject(handle);
    std::printf("direct3d9: %s -> 0x%08x", what, static_cast<unsigned>(hr));
    if (!shader || !shader->compiled) {
        std::printf("\n");
        return;
    }
    const auto *base = static_cast<const __CilShaderVariant *>(hashItem(shader->body->shader.variants, 0));
    std::printf(", id %u, CRC 0x%08x, output word 0x%x, %u code bytes:", shader->program.id, shader->tokenCrc,
                shader->outputUsage, base->codeSize);
    for (uint32_t i = 0; i < base->codeSize / 4 && i < 8; i++)
        std::printf(" %08x", static_cast<unsigned>(base->code[i]));
    std::printf("%s\n", base->codeSize > 32 ? " ..." : "");
}

} // namespace

void DemonstrateD3D9Objects(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    const HANDLE device = runtime.DriverDevice();

    const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 2, 0, 0, 0}, {0, 12, 4, 0, 10, 0}, {0, 16, 1, 0, 5, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {3, nullptr};
    HRESULT hr = f.pfnCreateVertexShaderDecl(device, &decl, elements);
    if (const auto *d = static_cast<const HwDeclObject *>(decl.ShaderHandle))
        std::printf("direct3d9: CreateVertexShaderDecl (position, colour, coordinates) -> 0x%08x, words "
                    "A 0x%04x B 0x%04x C 0x%04x\n",
                    static_cast<unsigned>(hr), d->summary[0], d->summary[1], d->summary[2]);

    const std::vector<ULONG> vs =
        D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v2")("add oPos, v0, v2")("mov oT0, v2").end();
    D3DDDIARG_CREATEVERTEXSHADERFUNC vsArg = {UINT(vs.size() * 4), nullptr};
    hr = f.pfnCreateVertexShaderFunc(device, &vsArg, vs.data());
    PrintCode("CreateVertexShaderFunc vs_2_0", hr, vsArg.ShaderHandle);
    const std::vector<ULONG> ps =
        D3D9Asm("ps_2_0")("dcl 0x80000000, t0")("dcl 0x90000000, s0")("texld r0, t0, s0")("mov oC0, r0")
            .end();
    D3DDDIARG_CREATEPIXELSHADER psArg = {UINT(ps.size() * 4), nullptr};
    hr = f.pfnCreatePixelShader(device, &psArg, ps.data());
    PrintCode("CreatePixelShader ps_2_0", hr, psArg.ShaderHandle);

    D3DDDIARG_CREATEQUERY event = {D3DDDIQUERYTYPE_EVENT, nullptr},
                          stamp = {D3DDDIQUERYTYPE_TIMESTAMP, nullptr},
                          frequency = {D3DDDIQUERYTYPE_TIMESTAMPFREQ, nullptr};
    f.pfnCreateQuery(device, &event);
    f.pfnCreateQuery(device, &stamp);
    f.pfnCreateQuery(device, &frequency);
    for (HANDLE q : {event.hQuery, stamp.hQuery, frequency.hQuery}) {
        const D3DDDIARG_ISSUEQUERY issue = {q, D3DDDIISSUE_END};
        f.pfnIssueQuery(device, &issue);
    }
    uint32_t done = 0;
    uint64_t time = 0, hz = 0;
    f.pfnFlush(device);
    waitForBoard(index);
    D3DDDIARG_GETQUERYDATA get = {event.hQuery, &done};
    const HRESULT answered = f.pfnGetQueryData(device, &get);
    get = {stamp.hQuery, &time};
    const HRESULT stamped = f.pfnGetQueryData(device, &get);
    get = {frequency.hQuery, &hz};
    f.pfnGetQueryData(device, &get);
    std::printf("direct3d9: after the flush: event query -> 0x%08x (%u), time stamp -> 0x%08x (%llu), "
                "frequency %llu\n",
                static_cast<unsigned>(answered), done, static_cast<unsigned>(stamped),
                static_cast<unsigned long long>(time), static_cast<unsigned long long>(hz));
    for (HANDLE q : {event.hQuery, stamp.hQuery, frequency.hQuery})
        f.pfnDestroyQuery(device, q);
    f.pfnDeletePixelShader(device, psArg.ShaderHandle);
    f.pfnDeleteVertexShaderFunc(device, vsArg.ShaderHandle);
    f.pfnDeleteVertexShaderDecl(device, decl.ShaderHandle);

    // The capability queries of the adapter: the Direct3D 9 record, the
    // format count and the Direct3D 3 record's legacy texture formats.
    const D3DDDI_ADAPTERFUNCS &a = runtime.AdapterFuncs();
    D3DCAPS9 caps9 = {};
    uint32_t formats = 0;
    D3DHAL_GLOBALDRIVERDATA global = {};
    D3DDDIARG_GETCAPS query = {13, nullptr, &caps9, sizeof caps9};
    const HRESULT capsHr = a.pfnGetCaps(runtime.DriverAdapter(), &query);
    query = {3, nullptr, &formats, sizeof formats};
    const HRESULT countHr = a.pfnGetCaps(runtime.DriverAdapter(), &query);
    query = {8, nullptr, &global, sizeof global};
    a.pfnGetCaps(runtime.DriverAdapter(), &query);
    std::printf("direct3d9: GetCaps D3DCAPS9 -> 0x%08x: MaxTextureWidth %u, shader versions 0x%08x / 0x%08x; "
                "format count -> 0x%08x: %u; %u legacy texture formats\n",
                static_cast<unsigned>(capsHr), static_cast<unsigned>(caps9.MaxTextureWidth),
                static_cast<unsigned>(caps9.VertexShaderVersion),
                static_cast<unsigned>(caps9.PixelShaderVersion), static_cast<unsigned>(countHr),
                static_cast<unsigned>(formats), static_cast<unsigned>(global.dwNumTextureFormats));
}
