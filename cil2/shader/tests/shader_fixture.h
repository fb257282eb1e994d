#pragma once
// Shader objects over a common-layer device on a started board: shaders
// compiled by the whole compiler from token streams, made the way the front
// end makes them (variant table, entry 0 compiled with the stage's key, the
// code placed, the register blocks built), and deleted at the end with a
// check that the slot records went back to their pool.
#include <deque>
#include <vector>

#include "compiler/core/tests/client_results.h"
#include "compiler/entry/compiler.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "os/os.h"
#include "shader/shader.h"
#include "upload/tests/upload_fixture.h"
#include "util/block_pool.h"
#include "util/hash_table.h"

class ShaderFixture : public UploadFixture
{
  protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        if (HasFatalFailure())
            return;
        pool_ = smallPoolCreate(sizeof(ScIoSlot));
        ASSERT_NE(pool_, nullptr);
        records_ = {pool_, nullptr, Take, Give, nullptr, nullptr};
        options_.interfaceLevel = 9;
        options_.clientCode = SC_CLIENT_D3D9;
        options_.allocate = Allocate;
        options_.free = osFreeMem;
        options_.grow = Grow;
        options_.optL = 0xFFFFFFFF;
        options_.optH = 0xFFFFFFFF;
        options_.chipCode = cilDeviceChipCode(&device_);
        options_.recordPool = &records_;
    }
    void TearDown() override
    {
        for (CilShaderBody *body : shaders_)
            Delete(body);
        shaders_.clear();
        if (pool_) {
            EXPECT_EQ(PoolUsed(), 0u) << "slot records left out of the pool";
            smallPoolDestroy(pool_);
        }
        UploadFixture::TearDown();
    }

    // Slot records are larger than 64 bytes: the pool is a free-list pool.
    uint32_t PoolUsed() const
    {
        static_assert(sizeof(ScIoSlot) > 64);
        uint32_t used = 0;
        const ListPoolPage *first = static_cast<const ListPoolPage *>(pool_->pool);
        const ListPoolPage *page = first;
        do {
            used += page->used;
            page = page->next;
        } while (page && page != first);
        return used;
    }

    // The front end's creation of a shader: S_OK and the instance, or the
    // first failure (the object is then deleted again).
    HRESULT Create(const std::vector<ULONG> &tokens, __CilShader **out, uint32_t **cursor = nullptr)
    {
        *out = nullptr;
        void *memory = nullptr;
        if (osAllocMem(sizeof(CilShaderBody), kTagLongLived, &memory) != kOsOk)
            return E_OUTOFMEMORY;
        CilShaderBody *body = static_cast<CilShaderBody *>(memory);
        __CilShader *shader = &body->shader;
        // Model-4 tokens name the stage by its type field: 0 pixel, 1 vertex, 2 geometry.
        static const uint32_t kModel4Stages[3] = {kCilStagePixel, kCilStageVertex, kCilStageGeometry};
        const uint32_t stage = tokens[0] >> 16 < 3 ? kModel4Stages[tokens[0] >> 16] : tokens[0] >> 16;
        HRESULT status = cilCreateVariantTable(shader, stage);
        int32_t index = -1;
        const uint8_t key[kCilPixelKeyBytes] = {};
        if (SUCCEEDED(status) && hashLookup(shader->variants, key, &index) != kHashAdded)
            status = E_OUTOFMEMORY;
        if (SUCCEEDED(status)) {
            __CilShaderVariant *entry = static_cast<__CilShaderVariant *>(hashItem(shader->variants, index));
            ScCompileArgs args = {};
            args.options = &options_;
            args.tokens = tokens.data();
            args.tokenCount = ULONG(tokens.size());
            args.output = &entry->output;
            status = stage == kCilStagePixel ? cilCompileShaderVariant(shader, &device_, &args)
                                             : scCompile(&args, &body->context);
            if (SUCCEEDED(status)) {
                entry->context = &body->context;
                entry->code = entry->output.code;
                entry->codeSize = entry->output.codeSize;
                status = cilUploadShader(&device_, &body->context, cursor);
            }
            if (SUCCEEDED(status))
                status = cilBuildShaderRegs(shader, &device_);
            shader->serial = ++serials_;
            entry->identity[0] = 0;
            entry->identity[1] = shader->serial;
        }
        if (FAILED(status)) {
            Delete(body);
            return status;
        }
        shaders_.push_back(body);
        *out = shader;
        return S_OK;
    }
    __CilShader *Create(const std::vector<ULONG> &tokens)
    {
        __CilShader *shader = nullptr;
        EXPECT_EQ(Create(tokens, &shader), S_OK);
        return shader;
    }
    void Delete(CilShaderBody *body)
    {
        EXPECT_EQ(cilDeleteShader(&body->shader, &device_), 0);
        osFreeMem(body);
    }
    // Deletes one shader before the test ends.
    void DeleteNow(__CilShader *shader)
    {
        for (auto it = shaders_.begin(); it != shaders_.end(); ++it)
            if (&(*it)->shader == shader) {
                Delete(*it);
                shaders_.erase(it);
                return;
            }
        ADD_FAILURE() << "not a shader of the test";
    }
    static __CilShaderVariant *Base(__CilShader *shader)
    {
        return static_cast<__CilShaderVariant *>(hashItem(shader->variants, 0));
    }
    static ScContext *Context(__CilShader *shader) { return &reinterpret_cast<CilShaderBody *>(shader)->context; }

    ScOptions options_ = {};
    SmallPool *pool_ = nullptr;

  private:
    static LONG Allocate(ULONG size, ULONG tag, void **block)
    {
        return osAllocMemUncleared(size, tag, block) == kOsOk ? 0 : 1;
    }
    static LONG Grow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
    {
        return LONG(osGrowArrayUncleared(array, reinterpret_cast<uint32_t *>(capacity), step, elementSize));
    }
    static void *Take(void *pool) { return smallPoolAlloc(static_cast<SmallPool *>(pool)); }
    static void Give(void *pool, void *record) { smallPoolFree(static_cast<SmallPool *>(pool), record); }

    ScRecordPool records_ = {};
    std::vector<CilShaderBody *> shaders_;
    uint32_t serials_ = 0;
};
