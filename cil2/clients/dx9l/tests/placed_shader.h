#pragma once
// Shader code on the driver's own road: a shader created through the test
// runtime or the hardware device, flushed until the board is idle, and the
// words of its variant 0 read back from adapter memory as the kernel driver
// placed them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ddi/draw_path.h"
#include "driver_fixture.h"
#include "hw/shader_objects.h"
#include "sim/shader_unit.h"
#include "util/hash_table.h"

class PlacedShaderTest : public DriverTest
{
  protected:
    // Creates a vertex shader, binds it and flushes until idle: its object,
    // or null (with a failure recorded). The handle goes to 'handle'.
    HwShaderObject *CreateBoundVertexShader(const std::vector<ULONG> &tokens, HANDLE *handle)
    {
        const D3DDDI_DEVICEFUNCS &f = runtime_->Funcs();
        D3DDDIARG_CREATEVERTEXSHADERFUNC arg = {UINT(tokens.size() * 4), nullptr};
        *handle = nullptr;
        if (f.pfnCreateVertexShaderFunc(runtime_->DriverDevice(), &arg,
                                        reinterpret_cast<const UINT *>(tokens.data())) != S_OK) {
            ADD_FAILURE() << "vertex shader refused";
            return nullptr;
        }
        *handle = arg.ShaderHandle;
        EXPECT_EQ(f.pfnSetVertexShaderFunc(runtime_->DriverDevice(), arg.ShaderHandle), S_OK);
        return Flushed(d3d9ShaderOfHandle(Device(), arg.ShaderHandle, false));
    }

    // Creates a pixel shader through the hardware device and flushes until
    // idle: its object, or null (with a failure recorded).
    HwShaderObject *CreatePixelShader(const std::vector<ULONG> &tokens)
    {
        D3DDDIARG_CREATEPIXELSHADER arg = {UINT(tokens.size() * 4), nullptr};
        EXPECT_EQ(hwCall(Device()->hw, kHwCreatePixelShader, HwWord(&arg), HwWord(tokens.data())), S_OK);
        if (arg.ShaderHandle == nullptr)
            return nullptr;
        return Flushed(reinterpret_cast<HwShaderObject *>(arg.ShaderHandle));
    }

    void DeletePixelShader(HwShaderObject *object)
    {
        EXPECT_EQ(hwCall(Device()->hw, kHwDeletePixelShader, HwWord(object)), S_OK);
    }

    // Compiles a pixel shader on a freshly opened device, hands each placed
    // word, decoded, to 'visit' with the shader's compile context, and
    // closes the device again.
    template <typename Visit> void DecodePixelShaderOnFreshDevice(const std::vector<ULONG> &tokens, Visit visit)
    {
        EXPECT_EQ(OpenAndCreate(), S_OK);
        if (HwShaderObject *object = CreatePixelShader(tokens)) {
            for (const simhw::ShaderWord &d : PlacedDecoded(object))
                visit(d, object->body->shader.context);
            DeletePixelShader(object);
        }
        runtime_->DestroyDevice();
        runtime_->Close();
    }

    static const __CilShaderVariant *BaseVariant(const HwShaderObject *object)
    {
        return static_cast<const __CilShaderVariant *>(hashItem(object->body->shader.variants, 0));
    }

    // The code words of variant 0 as placed in adapter memory.
    std::vector<uint64_t> PlacedWords(const HwShaderObject *object)
    {
        const __CilShaderVariant *base = BaseVariant(object);
        EXPECT_NE(base->codeAllocation.handle, 0u);
        const std::vector<uint8_t> bytes = ReadAllocation(base->codeAllocation);
        EXPECT_GE(bytes.size(), base->codeSize);
        std::vector<uint64_t> words(std::min<size_t>(base->codeSize, bytes.size()) / 8);
        std::memcpy(words.data(), bytes.data(), words.size() * 8);
        return words;
    }

    // The same words decoded.
    std::vector<simhw::ShaderWord> PlacedDecoded(const HwShaderObject *object)
    {
        std::vector<simhw::ShaderWord> decoded;
        for (uint64_t w : PlacedWords(object))
            decoded.push_back(simhw::DecodeShaderWord(w, false));
        return decoded;
    }

  private:
    HwShaderObject *Flushed(HwShaderObject *object)
    {
        EXPECT_EQ(runtime_->Funcs().pfnFlush(runtime_->DriverDevice()), S_OK);
        EXPECT_TRUE(WaitIdle());
        EXPECT_NE(object, nullptr);
        return object;
    }
};
