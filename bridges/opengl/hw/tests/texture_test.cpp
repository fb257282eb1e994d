// Textures on the hardware path: glTexImage2D and glTexSubImage2D from
// client memory with their argument checks, the storage's uploads (the
// changed box alone with partial updates), the sampler words of texture
// parameters, and textured glBegin(GL_QUADS) quads through the kernel
// whose texture unit the engine reads from the texture's allocation (2D,
// 1D, 3D and cube-map textures).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "copy/copy.h"
#include "gl_fixture.h"
#include "hw/driver.h"
#include "hw/hw_context.h"
#include "hw/tests/first_triangles_scene.h"
#include "hw/surfaces.h"
#include "hw/texture_storage.h"
#include "resource/record.h"
#include "sim/adapter.h"
#include "sim/command_engine.h"
#include "sim/d3dkmt_sim.h"
#include "sim/tiling.h"
#include "textures/objects.h"
#include "view/view.h"
#include "wgl/wgl_layer.h"

namespace simdxgk
{
// Drives GL entry points on a context over a simulated adapter and checks the outcome in up to
// three places: the level's image in CPU memory, the storage read through a lock, and the pixels
// the command engine wrote to the back buffer. GlTexture opens the context and binds a fresh 2D
// texture; the tests call GL by slot and compare with samplers written here in double precision. A
// drawing test flushes earlier work, notes the fault count, draws, flushes while the texture
// target is still enabled, then waits for the board to idle before it reads registers or memory.
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_texture_test
{


// Turns the entry at a slot into a callable pointer of type F, going through void * because the
// slot's own type says nothing about the arguments. Nothing checks F against the slot, so the
// caller has to spell the exact signature, WINAPI included: on 32-bit x86 that convention makes
// the callee pop its arguments, and a wrong list would unbalance the stack.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
void Enable(uint32_t cap)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(cap);
}
void Disable(uint32_t cap)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(cap);
}
// Sets a parameter of the texture bound at GL_TEXTURE_2D; tests of other targets call the slot
// themselves. The value comes as uint32_t because the GL enumerants are unsigned here, and the
// cast to the signed argument keeps their bits.
void TexParameter(uint32_t pname, uint32_t value)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexParameteri)(gl::GL_TEXTURE_2D, pname, int32_t(value));
}
// Defines a level of the bound 2D texture with border 0 and unsigned-byte components. The level
// and both sizes go through unchecked, so the refusal tests can pass bad ones. A null pointer asks
// for a level without an image. No error is read here: the caller calls Error() afterwards.
void TexImage(int32_t level, int32_t internalFormat, int32_t w, int32_t h, uint32_t format, const void *pixels)
{
    using Fn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    Stub<Fn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, level, internalFormat, w, h, 0, format, gl::GL_UNSIGNED_BYTE, pixels);
}
// Replaces a box of level 0 from unsigned bytes laid out under the current unpack state. The box
// is passed on as it is, which lets a test hand in negative or overflowing origins and look at the
// error.
void TexSubImage(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format, const void *pixels)
{
    using Fn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    Stub<Fn>(kGlSlotTexSubImage2D)(gl::GL_TEXTURE_2D, 0, x, y, w, h, format, gl::GL_UNSIGNED_BYTE, pixels);
}
// Takes the recorded error and, as glGetError does, clears it. A test therefore reads it once
// after the call it judges; an error left unread would turn up at a later check and blame the
// wrong call.
uint32_t Error()
{
    return Stub<uint32_t(WINAPI *)()>(kGlSlotGetError)();
}


// Packs four bytes with the first in the low bits, so R, G, B, A = 10, 20, 30, 255 gives
// 0xFF1E140A. It does not depend on the host's byte order, and on a little-endian host it equals
// the word that a four-byte memcpy of the same texel gives, which is how StorageTexel's results
// are compared with it.
uint32_t Rgba(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Fixture with a window context and one named 2D texture bound at the active unit. hw_ and
// texture_ are borrowed from the context and are usable from the end of SetUp until TearDown
// closes it. The two storage helpers reach past GL to the resource itself, so a test can tell what
// was uploaded from what the CPU image holds.
class GlTexture : public GlWindowTest
{
  protected:
    // Builds the fixture from the outside in: the base class first, then the window context that
    // fills gc_, then the pointers read out of it. A fatal failure here makes the framework skip
    // the test body, so the tests use hw_ and texture_ without checking them again.
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("TextureWindow");
        hw_ = __glHwContextOf(gc_);
        ASSERT_NE(hw_, nullptr);
        uint32_t name = 0;
        Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
        Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, name);
        // The object is looked up after glBindTexture because glGenTextures hands out a name
        // alone; the first bind makes the object. The pointer comes from the binding table of the
        // active unit, where a later bind of another 2D name replaces the entry but not this saved
        // pointer.
        texture_ = gc_->texture.boundTextures[gc_->activeTexture][kGlTex2D];
        ASSERT_NE(texture_, nullptr);
        ASSERT_NE(texture_->hwTexture, nullptr) << "the first bind makes the hardware record";
    }
    // Runs after a fatal failure too, so the partial-update option goes back to its earlier value
    // even when a test stops halfway; the option is global and would otherwise reach the next
    // test. The context closes before the base class takes down what it was opened on.
    void TearDown() override
    {
        glDriverOptions.partialUpdateTexture = savedPartial_;
        CloseWindowContext();
        GlWindowTest::TearDown();
    }

    // One texel of level 0 of the texture's storage, read through a lock.
    bool StorageTexel(int32_t x, int32_t y, uint32_t *out)
    {
        const auto *h = static_cast<const __GlHwTexture *>(texture_->hwTexture);
        // A texture that was not prepared yet has no resource. Returning false leaves the failure
        // to the caller's ASSERT_TRUE, which then names the test's own line.
        if (!h || !h->resource)
            return false;
        // The box is given as two corners with the second exclusive, then a depth range. Texel (3,
        // 4) becomes {3, 4, 4, 5, 0, 1}: one texel wide, one high, one slice deep. With the box
        // flag set, the returned address is that of the box's first texel, so no pitch is needed.
        const int32_t region[6] = {x, y, x + 1, y + 1, 0, 1};
        void *address = nullptr;
        CilLockRequest lock = {};
        lock.resource = h->resource;
        lock.lockFlags = kResLockReadOnly | kResLockBox;
        lock.region = region;
        lock.outAddress = &address;
        if (FAILED(resLockSubresource(&hw_->device.cil, &lock)) || !address)
            return false;
        // The texel is copied out before the unlock, since the address belongs to the lock. The
        // failure return above comes before any unlock because a failed lock leaves nothing to
        // undo.
        std::memcpy(out, address, 4);
        CilUnlockRequest unlock = {h->resource, 0, 0};
        resUnlockSubresource(&hw_->device.cil, &unlock);
        return true;
    }
    bool WriteStorageTexel(int32_t x, int32_t y, uint32_t value)
    {
        // Plants a texel in the storage without telling the driver: the level's CPU image and its
        // record of changed boxes stay as they were. The planted value thus survives a later
        // upload exactly when that upload leaves this texel out. The texture must have been
        // prepared first, because the resource is used without a null check.
        const auto *h = static_cast<const __GlHwTexture *>(texture_->hwTexture);
        const int32_t region[6] = {x, y, x + 1, y + 1, 0, 1};
        void *address = nullptr;
        CilLockRequest lock = {};
        lock.resource = h->resource;
        lock.lockFlags = kResLockWriteOnly | kResLockBox;
        lock.region = region;
        lock.outAddress = &address;
        if (FAILED(resLockSubresource(&hw_->device.cil, &lock)) || !address)
            return false;
        std::memcpy(address, &value, 4);
        CilUnlockRequest unlock = {h->resource, 0, 0};
        resUnlockSubresource(&hw_->device.cil, &unlock);
        return true;
    }

    __GlHwContext *hw_ = nullptr;
    __GlTextureObject *texture_ = nullptr;
    // Read when the fixture object is constructed, which is before SetUp and the test body, so it
    // holds the value from before the test changed anything.
    const uint8_t savedPartial_ = glDriverOptions.partialUpdateTexture;
};

// glTexImage2D keeps the image as R, G, B, A bytes (an RGB image with alpha
// 255); bad arguments are refused with their errors and leave the level as
// it was; a sub-image must lie inside the level.
TEST_F(GlTexture, TexImageDefinesTheLevelAndRefusesBadArguments)
{
    const uint8_t rgb[2 * 2 * 3] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    // Rows of two RGB texels are 6 bytes long. Under GL's default alignment of 4 the second row
    // would be looked for at byte 8 and not at byte 6, so the alignment has to be 1 before the
    // tightly packed array is handed over.
    Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    TexImage(0, gl::GL_RGB8, 2, 2, gl::GL_RGB, rgb);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // Held as a reference through the calls that follow, so the checks after a refused call see
    // the level as that call left it and not a copy from before.
    const __GlTexLevel &l = texture_->faces[0][0];
    ASSERT_NE(l.data, nullptr);
    EXPECT_EQ(l.width, 2);
    EXPECT_EQ(l.height, 2);
    EXPECT_EQ(l.baseFormat, gl::GL_RGB);
    const auto *texels = static_cast<const uint8_t *>(l.data);
    // Texel 0 is 10, 20, 30, which is 0x0A, 0x14, 0x1E, with the alpha byte filled as 0xFF. The
    // next check looks at byte 12, texel (1, 1), whose 100, 110, 120 are 0x64, 0x6E, 0x78; it
    // proves the second row was found as well.
    EXPECT_EQ(Rgba(texels + 0), 0xFF1E140Au);
    EXPECT_EQ(Rgba(texels + 12), 0xFF786E64u);

    struct Refused {
        const char *name;
        int32_t level, w, h, border;
        uint32_t format, error;
    };
    // A row departs from a valid call in one argument, so the error can be put down to that
    // argument. The array behind the pointer has 12 bytes while the second row asks for 2^20
    // texels: the size has to be refused before the client's memory is read.
    const Refused refused[] = {
        {"negative width", 0, -1, 2, 0, gl::GL_RGB, gl::GL_INVALID_VALUE},
        {"past the size limit", 0, 1 << 20, 1, 0, gl::GL_RGB, gl::GL_INVALID_VALUE},
        {"a level past the last", 40, 1, 1, 0, gl::GL_RGB, gl::GL_INVALID_VALUE},
        {"a border of 2", 0, 2, 2, 2, gl::GL_RGB, gl::GL_INVALID_VALUE},
        {"an unknown format", 0, 2, 2, 0, 0x1234, gl::GL_INVALID_ENUM},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        using Fn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                                  const void *);
        // The slot is called directly because the TexImage helper fixes the border at 0 and one
        // row needs 2.
        Stub<Fn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, r.level, gl::GL_RGB8, r.w, r.h, r.border, r.format, gl::GL_UNSIGNED_BYTE,
                                    rgb);
        EXPECT_EQ(Error(), r.error);
        // The refused call must leave both the size and the texels: the level still has width 2
        // and its first texel still reads 10, 20, 30.
        EXPECT_EQ(l.width, 2);
        EXPECT_EQ(Rgba(static_cast<const uint8_t *>(l.data)), 0xFF1E140Au);
    }

    // Sub-images: x + width past the level (also near the 32-bit limit) is
    // refused with nothing written.
    const uint8_t one[4] = {1, 2, 3, 4};
    // On a 2 x 2 level the first two boxes end at 3 on one axis. In the next two, one term is
    // 0x7FFFFFFF: added to 1 in 32-bit signed arithmetic the sum would turn negative and seem to
    // lie inside, so the check has to compare without forming that sum. The last box starts left
    // of the level.
    const int32_t boxes[][4] = {{1, 0, 2, 1}, {0, 1, 1, 2}, {0x7FFFFFFF, 0, 1, 1}, {1, 1, 0x7FFFFFFF, 1}, {-1, 0, 1, 1}};
    for (const auto &b : boxes) {
        TexSubImage(b[0], b[1], b[2], b[3], gl::GL_RGBA, one);
        EXPECT_EQ(Error(), gl::GL_INVALID_VALUE) << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    }
    // Texel (1, 0) still holds 40, 50, 60, or 0x28, 0x32, 0x3C, and texel (1, 1) its first value
    // too. Both lie where the refused boxes would have written had they been clipped and not
    // refused.
    EXPECT_EQ(Rgba(texels + 4), 0xFF3C3228u);
    EXPECT_EQ(Rgba(texels + 12), 0xFF786E64u);
    // An RGB level keeps no alpha of its own: the client's alpha goes, 1 stays.
    TexSubImage(1, 1, 1, 1, gl::GL_RGBA, one);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(Rgba(texels + 12), 0xFF030201u);

    // GL_GENERATE_MIPMAP: a base-level image or sub-image makes the levels
    // below it (the mean of the texels each covers).
    TexParameter(gl::GL_GENERATE_MIPMAP, 1);
    // The four texels average to 6, 12, 18, 24 in R, G, B, A: red is (0 + 4 + 8 + 12) / 4. As
    // bytes that is 0x06, 0x0C, 0x12, 0x18, hence 0x18120C06 for the single texel of level 1.
    // These means are whole numbers, so rounding plays no part until the sub-image below.
    const uint8_t four[2 * 2 * 4] = {0, 0, 0, 0, 4, 8, 12, 16, 8, 16, 24, 32, 12, 24, 36, 48};
    TexImage(0, gl::GL_RGBA8, 2, 2, gl::GL_RGBA, four);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const __GlTexLevel &one1 = texture_->faces[0][1];
    ASSERT_NE(one1.data, nullptr);
    EXPECT_EQ(one1.width, 1);
    // Levels the engine generated come back into their images first.
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, texture_, 1));
    EXPECT_EQ(Rgba(static_cast<const uint8_t *>(one1.data)), 0x18120C06u);
    const uint8_t bright[4] = {255, 255, 255, 255};
    // Turning the first texel white must make level 1 again without a further call. Red becomes
    // (255 + 4 + 8 + 12) / 4 = 69.75 and rounds to 70, 0x46; green is 75.75, blue 81.75 and alpha
    // 87.75, which give 0x4C, 0x52 and 0x58. A truncating mean would come out one lower in all
    // four.
    TexSubImage(0, 0, 1, 1, gl::GL_RGBA, bright);
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, texture_, 1));
    EXPECT_EQ(Rgba(static_cast<const uint8_t *>(texture_->faces[0][1].data)), 0x58524C46u);
}

// The storage takes the level whole; after a glTexSubImage2D the upload
// copies the changed box alone with the partial-update switch on (a texel
// outside it that only the storage holds survives) and the whole level with
// it off.
TEST_F(GlTexture, UploadsCopyTheChangedBoxWithPartialUpdates)
{
    std::vector<uint8_t> image(8 * 8 * 4);
    // The image has 256 bytes and 7 is odd, so i * 7 + 3 modulo 256 takes 256 different values. A
    // texel copied from the wrong place cannot match by chance.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = uint8_t(i * 7 + 3);
    // GL's default minification filter uses mipmaps, which would want the smaller levels as well.
    // With GL_NEAREST the one level defined here makes the texture complete.
    TexParameter(gl::GL_TEXTURE_MIN_FILTER, gl::GL_NEAREST);
    for (const bool partial : {true, false}) {
        SCOPED_TRACE(partial ? "partial updates" : "whole levels");
        glDriverOptions.partialUpdateTexture = partial ? 1 : 0;
        // Defining the level whole at the start of a round makes the upload cover the storage
        // completely, so the texel planted in the first round is gone before the second round
        // compares all 64.
        TexImage(0, gl::GL_RGBA8, 8, 8, gl::GL_RGBA, image.data());
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        ASSERT_TRUE(__glHwPrepareTexture(hw_, texture_));
        // Once prepared, the texture owes no upload. This is the baseline for the check after the
        // sub-image, where the same question must be answered with yes.
        EXPECT_FALSE(__glHwTextureNeedsUpload(texture_));
        for (int32_t y = 0; y < 8; y++)
            for (int32_t x = 0; x < 8; x++) {
                uint32_t got = 0;
                ASSERT_TRUE(StorageTexel(x, y, &got));
                ASSERT_EQ(got, Rgba(&image[size_t(y * 8 + x) * 4])) << x << ", " << y;
            }
        // The corner (7, 7) lies outside the box written next, which covers columns 2 and 3 of
        // rows 3 and 4. From here on the storage and the CPU image differ in that one texel.
        ASSERT_TRUE(WriteStorageTexel(7, 7, 0xA5A5A5A5u));
        const uint8_t box[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        TexSubImage(2, 3, 2, 2, gl::GL_RGBA, box);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        EXPECT_TRUE(__glHwTextureNeedsUpload(texture_));
        ASSERT_TRUE(__glHwPrepareTexture(hw_, texture_));
        uint32_t got = 0;
        // Texel (3, 4) is the last of the 2 x 2 box and takes its last four bytes, 13, 14, 15, 16,
        // read as 0x100F0E0D. Looking at the far corner shows that the box's full extent was
        // copied and not just its first row or column.
        ASSERT_TRUE(StorageTexel(3, 4, &got));
        EXPECT_EQ(got, 0x100F0E0Du) << "the box is uploaded";
        ASSERT_TRUE(StorageTexel(7, 7, &got));
        // With partial updates the planted word is still there, so nothing outside the box was
        // copied. Without them the level's own bytes 252 to 255 come back, which are 0xE7, 0xEE,
        // 0xF5, 0xFC, so the texel reads 0xFCF5EEE7.
        EXPECT_EQ(got, partial ? 0xA5A5A5A5u : Rgba(&image[size_t(7 * 8 + 7) * 4]));
    }
}

// The sampler words of texture parameters: wrap and filter codes, the
// level range, the bias and compare-fail fields saturated, anisotropy.
TEST_F(GlTexture, SamplerWordsFollowTheTextureParameters)
{
    // One parameter setting and the bits it must produce. set receives the texture's parameters
    // and the unit's bias, because the two biases live in different places; as the lambdas capture
    // nothing, they convert to plain function pointers. mask picks the field out of the word, so a
    // row says nothing about the other bits.
    struct Case {
        const char *name;
        void (*set)(__GlTexParams &p, float &unitBias);
        uint32_t word, mask, value;
    };
    // The rows spell out the layout they expect. In word 0 the low eight bits carry anisotropy,
    // which at 16 fills them completely: 15 | 3 << 4 | 3 << 6 = 0xFF. GL_CLAMP_TO_BORDER is wrap
    // code 3, and GL_CLAMP takes the edge's code 2 as long as the driver switch is off.
    const Case cases[] = {
        {"GL_REPEAT, mirrored, edge", [](__GlTexParams &p, float &) {
             // The wrap fields are three bits wide at bits 11, 14 and 17 for S, T and R. Repeat is
             // 0, mirrored repeat 1 and clamp to edge 2, so giving the axes three different modes
             // shows up a swapped pair of fields.
             p.wrapS = gl::GL_REPEAT, p.wrapT = gl::GL_MIRRORED_REPEAT, p.wrapR = gl::GL_CLAMP_TO_EDGE;
         }, 0, 0x1FFu << 11, 0u | 1u << 14 | 2u << 17},
        {"GL_CLAMP_TO_BORDER", [](__GlTexParams &p, float &) { p.wrapS = gl::GL_CLAMP_TO_BORDER; }, 0, 7u << 11,
         3u << 11},
        {"GL_CLAMP without the switch", [](__GlTexParams &p, float &) { p.wrapS = gl::GL_CLAMP; }, 0, 7u << 11,
         2u << 11},
        {"linear filters, mipmaps linear", [](__GlTexParams &p, float &) {
             // Mask 0x6F0 covers three two-bit fields: magnification at bit 4, minification at bit
             // 6, mipmap choice at bit 9. Linear in all three gives 0x10 + 0x40 + 0x400 = 0x450.
             p.minFilter = gl::GL_LINEAR_MIPMAP_LINEAR, p.magFilter = gl::GL_LINEAR;
         }, 0, 0x6F0, 1u << 4 | 1u << 6 | 2u << 9},
        {"nearest mipmaps", [](__GlTexParams &p, float &) {
             // Nearest filtering inside a level leaves both filter fields 0, while the mipmap
             // field still says 1 for picking the nearest level. A mipmap field of 0 is thus left
             // for the filters without mipmaps.
             p.minFilter = gl::GL_NEAREST_MIPMAP_NEAREST, p.magFilter = gl::GL_NEAREST;
         }, 0, 0x6F0, 1u << 9},
        {"anisotropy 16", [](__GlTexParams &p, float &) { p.maxAnisotropy = 16.0f; }, 0, 0xFF,
         15u | 3u << 4 | 3u << 6},
        {"levels from MIN_LOD -1000 at base 2 to MAX_LEVEL 5", [](__GlTexParams &p, float &) {
             // The first level sits at bit 6 of word 2 and the last at bit 16. The minimum LOD
             // keeps its default of -1000, which must not pull the range below the base level: 2
             // << 6 | 5 << 16 is 0x50080.
             p.minFilter = gl::GL_LINEAR_MIPMAP_NEAREST, p.baseLevel = 2, p.maxLevel = 5;
         }, 2, 0xFFFFF, 2u << 6 | 5u << 16},
        {"linear minification: the base level alone, no bias", [](__GlTexParams &p, float &unit) {
             // A filter without mipmaps pins the range to the base level, so the first and the
             // last level both become 1 although the maximum level was left at its default.
             p.minFilter = gl::GL_LINEAR, p.baseLevel = 1, p.lodBias = 2.0f, unit = 1.0f;
         }, 2, 0xFFFFF, 1u << 6 | 1u << 16},
        {"no bias without mipmaps", [](__GlTexParams &p, float &) {
             // With linear minification a texture bias of 2.0 must vanish from the 14-bit field,
             // since there is no level choice for it to move.
             p.minFilter = gl::GL_LINEAR, p.lodBias = 2.0f;
         }, 1, 0x3FFF, 0},
        {"bias of unit and texture times 64", [](__GlTexParams &p, float &unit) {
             // The unit's and the texture's bias are added before scaling: (1.5 - 0.25) x 64 = 80.
             // The field is a 14-bit two's-complement number, so it reaches from -8192 to 8191; a
             // bias of 1000 would need 64000 and stops at 0x1FFF, and -1000 stops at 0x2000.
             p.lodBias = 1.5f, unit = -0.25f;
         }, 1, 0x3FFF, 80},
        {"a bias past the field saturates", [](__GlTexParams &p, float &) { p.lodBias = 1000.0f; }, 1, 0x3FFF,
         0x1FFF},
        {"a negative bias past the field saturates", [](__GlTexParams &p, float &) { p.lodBias = -1000.0f; }, 1,
         0x3FFF, 0x2000},
        {"compare-fail 2.0 saturates", [](__GlTexParams &p, float &) { p.compareFailValue = 2.0f; }, 1,
         0xFFu << 14, 0xFFu << 14},
        {"depth compare LESS", [](__GlTexParams &p, float &) {
             // The comparison is switched on by bit 25 and its function sits in the three bits
             // from 29, where GL_LESS is 1. Both must be set together, which makes 0x22000000
             // under the mask.
             p.compareMode = gl::GL_COMPARE_R_TO_TEXTURE, p.compareFunc = gl::GL_LESS;
         }, 0, 0xE2000000u, 1u << 25 | 1u << 29},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A throwaway object on the stack keeps the rows apart and leaves the bound texture alone.
        // It starts from the context's default parameters, whose minification filter uses mipmaps
        // in GL; the bias rows that set no filter depend on that.
        __GlTextureObject t = {};
        t.targetKind = kGlTex2D;
        t.params = gc_->texture.texDefaults.params;
        float unitBias = 0.0f;
        c.set(t.params, unitBias);
        const float savedBias = gc_->texture.units[0].lodBias;
        // The unit's bias is context state, so it is put in place for the one call that reads it
        // and taken out again before anything is checked.
        gc_->texture.units[0].lodBias = unitBias;
        __GlHwSamplerRecord r = {};
        __glHwSamplerWords(gc_, &t, 0, &r);
        gc_->texture.units[0].lodBias = savedBias;
        EXPECT_EQ(r.word[c.word] & c.mask, c.value) << std::hex << r.word[c.word];
    }
    const uint32_t savedClamp = glDriver.clampCode5;
    // The switch is a driver-wide value and changes the code GL_CLAMP maps to from 2 to 5. It goes
    // back as soon as the words are formed, ahead of the checks.
    glDriver.clampCode5 = 1;
    __GlTextureObject t = {};
    t.targetKind = kGlTex2D;
    t.params = gc_->texture.texDefaults.params;
    t.params.wrapT = gl::GL_CLAMP;
    __GlHwSamplerRecord r = {};
    __glHwSamplerWords(gc_, &t, 0, &r);
    glDriver.clampCode5 = savedClamp;
    EXPECT_EQ(r.word[0] >> 14 & 7, 5u) << "GL_CLAMP with the switch";
    // The flag tells the rest of the driver that the border colour can be sampled and has to be
    // supplied. With wrap code 5 it is set; for the row below, which cannot reach its border along
    // T, it must be clear.
    EXPECT_EQ(r.borderNeeded, 1u);
    // A one-dimensional texture's T never reaches the border: its one row
    // is clamped to, whatever GL_TEXTURE_WRAP_T says.
    t.targetKind = kGlTex1D;
    t.params.wrapT = gl::GL_CLAMP_TO_BORDER;
    // The record is cleared before it is used again, so a borderNeeded left from the call before
    // cannot pass for the new answer.
    r = {};
    __glHwSamplerWords(gc_, &t, 0, &r);
    EXPECT_EQ(r.word[0] >> 14 & 7, 2u) << "a row's T clamped to its edge";
    EXPECT_EQ(r.borderNeeded, 0u);
}

// A textured quad through the kernel: every batch accepted, the engine
// without faults, and the engine's unit 0 (its descriptor patched by the
// kernel, its sampler words) reading the texture's allocation: each texel
// centre samples the uploaded texel.
TEST_F(GlTexture, TexturedQuadReachesTheEnginesTextureUnit)
{
    std::vector<uint8_t> image(4 * 4 * 4);
    // Not numbered as a rule of its own: the 64 bytes step by 13, which is odd, so no two of them
    // are equal modulo 256 and a swapped texel or channel is seen.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = uint8_t(40 + i * 13);
    TexImage(0, gl::GL_RGBA8, 4, 4, gl::GL_RGBA, image.data());
    // Minification is nearest so that a single level is enough, while magnification is linear so
    // that its bit can be looked for in the sampler word below. At a texel's centre a linear
    // filter gives full weight to that one texel, so the samples can still be compared exactly.
    TexParameter(gl::GL_TEXTURE_MIN_FILTER, gl::GL_NEAREST);
    TexParameter(gl::GL_TEXTURE_MAG_FILTER, gl::GL_LINEAR);
    TexParameter(gl::GL_TEXTURE_WRAP_S, gl::GL_CLAMP_TO_EDGE);
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE,
                                                                     int32_t(gl::GL_REPLACE));
    simhw::Adapter *adapter = simdxgk::Hardware(index_);
    ASSERT_NE(adapter, nullptr);
    // An engine may already be attached to this adapter. It is looked up first and a new one is
    // attached when there is none, so the faults counted here come from the engine that really
    // runs the batches.
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    // Earlier commands leave before the two counters are read. Otherwise their submissions would
    // be counted as this draw's, and a fault of theirs would fail this test.
    Stub<void(WINAPI *)()>(kGlSlotFlush)();
    const size_t sent = simd3dkmt::Submissions().size(), faults = engine.Faults().size();
    Enable(gl::GL_TEXTURE_2D);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto &c : corners) {
        // Maps a corner from [-1, 1] to [0, 1] on both axes, so the left bottom corner takes (0,
        // 0) and the right top one (1, 1). The coordinate precedes the vertex because glVertex is
        // what takes the current attributes.
        Stub<void(WINAPI *)(float, float)>(kGlSlotTexCoord2f)((c[0] + 1) / 2, (c[1] + 1) / 2);
        Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(c[0], c[1]);
    }
    Stub<void(WINAPI *)()>(kGlSlotEnd)();
    Stub<void(WINAPI *)()>(kGlSlotFlush)();
    Disable(gl::GL_TEXTURE_2D);
    // Two waits follow one another: glFinish for the work GL has handed over, then the board
    // itself until it is idle. Registers and memory read earlier could still change under the
    // test.
    Stub<void(WINAPI *)()>(kGlSlotFinish)();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    for (size_t i = faults; i < engine.Faults().size(); i++)
        ADD_FAILURE() << "engine fault: " << engine.Faults()[i].reason;
    const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
    // At least one batch must have been sent. With none, the loop below would have nothing to look
    // at and the test would pass without a draw.
    ASSERT_GT(log.size(), sent);
    for (size_t i = sent; i < log.size(); i++)
        EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "the kernel's check refused batch " << i;
    EXPECT_NE(hw_->fragmentState.key.stageControl & 7, 0u) << "the fragment shader samples unit 0";

    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    // The descriptor keeps the width in its low half and the height from bit 16: 4 | 4 << 16. A
    // texture left from another test would show its own size here.
    EXPECT_EQ(reg(17, 21), 4u | 4u << 16) << "the descriptor's size";
    // The mask takes in the filters and the wrap fields of S and T. T was left at GL_REPEAT, code
    // 0, so it adds nothing, and the expected word is 0x10 + 0x1000.
    EXPECT_EQ(reg(17, 84) & 0x1FFFF, 1u << 4 | 2u << 11) << "linear magnification, S clamped to the edge";
    EXPECT_EQ(reg(17, 86) & 0xFFFFF, 0u) << "level 0 alone";
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++) {
            float texel[4];
            std::string why;
            // The sample point is the texel's centre: column 1 of 4 is at (1 + 0.5) / 4 = 0.375.
            // Asking the engine's own sampler after the draw tests the descriptor and memory path
            // without the rasteriser or the blend stage between.
            ASSERT_TRUE(engine.ThreeD().SampleTexture(0, (x + 0.5f) / 4, (y + 0.5f) / 4, texel, &why)) << why;
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(std::lround(texel[k] * 255), image[size_t(y * 4 + x) * 4 + size_t(k)])
                    << x << ", " << y << " channel " << k;
        }
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// ---- Textured quads against GL's sampling rules ------------------------------------

struct Image {
    // Reference copy of a 2D image. The texel vector must hold w times h entries in row order,
    // since TexelAt indexes it without a bounds check.
    int32_t w, h;
    std::vector<std::array<double, 4>> texels; // R, G, B, A in [0, 1], row 0 first
};

// A texel index under a wrap mode: GL_REPEAT the true modulo,
// GL_CLAMP_TO_EDGE the nearest edge texel.
// GL_CLAMP_TO_BORDER: -1 outside the image (the border colour).
int32_t Wrap(int64_t i, int32_t n, uint32_t mode)
{
    if (mode == gl::GL_REPEAT) {
        // The remainder takes the sign of i, so for i = -1 and n = 4 it is -1 and has to be lifted
        // to 3. Without that step a coordinate just left of the image would index before the
        // vector's start.
        const int64_t m = i % n;
        return int32_t(m < 0 ? m + n : m);
    }
    if (mode == gl::GL_CLAMP_TO_BORDER)
        return i < 0 || i >= n ? -1 : int32_t(i);
    // Modes other than the two above end here as a clamp to the edge, mirrored repeat included.
    // Cases that mirror use WrapIndex further down.
    return int32_t(std::clamp<int64_t>(i, 0, n - 1));
}

// The border colour of the quads' textures, and what an RGB texture
// samples of it (alpha 1).
constexpr double kBorder[4] = {0.2, 0.4, 0.6, 0.0};
// Changeable because its alpha depends on the image format: the quad test sets it to 1 for an RGB
// image and back to 0 for an RGBA one before it forms its references. TexelAt hands out references
// to this array, so it must not change while a pixel is being computed.
std::array<double, 4> g_border = {kBorder[0], kBorder[1], kBorder[2], kBorder[3]};

// Both axes use one wrap mode, and being outside on either of them is enough for the border
// colour. The result is a reference into the image or into g_border and lives as long as they do.
const std::array<double, 4> &TexelAt(const Image &img, int64_t i, int64_t j, uint32_t wrap)
{
    const int32_t x = Wrap(i, img.w, wrap), y = Wrap(j, img.h, wrap);
    if (x < 0 || y < 0)
        return g_border;
    return img.texels[size_t(y) * size_t(img.w) + size_t(x)];
}

// GL_NEAREST: the texel whose square holds (s, t).
std::array<double, 4> Nearest(const Image &img, double s, double t, uint32_t wrap)
{
    // The floor comes before the cast because a cast truncates towards zero: s x w = -0.5 would
    // become texel 0 and not -1, which under GL_REPEAT is the wrong end of the image.
    return TexelAt(img, int64_t(std::floor(s * img.w)), int64_t(std::floor(t * img.h)), wrap);
}

// GL_LINEAR: the four texels around (s, t) less half a texel, weighted.
std::array<double, 4> Linear(const Image &img, double s, double t, uint32_t wrap)
{
    // Shifting by half a texel makes a texel's centre a whole number. For s = 0.25 and w = 4, u is
    // 0.5, so texels 0 and 1 get half each; at s = 0.375 u is exactly 1 and texel 1 gets all the
    // weight.
    const double u = s * img.w - 0.5, v = t * img.h - 0.5;
    const int64_t i0 = int64_t(std::floor(u)), j0 = int64_t(std::floor(v));
    const double a = u - double(i0), b = v - double(j0);
    std::array<double, 4> out = {};
    for (int dj = 0; dj < 2; dj++)
        for (int di = 0; di < 2; di++) {
            // The weight is the product of the two axes' shares, so the four weights add up to 1.
            // The wrap mode is applied to each tap by itself, which is how a filter at the image's
            // edge mixes texels of opposite sides or the border colour.
            const double weight = (di ? a : 1 - a) * (dj ? b : 1 - b);
            const auto &c = TexelAt(img, i0 + di, j0 + dj, wrap);
            for (size_t k = 0; k < 4; k++)
                out[k] += weight * c[k];
        }
    return out;
}

// Describes one draw. The same filter serves minification and magnification, and the same wrap
// mode S and T; st0 and st1 span both axes, so the picture is square in texture space whatever the
// window's shape.
struct QuadCase {
    const char *name;
    uint32_t filter, wrap, env;
    bool rgb;       // an RGB image (alpha 1), else RGBA
    float st0, st1; // the coordinates at the quad's left/bottom and right/top edges
};

// The quad covers the viewport: at window position (x, y) the coordinates
// are st0 + (st1 - st0) x / W (t likewise); GL_MODULATE multiplies the
// colour by the texel, GL_REPLACE takes the texel (an RGB texture keeps
// the fragment's alpha).
uint32_t ReferencePixel(const Image &img, const QuadCase &c, const double colour[4], uint32_t width,
                        uint32_t height, uint32_t x, uint32_t y)
{
    // Samples at the pixel's centre. st1 is widened to double before the subtraction, so the slope
    // carries no float rounding of its own.
    const double s = c.st0 + (double(c.st1) - c.st0) * (x + 0.5) / width;
    const double t = c.st0 + (double(c.st1) - c.st0) * (y + 0.5) / height;
    const std::array<double, 4> texel =
        c.filter == gl::GL_LINEAR ? Linear(img, s, t, c.wrap) : Nearest(img, s, t, c.wrap);
    double out[4];
    // In the replace case an RGB texture leaves alpha to the fragment, hence colour[3] for the
    // fourth channel. In the modulate case no exception is needed: an RGB image's texels hold
    // alpha 1, and the product is the fragment's alpha again.
    for (size_t k = 0; k < 4; k++)
        out[k] = c.env == gl::GL_MODULATE ? colour[k] * texel[k] : (k == 3 && c.rgb) ? colour[3] : texel[k];
    // Rounds to the nearest step after clamping, as a conversion to an 8-bit target does; 0.5
    // becomes 128 because lround takes 127.5 away from zero.
    auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return byte(out[3]) << 24 | byte(out[0]) << 16 | byte(out[1]) << 8 | byte(out[2]);
}

// A 4 x 4 image of distinct texels and its bytes in the client's format.
Image MakeImage(bool rgb, std::vector<uint8_t> *bytes)
{
    Image img{4, 4, {}};
    for (int32_t j = 0; j < img.h; j++)
        for (int32_t i = 0; i < img.w; i++) {
            // Red depends on the column alone, green and blue on the row, and alpha on the
            // diagonal. Exchanged axes, a flipped image and swapped channels therefore look
            // different from one another. The largest values are 220, 230, 230 and 220, so no byte
            // wraps.
            const uint8_t r = uint8_t(40 + 60 * i), g = uint8_t(20 + 70 * j), b = uint8_t(230 - 50 * j),
                          a = rgb ? 255 : uint8_t(100 + 40 * ((i + j) % 4));
            // The client gets three bytes for an RGB texel and four for RGBA, while the reference
            // stores four components in both cases with alpha 1 for RGB.
            bytes->insert(bytes->end(), {r, g, b});
            if (!rgb)
                bytes->push_back(a);
            img.texels.push_back({r / 255.0, g / 255.0, b / 255.0, a / 255.0});
        }
    return img;
}

// The quad under each filter, wrap mode, environment and image format,
// drawn through the kernel into the window's back buffer (rows stored top
// first), within one step of the reference in every channel.
TEST_F(GlTexture, TexturedQuadsMatchTheirReference)
{
    // The span from -0.75 to 1.75 covers two and a half widths of the image, so a wrap mode is
    // tested on both sides of it. The row from 0 to 1 stays inside, where a linear filter still
    // reaches past the edge by half a texel.
    const QuadCase cases[] = {
        {"nearest repeat modulate RGBA", gl::GL_NEAREST, gl::GL_REPEAT, gl::GL_MODULATE, false, -0.75f, 1.75f},
        {"linear repeat modulate RGBA", gl::GL_LINEAR, gl::GL_REPEAT, gl::GL_MODULATE, false, -0.75f, 1.75f},
        {"nearest clamp-to-edge replace RGB", gl::GL_NEAREST, gl::GL_CLAMP_TO_EDGE, gl::GL_REPLACE, true, -0.75f,
         1.75f},
        {"linear clamp-to-edge replace RGBA", gl::GL_LINEAR, gl::GL_CLAMP_TO_EDGE, gl::GL_REPLACE, false, -0.75f,
         1.75f},
        {"linear repeat modulate RGB", gl::GL_LINEAR, gl::GL_REPEAT, gl::GL_MODULATE, true, 0.0f, 1.0f},
        {"nearest clamp-to-border replace RGBA", gl::GL_NEAREST, gl::GL_CLAMP_TO_BORDER, gl::GL_REPLACE, false,
         -0.75f, 1.75f},
        {"linear clamp-to-border replace RGB", gl::GL_LINEAR, gl::GL_CLAMP_TO_BORDER, gl::GL_REPLACE, true, -0.75f,
         1.75f},
    };
    const float border[4] = {float(kBorder[0]), float(kBorder[1]), float(kBorder[2]), float(kBorder[3])};
    Stub<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotTexParameterfv)(
        gl::GL_TEXTURE_2D, gl::GL_TEXTURE_BORDER_COLOR, border);
    // The four values differ and lie below 1 except for red, so a channel that was not multiplied,
    // or multiplied by its neighbour's factor, shows.
    const double colour[4] = {1.0, 0.6, 0.8, 0.5};
    simhw::Adapter *adapter = simdxgk::Hardware(index_);
    ASSERT_NE(adapter, nullptr);
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    for (const QuadCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        const Image img = MakeImage(c.rgb, &bytes);
        // An RGB texture samples its border with alpha 1 even though the border colour was given
        // with alpha 0. The assignment has to come before the first ReferencePixel of the case.
        g_border[3] = c.rgb ? 1.0 : kBorder[3];
        Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
        TexImage(0, c.rgb ? gl::GL_RGB8 : gl::GL_RGBA8, img.w, img.h, c.rgb ? gl::GL_RGB : gl::GL_RGBA, bytes.data());
        TexParameter(gl::GL_TEXTURE_MIN_FILTER, c.filter);
        TexParameter(gl::GL_TEXTURE_MAG_FILTER, c.filter);
        TexParameter(gl::GL_TEXTURE_WRAP_S, c.wrap);
        TexParameter(gl::GL_TEXTURE_WRAP_T, c.wrap);
        Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE,
                                                                         int32_t(c.env));
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        Stub<void(WINAPI *)()>(kGlSlotFlush)();
        // The back buffer is taken from the view the context currently draws to, and its size from
        // the resource behind that view, so the reference is scaled by the real pixel count and
        // not by an assumed window size.
        const CilView *back = hw_->state.targets.colour[0];
        ASSERT_TRUE(back && back->resource && back->resource->subresources);
        const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
        const size_t sent = simd3dkmt::Submissions().size(), faults = engine.Faults().size();
        // Clearing to zero gives a pixel that the quad misses a value of its own, where otherwise
        // it could still show the quad of the case before.
        Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0, 0, 0, 0);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT);
        Enable(gl::GL_TEXTURE_2D);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto &k : corners) {
            Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotColor4f)(float(colour[0]), float(colour[1]),
                                                                            float(colour[2]), float(colour[3]));
            Stub<void(WINAPI *)(float, float)>(kGlSlotTexCoord2f)(k[0] ? c.st1 : c.st0, k[1] ? c.st1 : c.st0);
            // Corners in [0, 1] become positions in [-1, 1], which covers the viewport under the
            // identity transforms the test relies on.
            Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(k[0] * 2 - 1, k[1] * 2 - 1);
        }
        Stub<void(WINAPI *)()>(kGlSlotEnd)();
        Stub<void(WINAPI *)()>(kGlSlotFlush)(); // the batch is drawn with the texture on
        Disable(gl::GL_TEXTURE_2D);
        Stub<void(WINAPI *)()>(kGlSlotFinish)();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        for (size_t i = faults; i < engine.Faults().size(); i++)
            ADD_FAILURE() << "engine fault: " << engine.Faults()[i].reason;
        const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
        for (size_t i = sent; i < log.size(); i++)
            ASSERT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "the kernel's check refused batch " << i;
        // The back buffer as the engine addresses target 0.
        auto reg = [&](uint32_t block, uint32_t index) {
            return engine.EngineRegister(simhw::EngineAddress(block, index));
        };
        // The three registers describe colour target 0 as the engine last had it: its address with
        // the low six bits cut off, a word whose bit 29 says whether the rows are linear, and the
        // row length in units of 64 bytes, 13 bits wide.
        const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
        const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
        ASSERT_TRUE(base != 0 && tile);
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                // In the linear layout a row is across x 64 bytes: with across = 16, pixel (3, 2)
                // is at 2 x 1024 + 12 = 2060. Otherwise the pixels lie in tiles and the interleave
                // helper finds the place.
                const uint32_t offset =
                    (layout >> 29 & 1) ? y * across * 64 + x * 4
                                       : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
                uint32_t got = 0;
                ASSERT_TRUE(engine.ReadGpu(base + offset, &got, 4));
                // Rows in memory run from the top, while GL counts from the bottom, so memory row
                // y is compared with GL row height - 1 - y. Without the turn the picture would be
                // compared with its mirror image.
                const uint32_t want = ReferencePixel(img, c, colour, width, height, x, height - 1 - y);
                bool near = true;
                // The channels are compared one byte at a time. A difference of the whole words
                // would let one channel's step of 1 look like a large error or hide behind a
                // carry.
                for (int k = 0; k < 32; k += 8)
                    near = near && std::abs(int(got >> k & 0xFF) - int(want >> k & 0xFF)) <= 1;
                // The increment runs for each pixel that is off, since the test on near comes
                // first; the limit of 6 holds back just the messages. The final count is complete
                // and the log stays short.
                if (!near && wrong++ < 6)
                    ADD_FAILURE() << "GL pixel (" << x << ", " << height - 1 - y << "): " << std::hex << got
                                  << " want " << want;
            }
        EXPECT_EQ(wrong, 0u) << "of " << width * height;
    }
}


// A mipmapped minification: glGenerateMipmap makes levels 1-4 of a 16 x 16
// image (each texel the mean of the 2 x 2 it covers), and the quad draws
// it with GL_LINEAR_MIPMAP_LINEAR at a scale of 2^1.5 texels a pixel: half
// of level 1 and half of level 2, each filtered linearly with GL_REPEAT.
TEST_F(GlTexture, MipmappedMinificationBlendsTwoGeneratedLevels)
{
    constexpr int32_t kSide = 16;
    std::vector<uint8_t> bytes;
    // Level 0 is kept as the source of the others; the comparison itself uses levels 1 and 2.
    Image levels[3];
    levels[0] = {kSide, kSide, {}};
    for (int32_t j = 0; j < kSide; j++)
        for (int32_t i = 0; i < kSide; i++) {
            // Four unlike patterns over the position, one of them an exclusive or, leave no two
            // neighbouring blocks with the same mean. Alpha stays between 128 and 240, so it is
            // not near either end, where a clamp could hide an error.
            const uint8_t c[4] = {uint8_t((i * 37 + j * 11) & 0xFF), uint8_t((i * 5 + j * 53) & 0xFF),
                                  uint8_t(((i ^ j) * 29) & 0xFF), uint8_t(128 + ((i + j) & 7) * 16)};
            bytes.insert(bytes.end(), c, c + 4);
        }
    // The reference levels, from the bytes as the definition rounds them.
    std::vector<uint8_t> above = bytes;
    // The first pass just converts level 0 to [0, 1]. The later ones halve the bytes of the level
    // before, and not the original image, so the rounding of level 1 goes on into level 2 as it
    // does when levels are made one from another.
    for (int32_t n = 0; n < 3; n++) {
        const int32_t w = kSide >> n;
        if (n > 0) {
            std::vector<uint8_t> next(size_t(w * w * 4));
            for (int32_t y = 0; y < w; y++)
                for (int32_t x = 0; x < w; x++)
                    for (int32_t c = 0; c < 4; c++) {
                        uint32_t sum = 0;
                        // q runs over the covered 2 x 2 block, with q / 2 as the row and q % 2 as
                        // the column. The level above has rows of 2 x w texels: for w = 8, texel
                        // (1, 2) reads columns 2 and 3 of rows 4 and 5.
                        for (int32_t q = 0; q < 4; q++)
                            sum += above[(size_t((2 * y + q / 2) * (2 * w) + 2 * x + q % 2)) * 4 + size_t(c)];
                        // Adding 2 before dividing by 4 rounds to nearest with halves upwards: a
                        // sum of 6 gives 2, a sum of 5 gives 1.
                        next[size_t(y * w + x) * 4 + size_t(c)] = uint8_t((sum + 2) / 4);
                    }
            above = next;
        }
        levels[n] = {w, w, {}};
        for (size_t k = 0; k < above.size(); k += 4)
            levels[n].texels.push_back({above[k] / 255.0, above[k + 1] / 255.0, above[k + 2] / 255.0, above[k + 3] / 255.0});
    }
    TexImage(0, gl::GL_RGBA8, kSide, kSide, gl::GL_RGBA, bytes.data());
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotGenerateMipmap)(gl::GL_TEXTURE_2D);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // 16, 8, 4, 2, 1: the fifth level is one texel wide, so a width of 1 at index 4 says that the
    // chain was made to its end.
    ASSERT_EQ(texture_->faces[0][4].width, 1);
    TexParameter(gl::GL_TEXTURE_MIN_FILTER, gl::GL_LINEAR_MIPMAP_LINEAR);
    TexParameter(gl::GL_TEXTURE_MAG_FILTER, gl::GL_LINEAR);
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE,
                                                                     int32_t(gl::GL_REPLACE));
    simhw::Adapter *adapter = simdxgk::Hardware(index_);
    ASSERT_NE(adapter, nullptr);
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    Stub<void(WINAPI *)()>(kGlSlotFlush)();
    const CilView *back = hw_->state.targets.colour[0];
    ASSERT_TRUE(back && back->resource && back->resource->subresources);
    const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
    // One span serves both axes below. In a window that is not square the scale would differ
    // between x and y, and the level would no longer be the one computed here.
    ASSERT_EQ(width, height);
    const size_t faults = engine.Faults().size();
    // 2^1.5 texels of level 0 a pixel.
    const double span = std::pow(2.0, 1.5) * width / kSide;
    Enable(gl::GL_TEXTURE_2D);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto &k : corners) {
        Stub<void(WINAPI *)(float, float)>(kGlSlotTexCoord2f)(float(k[0] * span), float(k[1] * span));
        Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(k[0] * 2 - 1, k[1] * 2 - 1);
    }
    Stub<void(WINAPI *)()>(kGlSlotEnd)();
    Stub<void(WINAPI *)()>(kGlSlotFlush)();
    Disable(gl::GL_TEXTURE_2D);
    Stub<void(WINAPI *)()>(kGlSlotFinish)();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    for (size_t i = faults; i < engine.Faults().size(); i++)
        ADD_FAILURE() << "engine fault: " << engine.Faults()[i].reason;
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    // Code 2 in the mipmap field asks for blending between levels. The two checks after it make
    // sure that the range starts at level 0 and that the view reaches level 4, without which the
    // sampler could be held at a smaller range.
    EXPECT_EQ(reg(17, 84) >> 9 & 3, 2u) << "linear between levels";
    EXPECT_EQ(reg(17, 86) >> 6 & 0xF, 0u) << "from level 0";
    EXPECT_EQ(reg(17, 22) >> 26 & 0xF, 4u) << "the view's five levels";
    const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
    const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
    ASSERT_TRUE(base != 0 && tile);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t offset = (layout >> 29 & 1)
                                        ? y * across * 64 + x * 4
                                        : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
            uint32_t got = 0;
            ASSERT_TRUE(engine.ReadGpu(base + offset, &got, 4));
            const double s = span * (x + 0.5) / width, t = span * (height - 1 - y + 0.5) / height;
            // Both levels are sampled at the same normalised coordinates; Linear scales them by
            // the image's own size, so one s fits the 8-wide and the 4-wide level.
            const auto a = Linear(levels[1], s, t, gl::GL_REPEAT), b = Linear(levels[2], s, t, gl::GL_REPEAT);
            uint32_t want = 0;
            for (size_t k = 0; k < 4; k++) {
                // The fraction between the levels is one half over the entire quad, so a plain
                // average stands for the blend.
                const uint32_t v = uint32_t(std::lround(std::clamp((a[k] + b[k]) / 2, 0.0, 1.0) * 255));
                // Puts alpha at bit 24 and R, G, B at 16, 8 and 0, the order of the back buffer's
                // word. For k = 1 the shift is 16 - 8 = 8.
                want |= v << (k == 3 ? 24 : 16 - 8 * k);
            }
            bool near = true;
            for (int k = 0; k < 32; k += 8)
                near = near && std::abs(int(got >> k & 0xFF) - int(want >> k & 0xFF)) <= 1;
            if (!near && wrong++ < 6)
                ADD_FAILURE() << "GL pixel (" << x << ", " << height - 1 - y << "): " << std::hex << got << " want "
                              << want;
        }
    EXPECT_EQ(wrong, 0u) << "of " << width * height;
}


// glCopyTexImage2D and glCopyTexSubImage2D take what glReadPixels reads of
// the same rectangles of the window's drawn triangle (GL's definition of
// the copies): a 32 x 16 level from (8, 4), then an 8 x 8 box at (2, 3)
// from (20, 20); a box past the level is refused before anything is read.
TEST_F(GlTexture, CopiesTakeWhatThePixelReadReads)
{
    const gl_first_triangles::Picture pic =
        gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {gl_first_triangles::kTriangles[0]});
    ASSERT_TRUE(pic.drawn);
    using ReadFn = void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *);
    // Reads the reference through glReadPixels with GL's default pack state, under which four-byte
    // pixels leave no padding, so the vector is exactly w x h x 4 bytes.
    auto read = [](int32_t x, int32_t y, int32_t w, int32_t h) {
        std::vector<uint8_t> out(size_t(w * h * 4));
        Stub<ReadFn>(kGlSlotReadPixels)(x, y, w, h, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, out.data());
        return out;
    };
    // Left set on purpose through the copies: a skip in the unpack state concerns images from
    // client memory, so neither the texture copies nor glReadPixels, which goes by the pack state,
    // may shift by a pixel because of it.
    Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_PIXELS, 1); // not for copies
    using CopyFn = void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    Stub<CopyFn>(kGlSlotCopyTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 8, 4, 32, 16, 0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const __GlTexLevel &l = texture_->faces[0][0];
    ASSERT_EQ(l.width, 32);
    ASSERT_EQ(l.height, 16);
    // The engine's copy comes back into the level's image.
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, texture_, 0));
    std::vector<uint8_t> want = read(8, 4, 32, 16);
    // Compared as one block, so the widths checked before must hold: a level of another size would
    // have a different row length and the bytes would not line up.
    ASSERT_EQ(std::memcmp(l.data, want.data(), want.size()), 0);
    size_t coloured = 0;
    for (size_t i = 0; i < want.size(); i += 4)
        coloured += want[i] || want[i + 1] || want[i + 2];
    // 2048 / 16 is 128 of the rectangle's 512 pixels. At least a quarter must be coloured, since
    // two black rectangles would agree whatever the copy did.
    EXPECT_GT(coloured, want.size() / 16) << "the rectangle holds some of the triangle";

    using SubFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    Stub<SubFn>(kGlSlotCopyTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 2, 3, 20, 20, 8, 8);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, texture_, 0));
    const std::vector<uint8_t> box = read(20, 20, 8, 8);
    for (int32_t y = 0; y < 16; y++)
        for (int32_t x = 0; x < 32; x++) {
            // The box is half open: columns 2 to 9 and rows 3 to 10 come from the second
            // rectangle, read at (x - 2, y - 3), and the others must still hold the first.
            const bool inside = x >= 2 && x < 10 && y >= 3 && y < 11;
            const uint8_t *expect = inside ? &box[size_t((y - 3) * 8 + (x - 2)) * 4] : &want[size_t(y * 32 + x) * 4];
            ASSERT_EQ(Rgba(static_cast<const uint8_t *>(l.data) + size_t(y * 32 + x) * 4), Rgba(expect))
                << x << ", " << y;
        }
    // A snapshot of the image just before the refused copies. Its size comes from the level and
    // not from the test's arithmetic, so the final comparison covers the whole block.
    const std::vector<uint8_t> before(static_cast<const uint8_t *>(l.data),
                                      static_cast<const uint8_t *>(l.data) + l.dataSize);
    // The first box ends at 30 + 4 = 34 on a level 32 wide. The second starts at 0x7FFFFFFF, where
    // adding 2 in 32 bits would give a negative end.
    Stub<SubFn>(kGlSlotCopyTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 30, 0, 0, 0, 4, 4);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE);
    Stub<SubFn>(kGlSlotCopyTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 0x7FFFFFFF, 0, 0, 0, 2, 2);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE);
    EXPECT_EQ(std::memcmp(l.data, before.data(), before.size()), 0);
}


// A texture of shared lists whose storage another context's device holds:
// the second context draws with the unit off (its fragment stage samples
// nothing it cannot reach), and deleting the texture there leaves the
// first context's storage alone.
TEST_F(GlTexture, SharedTexturesStayWithTheDeviceThatHoldsTheirStorage)
{
    const uint8_t texel[4] = {200, 100, 50, 255};
    TexParameter(gl::GL_TEXTURE_MIN_FILTER, gl::GL_NEAREST);
    TexImage(0, gl::GL_RGBA8, 1, 1, gl::GL_RGBA, texel);
    // Gives the texture its storage while the first context is current, so the resource belongs to
    // that context's device before the second one exists.
    ASSERT_TRUE(__glHwPrepareTexture(hw_, texture_));
    auto *h = static_cast<__GlHwTexture *>(texture_->hwTexture);
    ASSERT_NE(h->resource, nullptr);
    // The name is noted now because the second context binds and deletes by name.
    const uint32_t name = texture_->name;

    HGLRC second = wglCreateContext(dc_);
    ASSERT_NE(second, nullptr);
    // Lists are shared before the second context is made current and creates objects; sharing is
    // specified for a receiving context that has none of its own yet.
    ASSERT_TRUE(wglShareLists(rc_, second));
    ASSERT_TRUE(wglMakeCurrent(dc_, second));
    __GlContext *gc2 = __glCurrentContext();
    ASSERT_NE(gc2, gc_);
    __GlHwContext *hw2 = __glHwContextOf(gc2);
    // The lookup answers null for a texture whose storage another device holds. The draw below
    // depends on that answer to turn the unit off.
    EXPECT_EQ(__glHwTextureRecord(hw2, texture_), nullptr) << "another device's storage";
    // Looked up without attaching one: the point here is the state of the second context, and with
    // no engine present the fault check further down is skipped.
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index_));
    const size_t faults = engine ? engine->Faults().size() : 0;
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, name);
    Enable(gl::GL_TEXTURE_2D);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
    const float p[3][2] = {{-1, -1}, {1, -1}, {0, 1}};
    for (const auto &v : p) {
        // All three vertices take the centre of the single texel, so the draw asks for sampling
        // whatever the interpolation does.
        Stub<void(WINAPI *)(float, float)>(kGlSlotTexCoord2f)(0.5f, 0.5f);
        Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(v[0], v[1]);
    }
    Stub<void(WINAPI *)()>(kGlSlotEnd)();
    Stub<void(WINAPI *)()>(kGlSlotFlush)();
    // The low three bits belong to unit 0. The textured-quad test wants them set when the storage
    // can be reached; here they must be zero although the target is enabled and the texture bound.
    EXPECT_EQ(hw2->fragmentState.key.stageControl & 7, 0u) << "the unit samples nothing";
    Disable(gl::GL_TEXTURE_2D);
    // Deletes the shared name from the context that does not hold the storage. After this line the
    // test no longer touches texture_; what remains to be shown is that both contexts go down in
    // order.
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &name);
    Stub<void(WINAPI *)()>(kGlSlotFinish)();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    if (engine)
        for (size_t i = faults; i < engine->Faults().size(); i++)
            ADD_FAILURE() << "engine fault: " << engine->Faults()[i].reason;
    // The first context is made current again before the second is deleted, because TearDown
    // closes the one the fixture opened and expects to find it in place.
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    EXPECT_TRUE(wglDeleteContext(second));
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// ---- Client formats and types against GL's conversion rules ------------------------

// One client element layout: how many bytes a pixel has and how its
// components (in the client format's order) are taken from them.
struct PairCase {
    const char *name;
    int32_t internalFormat;
    uint32_t format, type;
};

// The components of client pixel i, in the format's order, under GL's
// rules: unsigned integers over their maximum, floats as they are, packed
// fields over their own maximum (first field from the highest bits, _REV
// from the lowest).
std::vector<double> ClientComponentsOf(const PairCase &c, const std::vector<uint8_t> &bytes, size_t i)
{
    // Copies n bytes into a zeroed word, so a 16-bit read leaves the upper half 0. The bytes are
    // taken in the host's order, as GL takes packed client values.
    auto word = [&](size_t at, size_t n) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, n);
        return v;
    };
    // Takes the bits from high down to low, both included, and divides by the largest value they
    // can hold. field(v, 15, 11) is five bits wide with maximum 31, so 0xF800 gives 1.0. The width
    // has to stay below 32 for the shift.
    auto field = [](uint32_t v, int high, int low) {
        const uint32_t max = (1u << (high - low + 1)) - 1;
        return double(v >> low & max) / double(max);
    };
    // The component count follows the format alone and is used by the byte, short and float types;
    // the packed types fix their own count below.
    size_t n = 0;
    switch (c.format) {
    case gl::GL_LUMINANCE:
    case gl::GL_ALPHA: n = 1; break;
    case gl::GL_LUMINANCE_ALPHA: n = 2; break;
    case gl::GL_RGB:
    case gl::GL_BGR: n = 3; break;
    default: n = 4; break;
    }
    std::vector<double> out;
    switch (c.type) {
    case gl::GL_UNSIGNED_BYTE:
        // Pixels are taken as lying next to each other without padding, which holds because the
        // test sets the unpack alignment to 1.
        for (size_t k = 0; k < n; k++)
            out.push_back(bytes[i * n + k] / 255.0);
        break;
    case gl::GL_UNSIGNED_SHORT:
        for (size_t k = 0; k < n; k++)
            out.push_back(word((i * n + k) * 2, 2) / 65535.0);
        break;
    case gl::GL_FLOAT:
        for (size_t k = 0; k < n; k++) {
            float f;
            // A copy and not a cast, since the float starts at an arbitrary place in a byte
            // vector.
            std::memcpy(&f, bytes.data() + (i * n + k) * 4, 4);
            out.push_back(f);
        }
        break;
    case gl::GL_UNSIGNED_SHORT_5_6_5: {
        const uint32_t v = word(i * 2, 2);
        // The first field named by the type is the highest: 5 bits of the first component, 6 of
        // the second, 5 of the third.
        out = {field(v, 15, 11), field(v, 10, 5), field(v, 4, 0)};
        break;
    }
    case gl::GL_UNSIGNED_SHORT_4_4_4_4: {
        const uint32_t v = word(i * 2, 2);
        out = {field(v, 15, 12), field(v, 11, 8), field(v, 7, 4), field(v, 3, 0)};
        break;
    }
    case gl::GL_UNSIGNED_SHORT_5_5_5_1: {
        const uint32_t v = word(i * 2, 2);
        out = {field(v, 15, 11), field(v, 10, 6), field(v, 5, 1), field(v, 0, 0)};
        break;
    }
    case gl::GL_UNSIGNED_SHORT_1_5_5_5_REV: {
        const uint32_t v = word(i * 2, 2);
        // The reversed type starts at the lowest bits. With GL_BGRA the first component is blue,
        // so blue is in bits 0 to 4 and alpha is the single bit 15.
        out = {field(v, 4, 0), field(v, 9, 5), field(v, 14, 10), field(v, 15, 15)};
        break;
    }
    case gl::GL_UNSIGNED_INT_8_8_8_8: {
        const uint32_t v = word(i * 4, 4);
        // The first component is the highest byte of the 32-bit number and so, on a little-endian
        // host, the last in memory. The reversed form below has it first in memory and reads the
        // same bytes the other way round.
        out = {field(v, 31, 24), field(v, 23, 16), field(v, 15, 8), field(v, 7, 0)};
        break;
    }
    case gl::GL_UNSIGNED_INT_8_8_8_8_REV: {
        const uint32_t v = word(i * 4, 4);
        out = {field(v, 7, 0), field(v, 15, 8), field(v, 23, 16), field(v, 31, 24)};
        break;
    }
    default:
        // A type added to the table without a rule here fails the test, and the zeros of the right
        // count keep ModulatedWhite from indexing an empty vector.
        ADD_FAILURE() << "no reference for the type";
        out.assign(n, 0.0);
    }
    return out;
}

// Sizes the client's image and must agree with ClientComponentsOf on where pixel i begins. Plain
// types multiply by the component count: GL_BGR floats are 12 bytes. A packed type has one size
// whatever the format.
size_t ClientPixelBytes(const PairCase &c)
{
    const size_t n = c.format == gl::GL_LUMINANCE || c.format == gl::GL_ALPHA ? 1
                     : c.format == gl::GL_LUMINANCE_ALPHA                       ? 2
                     : c.format == gl::GL_RGB || c.format == gl::GL_BGR         ? 3
                                                                                 : 4;
    switch (c.type) {
    case gl::GL_UNSIGNED_BYTE: return n;
    case gl::GL_UNSIGNED_SHORT: return n * 2;
    case gl::GL_FLOAT: return n * 4;
    case gl::GL_UNSIGNED_INT_8_8_8_8:
    case gl::GL_UNSIGNED_INT_8_8_8_8_REV: return 4;
    default: return 2; // the packed shorts
    }
}

// What a white fragment becomes under GL_MODULATE with the texel of client
// pixel i: the client's components to RGBA (luminance replicated, alpha
// alone over black), clamped, then the texture's base format (its missing
// colour the fragment's white, its missing alpha 1).
std::array<double, 4> ModulatedWhite(const PairCase &c, uint32_t base, const std::vector<double> &v)
{
    // Starts from GL's values for missing components, 0 for colour and 1 for alpha. GL_ALPHA is
    // the case that leaves colour at black, and it matters once such an image goes into a level
    // that keeps colour.
    std::array<double, 4> rgba = {0, 0, 0, 1};
    switch (c.format) {
    case gl::GL_LUMINANCE: rgba = {v[0], v[0], v[0], 1}; break;
    case gl::GL_LUMINANCE_ALPHA: rgba = {v[0], v[0], v[0], v[1]}; break;
    case gl::GL_ALPHA: rgba = {0, 0, 0, v[0]}; break;
    case gl::GL_RGB: rgba = {v[0], v[1], v[2], 1}; break;
    case gl::GL_BGR: rgba = {v[2], v[1], v[0], 1}; break;
    case gl::GL_BGRA: rgba = {v[2], v[1], v[0], v[3]}; break;
    default: rgba = {v[0], v[1], v[2], v[3]}; break;
    }
    for (double &x : rgba)
        x = std::clamp(x, 0.0, 1.0);
    // Luminance and intensity are taken from red and not from a mean of the colours. Intensity
    // also drives alpha, while luminance leaves alpha at 1; an alpha level leaves the white
    // fragment's colour as it is and scales alpha alone.
    switch (base) {
    case gl::GL_ALPHA: return {1, 1, 1, rgba[3]};
    case gl::GL_LUMINANCE: return {rgba[0], rgba[0], rgba[0], 1};
    case gl::GL_LUMINANCE_ALPHA: return {rgba[0], rgba[0], rgba[0], rgba[3]};
    case gl::GL_INTENSITY: return {rgba[0], rgba[0], rgba[0], rgba[0]};
    case gl::GL_RGB: return {rgba[0], rgba[1], rgba[2], 1};
    default: return rgba;
    }
}

// Each (internal format, format, type) pair: a 4 x 4 client image of
// varied bytes drawn with GL_NEAREST and GL_MODULATE over white on a quad
// that fills the window; every texel's centre on the back buffer is the
// test's own conversion within 1/255.
TEST_F(GlTexture, ClientFormatsAndTypesSampleAsGlConvertsThem)
{
    struct Row {
        PairCase pair;
        uint32_t base;
    };
    // Rows pair an internal format with client data of the same or another shape. The second row
    // gives the internal format as the plain number 2, GL's old form for a component count, which
    // stands for luminance and alpha. The last row ends on an alpha level, which the check after
    // the loop relies on.
    const Row rows[] = {
        {{"LUMINANCE bytes into L8", gl::GL_LUMINANCE8, gl::GL_LUMINANCE, gl::GL_UNSIGNED_BYTE}, gl::GL_LUMINANCE},
        {{"LUMINANCE_ALPHA bytes into 2", 2, gl::GL_LUMINANCE_ALPHA, gl::GL_UNSIGNED_BYTE}, gl::GL_LUMINANCE_ALPHA},
        {{"ALPHA bytes into A8", gl::GL_ALPHA8, gl::GL_ALPHA, gl::GL_UNSIGNED_BYTE}, gl::GL_ALPHA},
        {{"LUMINANCE bytes into INTENSITY8", gl::GL_INTENSITY8, gl::GL_LUMINANCE, gl::GL_UNSIGNED_BYTE},
         gl::GL_INTENSITY},
        {{"RGBA bytes into LUMINANCE_ALPHA", gl::GL_LUMINANCE_ALPHA, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE},
         gl::GL_LUMINANCE_ALPHA},
        {{"BGR bytes into RGB8", gl::GL_RGB8, gl::GL_BGR, gl::GL_UNSIGNED_BYTE}, gl::GL_RGB},
        {{"BGRA bytes into RGBA8", gl::GL_RGBA8, gl::GL_BGRA, gl::GL_UNSIGNED_BYTE}, gl::GL_RGBA},
        {{"RGB 5_6_5 into RGB", gl::GL_RGB, gl::GL_RGB, gl::GL_UNSIGNED_SHORT_5_6_5}, gl::GL_RGB},
        {{"RGBA 4_4_4_4 into RGBA4", gl::GL_RGBA4, gl::GL_RGBA, gl::GL_UNSIGNED_SHORT_4_4_4_4}, gl::GL_RGBA},
        {{"RGBA 5_5_5_1 into RGB5_A1", gl::GL_RGB5_A1, gl::GL_RGBA, gl::GL_UNSIGNED_SHORT_5_5_5_1}, gl::GL_RGBA},
        {{"BGRA 1_5_5_5_REV into RGBA", gl::GL_RGBA, gl::GL_BGRA, gl::GL_UNSIGNED_SHORT_1_5_5_5_REV}, gl::GL_RGBA},
        {{"RGBA 8_8_8_8 into RGBA8", gl::GL_RGBA8, gl::GL_RGBA, gl::GL_UNSIGNED_INT_8_8_8_8}, gl::GL_RGBA},
        {{"BGRA 8_8_8_8_REV into RGBA8", gl::GL_RGBA8, gl::GL_BGRA, gl::GL_UNSIGNED_INT_8_8_8_8_REV}, gl::GL_RGBA},
        {{"RGB shorts into RGB16", gl::GL_RGB16, gl::GL_RGB, gl::GL_UNSIGNED_SHORT}, gl::GL_RGB},
        {{"RGBA floats (some out of range) into RGBA8", gl::GL_RGBA8, gl::GL_RGBA, gl::GL_FLOAT}, gl::GL_RGBA},
        {{"LUMINANCE_ALPHA floats into ALPHA", gl::GL_ALPHA, gl::GL_LUMINANCE_ALPHA, gl::GL_FLOAT}, gl::GL_ALPHA},
    };
    simhw::Adapter *adapter = simdxgk::Hardware(index_);
    ASSERT_NE(adapter, nullptr);
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    TexParameter(gl::GL_TEXTURE_MIN_FILTER, gl::GL_NEAREST);
    TexParameter(gl::GL_TEXTURE_MAG_FILTER, gl::GL_NEAREST);
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE,
                                                                     int32_t(gl::GL_MODULATE));
    using TexImageFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    for (const Row &r : rows) {
        const PairCase &c = r.pair;
        SCOPED_TRACE(c.name);
        const size_t pixelBytes = ClientPixelBytes(c);
        // 16 pixels without padding, sized by the pair's own pixel size, so the driver would read
        // past the end if it took the format for a larger one.
        std::vector<uint8_t> bytes(16 * pixelBytes);
        if (c.type == gl::GL_FLOAT) {
            for (size_t k = 0; k < bytes.size() / 4; k++) {
                // k x 37 % 29 runs from 0 to 28, so the values reach from -4 / 21 = -0.19 to 24 /
                // 21 = 1.14. Both ends have to be clamped on the way into the level.
                const float f = float(int(k * 37 % 29) - 4) / 21.0f; // from below 0 to above 1
                std::memcpy(bytes.data() + k * 4, &f, 4);
            }
        } else {
            for (size_t k = 0; k < bytes.size(); k++)
                bytes[k] = uint8_t(k * 71 + 13 + (k >> 3) * 29);
        }
        Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, c.internalFormat, 4, 4, 0, c.format, c.type,
                                            bytes.data());
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        // The base format decides how the texel acts on the fragment, and GL derives it from the
        // internal format alone, whatever the client sent.
        EXPECT_EQ(texture_->faces[0][0].baseFormat, r.base);
        Stub<void(WINAPI *)()>(kGlSlotFlush)();
        const CilView *back = hw_->state.targets.colour[0];
        ASSERT_TRUE(back && back->resource && back->resource->subresources);
        const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
        const size_t faults = engine.Faults().size();
        Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0, 0, 0, 0);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT);
        Enable(gl::GL_TEXTURE_2D);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto &k : corners) {
            Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotColor4f)(1, 1, 1, 1);
            Stub<void(WINAPI *)(float, float)>(kGlSlotTexCoord2f)(k[0], k[1]);
            Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(k[0] * 2 - 1, k[1] * 2 - 1);
        }
        Stub<void(WINAPI *)()>(kGlSlotEnd)();
        Stub<void(WINAPI *)()>(kGlSlotFlush)();
        Disable(gl::GL_TEXTURE_2D);
        Stub<void(WINAPI *)()>(kGlSlotFinish)();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        for (size_t i = faults; i < engine.Faults().size(); i++)
            ADD_FAILURE() << "engine fault: " << engine.Faults()[i].reason;
        auto reg = [&](uint32_t block, uint32_t index) {
            return engine.EngineRegister(simhw::EngineAddress(block, index));
        };
        const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
        const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
        ASSERT_TRUE(base != 0 && tile);
        for (size_t i = 0; i < 16; i++) {
            // The centre of texel i in GL window coordinates; rows are stored top first.
            const uint32_t gx = uint32_t((double(i % 4) + 0.5) * width / 4),
                           gy = uint32_t((double(i / 4) + 0.5) * height / 4);
            // The window position is turned into a memory row. For a 64-pixel window texel column
            // 1 is looked up at 1.5 x 64 / 4 = 24, the middle of pixels 16 to 31.
            const uint32_t x = gx, y = height - 1 - gy;
            const uint32_t offset =
                (layout >> 29 & 1) ? y * across * 64 + x * 4
                                   : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
            uint32_t got = 0;
            ASSERT_TRUE(engine.ReadGpu(base + offset, &got, 4));
            const std::array<double, 4> want = ModulatedWhite(c, r.base, ClientComponentsOf(c, bytes, i));
            // Unpacks the back buffer's word into R, G, B, A, the order the reference has. Red
            // sits at bit 16 and alpha at the top.
            const uint32_t channel[4] = {got >> 16 & 0xFF, got >> 8 & 0xFF, got & 0xFF, got >> 24};
            // One step of 8 bits is allowed; the extra 1e-9 keeps a difference of exactly one step
            // from failing through the rounding of the division.
            for (size_t k = 0; k < 4; k++)
                EXPECT_NEAR(channel[k] / 255.0, want[k], 1.0 / 255 + 1e-9)
                    << "texel " << i << " channel " << k << " pixel " << std::hex << got;
        }
    }

    // A packed type whose layout does not fit the format is refused, the
    // level as it was.
    const uint8_t packed[16 * 2] = {};
    // The pointer is compared and not the texels: a refused definition must not even replace the
    // block.
    const void *before = texture_->faces[0][0].data;
    Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGB, 4, 4, 0, gl::GL_LUMINANCE,
                                        gl::GL_UNSIGNED_SHORT_5_6_5, packed);
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION);
    EXPECT_EQ(texture_->faces[0][0].data, before);
    EXPECT_EQ(texture_->faces[0][0].baseFormat, uint32_t(gl::GL_ALPHA));
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// Reads one integer of a level. The result starts at -1, so a query that writes nothing can be
// told from one that answers 0, which the proxy checks expect as a real answer.
int32_t LevelParameter(uint32_t target, int32_t level, uint32_t pname)
{
    int32_t value = -1;
    Stub<void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t *)>(kGlSlotGetTexLevelParameteriv)(target, level, pname,
                                                                                               &value);
    return value;
}

// A cube map's six faces each keep their own image (a sub-image changes
// one face alone), a face must be square; a proxy keeps the size and
// format of an image that fits and zeroes its level, without an error, for
// one that does not (sizes whose texel count passes 32 bits are refused
// before anything is allocated); a 1D level is one row.
TEST_F(GlTexture, CubeFacesProxiesAndRowsDefineTheirLevels)
{
    using TexImageFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    using SubImageFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    uint32_t names[2] = {};
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(2, names);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_CUBE_MAP, names[0]);
    // The name becomes a cube map through this first bind to the cube target, and the object must
    // then report six faces.
    __GlTextureObject *cube = gc_->texture.boundTextures[gc_->activeTexture][kGlTexCubeMap];
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(cube->faceCount, 6);
    Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    // The six face targets have consecutive values from +X on, in the order +X, -X, +Y, -Y, +Z,
    // -Z. The loop index is therefore both the offset of the target and the index into faces.
    for (uint32_t f = 0; f < 6; f++) {
        const uint8_t lum[4] = {uint8_t(10 + f), uint8_t(20 + f), uint8_t(30 + f), uint8_t(40 + f)};
        Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, gl::GL_LUMINANCE8, 2, 2, 0,
                                            gl::GL_LUMINANCE, gl::GL_UNSIGNED_BYTE, lum);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR) << "face " << f;
    }
    const uint8_t bright[1] = {200};
    Stub<SubImageFn>(kGlSlotTexSubImage2D)(gl::GL_TEXTURE_CUBE_MAP_POSITIVE_Z, 0, 1, 1, 1, 1, gl::GL_LUMINANCE,
                                           gl::GL_UNSIGNED_BYTE, bright);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    for (uint32_t f = 0; f < 6; f++) {
        const __GlTexLevel &l = cube->faces[f][0];
        ASSERT_NE(l.data, nullptr) << "face " << f;
        EXPECT_EQ(l.baseFormat, uint32_t(gl::GL_LUMINANCE));
        EXPECT_EQ(LevelParameter(gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, gl::GL_TEXTURE_WIDTH), 2);
        // GL_LUMINANCE8 is kept one byte a texel, its luminance.
        EXPECT_EQ(l.formatId, 11);
        const auto *texels = static_cast<const uint8_t *>(l.data);
        for (uint32_t i = 0; i < 4; i++) {
            // Texel i of face f was given 10 x (i + 1) + f, so texel 1 of face 2 is 22. The
            // exception is the sub-image: +Z is face 4, and its texel (1, 1) has index 3.
            const uint32_t v = f == 4 && i == 3 ? 200 : 10 * (i + 1) + f;
            EXPECT_EQ(texels[i], v) << "face " << f << " texel " << i;
        }
    }
    const uint8_t six[6] = {};
    Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0, gl::GL_LUMINANCE8, 3, 2, 0,
                                        gl::GL_LUMINANCE, gl::GL_UNSIGNED_BYTE, six);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE) << "a face that is not square";
    // -Y is face 3. The refused 3 x 2 image must leave it with the width of 2 it was defined with.
    EXPECT_EQ(cube->faces[3][0].width, 2);

    // GL_GENERATE_MIPMAP makes the levels of the face that was defined alone.
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexParameteri)(gl::GL_TEXTURE_CUBE_MAP,
                                                                           gl::GL_GENERATE_MIPMAP, 1);
    const uint8_t quad[4] = {10, 20, 30, 40};
    // Defines the base level again with generation switched on, which must make a level 1 for +Y,
    // face 2. The four values give (10 + 20 + 30 + 40) / 4 = 25, or 0x19. Face 0 was defined
    // before the switch and still has no level 1.
    Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, gl::GL_LUMINANCE8, 2, 2, 0,
                                        gl::GL_LUMINANCE, gl::GL_UNSIGNED_BYTE, quad);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    ASSERT_NE(cube->faces[2][1].data, nullptr);
    EXPECT_EQ(cube->faces[2][1].width, 1);
    EXPECT_EQ(*static_cast<const uint8_t *>(cube->faces[2][1].data), 0x19u) << "the mean of 10-40";
    EXPECT_EQ(cube->faces[0][1].data, nullptr);
    // Switched off so that the remaining definitions in the test make no further levels.
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexParameteri)(gl::GL_TEXTURE_CUBE_MAP,
                                                                           gl::GL_GENERATE_MIPMAP, 0);

    // Proxies: the fitting size is kept, the refused one zeroed without an
    // error; the bound texture is not touched.
    const int32_t limit = int32_t(gc_->limits.maxTextureSize ? gc_->limits.maxTextureSize : 2048);
    // A proxy request and the answer it must leave. width is what the width query returns and
    // internal what the format query returns; both are 0 for an image that would not fit, since GL
    // reports that through zeroed state.
    struct ProxyCase {
        const char *name;
        uint32_t target;
        int32_t w, h, width, internal;
    };
    const ProxyCase proxies[] = {
        {"2D that fits", gl::GL_PROXY_TEXTURE_2D, 64, 32, 64, int32_t(gl::GL_RGBA8)},
        {"2D past the limit", gl::GL_PROXY_TEXTURE_2D, limit * 2, 1, 0, 0},
        {"2D of 2^31 texels", gl::GL_PROXY_TEXTURE_2D, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0},
        {"cube that fits", gl::GL_PROXY_TEXTURE_CUBE_MAP, 16, 16, 16, int32_t(gl::GL_RGBA8)},
        {"cube past the limit", gl::GL_PROXY_TEXTURE_CUBE_MAP, limit * 2, limit * 2, 0, 0},
    };
    // Taken so that the proxies can be shown to leave the real 2D binding alone; the pointer must
    // be the same after the whole table.
    const void *before = texture_->faces[0][0].data;
    for (const ProxyCase &p : proxies) {
        SCOPED_TRACE(p.name);
        // Proxies take no image, hence the null pointer. The target is passed from the row because
        // the helper knows the plain 2D target alone.
        Stub<TexImageFn>(kGlSlotTexImage2D)(p.target, 0, gl::GL_RGBA8, p.w, p.h, 0, gl::GL_RGBA,
                                            gl::GL_UNSIGNED_BYTE, nullptr);
        EXPECT_EQ(Error(), gl::GL_NO_ERROR);
        EXPECT_EQ(LevelParameter(p.target, 0, gl::GL_TEXTURE_WIDTH), p.width);
        EXPECT_EQ(LevelParameter(p.target, 0, gl::GL_TEXTURE_INTERNAL_FORMAT), p.internal);
        // A proxy keeps sizes and formats but no memory, so its level has no data even when the
        // image fits.
        EXPECT_EQ(gc_->texture.proxyTextures[p.target == gl::GL_PROXY_TEXTURE_2D ? kGlTex2D : kGlTexCubeMap]
                      .faces[0][0]
                      .data,
                  nullptr);
    }
    EXPECT_EQ(texture_->faces[0][0].data, before);
    // The same sizes on a real target are refused before anything is had.
    Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 0x7FFFFFFF, 0x7FFFFFFF, 0, gl::GL_RGBA,
                                        gl::GL_UNSIGNED_BYTE, nullptr);
    // The same request on a real target reports an error where the proxy stayed silent. The null
    // pointer makes sure the refusal comes from the size and not from reading the client's memory.
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE);
    EXPECT_EQ(texture_->faces[0][0].data, before);

    // A 1D level: one row, BGRA swizzled; its proxy; a 2D target refused.
    using TexImage1DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_1D, names[1]);
    // The 1D binding is a slot of its own at the unit, so the 2D texture stays bound beside it.
    __GlTextureObject *row = gc_->texture.boundTextures[gc_->activeTexture][kGlTex1D];
    ASSERT_NE(row, nullptr);
    const uint8_t bgra[3 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Stub<TexImage1DFn>(kGlSlotTexImage1D)(gl::GL_TEXTURE_1D, 0, gl::GL_RGBA8, 3, 0, gl::GL_BGRA,
                                          gl::GL_UNSIGNED_BYTE, bgra);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const __GlTexLevel &l1 = row->faces[0][0];
    ASSERT_NE(l1.data, nullptr);
    EXPECT_EQ(l1.width, 3);
    EXPECT_EQ(l1.height, 1);
    // Texel 2 was given as B, G, R, A = 9, 10, 11, 12. Stored as R, G, B, A it is 11, 10, 9, 12,
    // which reads 0x0C090A0B.
    EXPECT_EQ(Rgba(static_cast<const uint8_t *>(l1.data) + 8), 0x0C090A0Bu);
    using SubImage1DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    const uint8_t red[2] = {99, 98};
    // Replaces texels 1 and 2 from a single red component. Green and blue become 0 and alpha 1, so
    // 99 reads 0xFF000063 and 98 reads 0xFF000062; texel 0 keeps its swizzled 3, 2, 1, 4.
    Stub<SubImage1DFn>(kGlSlotTexSubImage1D)(gl::GL_TEXTURE_1D, 0, 1, 2, gl::GL_RED, gl::GL_UNSIGNED_BYTE, red);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(Rgba(static_cast<const uint8_t *>(l1.data) + 0), 0x04010203u);
    EXPECT_EQ(Rgba(static_cast<const uint8_t *>(l1.data) + 4), 0xFF000063u);
    EXPECT_EQ(Rgba(static_cast<const uint8_t *>(l1.data) + 8), 0xFF000062u);
    // Starts at 2 with width 2 and would end at 4 on a row of 3.
    Stub<SubImage1DFn>(kGlSlotTexSubImage1D)(gl::GL_TEXTURE_1D, 0, 2, 2, gl::GL_RED, gl::GL_UNSIGNED_BYTE, red);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE);
    Stub<TexImage1DFn>(kGlSlotTexImage1D)(gl::GL_PROXY_TEXTURE_1D, 0, gl::GL_ALPHA8, 8, 0, gl::GL_ALPHA,
                                          gl::GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(LevelParameter(gl::GL_PROXY_TEXTURE_1D, 0, gl::GL_TEXTURE_WIDTH), 8);
    EXPECT_EQ(LevelParameter(gl::GL_PROXY_TEXTURE_1D, 0, gl::GL_TEXTURE_INTERNAL_FORMAT), int32_t(gl::GL_ALPHA8));
    // The 1D entry point takes no 2D target. The error is about the enumerant, not the value,
    // because the arguments would be fine for a row.
    Stub<TexImage1DFn>(kGlSlotTexImage1D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 3, 0, gl::GL_BGRA,
                                          gl::GL_UNSIGNED_BYTE, bgra);
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM);
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(2, names);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// A 3D level holds its images one after another, each read under the
// unpack image height and skipped images; a volume whose bytes pass what
// one block holds (2048^3 RGBA, formed in 64 bits) is GL_OUT_OF_MEMORY
// with nothing allocated, and its proxy is zeroed without an error.
TEST_F(GlTexture, VolumesTakeTheirImagesUnderTheUnpackState)
{
    using TexImage3DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                                        uint32_t, const void *);
    using StoreFn = void(WINAPI *)(uint32_t, int32_t);
    uint32_t name = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_3D, name);
    __GlTextureObject *volume = gc_->texture.boundTextures[gc_->activeTexture][kGlTex3D];
    ASSERT_NE(volume, nullptr);
    // Images of 3 rows (the last padding), one image skipped: the client's
    // byte of texel (x, y, z) is at ((z + 1) * 3 + y) * 2 + x.
    std::vector<uint8_t> lum(4 * 3 * 2);
    // 24 bytes in steps of 11 from 7 reach 260, so the last one wraps to 4; none repeats.
    for (size_t i = 0; i < lum.size(); i++)
        lum[i] = uint8_t(7 + i * 11);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_IMAGE_HEIGHT, 3);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_IMAGES, 1);
    // The volume is 2 x 2 x 3. With one image skipped and an image height of 3, texel (1, 0, 2) is
    // byte (3 x 3 + 0) x 2 + 1 = 19 of the client's array.
    Stub<TexImage3DFn>(kGlSlotTexImage3D)(gl::GL_TEXTURE_3D, 0, gl::GL_INTENSITY8, 2, 2, 3, 0, gl::GL_LUMINANCE,
                                          gl::GL_UNSIGNED_BYTE, lum.data());
    // The two modes go back to 0 at once, so the sub-image below reads its four bytes tightly
    // packed.
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_IMAGE_HEIGHT, 0);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_IMAGES, 0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const __GlTexLevel &l = volume->faces[0][0];
    ASSERT_NE(l.data, nullptr);
    EXPECT_EQ(l.depth, 3);
    EXPECT_EQ(LevelParameter(gl::GL_TEXTURE_3D, 0, gl::GL_TEXTURE_DEPTH), 3);
    const auto *texels = static_cast<const uint8_t *>(l.data);
    for (uint32_t z = 0; z < 3; z++)
        for (uint32_t y = 0; y < 2; y++)
            for (uint32_t x = 0; x < 2; x++) {
                const uint32_t v = lum[((z + 1) * 3 + y) * 2 + x];
                // An intensity level is read here as four equal bytes a texel. In the level the
                // slices follow each other without padding, so the row number is z x 2 + y,
                // against (z + 1) x 3 + y on the client's side.
                EXPECT_EQ(Rgba(texels + ((z * 2 + y) * 2 + x) * 4), v << 24 | v << 16 | v << 8 | v)
                    << x << ", " << y << ", " << z;
            }

    // A sub-volume of 1 x 2 x 2 at (1, 0, 1): those texels alone change; a
    // box past the depth is refused.
    using SubImage3DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        uint32_t, uint32_t, const void *);
    const uint8_t sub[4] = {250, 251, 252, 253};
    // The arguments after the level are the origin (1, 0, 1) and the size 1 x 2 x 2. One texel a
    // row and two rows a slice make the source index (z - 1) x 2 + y.
    Stub<SubImage3DFn>(kGlSlotTexSubImage3D)(gl::GL_TEXTURE_3D, 0, 1, 0, 1, 1, 2, 2, gl::GL_LUMINANCE,
                                             gl::GL_UNSIGNED_BYTE, sub);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    for (uint32_t z = 0; z < 3; z++)
        for (uint32_t y = 0; y < 2; y++)
            for (uint32_t x = 0; x < 2; x++) {
                const bool inside = x == 1 && z >= 1;
                const uint32_t v = inside ? sub[(z - 1) * 2 + y] : lum[((z + 1) * 3 + y) * 2 + x];
                EXPECT_EQ(Rgba(texels + ((z * 2 + y) * 2 + x) * 4), v << 24 | v << 16 | v << 8 | v)
                    << "after the sub-image " << x << ", " << y << ", " << z;
            }
    // Starts at slice 2 with a depth of 2 and so ends at 4 in a volume of 3 slices.
    Stub<SubImage3DFn>(kGlSlotTexSubImage3D)(gl::GL_TEXTURE_3D, 0, 0, 0, 2, 1, 1, 2, gl::GL_LUMINANCE,
                                             gl::GL_UNSIGNED_BYTE, sub);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE);

    const int32_t limit = int32_t(gc_->limits.maxTextureSize ? gc_->limits.maxTextureSize : 2048);
    // Held to 2048 so that the byte count is known whatever the limit. 2048^3 x 4 is 2^35, whose
    // low 32 bits are 0: a size formed in 32 bits would look like an empty image. With a side of
    // 1024 it is 2^32, with the same effect.
    const int32_t side = std::min(limit, 2048);
    ASSERT_GE(side, 1024) << "the volume's bytes must pass 2^31";
    const void *before = l.data;
    Stub<TexImage3DFn>(kGlSlotTexImage3D)(gl::GL_TEXTURE_3D, 0, gl::GL_RGBA8, side, side, side, 0, gl::GL_RGBA,
                                          gl::GL_UNSIGNED_BYTE, nullptr);
    // The sides are within the limit, so it is not an invalid value; the refusal is about memory.
    // The old block and its depth of 3 must still be there.
    EXPECT_EQ(Error(), gl::GL_OUT_OF_MEMORY);
    EXPECT_EQ(volume->faces[0][0].data, before);
    EXPECT_EQ(volume->faces[0][0].depth, 3);
    // The proxy form of the same volume reports through its width of 0 and raises no error. The
    // smaller proxy after it must fill the level in again, which shows that the zeroed state does
    // not stick.
    Stub<TexImage3DFn>(kGlSlotTexImage3D)(gl::GL_PROXY_TEXTURE_3D, 0, gl::GL_RGBA8, side, side, side, 0, gl::GL_RGBA,
                                          gl::GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(LevelParameter(gl::GL_PROXY_TEXTURE_3D, 0, gl::GL_TEXTURE_WIDTH), 0);
    Stub<TexImage3DFn>(kGlSlotTexImage3D)(gl::GL_PROXY_TEXTURE_3D, 0, gl::GL_RGBA8, 16, 8, 4, 0, gl::GL_RGBA,
                                          gl::GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(LevelParameter(gl::GL_PROXY_TEXTURE_3D, 0, gl::GL_TEXTURE_DEPTH), 4);
    Stub<TexImage3DFn>(kGlSlotTexImage3D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 1, 1, 1, 0, gl::GL_RGBA,
                                          gl::GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM);
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &name);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// RGBA bytes into an RGBA level, the plain copy: each row found under the
// row length, alignment, skipped pixels, rows and images, for a 2D image
// and a 3D sub-image; every other texel of the level keeps its bytes.
TEST_F(GlTexture, PlainBytesFollowTheUnpackLayout)
{
    using StoreFn = void(WINAPI *)(uint32_t, int32_t);
    // One unpack layout. A row length or image height of 0 means the image's own size, as in GL;
    // volume chooses between a 2D image and a 3D sub-image.
    struct LayoutCase {
        const char *name;
        bool volume;
        int32_t rowLength, alignment, skipPixels, skipRows, skipImages, imageHeight;
    };
    const LayoutCase cases[] = {
        {"2D tight", false, 0, 1, 0, 0, 0, 0},
        {"2D row length 5, alignment 8, skips 1 and 2", false, 5, 8, 1, 2, 0, 0},
        {"3D image height 4, an image skipped", true, 3, 4, 0, 1, 1, 4},
    };
    uint32_t name = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_3D, name);
    __GlTextureObject *volume = gc_->texture.boundTextures[gc_->activeTexture][kGlTex3D];
    ASSERT_NE(volume, nullptr);
    const int32_t w = 3, h = 2, d = 2; // the image (the sub-volume: 3 x 2 x 2 at (1, 1, 1))
    // 4096 bytes are more than any row of the table reaches: the volume's last texel ends at byte
    // 2 x 48 + 2 x 12 + 12 = 132.
    std::vector<uint8_t> client(4096);
    for (size_t i = 0; i < client.size(); i++)
        client[i] = uint8_t(i * 7 + 3);
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t rowPixels = c.rowLength > 0 ? uint64_t(c.rowLength) : uint64_t(w);
        const uint64_t a = uint64_t(c.alignment);
        // Rounds a row up to the alignment. Five pixels are 20 bytes, and with an alignment of 8
        // the row takes 24; three pixels at an alignment of 4 stay at 12.
        const uint64_t stride = (rowPixels * 4 + a - 1) / a * a;
        const uint64_t imageStride = stride * (c.imageHeight > 0 ? uint64_t(c.imageHeight) : uint64_t(h));
        // Finds a texel in the client's memory by skipping images, rows and pixels in turn. In the
        // second case texel (0, 0) is at 2 x 24 + 1 x 4 = byte 52.
        auto clientTexel = [&](int32_t x, int32_t y, int32_t z) {
            return Rgba(client.data() + uint64_t(c.skipImages + z) * imageStride + uint64_t(c.skipRows + y) * stride +
                        uint64_t(c.skipPixels + x) * 4);
        };
        // 60 zero texels for a 5 x 4 x 3 volume. The sub-image is smaller by a margin, and a texel
        // that is not zero outside it was written by mistake.
        const uint32_t zeros[5 * 4 * 3] = {};
        if (c.volume) {
            using TexImage3DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                uint32_t, uint32_t, const void *);
            // The zeros are packed tightly, so the volume has to be made before the case's modes
            // are set. The other modes are 0 here because the round before reset them.
            Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
            Stub<TexImage3DFn>(kGlSlotTexImage3D)(gl::GL_TEXTURE_3D, 0, gl::GL_RGBA8, 5, 4, 3, 0, gl::GL_RGBA,
                                                  gl::GL_UNSIGNED_BYTE, zeros);
        }
        Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_ROW_LENGTH, c.rowLength);
        Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, c.alignment);
        Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_PIXELS, c.skipPixels);
        Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_ROWS, c.skipRows);
        Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_IMAGES, c.skipImages);
        Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_IMAGE_HEIGHT, c.imageHeight);
        if (c.volume) {
            using SubImage3DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                int32_t, uint32_t, uint32_t, const void *);
            Stub<SubImage3DFn>(kGlSlotTexSubImage3D)(gl::GL_TEXTURE_3D, 0, 1, 1, 1, w, h, d, gl::GL_RGBA,
                                                     gl::GL_UNSIGNED_BYTE, client.data());
        } else {
            TexImage(0, gl::GL_RGBA8, w, h, gl::GL_RGBA, client.data());
        }
        // Reset ahead of the checks, so a failed assertion in one round does not leave its layout
        // for the calls of the next texture.
        for (uint32_t pname : {gl::GL_UNPACK_ROW_LENGTH, gl::GL_UNPACK_SKIP_PIXELS, gl::GL_UNPACK_SKIP_ROWS,
                               gl::GL_UNPACK_SKIP_IMAGES, gl::GL_UNPACK_IMAGE_HEIGHT})
            Stub<StoreFn>(kGlSlotPixelStorei)(pname, 0);
        Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 4);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        const __GlTexLevel &l = c.volume ? volume->faces[0][0] : texture_->faces[0][0];
        ASSERT_NE(l.data, nullptr);
        const auto *texels = static_cast<const uint8_t *>(l.data);
        for (int32_t z = 0; z < l.depth; z++)
            for (int32_t y = 0; y < l.height; y++)
                for (int32_t x = 0; x < l.width; x++) {
                    // The sub-volume starts at (1, 1, 1), while the 2D image is the level itself
                    // and starts at 0. With the offset taken as 0 for both sides of the range, the
                    // test for inside is true over the whole 2D level.
                    const int32_t ox = c.volume ? 1 : 0, oy = ox, oz = ox;
                    const bool inside = x >= ox && x < ox + w && y >= oy && y < oy + h && z >= oz &&
                                        z < oz + (c.volume ? d : 1);
                    const uint32_t want = inside ? clientTexel(x - ox, y - oy, z - oz) : 0u;
                    // The level's rows are tight whatever the client's were, so the index is
                    // formed from the level's own width and height.
                    const size_t at = (size_t(z) * size_t(l.height) + size_t(y)) * size_t(l.width) + size_t(x);
                    EXPECT_EQ(Rgba(texels + at * 4), want) << x << ", " << y << ", " << z;
                }
    }
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &name);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// ---- One-dimensional, three-dimensional and cube-map textures --------------------

// Texels of a 1D row, a volume or one cube face: R, G, B, A in [0, 1],
// x fastest, then y, then z.
struct Texels {
    // Sizes default to 1, which lets a row leave h and d, and an image leave d, untouched while
    // the index formula in Filtered stays the same for them.
    int32_t w = 1, h = 1, d = 1;
    std::vector<std::array<double, 4>> v;
};

// A texel index under a wrap mode as GL defines it; -1 for the border.
int32_t WrapIndex(int64_t i, int32_t n, uint32_t mode)
{
    switch (mode) {
    case gl::GL_REPEAT: {
        const int64_t m = i % n;
        return int32_t(m < 0 ? m + n : m);
    }
    case gl::GL_MIRRORED_REPEAT: {
        // Mirroring repeats with a period of twice the size, running forward and then back. For n
        // = 4, i = 5 gives 7 - 5 = 2; i = -1 is lifted to 7 and gives 0, the edge texel a second
        // time.
        int64_t p = i % (2 * int64_t(n));
        if (p < 0)
            p += 2 * int64_t(n);
        return int32_t(p < n ? p : 2 * int64_t(n) - 1 - p);
    }
    case gl::GL_CLAMP_TO_BORDER:
        return i < 0 || i >= n ? -1 : int32_t(i);
    default:
        return int32_t(std::clamp<int64_t>(i, 0, n - 1));
    }
}

// GL_NEAREST or GL_LINEAR over the first 'axes' axes (1: a row, 2: an
// image, 3: a volume): per axis the texel holding the coordinate, or the
// two around it less half a texel, weighted; a texel outside under
// GL_CLAMP_TO_BORDER takes the border colour.
std::array<double, 4> Filtered(const Texels &img, const double c[3], uint32_t axes, bool linear,
                               const uint32_t wrap[3], const std::array<double, 4> &border)
{
    const int32_t size[3] = {img.w, img.h, img.d};
    // The defaults make an unused axis harmless: index 0 with weight 1 for the first tap and 0 for
    // the second. Nearest filtering uses the same trick on its used axes, so one loop over eight
    // taps serves rows, images and volumes.
    int64_t index[3][2] = {};
    double weight[3][2] = {{1, 0}, {1, 0}, {1, 0}};
    for (uint32_t k = 0; k < axes; k++) {
        const double u = c[k] * size[k];
        if (!linear) {
            index[k][0] = int64_t(std::floor(u));
            continue;
        }
        const double m = u - 0.5;
        index[k][0] = int64_t(std::floor(m));
        index[k][1] = index[k][0] + 1;
        // The share of the right-hand texel is the distance from the left one's centre. At u =
        // 2.25, m is 1.75, so texel 1 gets 0.25 and texel 2 gets 0.75.
        weight[k][1] = m - double(index[k][0]);
        weight[k][0] = 1 - weight[k][1];
    }
    std::array<double, 4> out = {};
    for (uint32_t tap = 0; tap < 8; tap++) {
        // The three bits of the tap number choose the left or right texel on x, y and z.
        const uint32_t pick[3] = {tap & 1, tap >> 1 & 1, tap >> 2 & 1};
        double w = 1;
        int32_t at[3] = {0, 0, 0};
        bool outside = false;
        for (uint32_t k = 0; k < 3; k++) {
            w *= weight[k][pick[k]];
            if (k < axes) {
                at[k] = WrapIndex(index[k][pick[k]], size[k], wrap[k]);
                // Outside on one axis sends the whole tap to the border colour, even when the
                // other axes are inside. The negative index is then not used, because the choice
                // of border comes before the lookup.
                outside = outside || at[k] < 0;
            }
        }
        // Taps without weight are dropped before the lookup. Nearest filtering and unused axes
        // leave most of the eight this way.
        if (w == 0)
            continue;
        const std::array<double, 4> &t =
            outside ? border : img.v[(size_t(at[2]) * size_t(img.h) + size_t(at[1])) * size_t(img.w) + size_t(at[0])];
        for (size_t q = 0; q < 4; q++)
            out[q] += w * t[q];
    }
    return out;
}

// GL's cube-map face selection: the major axis of the direction names the
// face (+x, -x, +y, -y, +z, -z), and (sc / |ma| + 1) / 2, (tc / |ma| + 1) / 2
// are the face's s and t, sc and tc taken as OpenGL's cube-map table
// gives them for that face.
uint32_t CubeFace(const double d[3], double *s, double *t)
{
    // Equal magnitudes go to x before y and y before z. The direction must not be zero, since the
    // major component divides the other two.
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    uint32_t face;
    double sc, tc, ma;
    if (ax >= ay && ax >= az) {
        face = d[0] >= 0 ? 0 : 1;
        // For +x, s runs against z and t against y. The direction (2, 1, 0.5) gives sc = -0.5, tc
        // = -1 and ma = 2, so s = (-0.25 + 1) / 2 = 0.375 and t = 0.25.
        sc = d[0] >= 0 ? -d[2] : d[2];
        tc = -d[1];
        ma = ax;
    } else if (ay >= az) {
        face = d[1] >= 0 ? 2 : 3;
        sc = d[0];
        tc = d[1] >= 0 ? d[2] : -d[2];
        ma = ay;
    } else {
        face = d[2] >= 0 ? 4 : 5;
        sc = d[2] >= 0 ? d[0] : -d[0];
        tc = -d[1];
        ma = az;
    }
    *s = (sc / ma + 1) / 2;
    *t = (tc / ma + 1) / 2;
    return face;
}

// One target with its filter, the wrap modes of its three axes and the plane its coordinates
// follow. The corners of the quad and the reference both evaluate a, b and c, so they cannot drift
// apart.
struct TargetCase {
    const char *name;
    uint32_t target; // GL_TEXTURE_1D, GL_TEXTURE_3D or GL_TEXTURE_CUBE_MAP
    uint32_t filter;
    uint32_t wrap[3];
    // The coordinates at window position (u, v) in [0, 1]: a + b u + c v
    // (affine, so the quad's two triangles interpolate them alike).
    double a[3], b[3], c[3];
};

// The texel a case samples at window position (u, v).
std::array<double, 4> SampleCase(const TargetCase &c, const Texels *images, double u, double v,
                                 const std::array<double, 4> &border)
{
    double coord[3];
    for (int k = 0; k < 3; k++)
        coord[k] = c.a[k] + c.b[k] * u + c.c[k] * v;
    const bool linear = c.filter == gl::GL_LINEAR;
    if (c.target == gl::GL_TEXTURE_CUBE_MAP) {
        // Within a cube face the reference clamps to the edge on both axes, whatever wrap modes
        // the case names. A linear filter therefore does not mix texels from the neighbouring
        // face.
        double st[3] = {0, 0, 0};
        const uint32_t face = CubeFace(coord, &st[0], &st[1]);
        const uint32_t edge[3] = {gl::GL_CLAMP_TO_EDGE, gl::GL_CLAMP_TO_EDGE, gl::GL_CLAMP_TO_EDGE};
        return Filtered(images[face], st, 2, linear, edge, border);
    }
    // A row filters over its first axis alone, so its T and R coordinates and their wrap modes
    // have no influence on the reference.
    return Filtered(images[0], coord, c.target == gl::GL_TEXTURE_1D ? 1 : 3, linear, c.wrap, border);
}

// Distinct texels: each channel a different function of the position
// (and, for cube faces, of the face).
Texels MakeTexels(int32_t w, int32_t h, int32_t d, uint32_t face, std::vector<uint8_t> *bytes)
{
    Texels img;
    img.w = w, img.h = h, img.d = d;
    for (int32_t z = 0; z < d; z++)
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                // The sums can pass 255, as red does at x = 3 on face 5 with 307, and are then cut
                // to a byte. That does no harm because the reference is made from the same cut
                // bytes.
                const uint8_t t[4] = {uint8_t(20 + 29 * x + 40 * face), uint8_t(10 + 61 * y + 23 * z),
                                      uint8_t(240 - 70 * z - 31 * face), uint8_t(90 + 37 * ((x + 2 * y + z) % 4))};
                bytes->insert(bytes->end(), t, t + 4);
                img.v.push_back({t[0] / 255.0, t[1] / 255.0, t[2] / 255.0, t[3] / 255.0});
            }
    return img;
}

// Quads textured with a 1D row, a volume and a cube map through the kernel
// and the engine, under GL_REPLACE: every pixel equals GL's sampling of
// the texture at the pixel centre's interpolated coordinates (within one
// step a channel; a pixel whose centre lies on a texel or face boundary
// may take either side, as GL leaves that to the implementation's
// precision).
TEST_F(GlTexture, OneDimensionalVolumeAndCubeTexturesSampleAsGlDefines)
{
    const uint32_t kR = gl::GL_REPEAT, kE = gl::GL_CLAMP_TO_EDGE, kB = gl::GL_CLAMP_TO_BORDER,
                   kM = gl::GL_MIRRORED_REPEAT;
    const TargetCase cases[] = {
        // A row of 8: S over two periods; T runs far outside the row under
        // GL_CLAMP_TO_BORDER, which a 1D texture never samples.
        {"1D nearest repeat", gl::GL_TEXTURE_1D, gl::GL_NEAREST, {kR, kB, kR}, {-0.6, -1, 0}, {2.1, 0, 0}, {0, 3, 0}},
        {"1D linear repeat", gl::GL_TEXTURE_1D, gl::GL_LINEAR, {kR, kB, kR}, {-0.6, -1, 0}, {2.1, 0, 0}, {0, 3, 0}},
        {"1D linear mirrored", gl::GL_TEXTURE_1D, gl::GL_LINEAR, {kM, kB, kR}, {-1.3, 0.5, 0}, {1.7, 0, 0},
         {0.9, 0, 0}},
        // A 4 x 4 x 4 volume, R across the quad's diagonal.
        {"3D nearest repeat", gl::GL_TEXTURE_3D, gl::GL_NEAREST, {kR, kR, kR}, {-0.3, -0.2, 0.05}, {1.4, 0.1, 0.3},
         {0.2, 1.3, 0.6}},
        {"3D trilinear repeat", gl::GL_TEXTURE_3D, gl::GL_LINEAR, {kR, kR, kR}, {-0.3, -0.2, 0.05},
         {1.4, 0.1, 0.3}, {0.2, 1.3, 0.6}},
        {"3D trilinear edge, mirrored R, border T", gl::GL_TEXTURE_3D, gl::GL_LINEAR, {kE, kB, kM},
         {-0.2, -0.25, -0.4}, {1.5, 0, 0.9}, {0, 1.5, 0.8}},
        // Directions through five faces around +z, and through -z and
        // the faces around it.
        {"cube nearest around +z", gl::GL_TEXTURE_CUBE_MAP, gl::GL_NEAREST, {kE, kE, kE}, {-1.55, -1.45, 1},
         {3.1, 0, 0}, {0, 2.9, 0}},
        {"cube linear around +z", gl::GL_TEXTURE_CUBE_MAP, gl::GL_LINEAR, {kE, kE, kE}, {-1.55, -1.45, 1},
         {3.1, 0, 0}, {0, 2.9, 0}},
        {"cube linear around -z", gl::GL_TEXTURE_CUBE_MAP, gl::GL_LINEAR, {kE, kE, kE}, {1.45, -1.6, -1},
         {-2.9, 0, 0.1}, {0, 3.2, 0}},
    };
    using TexImage1DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    using TexImage2DFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    using TexImage3DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                                        uint32_t, const void *);
    using ParameterFn = void(WINAPI *)(uint32_t, uint32_t, int32_t);
    const float border[4] = {0.9f, 0.1f, 0.5f, 0.3f};
    // Widened from the floats that GL receives, so the reference has their rounding and not that
    // of the decimal literals.
    const std::array<double, 4> borderColour = {border[0], border[1], border[2], border[3]};

    simhw::Adapter *adapter = simdxgk::Hardware(index_);
    ASSERT_NE(adapter, nullptr);
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE,
                                                                     int32_t(gl::GL_REPLACE));
    Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    for (const TargetCase &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t name = 0;
        // A new name for each case: a name keeps the target of its first bind, and new parameters
        // start from GL's defaults.
        Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
        Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(c.target, name);
        Texels images[6];
        if (c.target == gl::GL_TEXTURE_1D) {
            std::vector<uint8_t> bytes;
            images[0] = MakeTexels(8, 1, 1, 0, &bytes);
            Stub<TexImage1DFn>(kGlSlotTexImage1D)(c.target, 0, gl::GL_RGBA8, 8, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                                                  bytes.data());
        } else if (c.target == gl::GL_TEXTURE_3D) {
            std::vector<uint8_t> bytes;
            images[0] = MakeTexels(4, 4, 4, 0, &bytes);
            Stub<TexImage3DFn>(kGlSlotTexImage3D)(c.target, 0, gl::GL_RGBA8, 4, 4, 4, 0, gl::GL_RGBA,
                                                  gl::GL_UNSIGNED_BYTE, bytes.data());
        } else {
            // The face number goes into the texels, so a sample taken from a neighbouring face has
            // other colours. images is indexed by the same order that CubeFace returns.
            for (uint32_t f = 0; f < 6; f++) {
                std::vector<uint8_t> bytes;
                images[f] = MakeTexels(4, 4, 1, f, &bytes);
                Stub<TexImage2DFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, gl::GL_RGBA8, 4, 4,
                                                      0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, bytes.data());
            }
        }
        Stub<ParameterFn>(kGlSlotTexParameteri)(c.target, gl::GL_TEXTURE_MIN_FILTER, int32_t(c.filter));
        Stub<ParameterFn>(kGlSlotTexParameteri)(c.target, gl::GL_TEXTURE_MAG_FILTER, int32_t(c.filter));
        // The three wrap modes are set for each target, though a row uses S alone. That puts
        // GL_CLAMP_TO_BORDER on the T axis of a 1D texture, whose coordinate runs to 2.
        Stub<ParameterFn>(kGlSlotTexParameteri)(c.target, gl::GL_TEXTURE_WRAP_S, int32_t(c.wrap[0]));
        Stub<ParameterFn>(kGlSlotTexParameteri)(c.target, gl::GL_TEXTURE_WRAP_T, int32_t(c.wrap[1]));
        Stub<ParameterFn>(kGlSlotTexParameteri)(c.target, gl::GL_TEXTURE_WRAP_R, int32_t(c.wrap[2]));
        Stub<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotTexParameterfv)(
            c.target, gl::GL_TEXTURE_BORDER_COLOR, border);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);

        Stub<void(WINAPI *)()>(kGlSlotFlush)();
        const CilView *back = hw_->state.targets.colour[0];
        ASSERT_TRUE(back && back->resource && back->resource->subresources);
        const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
        const size_t sent = simd3dkmt::Submissions().size(), faults = engine.Faults().size();
        Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0, 0, 0, 0);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT);
        Enable(c.target);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto &k : corners) {
            float coord[3];
            // The plane is evaluated in double and then cut to the float GL takes. For the corner
            // (1, 1) it is a + b + c on each axis.
            for (int q = 0; q < 3; q++)
                coord[q] = float(c.a[q] + c.b[q] * k[0] + c.c[q] * k[1]);
            Stub<void(WINAPI *)(float, float, float)>(kGlSlotTexCoord3f)(coord[0], coord[1], coord[2]);
            Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(k[0] * 2 - 1, k[1] * 2 - 1);
        }
        Stub<void(WINAPI *)()>(kGlSlotEnd)();
        Stub<void(WINAPI *)()>(kGlSlotFlush)();
        Disable(c.target);
        Stub<void(WINAPI *)()>(kGlSlotFinish)();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        for (size_t i = faults; i < engine.Faults().size(); i++)
            ADD_FAILURE() << "engine fault: " << engine.Faults()[i].reason;
        const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
        for (size_t i = sent; i < log.size(); i++)
            ASSERT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "the kernel's check refused batch " << i;

        auto reg = [&](uint32_t block, uint32_t index) {
            return engine.EngineRegister(simhw::EngineAddress(block, index));
        };
        const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
        const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
        ASSERT_TRUE(base != 0 && tile);
        auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        // Builds the wanted word once and then compares byte by byte with one step of tolerance.
        // It returns at the first channel that is further off.
        auto near = [&](uint32_t got, const std::array<double, 4> &t) {
            const uint32_t want = byte(t[3]) << 24 | byte(t[0]) << 16 | byte(t[1]) << 8 | byte(t[2]);
            for (int k = 0; k < 32; k += 8)
                if (std::abs(int(got >> k & 0xFF) - int(want >> k & 0xFF)) > 1)
                    return false;
            return true;
        };
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t offset =
                    (layout >> 29 & 1) ? y * across * 64 + x * 4
                                       : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
                uint32_t got = 0;
                ASSERT_TRUE(engine.ReadGpu(base + offset, &got, 4));
                const uint32_t glY = height - 1 - y;
                const double u = (x + 0.5) / width, v = (glY + 0.5) / height;
                bool ok = near(got, SampleCase(c, images, u, v, borderColour));
                // A hundredth of a pixel either way: either side of a boundary.
                const double du = 0.01 / width, dv = 0.01 / height;
                // Tries the four diagonal shifts of a hundredth of a pixel, with bit 0 of j giving
                // the sign along u and bit 1 the sign along v, and stops at the first match. So
                // small a shift changes a smooth filter by next to nothing; it matters where a
                // boundary passes through the centre.
                for (int j = 0; !ok && j < 4; j++)
                    ok = near(got, SampleCase(c, images, u + (j & 1 ? du : -du), v + (j & 2 ? dv : -dv),
                                              borderColour));
                if (!ok && wrong++ < 6) {
                    const std::array<double, 4> t = SampleCase(c, images, u, v, borderColour);
                    ADD_FAILURE() << "GL pixel (" << x << ", " << glY << "): " << std::hex << got << " want "
                                  << (byte(t[3]) << 24 | byte(t[0]) << 16 | byte(t[1]) << 8 | byte(t[2]));
                }
            }
        EXPECT_EQ(wrong, 0u) << "of " << width * height;
        // Deleting the bound name puts the default texture back at its target, so the next case
        // starts from there.
        Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &name);
    }
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// ---- Levels kept in the layout the chooser picks ------------------------------------

// A channel in [0, 1] as an n-bit field under GL's conversion: scaled by
// 2^n - 1 and rounded to the nearest integer.
uint32_t GlField(double v, uint32_t bits)
{
    // For five bits the scale is 31: 0.5 gives 15.5 and rounds to 16. Clamping first keeps the
    // result inside the field, which the encoders rely on when they shift the fields together.
    return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * double((1u << bits) - 1)));
}

// The expected storage of one internal format. layout and bytes are checked before encode is
// compared, and size gives the answers to the size queries as well as the field widths for
// decoding below.
struct StoredCase {
    const char *name;
    int32_t internalFormat;
    uint32_t format; // client bytes of this format
    int32_t layout;  // the texture-format id the level keeps
    uint32_t bytes;  // a texel's bytes in it
    int32_t size[5]; // GL_TEXTURE_{RED,GREEN,BLUE,ALPHA,LUMINANCE}_SIZE
    // The stored texel of RGBA in [0, 1] (luminance in red), little-endian.
    uint32_t (*encode)(const double *rgba);
};

// Each internal format's level, after glTexImage2D of client bytes: its
// layout, the bytes of every texel against the test's own conversion, its
// channel sizes, the hardware storage's surface format and bytes (the
// level copied as it is), and a generated level 1 (the mean of the four
// texels' values, converted again).
TEST_F(GlTexture, LevelsKeepTheLayoutTheChooserPicks)
{
    const StoredCase cases[] = {
        {"RGBA8", gl::GL_RGBA8, gl::GL_RGBA, 69, 4, {8, 8, 8, 8, 0},
         [](const double *c) {
             // Red is in the lowest byte, so the four bytes lie in memory as R, G, B, A.
             return GlField(c[0], 8) | GlField(c[1], 8) << 8 | GlField(c[2], 8) << 16 | GlField(c[3], 8) << 24;
         }},
        {"RGB5 as 5-6-5", gl::GL_RGB5, gl::GL_RGB, 44, 2, {5, 6, 5, 0, 0},
         [](const double *c) { return GlField(c[0], 5) << 11 | GlField(c[1], 6) << 5 | GlField(c[2], 5); }},
        {"RGBA4", gl::GL_RGBA4, gl::GL_RGBA, 45, 2, {4, 4, 4, 4, 0},
         [](const double *c) {
             // The 16-bit layouts put red above green above blue, with alpha at the top where
             // there is one. The order is thus not the byte order of the RGBA8 row, and a copy of
             // client bytes without conversion would fail.
             return GlField(c[3], 4) << 12 | GlField(c[0], 4) << 8 | GlField(c[1], 4) << 4 | GlField(c[2], 4);
         }},
        {"RGB5_A1", gl::GL_RGB5_A1, gl::GL_RGBA, 46, 2, {5, 5, 5, 1, 0},
         [](const double *c) {
             return GlField(c[3], 1) << 15 | GlField(c[0], 5) << 10 | GlField(c[1], 5) << 5 | GlField(c[2], 5);
         }},
        {"LUMINANCE8", gl::GL_LUMINANCE8, gl::GL_LUMINANCE, 11, 1, {0, 0, 0, 0, 8},
         [](const double *c) { return GlField(c[0], 8); }},
        {"LUMINANCE8_ALPHA8", gl::GL_LUMINANCE8_ALPHA8, gl::GL_LUMINANCE_ALPHA, 34, 2, {0, 0, 0, 8, 8},
         [](const double *c) { return GlField(c[0], 8) | GlField(c[3], 8) << 8; }},
        {"LUMINANCE4_ALPHA4", gl::GL_LUMINANCE4_ALPHA4, gl::GL_LUMINANCE_ALPHA, 33, 1, {0, 0, 0, 4, 4},
         [](const double *c) { return GlField(c[0], 4) | GlField(c[3], 4) << 4; }},
        {"ALPHA8 from RGBA", gl::GL_ALPHA8, gl::GL_RGBA, 0, 1, {0, 0, 0, 8, 0},
         [](const double *c) { return GlField(c[3], 8); }},
    };
    using TexImageFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    TexParameter(gl::GL_TEXTURE_MIN_FILTER, gl::GL_NEAREST);
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = c.format == gl::GL_LUMINANCE ? 1 : c.format == gl::GL_LUMINANCE_ALPHA ? 2
                                                        : c.format == gl::GL_RGB             ? 3
                                                                                             : 4;
        // 4 x 2 texels of varied bytes; their RGBA as GL reads the format.
        std::vector<uint8_t> bytes(8 * n);
        // The second term changes after every fourth byte, so neighbouring texels do not follow
        // one simple step.
        for (size_t k = 0; k < bytes.size(); k++)
            bytes[k] = uint8_t(k * 53 + 17 + (k >> 2) * 91);
        // What GL reads from the client: luminance goes to all three colours, and a missing alpha
        // is 1. The encoders take their components from here, so ALPHA8 from RGBA bytes picks just
        // the fourth.
        std::vector<std::array<double, 4>> rgba(8);
        for (size_t i = 0; i < 8; i++) {
            const uint8_t *p = &bytes[i * n];
            if (n == 1)
                rgba[i] = {p[0] / 255.0, p[0] / 255.0, p[0] / 255.0, 1};
            else if (n == 2)
                rgba[i] = {p[0] / 255.0, p[0] / 255.0, p[0] / 255.0, p[1] / 255.0};
            else
                rgba[i] = {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, n == 4 ? p[3] / 255.0 : 1.0};
        }
        Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, c.internalFormat, 4, 2, 0, c.format,
                                            gl::GL_UNSIGNED_BYTE, bytes.data());
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        const __GlTexLevel &l = texture_->faces[0][0];
        // Fatal, because the loops below step through the image by the size of this layout and
        // would read past a smaller one.
        ASSERT_EQ(l.formatId, c.layout);
        ASSERT_NE(l.data, nullptr);
        EXPECT_EQ(uint32_t(l.dataSize), 8 * c.bytes);
        for (size_t i = 0; i < 8; i++) {
            uint32_t got = 0;
            // Copies as many bytes as the layout has into a zeroed word, so layouts of 1, 2 and 4
            // bytes are compared with the encoders in the same way.
            std::memcpy(&got, static_cast<const uint8_t *>(l.data) + i * c.bytes, c.bytes);
            EXPECT_EQ(got, c.encode(rgba[i].data())) << "texel " << i;
        }
        const uint32_t sizes[5] = {gl::GL_TEXTURE_RED_SIZE, gl::GL_TEXTURE_GREEN_SIZE, gl::GL_TEXTURE_BLUE_SIZE,
                                   gl::GL_TEXTURE_ALPHA_SIZE, gl::GL_TEXTURE_LUMINANCE_SIZE};
        for (int k = 0; k < 5; k++)
            EXPECT_EQ(LevelParameter(gl::GL_TEXTURE_2D, 0, sizes[k]), c.size[k]) << "size " << k;

        // The storage: the layout's surface format, the level's bytes.
        ASSERT_TRUE(__glHwPrepareTexture(hw_, texture_));
        const auto *h = static_cast<const __GlHwTexture *>(texture_->hwTexture);
        ASSERT_TRUE(h && h->resource);
        EXPECT_EQ(h->formatId, uint32_t(c.layout));
        // The format of the storage is looked up in the driver's table by the layout id, which
        // ties the level's layout to what the sampler is told.
        EXPECT_EQ(h->resource->format, __glHwSurfaceFormatsOf(glDriver.surfaceTable)[c.layout]);
        const int32_t region[6] = {0, 0, 4, 2, 0, 1};
        void *address = nullptr;
        uint32_t pitch = 0;
        CilLockRequest lock = {};
        lock.resource = h->resource;
        lock.lockFlags = kResLockReadOnly | kResLockBox;
        lock.region = region;
        lock.outAddress = &address;
        // The pitch is asked for here, unlike in StorageTexel, because the box has two rows and
        // the storage's rows can be longer than the level's.
        lock.outPitch = &pitch;
        ASSERT_TRUE(SUCCEEDED(resLockSubresource(&hw_->device.cil, &lock)) && address);
        // Compares row by row: the source advances by 4 texels and the storage by its pitch. Equal
        // bytes say that the level was copied without a conversion.
        for (uint32_t y = 0; y < 2; y++)
            EXPECT_EQ(std::memcmp(static_cast<const uint8_t *>(address) + y * pitch,
                                  static_cast<const uint8_t *>(l.data) + y * 4 * c.bytes, 4 * c.bytes),
                      0)
                << "storage row " << y;
        CilUnlockRequest unlock = {h->resource, 0, 0};
        resUnlockSubresource(&hw_->device.cil, &unlock);

        // Level 1 of the left 2 x 2: each channel the mean of what the four
        // stored fields stand for.
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotGenerateMipmap)(gl::GL_TEXTURE_2D);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        const __GlTexLevel &one = texture_->faces[0][1];
        ASSERT_EQ(one.formatId, c.layout);
        ASSERT_EQ(one.width, 2);
        // A level the engine generated comes back into its image first.
        ASSERT_TRUE(__glHwSyncTexLevel(hw_, texture_, 1));
        // What each stored texel stands for: its fields over their maxima.
        auto decode = [&](size_t i) {
            // Gives back what a stored texel means after the loss of its fields: a red of 0.4 kept
            // in five bits comes back as 12 / 31 = 0.387. The mean has to be formed from these
            // values, since the level no longer knows the client's.
            const std::array<double, 4> &v = rgba[i];
            std::array<double, 4> out = v;
            for (int k = 0; k < 4; k++) {
                // A colour without bits of its own takes the luminance width, which is how the
                // luminance layouts are decoded. If that is 0 too, as in ALPHA8, the colour is 0;
                // a missing alpha is 1.
                const uint32_t bits = uint32_t(k < 3 ? (c.size[k] ? c.size[k] : c.size[4]) : c.size[3]);
                out[k] = bits ? double(GlField(v[k], bits)) / double((1u << bits) - 1) : (k == 3 ? 1.0 : 0.0);
            }
            return out;
        };
        for (size_t x = 0; x < 2; x++) {
            std::array<double, 4> mean = {};
            // The four indices are the 2 x 2 block in rows of four texels: for x = 1 they are 2,
            // 3, 6 and 7.
            for (size_t q : {2 * x, 2 * x + 1, 4 + 2 * x, 5 + 2 * x}) {
                const std::array<double, 4> v = decode(q);
                for (int k = 0; k < 4; k++)
                    mean[k] += v[k] / 4;
            }
            // A mean halfway between two steps may take either.
            std::array<double, 4> up = mean, down = mean;
            // A nudge of 1e-9 either way settles a tie. A 4-bit mean of 7.5 / 15 encodes as 8 one
            // way and 7 the other. The channels are nudged together, so ties within a texel must
            // round in the same direction.
            for (int k = 0; k < 4; k++)
                up[k] += 1e-9, down[k] -= 1e-9;
            uint32_t got = 0;
            std::memcpy(&got, static_cast<const uint8_t *>(one.data) + x * c.bytes, c.bytes);
            EXPECT_TRUE(got == c.encode(up.data()) || got == c.encode(down.data()))
                << "level 1 texel " << x << ": " << std::hex << got << " want " << c.encode(mean.data());
        }
    }
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// ---- Images from a pixel-unpack buffer ---------------------------------------------

// With a buffer bound at GL_PIXEL_UNPACK_BUFFER, the images' pointer is an
// offset into it: glTexImage2D, glTexSubImage2D and glTexImage3D read the
// buffer's bytes there under the unpack state. An image reaching past the
// buffer's end by one byte (its extent formed in 64 bits, also for offsets
// near 2^32) or a mapped buffer is GL_INVALID_OPERATION with the level as
// it was; the buffer is not left mapped.
TEST_F(GlTexture, ImagesComeFromAPixelUnpackBuffer)
{
    using BufferDataFn = void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t);
    using TexImageFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    using SubImageFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    using TexImage3DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                                        uint32_t, const void *);
    using StoreFn = void(WINAPI *)(uint32_t, int32_t);
    constexpr size_t kBytes = 256;
    std::vector<uint8_t> data(kBytes);
    // 256 different bytes, one for each position in the buffer, so a wrong offset cannot produce
    // the right texels.
    for (size_t i = 0; i < kBytes; i++)
        data[i] = uint8_t(i * 7 + 3);
    uint32_t buffer = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(1, &buffer);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_PIXEL_UNPACK_BUFFER, buffer);
    Stub<BufferDataFn>(kGlSlotBufferData)(gl::GL_PIXEL_UNPACK_BUFFER, intptr_t(kBytes), data.data(),
                                         gl::GL_STATIC_DRAW);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // Writes an offset in the form of a pointer, which is what the image calls take while an
    // unpack buffer is bound.
    auto offset = [](uintptr_t o) { return reinterpret_cast<const void *>(o); };
    const __GlTexLevel &l = texture_->faces[0][0];
    // Texel (x, y) of a w-wide RGBA8 level against the buffer's byte at
    // start + (skipRows + y) * stride + (skipPixels + x) * 4.
    auto expectLevel = [&](int32_t w, int32_t h, size_t start, size_t stride, size_t skipRows, size_t skipPixels,
                           const char *what) {
        ASSERT_EQ(l.width, w) << what;
        ASSERT_EQ(l.height, h) << what;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                // For rows of 20 bytes with one row and one pixel skipped, texel (0, 0) of an
                // image at offset 196 is byte 196 + 20 + 4 = 220.
                const size_t at = start + (skipRows + size_t(y)) * stride + (skipPixels + size_t(x)) * 4;
                EXPECT_EQ(Rgba(static_cast<const uint8_t *>(l.data) + size_t(y * w + x) * 4), Rgba(&data[at]))
                    << what << ": texel " << x << ", " << y;
            }
    };

    Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 4, 2, 0, gl::GL_RGBA,
                                        gl::GL_UNSIGNED_BYTE, offset(16));
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    expectLevel(4, 2, 16, 16, 0, 0, "offset 16");
    // With a buffer bound a null pointer is offset 0 and brings an image. The level must hold the
    // buffer's first 32 bytes and not the zeros of a definition without an image.
    Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 4, 2, 0, gl::GL_RGBA,
                                        gl::GL_UNSIGNED_BYTE, nullptr);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    expectLevel(4, 2, 0, 16, 0, 0, "offset 0");

    // Rows of 5 pixels, one row and one pixel skipped: the extent is
    // (1 + 2 - 1) x 20 + (1 + 4) x 4 = 60 bytes, so offset 196 fits exactly.
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_ROW_LENGTH, 5);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_ROWS, 1);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_PIXELS, 1);
    Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 4, 2, 0, gl::GL_RGBA,
                                        gl::GL_UNSIGNED_BYTE, offset(196));
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    expectLevel(4, 2, 196, 20, 1, 1, "the last byte reached");
    // The last of these is the reason for forming the extent in 64 bits: 0xFFFFFFF0 + 60 is 2^32 +
    // 44, and cut to 32 bits the end would be 44, well inside the 256 bytes.
    const struct {
        const char *name;
        uintptr_t at;
    } refused[] = {{"one byte past the end", 197}, {"past the end", 300}, {"near 2^32", 0xFFFFFFF0u}};
    for (const auto &r : refused) {
        Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 4, 2, 0, gl::GL_RGBA,
                                            gl::GL_UNSIGNED_BYTE, offset(r.at));
        EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << r.name;
        // The level must still hold the image read from offset 196, checked after the definition
        // and again after the sub-image, since the two have checks of their own.
        expectLevel(4, 2, 196, 20, 1, 1, r.name);
        Stub<SubImageFn>(kGlSlotTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 0, 0, 4, 2, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                                               offset(r.at));
        EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << r.name << " (sub-image)";
        expectLevel(4, 2, 196, 20, 1, 1, r.name);
    }
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_ROW_LENGTH, 0);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_ROWS, 0);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_PIXELS, 0);

    // A mapped buffer feeds nothing.
    void *mapped = Stub<void *(WINAPI *)(uint32_t, uint32_t)>(kGlSlotMapBuffer)(gl::GL_PIXEL_UNPACK_BUFFER,
                                                                                gl::GL_READ_ONLY);
    ASSERT_NE(mapped, nullptr);
    // One texel at offset 0 would fit, so the mapping is the sole ground for the refusal.
    Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 1, 1, 0, gl::GL_RGBA,
                                        gl::GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << "a mapped buffer";
    expectLevel(4, 2, 196, 20, 1, 1, "a mapped buffer");
    // The unmap must succeed, and it has to come before the next definition, which reads the
    // buffer again.
    EXPECT_NE(Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotUnmapBuffer)(gl::GL_PIXEL_UNPACK_BUFFER), 0);

    // A sub-image of 2 x 1 at (1, 1) from offset 100; the rest stays.
    Stub<TexImageFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 4, 2, 0, gl::GL_RGBA,
                                        gl::GL_UNSIGNED_BYTE, offset(16));
    Stub<SubImageFn>(kGlSlotTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 1, 1, 2, 1, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                                           offset(100));
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 4; x++) {
            const bool inside = y == 1 && x >= 1 && x < 3;
            // Inside the box the source is offset 100, four bytes a texel from column 1 on;
            // elsewhere it is the definition from offset 16 with its rows of 16 bytes. Texel (2,
            // 1) is thus at 104 and texel (3, 1) at 16 + 28 = 44.
            const size_t at = inside ? 100 + size_t(x - 1) * 4 : 16 + size_t(y * 16 + x * 4);
            EXPECT_EQ(Rgba(static_cast<const uint8_t *>(l.data) + size_t(y * 4 + x) * 4), Rgba(&data[at]))
                << "after the sub-image " << x << ", " << y;
        }
    // The buffer is not left mapped, and GL_BUFFER_ACCESS stays what the
    // application's last mapping (write-only here) set.
    using GetBufferFn = void(WINAPI *)(uint32_t, uint32_t, int32_t *);
    // A mapping with another access than the one before sets GL_BUFFER_ACCESS to a value that
    // reading an image would not choose. If the sub-image below mapped the buffer in its own way
    // and left the word behind, the query would show it.
    void *writeOnly = Stub<void *(WINAPI *)(uint32_t, uint32_t)>(kGlSlotMapBuffer)(gl::GL_PIXEL_UNPACK_BUFFER,
                                                                                   gl::GL_WRITE_ONLY);
    ASSERT_NE(writeOnly, nullptr);
    Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotUnmapBuffer)(gl::GL_PIXEL_UNPACK_BUFFER);
    Stub<SubImageFn>(kGlSlotTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 0, 0, 1, 1, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                                           offset(100));
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // The two results start at values the checks would refuse, so a query that leaves them alone
    // is noticed.
    int32_t access = 0, isMapped = -1;
    Stub<GetBufferFn>(kGlSlotGetBufferParameteriv)(gl::GL_PIXEL_UNPACK_BUFFER, gl::GL_BUFFER_ACCESS, &access);
    Stub<GetBufferFn>(kGlSlotGetBufferParameteriv)(gl::GL_PIXEL_UNPACK_BUFFER, gl::GL_BUFFER_MAPPED, &isMapped);
    EXPECT_EQ(uint32_t(access), gl::GL_WRITE_ONLY) << "the application's access word";
    EXPECT_EQ(isMapped, 0);
    // Mapping a buffer that is still mapped is an error in GL, so a non-null pointer without an
    // error confirms what the query said.
    mapped = Stub<void *(WINAPI *)(uint32_t, uint32_t)>(kGlSlotMapBuffer)(gl::GL_PIXEL_UNPACK_BUFFER,
                                                                          gl::GL_READ_ONLY);
    EXPECT_NE(mapped, nullptr);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotUnmapBuffer)(gl::GL_PIXEL_UNPACK_BUFFER);

    // A volume of 2 x 2 x 2 luminance bytes, one image skipped at image
    // height 3: texel (x, y, z) is byte 8 + ((z + 1) * 3 + y) * 2 + x; the
    // extent (1 + 2 - 1) x 6 + (2 - 1) x 2 + 2 = 16 bytes.
    uint32_t name = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_3D, name);
    const __GlTextureObject *volume = gc_->texture.boundTextures[gc_->activeTexture][kGlTex3D];
    ASSERT_NE(volume, nullptr);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_IMAGE_HEIGHT, 3);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_IMAGES, 1);
    // The volume needs 16 bytes and 256 - 16 = 240 is the last offset that fits, so 241 is refused
    // and 240 accepted. The two calls together pin the bound to the byte.
    Stub<TexImage3DFn>(kGlSlotTexImage3D)(gl::GL_TEXTURE_3D, 0, gl::GL_LUMINANCE8, 2, 2, 2, 0, gl::GL_LUMINANCE,
                                          gl::GL_UNSIGNED_BYTE, offset(kBytes - 16 + 1));
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << "the volume one byte past the end";
    Stub<TexImage3DFn>(kGlSlotTexImage3D)(gl::GL_TEXTURE_3D, 0, gl::GL_LUMINANCE8, 2, 2, 2, 0, gl::GL_LUMINANCE,
                                          gl::GL_UNSIGNED_BYTE, offset(kBytes - 16));
    EXPECT_EQ(Error(), gl::GL_NO_ERROR) << "the volume up to the last byte";
    Stub<TexImage3DFn>(kGlSlotTexImage3D)(gl::GL_TEXTURE_3D, 0, gl::GL_LUMINANCE8, 2, 2, 2, 0, gl::GL_LUMINANCE,
                                          gl::GL_UNSIGNED_BYTE, offset(8));
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const __GlTexLevel &v = volume->faces[0][0];
    ASSERT_EQ(v.depth, 2);
    for (uint32_t z = 0; z < 2; z++)
        for (uint32_t y = 0; y < 2; y++)
            for (uint32_t x = 0; x < 2; x++)
                EXPECT_EQ(static_cast<const uint8_t *>(v.data)[(z * 2 + y) * 2 + x], data[8 + ((z + 1) * 3 + y) * 2 + x])
                    << x << ", " << y << ", " << z;
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_IMAGE_HEIGHT, 0);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_SKIP_IMAGES, 0);
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &name);
    // The binding is undone before the buffer goes, and with no buffer bound an image pointer is
    // an address again.
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_PIXEL_UNPACK_BUFFER, 0);
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(1, &buffer);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// GL_NUM_COMPRESSED_TEXTURE_FORMATS and GL_COMPRESSED_TEXTURE_FORMATS: four
// formats for each compression extension offered, in the order S3TC, LATC,
// RGTC; none offered answers 0.
TEST_F(GlTexture, CompressedFormatsFollowTheOfferedExtensions)
{
    // The rows are constant expressions, so a misspelt extension name is caught when the test is
    // built, if the lookup cannot answer it.
    constexpr uint32_t kRows[3] = {__glExtensionRowOf("GL_EXT_texture_compression_s3tc"),
                                   __glExtensionRowOf("GL_EXT_texture_compression_latc"),
                                   __glExtensionRowOf("GL_EXT_texture_compression_rgtc")};
    // One row of four values for an extension, in the same order as kRows. The order within the
    // table is part of the expectation, since the two lists are compared element by element.
    constexpr int32_t kFormats[3][4] = {{0x83F0, 0x83F1, 0x83F2, 0x83F3},
                                        {0x8C70, 0x8C71, 0x8C72, 0x8C73},
                                        {0x8DBB, 0x8DBC, 0x8DBD, 0x8DBE}};
    bool saved[3];
    // The offered flags are shared by the process, so the three are noted before the loop changes
    // them.
    for (int i = 0; i < 3; i++)
        saved[i] = __glExtensionOffered(kRows[i]);
    using GetFn = void(WINAPI *)(uint32_t, int32_t *);
    for (uint32_t mask = 0; mask < 8; mask++) {
        SCOPED_TRACE(mask);
        std::vector<int32_t> want;
        for (int i = 0; i < 3; i++) {
            // Bit i of the mask stands for row i, so the eight masks run through the combinations.
            // Mask 5 offers the first and the third extension and expects 8 formats.
            __glSetExtensionOffered(kRows[i], (mask >> i & 1) != 0);
            if (mask >> i & 1)
                want.insert(want.end(), kFormats[i], kFormats[i] + 4);
        }
        int32_t count = -1;
        Stub<GetFn>(kGlSlotGetIntegerv)(gl::GL_NUM_COMPRESSED_TEXTURE_FORMATS, &count);
        EXPECT_EQ(count, int32_t(want.size()));
        // Room for 16, more than the 12 that three extensions can give, filled with -1. After the
        // cut to the wanted length an entry that was not written is still -1 and fails the
        // comparison.
        std::vector<int32_t> got(16, -1);
        Stub<GetFn>(kGlSlotGetIntegerv)(gl::GL_COMPRESSED_TEXTURE_FORMATS, got.data());
        got.resize(want.size());
        EXPECT_EQ(got, want);
        EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    }
    // The loop above has no fatal checks, so control reaches this restore whatever it found.
    for (int i = 0; i < 3; i++)
        __glSetExtensionOffered(kRows[i], saved[i]);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// The copies of the other targets take what glReadPixels reads of the same
// rectangles of the drawn triangle: glCopyTexImage2D and glCopyTexSubImage2D
// into a cube-map face (the other faces untouched), glCopyTexImage1D and
// glCopyTexSubImage1D into a row, glCopyTexSubImage3D into one slice of a
// volume; boxes past the level, a face that is not square, a proxy and a
// target of another dimension are refused before anything is read.
TEST_F(GlTexture, CopiesIntoFacesRowsAndSlicesTakeWhatThePixelReadReads)
{
    const gl_first_triangles::Picture pic =
        gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {gl_first_triangles::kTriangles[0]});
    ASSERT_TRUE(pic.drawn);
    using ReadFn = void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *);
    auto read = [](int32_t x, int32_t y, int32_t w, int32_t h) {
        std::vector<uint8_t> out(size_t(w * h * 4));
        Stub<ReadFn>(kGlSlotReadPixels)(x, y, w, h, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, out.data());
        return out;
    };
    // Copies a level's whole image into a vector. It needs a level with data, and after an engine
    // copy the image has to be read back first, because this looks at the CPU side alone.
    auto texels = [](const __GlTexLevel &l) {
        return std::vector<uint8_t>(static_cast<const uint8_t *>(l.data),
                                    static_cast<const uint8_t *>(l.data) + l.dataSize);
    };
    using CopyFn = void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    using SubFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    uint32_t names[3] = {};
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(3, names);

    // A cube map's +Y face from (8, 4), then a 4 x 4 box of it from (20, 20).
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_CUBE_MAP, names[0]);
    const __GlTextureObject *cube = gc_->texture.boundTextures[gc_->activeTexture][kGlTexCubeMap];
    ASSERT_NE(cube, nullptr);
    Stub<CopyFn>(kGlSlotCopyTexImage2D)(gl::GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, gl::GL_RGBA8, 8, 4, 16, 16, 0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    std::vector<uint8_t> want = read(8, 4, 16, 16);
    // Compared without a read-back, unlike the row and the volume below: after a copy into a cube
    // face the face's own image must already be up to date.
    EXPECT_EQ(texels(cube->faces[2][0]), want);
    EXPECT_EQ(cube->faces[0][0].data, nullptr) << "the other faces stay undefined";
    Stub<SubFn>(kGlSlotCopyTexSubImage2D)(gl::GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, 3, 5, 20, 20, 4, 4);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const std::vector<uint8_t> box = read(20, 20, 4, 4);
    // Writes the second rectangle into the expectation row by row: four texels are 16 bytes,
    // placed from column 3 of row 5 + y in a face 16 wide.
    for (int32_t y = 0; y < 4; y++)
        std::memcpy(&want[size_t((5 + y) * 16 + 3) * 4], &box[size_t(y * 4) * 4], 16);
    EXPECT_EQ(texels(cube->faces[2][0]), want);
    Stub<CopyFn>(kGlSlotCopyTexImage2D)(gl::GL_TEXTURE_CUBE_MAP_NEGATIVE_X, 0, gl::GL_RGBA8, 0, 0, 16, 8, 0);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE) << "a face that is not square";
    // The box would end at 13 + 4 = 17 on a face of 16. The next call names a face that has no
    // level at all, and GL keeps a different error for that.
    Stub<SubFn>(kGlSlotCopyTexSubImage2D)(gl::GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, 13, 0, 0, 0, 4, 4);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE) << "a face box past the level";
    Stub<SubFn>(kGlSlotCopyTexSubImage2D)(gl::GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, 0, 0, 0, 0, 4, 4);
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << "a face without an image";
    Stub<CopyFn>(kGlSlotCopyTexImage2D)(gl::GL_PROXY_TEXTURE_2D, 0, gl::GL_RGBA8, 0, 0, 4, 4, 0);
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM) << "a proxy";
    Stub<CopyFn>(kGlSlotCopyTexImage2D)(gl::GL_TEXTURE_3D, 0, gl::GL_RGBA8, 0, 0, 4, 4, 0);
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM) << "a volume target";
    // After the refusals the +Y face still equals the expectation, so none of them wrote before it
    // was turned down.
    EXPECT_EQ(texels(cube->faces[2][0]), want);

    // A row of 32 from (5, 20), then 6 texels of it from (30, 9).
    using Copy1Fn = void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t);
    using Sub1Fn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_1D, names[1]);
    __GlTextureObject *row = gc_->texture.boundTextures[gc_->activeTexture][kGlTex1D];
    ASSERT_NE(row, nullptr);
    // The arguments are the window position (5, 20), the width 32 and the border; the height is
    // implied, so the reference is read with a height of 1.
    Stub<Copy1Fn>(kGlSlotCopyTexImage1D)(gl::GL_TEXTURE_1D, 0, gl::GL_RGBA8, 5, 20, 32, 0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    want = read(5, 20, 32, 1);
    EXPECT_EQ(row->faces[0][0].height, 1);
    // Bit 0 stands for level 0. It is set while the storage holds newer texels than the CPU image,
    // which says that the copy ran on the engine and not through a read of the window.
    EXPECT_TRUE(static_cast<const __GlHwTexture *>(row->hwTexture)->cpuStale & 1) << "the engine copied the row";
    // A row the engine copied comes back into its image first.
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, row, 0));
    EXPECT_EQ(texels(row->faces[0][0]), want);
    // Offset 10 in the row, window position (30, 9), six texels. The expectation takes the same 24
    // bytes at 10 x 4.
    Stub<Sub1Fn>(kGlSlotCopyTexSubImage1D)(gl::GL_TEXTURE_1D, 0, 10, 30, 9, 6);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const std::vector<uint8_t> six = read(30, 9, 6, 1);
    std::memcpy(&want[10 * 4], six.data(), six.size());
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, row, 0));
    EXPECT_EQ(texels(row->faces[0][0]), want);
    Stub<Sub1Fn>(kGlSlotCopyTexSubImage1D)(gl::GL_TEXTURE_1D, 0, 30, 0, 0, 3);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE) << "a row box past the level";
    Stub<Copy1Fn>(kGlSlotCopyTexImage1D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 0, 0, 4, 0);
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM) << "a 2D target";
    // Synced once more before the last look, so that a refused copy that had gone to the storage
    // would also be seen.
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, row, 0));
    EXPECT_EQ(texels(row->faces[0][0]), want);

    // Slice 1 of a 8 x 8 x 3 volume from (12, 16); the other slices stay.
    using TexImage3DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                                        uint32_t, const void *);
    using Sub3Fn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_3D, names[2]);
    __GlTextureObject *volume = gc_->texture.boundTextures[gc_->activeTexture][kGlTex3D];
    ASSERT_NE(volume, nullptr);
    std::vector<uint8_t> initial(8 * 8 * 3 * 4);
    for (size_t i = 0; i < initial.size(); i++)
        initial[i] = uint8_t(i * 5 + 1);
    Stub<TexImage3DFn>(kGlSlotTexImage3D)(gl::GL_TEXTURE_3D, 0, gl::GL_RGBA8, 8, 8, 3, 0, gl::GL_RGBA,
                                          gl::GL_UNSIGNED_BYTE, initial.data());
    // The origin in the level is (1, 2) in slice 1, the window position (12, 16) and the size 5 x
    // 4.
    Stub<Sub3Fn>(kGlSlotCopyTexSubImage3D)(gl::GL_TEXTURE_3D, 0, 1, 2, 1, 12, 16, 5, 4);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const std::vector<uint8_t> slice = read(12, 16, 5, 4);
    // Slice 1 begins after the 8 rows of slice 0, so the destination row is 8 + 2 + y. Five texels
    // a row are 20 bytes.
    for (int32_t y = 0; y < 4; y++)
        std::memcpy(&initial[size_t((8 + 2 + y) * 8 + 1) * 4], &slice[size_t(y * 5) * 4], 20);
    EXPECT_TRUE(static_cast<const __GlHwTexture *>(volume->hwTexture)->cpuStale & 1) << "the engine copied the slice";
    // The slice the engine copied comes back with the others into the image.
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, volume, 0));
    // The whole volume is compared, so slices 0 and 2 are covered as well as the texels around the
    // box.
    EXPECT_EQ(texels(volume->faces[0][0]), initial);
    Stub<Sub3Fn>(kGlSlotCopyTexSubImage3D)(gl::GL_TEXTURE_3D, 0, 0, 0, 3, 0, 0, 2, 2);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE) << "a slice past the depth";
    // The y origin is near the top of the signed range, where adding the height of 2 would
    // overflow. x and the slice are valid, so the refusal must come from y.
    Stub<Sub3Fn>(kGlSlotCopyTexSubImage3D)(gl::GL_TEXTURE_3D, 0, 0, 0x7FFFFFFF, 0, 0, 0, 2, 2);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE) << "a box near the 32-bit limit";
    Stub<Sub3Fn>(kGlSlotCopyTexSubImage3D)(gl::GL_TEXTURE_2D, 0, 0, 0, 0, 0, 0, 2, 2);
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM) << "a 2D target";
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, volume, 0));
    EXPECT_EQ(texels(volume->faces[0][0]), initial);
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(3, names);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// A level defined again at its size keeps its block: an image fills it
// whole, no image leaves zeros (not the earlier texels).
TEST_F(GlTexture, ALevelDefinedAgainKeepsItsBlockWithTheNewTexels)
{
    std::vector<uint8_t> first(4 * 4 * 4), second(4 * 4 * 4);
    // Left to the loop: the first image counts up from 1 and holds no zero byte, so leftovers of
    // it cannot pass for a cleared block.
    for (size_t i = 0; i < first.size(); i++)
        first[i] = uint8_t(i + 1), second[i] = uint8_t(200 - i);
    TexImage(0, gl::GL_RGBA8, 4, 4, gl::GL_RGBA, first.data());
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const __GlTexLevel &l = texture_->faces[0][0];
    // The address is kept to be compared, not read. It is the same block as long as the size does
    // not change.
    const void *block = l.data;
    ASSERT_NE(block, nullptr);
    TexImage(0, gl::GL_RGBA8, 4, 4, gl::GL_RGBA, second.data());
    EXPECT_EQ(l.data, block) << "the block is kept";
    EXPECT_EQ(std::memcmp(l.data, second.data(), second.size()), 0);
    // The null pointer asks for storage without contents. Because the block is used again, it has
    // to be cleared expressly, or the second image would still be in it.
    TexImage(0, gl::GL_RGBA8, 4, 4, gl::GL_RGBA, nullptr);
    ASSERT_EQ(l.data, block);
    const std::vector<uint8_t> zeros(second.size(), 0);
    EXPECT_EQ(std::memcmp(l.data, zeros.data(), zeros.size()), 0) << "no image: zeros";
    // Another size takes another block, of that size.
    TexImage(0, gl::GL_RGBA8, 2, 2, gl::GL_RGBA, first.data());
    // 2 x 2 texels of 4 bytes. The size must shrink with the level, since other tests take
    // dataSize as the length of the image.
    EXPECT_EQ(l.dataSize, 16);
    EXPECT_EQ(std::memcmp(l.data, first.data(), 16), 0);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// ---- S3TC images ----------------------------------------------------------------------

// The S3TC decoding of one texel of a block, as the extension defines it:
// endpoints of 5-6-5 bits over their maxima; four colours when colour 0 is
// above colour 1 (or always, for the colour half of DXT3/DXT5), else three
// and black (alpha 0 in the DXT1 RGBA form); DXT5's alpha from two bytes,
// eight values when alpha 0 is above alpha 1, else six with 0 and 1.
std::array<double, 4> S3tcTexel(uint32_t format, const uint8_t *block, int32_t x, int32_t y)
{
    const bool dxt1 = format == gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == gl::GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    // The DXT1 forms are 8 bytes of colour. The other two put 8 bytes of alpha first, so their
    // colour half begins at byte 8.
    const uint8_t *colour = dxt1 ? block : block + 8;
    // The endpoints are 16-bit numbers with the low byte first. They are compared as whole numbers
    // below, before they are split into channels, because the choice of mode goes by that order.
    const uint32_t c0 = uint32_t(colour[0] | colour[1] << 8), c1 = uint32_t(colour[2] | colour[3] << 8);
    auto rgb = [](uint32_t c) {
        return std::array<double, 3>{double(c >> 11) / 31, double(c >> 5 & 63) / 63, double(c & 31) / 31};
    };
    const std::array<double, 3> e0 = rgb(c0), e1 = rgb(c1);
    // One byte holds a row of four indices, two bits each, with the leftmost texel in the lowest
    // bits. Texel (2, 1) is taken from byte 5 at bit 4.
    const uint32_t index = colour[4 + y] >> (2 * x) & 3;
    const bool four = !dxt1 || c0 > c1;
    std::array<double, 4> out = {0, 0, 0, 1};
    for (int k = 0; k < 3; k++) {
        // With one endpoint at 1 and the other at 0, index 2 is 2/3 in the four-colour form and
        // 1/2 in the three-colour form, and index 3 is 1/3 or black.
        const double v[4] = {e0[k], e1[k], four ? (2 * e0[k] + e1[k]) / 3 : (e0[k] + e1[k]) / 2,
                             four ? (e0[k] + 2 * e1[k]) / 3 : 0.0};
        out[size_t(k)] = v[index];
    }
    if (format == gl::GL_COMPRESSED_RGBA_S3TC_DXT1_EXT && !four && index == 3)
        out[3] = 0;
    // Not numbered apart: DXT3 keeps four bits of alpha a texel, two bytes a row, with the left
    // texel of a pair in the low half of its byte.
    if (format == gl::GL_COMPRESSED_RGBA_S3TC_DXT3_EXT)
        out[3] = double((block[2 * y + x / 2] >> (4 * (x & 1))) & 15) / 15;
    if (format == gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT) {
        const double a0 = block[0] / 255.0, a1 = block[1] / 255.0;
        // Gathers the six index bytes into one 48-bit number. The three-bit fields cross byte
        // boundaries, so taking them from single bytes would need a case for each split.
        uint64_t bits = 0;
        for (int i = 0; i < 6; i++)
            bits |= uint64_t(block[2 + i]) << (8 * i);
        // Fields run along the rows: texel (1, 2) is number 9 and starts at bit 27.
        const uint32_t k = uint32_t(bits >> (3 * (4 * y + x)) & 7);
        if (k == 0)
            out[3] = a0;
        else if (k == 1)
            out[3] = a1;
        else if (block[0] > block[1])
            out[3] = ((8 - k) * a0 + (k - 1) * a1) / 7;
        else
            out[3] = k <= 5 ? ((6 - k) * a0 + (k - 1) * a1) / 5 : k == 6 ? 0.0 : 1.0;
    }
    return out;
}

// glCompressedTexImage2D of the four S3TC formats: the level keeps the
// blocks as given (from client memory or a pixel-unpack buffer), reports
// itself compressed with its image size; an image size that is not the
// blocks' (DXT1 5 x 5 is 32 bytes, 31 refused), a buffer too short and a
// format of no offered extension are refused; a quad drawn with the
// texture through the kernel and the engine shows every texel as the
// extension decodes it (within a step: the decoding truncates); a
// compressed sub-image replaces whole blocks of the level's own format.
TEST_F(GlTexture, S3tcImagesKeepTheirBlocksAndSampleAsTheExtensionDecodesThem)
{
    constexpr uint32_t kS3tc = __glExtensionRowOf("GL_EXT_texture_compression_s3tc");
    const bool offered = __glExtensionOffered(kS3tc);
    // Offered by force, so the test does not depend on what the context happens to advertise. The
    // earlier answer is kept for the end.
    __glSetExtensionOffered(kS3tc, true);
    using CompressedFn =
        void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, const void *);
    auto compressed = Stub<CompressedFn>(kGlSlotCompressedTexImage2D);
    simhw::Adapter *adapter = simdxgk::Hardware(index_);
    ASSERT_NE(adapter, nullptr);
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    TexParameter(gl::GL_TEXTURE_MIN_FILTER, gl::GL_NEAREST);
    TexParameter(gl::GL_TEXTURE_MAG_FILTER, gl::GL_NEAREST);
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE,
                                                                     int32_t(gl::GL_REPLACE));
    const uint32_t formats[] = {gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT, gl::GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
                                gl::GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT};
    for (uint32_t format : formats) {
        SCOPED_TRACE(format);
        // The comparison works because the four enumerants are consecutive with the two DXT1 forms
        // first.
        const size_t blockBytes = format <= gl::GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ? 8 : 16;
        // 8 x 8 texels: 2 x 2 blocks of varied bytes, the first two DXT1
        // blocks in four-colour and three-colour form.
        std::vector<uint8_t> blocks(4 * blockBytes);
        for (size_t i = 0; i < blocks.size(); i++)
            blocks[i] = uint8_t(i * 89 + 41 + (i >> 3) * 17);
        // Offset of the colour half within a block, needed because the lines below set the high
        // bytes of the two endpoints by hand.
        const size_t c = blockBytes == 8 ? 0 : 8;
        // The high byte decides the order of the endpoints: 0xF0 against 0x20 makes block 0 a
        // four-colour block, and 0x10 against 0xE0 makes block 1 the other kind for DXT1. DXT3 and
        // DXT5 use four colours in both.
        blocks[c + 1] = 0xF0, blocks[c + 3] = 0x20;                                // block 0: c0 > c1
        blocks[blockBytes + c + 1] = 0x10, blocks[blockBytes + c + 3] = 0xE0;      // block 1: c0 < c1
        // In a DXT5 block the first two bytes are the alpha endpoints, and 30 below 200 picks the
        // form with six values. In the other formats the same bytes are ordinary block contents.
        blocks[2 * blockBytes + 0] = 30, blocks[2 * blockBytes + 1] = 200;        // a DXT5 six-alpha block
        compressed(gl::GL_TEXTURE_2D, 0, format, 8, 8, 0, int32_t(blocks.size()), blocks.data());
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        const __GlTexLevel &l = texture_->faces[0][0];
        ASSERT_NE(l.data, nullptr);
        // The level must keep the compressed bytes for later readers and sub-images, even though
        // the storage checked further down holds decoded texels.
        EXPECT_EQ(std::memcmp(l.data, blocks.data(), blocks.size()), 0) << "the blocks as given";
        EXPECT_EQ(LevelParameter(gl::GL_TEXTURE_2D, 0, gl::GL_TEXTURE_COMPRESSED), 1);
        EXPECT_EQ(LevelParameter(gl::GL_TEXTURE_2D, 0, gl::GL_TEXTURE_COMPRESSED_IMAGE_SIZE), int32_t(blocks.size()));
        EXPECT_EQ(LevelParameter(gl::GL_TEXTURE_2D, 0, gl::GL_TEXTURE_INTERNAL_FORMAT), int32_t(format));

        Stub<void(WINAPI *)()>(kGlSlotFlush)();
        const CilView *back = hw_->state.targets.colour[0];
        ASSERT_TRUE(back && back->resource && back->resource->subresources);
        const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
        const size_t faults = engine.Faults().size();
        Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0, 0, 0, 0);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT);
        Enable(gl::GL_TEXTURE_2D);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto &k : corners) {
            Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotColor4f)(1, 1, 1, 1);
            Stub<void(WINAPI *)(float, float)>(kGlSlotTexCoord2f)(k[0], k[1]);
            Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(k[0] * 2 - 1, k[1] * 2 - 1);
        }
        Stub<void(WINAPI *)()>(kGlSlotEnd)();
        Stub<void(WINAPI *)()>(kGlSlotFlush)();
        Disable(gl::GL_TEXTURE_2D);
        Stub<void(WINAPI *)()>(kGlSlotFinish)();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        for (size_t i = faults; i < engine.Faults().size(); i++)
            ADD_FAILURE() << "engine fault: " << engine.Faults()[i].reason;
        auto reg = [&](uint32_t block, uint32_t index) {
            return engine.EngineRegister(simhw::EngineAddress(block, index));
        };
        const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
        const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
        ASSERT_TRUE(base != 0 && tile);
        uint32_t wrong = 0;
        for (int32_t ty = 0; ty < 8; ty++)
            for (int32_t tx = 0; tx < 8; tx++) {
                // The centre of texel (tx, ty) in GL window coordinates.
                const uint32_t gx = uint32_t((tx + 0.5) * width / 8), gy = uint32_t((ty + 0.5) * height / 8);
                const uint32_t x = gx, y = height - 1 - gy;
                const uint32_t offset =
                    (layout >> 29 & 1) ? y * across * 64 + x * 4
                                       : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
                uint32_t got = 0;
                ASSERT_TRUE(engine.ReadGpu(base + offset, &got, 4));
                // Blocks run along the rows, two in a row: texel (5, 2) is in block 1 at (1, 2)
                // inside it.
                const uint8_t *block = &blocks[size_t((ty / 4) * 2 + tx / 4) * blockBytes];
                std::array<double, 4> want = S3tcTexel(format, block, tx & 3, ty & 3);
                if (format == gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT)
                    want[3] = 1; // an RGB texture keeps the fragment's alpha
                const uint32_t channel[4] = {got >> 16 & 0xFF, got >> 8 & 0xFF, got & 0xFF, got >> 24};
                bool near = true;
                // The tolerance is one step of 255 for each channel, because the decoder may
                // truncate where the reference keeps the exact fraction.
                for (size_t k = 0; k < 4; k++)
                    near = near && std::fabs(channel[k] - want[k] * 255) <= 1.0 + 1e-9;
                if (!near && wrong++ < 6)
                    ADD_FAILURE() << "texel " << tx << ", " << ty << ": " << std::hex << got << std::dec << " want "
                                  << want[0] * 255 << " " << want[1] * 255 << " " << want[2] * 255 << " "
                                  << want[3] * 255;
            }
        EXPECT_EQ(wrong, 0u);
    }

    // Image sizes: 5 x 5 DXT1 is 2 x 2 blocks, 32 bytes.
    const std::vector<uint8_t> some(64, 0x33);
    // Five texels need two blocks on each axis, since a block that is partly used still counts
    // whole: 2 x 2 x 8 = 32 bytes. The size is compared for equality, so 31 fails and 32 passes.
    compressed(gl::GL_TEXTURE_2D, 0, gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 5, 5, 0, 31, some.data());
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE) << "31 bytes for 32";
    compressed(gl::GL_TEXTURE_2D, 0, gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 5, 5, 0, 32, some.data());
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(texture_->faces[0][0].dataSize, 32);
    EXPECT_EQ(texture_->faces[0][0].width, 5);
    compressed(gl::GL_TEXTURE_2D, 0, gl::GL_COMPRESSED_RGB, 4, 4, 0, 8, some.data());
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM) << "a generic format";

    // From a pixel-unpack buffer: offset 8, the image up to its last byte;
    // one byte more is refused.
    uint32_t buffer = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(1, &buffer);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_PIXEL_UNPACK_BUFFER, buffer);
    // 40 bytes are the offset of 8 plus the two 16-byte blocks of an 8 x 4 DXT5 image. At offset 9
    // the image would end at 41.
    std::vector<uint8_t> stored(40);
    for (size_t i = 0; i < stored.size(); i++)
        stored[i] = uint8_t(i * 13 + 5);
    Stub<void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t)>(kGlSlotBufferData)(
        gl::GL_PIXEL_UNPACK_BUFFER, intptr_t(stored.size()), stored.data(), gl::GL_STATIC_DRAW);
    compressed(gl::GL_TEXTURE_2D, 0, gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 8, 4, 0, 32,
               reinterpret_cast<const void *>(uintptr_t(8)));
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(std::memcmp(texture_->faces[0][0].data, stored.data() + 8, 32), 0);
    compressed(gl::GL_TEXTURE_2D, 0, gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 8, 4, 0, 32,
               reinterpret_cast<const void *>(uintptr_t(9)));
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << "one byte past the buffer";
    // The refused call must leave the blocks that came from offset 8.
    EXPECT_EQ(std::memcmp(texture_->faces[0][0].data, stored.data() + 8, 32), 0);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_PIXEL_UNPACK_BUFFER, 0);
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(1, &buffer);

    // glCompressedTexSubImage2D: whole blocks (or blocks reaching the
    // level's edge) of the level's own format replace those blocks alone;
    // the storage decodes the new ones.
    using SubFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t,
                                 const void *);
    auto sub = Stub<SubFn>(kGlSlotCompressedTexSubImage2D);
    std::vector<uint8_t> image(4 * 16), patch(16);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = uint8_t(i * 23 + 7);
    for (size_t i = 0; i < patch.size(); i++)
        patch[i] = uint8_t(250 - i * 11);
    compressed(gl::GL_TEXTURE_2D, 0, gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 8, 8, 0, 64, image.data());
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // Brings the storage up to date with the first image, so the second preparation has just the
    // sub-image to carry over.
    ASSERT_TRUE(__glHwPrepareTexture(hw_, texture_));
    sub(gl::GL_TEXTURE_2D, 0, 4, 4, 4, 4, gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16, patch.data());
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // Block (1, 1) is the last of four and begins at byte 3 x 16 = 48. The expectation is changed
    // in the same place, and the whole level compared.
    std::memcpy(&image[48], patch.data(), 16);
    EXPECT_EQ(std::memcmp(texture_->faces[0][0].data, image.data(), 64), 0) << "block (1, 1) replaced";
    ASSERT_TRUE(__glHwPrepareTexture(hw_, texture_));
    {
        const auto *h = static_cast<const __GlHwTexture *>(texture_->hwTexture);
        ASSERT_TRUE(h && h->resource);
        const int32_t region[6] = {0, 0, 8, 8, 0, 1};
        void *address = nullptr;
        uint32_t pitch = 0;
        CilLockRequest lock = {};
        lock.resource = h->resource;
        lock.lockFlags = kResLockReadOnly | kResLockBox;
        lock.region = region;
        lock.outAddress = &address;
        lock.outPitch = &pitch;
        ASSERT_TRUE(SUCCEEDED(resLockSubresource(&hw_->device.cil, &lock)) && address);
        for (int32_t ty = 0; ty < 8; ty++)
            for (int32_t tx = 0; tx < 8; tx++) {
                // The storage is read as four bytes a texel, so the level was decoded on its way
                // there. The pitch separates the rows.
                const uint8_t *got = static_cast<const uint8_t *>(address) + size_t(ty) * pitch + size_t(tx) * 4;
                // The decoding is checked over all four blocks: the new one must appear, and the
                // three others must have survived the partial upload.
                const auto want = S3tcTexel(gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
                                            &image[size_t((ty / 4) * 2 + tx / 4) * 16], tx & 3, ty & 3);
                for (size_t k = 0; k < 4; k++)
                    EXPECT_LE(std::fabs(got[k] - want[k] * 255), 1.0 + 1e-9)
                        << "storage texel " << tx << ", " << ty << " channel " << k;
            }
        CilUnlockRequest unlock = {h->resource, 0, 0};
        resUnlockSubresource(&hw_->device.cil, &unlock);
    }
    // Refused boxes with the error each must raise. The sizes fit the boxes except in the row
    // about the size, so a wrong size does not hide the fault a row is meant to show.
    const struct {
        const char *name;
        int32_t x, y, w, h;
        uint32_t format;
        int32_t size;
        uint32_t error;
    } refusedSubs[] = {
        {"off a block", 2, 0, 4, 4, gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16, gl::GL_INVALID_OPERATION},
        {"another format", 0, 0, 4, 4, gl::GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 16, gl::GL_INVALID_OPERATION},
        {"a size of another box", 0, 0, 4, 4, gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 15, gl::GL_INVALID_VALUE},
        {"past the level", 4, 4, 8, 4, gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 32, gl::GL_INVALID_VALUE},
        {"near the 32-bit limit", 0x7FFFFFFC, 0, 4, 4, gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16,
         gl::GL_INVALID_VALUE},
    };
    for (const auto &r : refusedSubs) {
        // The patch has 16 bytes while one row names 32, so that box has to be refused before its
        // data is read. The origin 0x7FFFFFFC is a multiple of 4 and passes as aligned; adding 4
        // to it would overflow.
        sub(gl::GL_TEXTURE_2D, 0, r.x, r.y, r.w, r.h, r.format, r.size, patch.data());
        EXPECT_EQ(Error(), r.error) << r.name;
    }
    EXPECT_EQ(std::memcmp(texture_->faces[0][0].data, image.data(), 64), 0) << "refusals change nothing";
    // A 5 x 5 level: a box reaching the edge may end inside a block.
    compressed(gl::GL_TEXTURE_2D, 0, gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 5, 5, 0, 32, some.data());
    // The box starts at column 4, where the second block column begins, and is one texel wide and
    // five high. It ends at the level's edge on both axes, so it counts as 1 x 2 blocks, or 16
    // bytes.
    sub(gl::GL_TEXTURE_2D, 0, 4, 0, 1, 5, gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 16, patch.data());
    EXPECT_EQ(Error(), gl::GL_NO_ERROR) << "a column of blocks at the edge";
    const auto *five = static_cast<const uint8_t *>(texture_->faces[0][0].data);
    // The level has two blocks of 8 bytes a row. The right-hand column is blocks 1 and 3, at bytes
    // 8 and 24; blocks 0 and 2 must keep their filling of 0x33.
    EXPECT_EQ(std::memcmp(five + 8, patch.data(), 8), 0);
    EXPECT_EQ(std::memcmp(five + 24, patch.data() + 8, 8), 0);
    EXPECT_EQ(five[0], 0x33);
    EXPECT_EQ(five[16], 0x33);

    // The blocks are two-dimensional: one- and three-dimensional targets
    // take none; another 2D target is refused too.
    const void *levelBefore = texture_->faces[0][0].data;
    Stub<void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, const void *)>(
        kGlSlotCompressedTexImage1D)(gl::GL_TEXTURE_1D, 0, gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 0, 8, some.data());
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM) << "a 1D image";
    Stub<void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const void *)>(
        kGlSlotCompressedTexImage3D)(gl::GL_TEXTURE_3D, 0, gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 1, 0, 8,
                                     some.data());
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM) << "a 3D image";
    compressed(gl::GL_TEXTURE_1D, 0, gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 0, 8, some.data());
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM) << "glCompressedTexImage2D of a 1D target";
    // None of the refused calls may replace the 2D level, the last of them included, which went
    // through the 2D entry point with a 1D target.
    EXPECT_EQ(texture_->faces[0][0].data, levelBefore);

    // With the extension withdrawn the format that worked before is unknown. The flag then goes
    // back to what the test found.
    __glSetExtensionOffered(kS3tc, false);
    compressed(gl::GL_TEXTURE_2D, 0, gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 0, 8, some.data());
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM) << "no S3TC offered";
    __glSetExtensionOffered(kS3tc, offered);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// Mipmapped rows and volumes through the kernel and the engine, with
// GL_NEAREST_MIPMAP_NEAREST at a scale of four texels of level 0 a pixel
// (lambda 2, level 2) for a 32-texel row whose levels glGenerateMipmap
// made (each texel the mean of the two above) and for an 8 x 8 x 8 volume
// whose levels 0-3 are given one by one (level 2 lies past levels of 8
// and 4 slices): every pixel is the texel of that level holding the pixel
// centre's coordinates.
TEST_F(GlTexture, MipmappedRowsAndVolumesSampleTheLevelOfTheirScale)
{
    using TexImage1DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    using TexImage3DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                                        uint32_t, const void *);
    using ParameterFn = void(WINAPI *)(uint32_t, uint32_t, int32_t);
    simhw::Adapter *adapter = simdxgk::Hardware(index_);
    ASSERT_NE(adapter, nullptr);
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE,
                                                                     int32_t(gl::GL_REPLACE));
    Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    Stub<void(WINAPI *)()>(kGlSlotFlush)();
    const CilView *back = hw_->state.targets.colour[0];
    ASSERT_TRUE(back && back->resource && back->resource->subresources);
    const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
    // The span below is formed from the width and used for both axes of the volume, so the scale
    // is right just for a square window.
    ASSERT_EQ(width, height);

    for (const uint32_t target : {gl::GL_TEXTURE_1D, gl::GL_TEXTURE_3D}) {
        SCOPED_TRACE(target);
        const bool row = target == gl::GL_TEXTURE_1D;
        uint32_t name = 0;
        Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
        Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(target, name);
        // Level n's texels, R, G, B, A bytes, x fastest.
        std::vector<std::vector<uint8_t>> levels;
        int32_t side0 = 0;
        if (row) {
            side0 = 32;
            std::vector<uint8_t> texels(32 * 4);
            for (size_t i = 0; i < texels.size(); i++)
                texels[i] = uint8_t(i * 37 + 11 + (i / 4 % 3) * 50);
            levels.push_back(texels);
            // Five more levels of 16, 8, 4, 2 and 1 texels. Halving 1 gives 0 in integers, which
            // ends the loop.
            for (int32_t w = 16; w >= 1; w /= 2) {
                const std::vector<uint8_t> &above = levels.back();
                std::vector<uint8_t> next(size_t(w) * 4);
                for (size_t i = 0; i < next.size(); i++) {
                    const size_t x = i / 4, c = i % 4;
                    // Two texels are averaged and not four, since a row has no second line. Adding
                    // 1 rounds a half upwards: 10 and 13 give 12.
                    next[i] = uint8_t((above[2 * x * 4 + c] + above[(2 * x + 1) * 4 + c] + 1) / 2);
                }
                levels.push_back(next);
            }
            Stub<TexImage1DFn>(kGlSlotTexImage1D)(target, 0, gl::GL_RGBA8, 32, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                                                  levels[0].data());
            Stub<void(WINAPI *)(uint32_t)>(kGlSlotGenerateMipmap)(target);
        } else {
            side0 = 8;
            // The volume's levels of side 8, 4, 2 and 1 are given by hand. They do not follow from
            // one another, and the 60 x n in their bytes sets them apart, so a sample from the
            // wrong level is seen.
            for (int32_t n = 0, s = 8; s >= 1; n++, s /= 2) {
                std::vector<uint8_t> texels(size_t(s) * s * s * 4);
                for (size_t i = 0; i < texels.size(); i++)
                    texels[i] = uint8_t(i * 29 + 60 * n + (i / 4 % 5) * 23);
                Stub<TexImage3DFn>(kGlSlotTexImage3D)(target, n, gl::GL_RGBA8, s, s, s, 0, gl::GL_RGBA,
                                                      gl::GL_UNSIGNED_BYTE, texels.data());
                levels.push_back(texels);
            }
        }
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        Stub<ParameterFn>(kGlSlotTexParameteri)(target, gl::GL_TEXTURE_MIN_FILTER,
                                                int32_t(gl::GL_NEAREST_MIPMAP_NEAREST));
        Stub<ParameterFn>(kGlSlotTexParameteri)(target, gl::GL_TEXTURE_MAG_FILTER, int32_t(gl::GL_NEAREST));
        const int32_t level = 2;
        // Texels of level 0 a pixel: 2^level.
        const double span = double(width) * (1 << level) / side0;
        const size_t faults = engine.Faults().size();
        Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0, 0, 0, 0);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT);
        Enable(target);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        // The volume's R is fixed inside the second slice of level 2.
        const float r = 0.625f;
        for (const auto &k : corners) {
            // The row's T is held at 0 so that its coordinate changes along x alone.
            Stub<void(WINAPI *)(float, float, float)>(kGlSlotTexCoord3f)(float(k[0] * span),
                                                                         row ? 0.0f : float(k[1] * span), r);
            Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(k[0] * 2 - 1, k[1] * 2 - 1);
        }
        Stub<void(WINAPI *)()>(kGlSlotEnd)();
        Stub<void(WINAPI *)()>(kGlSlotFlush)();
        Disable(target);
        Stub<void(WINAPI *)()>(kGlSlotFinish)();
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        for (size_t i = faults; i < engine.Faults().size(); i++)
            ADD_FAILURE() << "engine fault: " << engine.Faults()[i].reason;
        auto reg = [&](uint32_t block, uint32_t index) {
            return engine.EngineRegister(simhw::EngineAddress(block, index));
        };
        const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
        const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
        ASSERT_TRUE(base != 0 && tile);
        // Level 2 is 8 texels long for the row and 2 on a side for the volume.
        const int32_t side = side0 >> level;
        const std::vector<uint8_t> &texels = levels[size_t(level)];
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t offset =
                    (layout >> 29 & 1) ? y * across * 64 + x * 4
                                       : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
                uint32_t got = 0;
                ASSERT_TRUE(engine.ReadGpu(base + offset, &got, 4));
                const uint32_t glY = height - 1 - y;
                // GL_REPEAT: the level's texel holding s (and t, r).
                const double s = span * (x + 0.5) / width, t = span * (glY + 0.5) / height;
                // GL_REPEAT by flooring first and then taking the remainder, with a negative one
                // lifted. c = 1.3 at side 8 is 10.4, so texel 2.
                auto index = [side](double c) {
                    const int64_t i = int64_t(std::floor(c * side)) % side;
                    return int32_t(i < 0 ? i + side : i);
                };
                const size_t at = row ? size_t(index(s))
                                      : (size_t(index(r)) * size_t(side) + size_t(index(t))) * size_t(side) +
                                            size_t(index(s));
                const uint8_t *w = &texels[at * 4];
                const uint32_t want = uint32_t(w[3]) << 24 | uint32_t(w[0]) << 16 | uint32_t(w[1]) << 8 | w[2];
                // An exact comparison: nearest filtering under GL_REPLACE passes the stored byte
                // through, and no blend or weight can move it by a step.
                if (got != want && wrong++ < 6)
                    ADD_FAILURE() << "GL pixel (" << x << ", " << glY << "): " << std::hex << got << " want " << want;
            }
        EXPECT_EQ(wrong, 0u) << "of " << width * height;
        Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &name);
    }
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// The hardware context makes the records of the default 1D, 2D, 3D,
// cube-map and rectangle textures when it is made (the other targets'
// storage is not held); the default 2D texture's image then samples like
// any other.
TEST_F(GlTexture, TheDefaultTexturesHaveTheirRecordsFromTheStart)
{
    for (const int32_t kind : {kGlTex1D, kGlTex2D, kGlTex3D, kGlTexCubeMap, kGlTexRectangle}) {
        const auto *h = static_cast<const __GlHwTexture *>(gc_->texture.defaultTextures[kind].hwTexture);
        ASSERT_NE(h, nullptr) << "kind " << kind;
        // The record names the hardware context that made it. A texture of another owner is what
        // the shared-texture test sees refused.
        EXPECT_EQ(h->owner, hw_);
        // A cube map needs a slot for each of its six faces; the others have one.
        EXPECT_EQ(h->faceSlots, kind == kGlTexCubeMap ? 6u : 1u);
    }
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, 0);
    __GlTextureObject *t = gc_->texture.boundTextures[gc_->activeTexture][kGlTex2D];
    // Name 0 leads to the object inside the context and not to a new one, so the record checked in
    // the loop is the one used from here on.
    ASSERT_EQ(t, &gc_->texture.defaultTextures[kGlTex2D]);
    const uint8_t texel[4] = {12, 34, 56, 78};
    TexImage(0, gl::GL_RGBA8, 1, 1, gl::GL_RGBA, texel);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    ASSERT_TRUE(__glHwPrepareTexture(hw_, t));
    const auto *h = static_cast<const __GlHwTexture *>(t->hwTexture);
    // Bit 0 of the mask says that the storage's level 0 holds the image. Together with the
    // resource it shows that the upload took place and not merely the allocation.
    ASSERT_TRUE(h->resource && (h->gpuValid & 1));
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// ---- Depth textures ------------------------------------------------------------

// A quad over the viewport whose corners take the texture coordinates
// a + b x + c y (x, y in [0, 1]), given times q with q as their fourth
// (GL divides them by it), and the colour 'colour', drawn through the
// kernel with the target enabled; the back buffer read back as the
// engine addresses it, row 0 the window's bottom row. Every batch must be
// accepted and the engine must not fault.
struct DrawnQuad {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // A R G B bytes, high to low
};
// Gives its result through out because the fatal checks inside need a function that returns
// nothing. Such a check ends this function alone, so the callers ask HasFatalFailure() before they
// read the pixels; out may be empty then.
void DrawQuad(__GlHwContext *hw, int index, uint32_t target, const double a[3], const double b[3], const double c[3],
              const float colour[4], DrawnQuad *out, float q = 1.0f)
{
    simhw::Adapter *adapter = simdxgk::Hardware(index);
    ASSERT_NE(adapter, nullptr);
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
    Stub<void(WINAPI *)()>(kGlSlotFlush)();
    const CilView *back = hw->state.targets.colour[0];
    ASSERT_TRUE(back && back->resource && back->resource->subresources);
    const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
    const size_t sent = simd3dkmt::Submissions().size(), faults = engine.Faults().size();
    Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0, 0, 0, 0);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotClear)(gl::GL_COLOR_BUFFER_BIT);
    // The target is enabled after the clear and disabled again before the finish, so the helper
    // leaves the enables as it found them for a caller that had the target off.
    Enable(target);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto &k : corners) {
        float coord[3];
        for (int n = 0; n < 3; n++)
            coord[n] = float(a[n] + b[n] * k[0] + c[n] * k[1]) * q;
        Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotColor4f)(colour[0], colour[1], colour[2], colour[3]);
        Stub<void(WINAPI *)(float, float, float, float)>(kGlSlotTexCoord4f)(coord[0], coord[1], coord[2], q);
        Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(k[0] * 2 - 1, k[1] * 2 - 1);
    }
    Stub<void(WINAPI *)()>(kGlSlotEnd)();
    Stub<void(WINAPI *)()>(kGlSlotFlush)();
    Disable(target);
    Stub<void(WINAPI *)()>(kGlSlotFinish)();
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index));
    for (size_t i = faults; i < engine.Faults().size(); i++)
        ADD_FAILURE() << "engine fault: " << engine.Faults()[i].reason;
    const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
    for (size_t i = sent; i < log.size(); i++)
        ASSERT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "the kernel's check refused batch " << i;
    auto reg = [&](uint32_t block, uint32_t i) { return engine.EngineRegister(simhw::EngineAddress(block, i)); };
    const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
    const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
    ASSERT_TRUE(base != 0 && tile);
    out->width = width, out->height = height;
    // Sized before the loop, so a pixel is stored by index and its place does not depend on the
    // order of reading.
    out->pixels.assign(size_t(width) * height, 0);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t offset = (layout >> 29 & 1)
                                        ? y * across * 64 + x * 4
                                        : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
            uint32_t got = 0;
            ASSERT_TRUE(engine.ReadGpu(base + offset, &got, 4));
            // Turns the rows while storing: the top row in memory goes to the end of the vector.
            // Callers can then use y as GL's window row without a turn of their own.
            out->pixels[size_t(height - 1 - y) * width + x] = got;
        }
}

// Whether a pixel is within one step of a colour in every channel.
bool NearPixel(uint32_t got, const std::array<double, 4> &rgba)
{
    auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    // Listed as A, R, G, B to go with the shifts 24, 16, 8 and 0 in the loop.
    const int want[4] = {byte(rgba[3]), byte(rgba[0]), byte(rgba[1]), byte(rgba[2])};
    for (int k = 0; k < 4; k++)
        if (std::abs(int(got >> (24 - 8 * k) & 0xFF) - want[k]) > 1)
            return false;
    return true;
}

// Describes one depth texture and how it is sampled. failValue is what a failed comparison yields,
// and it plays a part just when compareMode asks for a comparison.
struct DepthCase {
    const char *name;
    int32_t internalFormat;
    uint32_t type; // the client's depth values
    uint32_t filter, compareMode, compareFunc, depthMode;
    float failValue;
};

// The comparison of ARB_shadow: the reference r (clamped) against the
// texel's depth d.
bool DepthPasses(uint32_t func, double r, double d)
{
    // The reference is clamped and the texel is not, since the texels already lie in [0, 1]. An r
    // of 1.3 therefore passes GL_LEQUAL against a depth of 1.0 and fails against 0.97.
    r = std::clamp(r, 0.0, 1.0);
    switch (func) {
    case gl::GL_NEVER: return false;
    case gl::GL_LESS: return r < d;
    case gl::GL_EQUAL: return r == d;
    case gl::GL_LEQUAL: return r <= d;
    case gl::GL_GREATER: return r > d;
    case gl::GL_NOTEQUAL: return r != d;
    case gl::GL_GEQUAL: return r >= d;
    // GL_ALWAYS ends here.
    default: return true;
    }
}

// What the quad's pixel samples of a 4 x 4 depth image under
// GL_CLAMP_TO_EDGE: the depth, or with comparison the result per texel
// (1, or the fail value) before the filter weighs them; the value as the
// depth mode places it, then GL_REPLACE with the fragment's colour
// (luminance keeps the fragment's alpha, alpha its colour).
std::array<double, 4> DepthReference(const DepthCase &c, const double depth[16], double s, double t, double r,
                                     const float colour[4])
{
    const bool linear = c.filter == gl::GL_LINEAR;
    // The half-texel shift belongs to the linear filter alone. Nearest takes the floor of the
    // coordinate as it is, and its fractions of 0 give the single tap a weight of 1.
    const double u = s * 4 - (linear ? 0.5 : 0.0), v = t * 4 - (linear ? 0.5 : 0.0);
    const int64_t i0 = int64_t(std::floor(u)), j0 = int64_t(std::floor(v));
    const double fu = linear ? u - double(i0) : 0.0, fv = linear ? v - double(j0) : 0.0;
    double value = 0;
    for (int dj = 0; dj < (linear ? 2 : 1); dj++)
        for (int di = 0; di < (linear ? 2 : 1); di++) {
            const int64_t i = std::clamp<int64_t>(i0 + di, 0, 3), j = std::clamp<int64_t>(j0 + dj, 0, 3);
            double d = depth[j * 4 + i];
            // The comparison comes before the weights, so a linear filter blends results and not
            // depths: two of four equal taps passing give 0.5, where comparing the blended depth
            // would give 0 or 1.
            if (c.compareMode == gl::GL_COMPARE_R_TO_TEXTURE)
                d = DepthPasses(c.compareFunc, r, d) ? 1.0 : c.failValue;
            value += (di ? fu : 1 - fu) * (dj ? fv : 1 - fv) * d;
        }
    switch (c.depthMode) {
    // Intensity drives the four channels, alpha leaves the fragment's colour in place, and
    // luminance, the default here, leaves the fragment's alpha.
    case gl::GL_INTENSITY: return {value, value, value, value};
    case gl::GL_ALPHA: return {colour[0], colour[1], colour[2], value};
    default: return {value, value, value, colour[3]};
    }
}

// Depth textures of the three depth layouts on the engine: sampled as
// luminance, intensity or alpha, without and with the comparison of each
// texel against the coordinate's r (nearest and linear), against the
// test's own ARB_shadow sampling; a depth image must go into a depth
// level of a one- or two-dimensional target, and a colour image into a
// colour level.
TEST_F(GlTexture, DepthTexturesCompareTheirTexelsWithTheReferenceCoordinate)
{
    using TexImage2DFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    using TexImage3DFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                                        uint32_t, const void *);
    using ParameterfFn = void(WINAPI *)(uint32_t, uint32_t, float);
    const uint32_t kLum = gl::GL_LUMINANCE, kInt = gl::GL_INTENSITY, kAlpha = gl::GL_ALPHA,
                   kCmp = gl::GL_COMPARE_R_TO_TEXTURE, kNone = gl::GL_NONE;
    // Between them the rows use two integer client types and floats, four internal formats and six
    // functions or none. The float row alone has a fail value other than 0, so a result of 0.25
    // must come from that parameter.
    const DepthCase cases[] = {
        {"24-bit, luminance", int32_t(gl::GL_DEPTH_COMPONENT24), gl::GL_UNSIGNED_INT, gl::GL_NEAREST, kNone,
         gl::GL_LEQUAL, kLum, 0.0f},
        {"16-bit, compared lequal, luminance", int32_t(gl::GL_DEPTH_COMPONENT16), gl::GL_UNSIGNED_SHORT,
         gl::GL_NEAREST, kCmp, gl::GL_LEQUAL, kLum, 0.0f},
        {"24-bit, compared greater, linear, intensity", int32_t(gl::GL_DEPTH_COMPONENT24), gl::GL_FLOAT,
         gl::GL_LINEAR, kCmp, gl::GL_GREATER, kInt, 0.0f},
        {"16-bit, compared lequal, linear, alpha", int32_t(gl::GL_DEPTH_COMPONENT16), gl::GL_FLOAT, gl::GL_LINEAR,
         kCmp, gl::GL_LEQUAL, kAlpha, 0.0f},
        {"float, compared gequal, fail 0.25, intensity", int32_t(gl::GL_DEPTH_COMPONENT32), gl::GL_FLOAT,
         gl::GL_NEAREST, kCmp, gl::GL_GEQUAL, kInt, 0.25f},
        {"the depth surface's, compared less, alpha", int32_t(gl::GL_DEPTH_COMPONENT), gl::GL_UNSIGNED_SHORT,
         gl::GL_NEAREST, kCmp, gl::GL_LESS, kAlpha, 0.0f},
        {"16-bit, alpha, no comparison", int32_t(gl::GL_DEPTH_COMPONENT16), gl::GL_UNSIGNED_SHORT, gl::GL_LINEAR,
         kNone, gl::GL_LESS, kAlpha, 0.0f},
    };
    // The depths: distinct, none near another's 1/255 band.
    double depth[16];
    // 7 and 16 have no common factor, so k x 7 % 16 visits the sixteen steps once each, out of
    // order. The depths run from 1/32 to 31/32, and two of them differ by at least 1/16, about 16
    // steps of 255.
    for (int k = 0; k < 16; k++)
        depth[k] = (double((k * 7) % 16) + 0.5) / 16.0;
    const float colour[4] = {0.3f, 0.6f, 0.9f, 0.5f};
    // s and t over the image and a little past it; r rises along x and t.
    const double a[3] = {-0.2, -0.1, 0.0}, b[3] = {1.3, 0.0, 0.7}, cy[3] = {0.0, 1.25, 0.3};
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE,
                                                                     int32_t(gl::GL_REPLACE));
    for (const DepthCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The client's values: unsigned shorts or ints of the depths
        // rounded to their steps (and the depths taken back from them), or floats.
        std::vector<uint8_t> bytes;
        // The depths as the client's type can express them. The reference compares against these
        // and not against the ideal values, since a rounding step could otherwise change which
        // side of r a texel is on.
        double stored[16];
        for (int k = 0; k < 16; k++) {
            if (c.type == gl::GL_UNSIGNED_SHORT) {
                const uint16_t v = uint16_t(std::lround(depth[k] * 65535));
                stored[k] = v / 65535.0;
                bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)});
            } else if (c.type == gl::GL_UNSIGNED_INT) {
                // The product reaches almost 2^32, which does not fit the 32-bit long of Windows,
                // so the long long form of the rounding is used.
                const uint32_t v = uint32_t(std::llround(depth[k] * 4294967295.0));
                stored[k] = v / 4294967295.0;
                bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
            } else {
                const float v = float(depth[k]);
                stored[k] = v;
                uint8_t f[4];
                std::memcpy(f, &v, 4);
                bytes.insert(bytes.end(), f, f + 4);
            }
        }
        Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
        Stub<TexImage2DFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, c.internalFormat, 4, 4, 0, gl::GL_DEPTH_COMPONENT,
                                              c.type, bytes.data());
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        const __GlTexLevel &l = texture_->faces[0][0];
        EXPECT_EQ(l.baseFormat, gl::GL_DEPTH_COMPONENT);
        TexParameter(gl::GL_TEXTURE_MIN_FILTER, c.filter);
        TexParameter(gl::GL_TEXTURE_MAG_FILTER, c.filter);
        TexParameter(gl::GL_TEXTURE_WRAP_S, gl::GL_CLAMP_TO_EDGE);
        TexParameter(gl::GL_TEXTURE_WRAP_T, gl::GL_CLAMP_TO_EDGE);
        TexParameter(gl::GL_TEXTURE_COMPARE_MODE, c.compareMode);
        TexParameter(gl::GL_TEXTURE_COMPARE_FUNC, c.compareFunc);
        TexParameter(gl::GL_DEPTH_TEXTURE_MODE, c.depthMode);
        Stub<ParameterfFn>(kGlSlotTexParameterf)(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_COMPARE_FAIL_VALUE_ARB,
                                                 c.failValue);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        // The storage's views: the depth format sampled as itself, and its
        // luminance, intensity and alpha views (then luminance again).
        ASSERT_TRUE(__glHwPrepareTexture(hw_, texture_));
        const auto *h = static_cast<const __GlHwTexture *>(texture_->hwTexture);
        ASSERT_TRUE(h && h->resource && h->sampleView);
        // The expected view formats hang on which of the surface formats the storage took, so they
        // are chosen from it and the surface itself is checked against the known three.
        const uint32_t surface = h->resource->format;
        const uint32_t views[3] = {surface == 0x37 ? 0x5Bu : surface == 0x28 ? 0x7Du : 0x7Cu,
                                   surface == 0x37 ? 0x7Fu : surface == 0x28 ? 0x35u : 0x3Cu,
                                   surface == 0x37 ? 0x79u : surface == 0x28 ? 0x7Bu : 0x7Au};
        EXPECT_TRUE(surface == 0x37 || surface == 0x28 || surface == 0x2D) << surface;
        EXPECT_EQ(h->sampleView->format, surface);
        for (uint32_t i = 0; i < 4; i++) {
            // Four views are held for three kinds. i % 3 makes the last one repeat the first.
            ASSERT_NE(h->depthViews[i], nullptr);
            EXPECT_EQ(h->depthViews[i]->format, views[i % 3]) << "view " << i;
        }
        DrawnQuad q;
        // The coordinates given times 2 with q = 2: the reference is r / q.
        DrawQuad(hw_, index_, gl::GL_TEXTURE_2D, a, b, cy, colour, &q, 2.0f);
        if (HasFatalFailure())
            return;
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < q.height; y++)
            for (uint32_t x = 0; x < q.width; x++) {
                const uint32_t got = q.pixels[size_t(y) * q.width + x];
                const double u = (x + 0.5) / q.width, v = (y + 0.5) / q.height;
                // Evaluates the reference at a shifted position. dr is added after the plane,
                // because a comparison can also tip over through a small difference in r while s
                // and t stay where they are.
                auto at = [&](double du, double dv, double dr) {
                    const double s = a[0] + b[0] * (u + du) + cy[0] * (v + dv);
                    const double t = a[1] + b[1] * (u + du) + cy[1] * (v + dv);
                    const double r = a[2] + b[2] * (u + du) + cy[2] * (v + dv) + dr;
                    return DepthReference(c, stored, s, t, r, colour);
                };
                // A hundredth of a pixel, or a depth step of r, either
                // way: either side of a boundary.
                bool ok = NearPixel(got, at(0, 0, 0));
                const double du = 0.01 / q.width, dv = 0.01 / q.height, dr = 1.0 / 4096;
                // Twelve tries: the lower two bits of j give the direction of the shift in the
                // window, and j >> 2 chooses r as it is, r plus 1/4096 or r minus 1/4096.
                for (int j = 0; !ok && j < 12; j++)
                    ok = NearPixel(got, at(j & 1 ? du : -du, j & 2 ? dv : -dv, (j >> 2) == 0 ? 0 : (j >> 2) == 1 ? dr : -dr));
                if (!ok && wrong++ < 6) {
                    const std::array<double, 4> w = at(0, 0, 0);
                    ADD_FAILURE() << "GL pixel (" << x << ", " << y << "): " << std::hex << got << " want "
                                  << std::dec << w[0] << " " << w[1] << " " << w[2] << " " << w[3];
                }
            }
        EXPECT_EQ(wrong, 0u) << "of " << q.width * q.height;
    }

    // Depth images into depth levels only, on 1D and 2D targets.
    const uint16_t one = 0x8000;
    const uint8_t rgba[4] = {1, 2, 3, 4};
    // The image's kind and the level's kind must match. The next call turns the pair round, and
    // both are wrong in combination and not in an enumerant, so the error is GL_INVALID_OPERATION.
    Stub<TexImage2DFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, int32_t(gl::GL_RGBA8), 1, 1, 0, gl::GL_DEPTH_COMPONENT,
                                          gl::GL_UNSIGNED_SHORT, &one);
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << "a depth image into a colour level";
    Stub<TexImage2DFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, int32_t(gl::GL_DEPTH_COMPONENT16), 1, 1, 0,
                                          gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << "a colour image into a depth level";
    // The level is still the 4 x 4 depth level of the last case, which the colour sub-image below
    // needs as its target.
    EXPECT_EQ(texture_->faces[0][0].width, 4) << "the refused images left the level";
    using SubImageFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    Stub<SubImageFn>(kGlSlotTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 0, 0, 1, 1, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << "a colour sub-image into a depth level";
    uint32_t volume = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &volume);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_3D, volume);
    // A one-texel volume is enough here: the size is fine and the format pair matches, so the
    // refusal must come from the target.
    Stub<TexImage3DFn>(kGlSlotTexImage3D)(gl::GL_TEXTURE_3D, 0, int32_t(gl::GL_DEPTH_COMPONENT16), 1, 1, 1, 0,
                                          gl::GL_DEPTH_COMPONENT, gl::GL_UNSIGNED_SHORT, &one);
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << "a depth volume";
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &volume);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// ---- Rectangle textures -------------------------------------------------------

// A 5 x 3 GL_TEXTURE_RECTANGLE texture sampled at coordinates in texels
// (the engine sees them scaled by the unit's 1/width, 1/height constant):
// nearest and linear, clamped to the edge and to the border, against GL's
// sampling at the normalised coordinate; a rectangle has level 0 alone
// and no repeating or mipmapped sampling.
TEST_F(GlTexture, RectangleTexturesSampleAtUnnormalisedCoordinates)
{
    using TexImage2DFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    using ParameterFn = void(WINAPI *)(uint32_t, uint32_t, int32_t);
    const uint32_t kRect = gl::GL_TEXTURE_RECTANGLE;
    uint32_t name = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &name);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(kRect, name);
    std::vector<uint8_t> bytes;
    // Sides of 5 and 3 are not powers of two and differ, so scaling both axes by one size, or
    // swapping the two, would move the samples.
    const Texels img = MakeTexels(5, 3, 1, 0, &bytes);
    Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    Stub<TexImage2DFn>(kGlSlotTexImage2D)(kRect, 0, int32_t(gl::GL_RGBA8), 5, 3, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                                          bytes.data());
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // A rectangle has a single level, and a size of 2 x 1 that would suit a mipmap does not help.
    Stub<TexImage2DFn>(kGlSlotTexImage2D)(kRect, 1, int32_t(gl::GL_RGBA8), 2, 1, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                                          bytes.data());
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE) << "a rectangle's level 1";
    // The two parameter calls are refused by the rectangle target itself; the same values are
    // accepted for the 2D texture elsewhere in the tests.
    Stub<ParameterFn>(kGlSlotTexParameteri)(kRect, gl::GL_TEXTURE_WRAP_S, int32_t(gl::GL_REPEAT));
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM);
    Stub<ParameterFn>(kGlSlotTexParameteri)(kRect, gl::GL_TEXTURE_MIN_FILTER, int32_t(gl::GL_LINEAR_MIPMAP_LINEAR));
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM);

    struct RectCase {
        const char *name;
        uint32_t filter, wrap;
    };
    const RectCase cases[] = {
        {"nearest, edge", gl::GL_NEAREST, gl::GL_CLAMP_TO_EDGE},
        {"linear, edge", gl::GL_LINEAR, gl::GL_CLAMP_TO_EDGE},
        {"linear, border", gl::GL_LINEAR, gl::GL_CLAMP_TO_BORDER},
    };
    const float border[4] = {0.9f, 0.1f, 0.5f, 0.3f};
    const std::array<double, 4> borderColour = {border[0], border[1], border[2], border[3]};
    Stub<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotTexParameterfv)(kRect, gl::GL_TEXTURE_BORDER_COLOR,
                                                                                   border);
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE,
                                                                     int32_t(gl::GL_REPLACE));
    // s from -1.5 to 6.5 texels, t from 4 down to -1.
    const double a[3] = {-1.5, 4.0, 0.0}, b[3] = {8.0, 0.0, 0.0}, c[3] = {0.0, -5.0, 0.0};
    const float colour[4] = {1, 1, 1, 1};
    for (const RectCase &rc : cases) {
        SCOPED_TRACE(rc.name);
        Stub<ParameterFn>(kGlSlotTexParameteri)(kRect, gl::GL_TEXTURE_MIN_FILTER, int32_t(rc.filter));
        Stub<ParameterFn>(kGlSlotTexParameteri)(kRect, gl::GL_TEXTURE_MAG_FILTER, int32_t(rc.filter));
        Stub<ParameterFn>(kGlSlotTexParameteri)(kRect, gl::GL_TEXTURE_WRAP_S, int32_t(rc.wrap));
        Stub<ParameterFn>(kGlSlotTexParameteri)(kRect, gl::GL_TEXTURE_WRAP_T, int32_t(rc.wrap));
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        DrawnQuad q;
        DrawQuad(hw_, index_, kRect, a, b, c, colour, &q);
        if (HasFatalFailure())
            return;
        const uint32_t wrap[3] = {rc.wrap, rc.wrap, rc.wrap};
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < q.height; y++)
            for (uint32_t x = 0; x < q.width; x++) {
                const uint32_t got = q.pixels[size_t(y) * q.width + x];
                auto at = [&](double du, double dv) {
                    const double u = (x + 0.5) / q.width + du, v = (y + 0.5) / q.height + dv;
                    // The coordinates are divided by the image's size here because Filtered
                    // expects them normalised. At the left edge s is -1.5 / 5 = -0.3, and scaling
                    // by the width again gives -1.5 texels.
                    const double st[3] = {(a[0] + b[0] * u + c[0] * v) / img.w, (a[1] + b[1] * u + c[1] * v) / img.h,
                                          0.0};
                    return Filtered(img, st, 2, rc.filter == gl::GL_LINEAR, wrap, borderColour);
                };
                bool ok = NearPixel(got, at(0, 0));
                const double du = 0.01 / q.width, dv = 0.01 / q.height;
                for (int j = 0; !ok && j < 4; j++)
                    ok = NearPixel(got, at(j & 1 ? du : -du, j & 2 ? dv : -dv));
                if (!ok && wrong++ < 6) {
                    const std::array<double, 4> w = at(0, 0);
                    ADD_FAILURE() << "GL pixel (" << x << ", " << y << "): " << std::hex << got << " want " << std::dec
                                  << w[0] << " " << w[1] << " " << w[2] << " " << w[3];
                }
            }
        EXPECT_EQ(wrong, 0u) << "of " << q.width * q.height;
    }
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &name);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// ---- Wide and sRGB layouts ----------------------------------------------------

// A half's value (the test's own reading of the 16-bit float).
double HalfValue(uint16_t h)
{
    const int e = h >> 10 & 0x1F, m = h & 0x3FF;
    // A biased exponent of 0 has no hidden bit and steps of 2^-24. Otherwise the value is (1024 +
    // m) x 2^(e - 25), so 0x3C00 with e = 15 and m = 0 is 1. Infinities and NaNs are not told
    // apart; the test's values stop at 3.5.
    const double v = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(double(m | 0x400), e - 25);
    return h & 0x8000 ? -v : v;
}

// Turns an sRGB-encoded colour into a linear one. A half comes out as about 0.214, so filtering
// before decoding would give visibly other results. It is applied to R, G and B; alpha is linear
// already.
double SrgbDecoded(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// One internal format with the client's data for it. The layout id also selects the precision that
// the level is checked with.
struct WideCase {
    const char *name;
    int32_t internalFormat;
    uint32_t format, type; // the client's image
    int32_t layout;        // the level's layout id
    uint32_t bytes;        // of a texel in it
    uint32_t filter;
};

// 16-bit, half, float and sRGB levels: kept in the layout the chooser
// picks (the level's values against the client's, within the layout's
// precision) and sampled by the engine in that format under GL_MODULATE
// (float values above 1 scaled back into range by the colour; sRGB texels
// decoded before the filter), against the test's own GL sampling.
TEST_F(GlTexture, WideAndSrgbLayoutsSampleTheirOwnValues)
{
    using TexImage2DFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    const WideCase cases[] = {
        {"RGBA16", int32_t(gl::GL_RGBA16), gl::GL_RGBA, gl::GL_UNSIGNED_SHORT, 48, 8, gl::GL_LINEAR},
        {"LUMINANCE16", int32_t(gl::GL_LUMINANCE16), gl::GL_LUMINANCE, gl::GL_UNSIGNED_SHORT, 14, 2, gl::GL_NEAREST},
        {"RGBA16F", int32_t(gl::GL_RGBA16F), gl::GL_RGBA, gl::GL_FLOAT, 79, 8, gl::GL_LINEAR},
        {"RGBA32F", int32_t(gl::GL_RGBA32F), gl::GL_RGBA, gl::GL_FLOAT, 80, 16, gl::GL_NEAREST},
        {"SRGB8_ALPHA8", int32_t(gl::GL_SRGB8_ALPHA8), gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, 81, 4, gl::GL_LINEAR},
    };
    // Brings part of the values above 1 back into range: red 3.5 x 0.25 is 0.875. Green can still
    // reach 1.75 and is clamped in the target, which NearPixel does to the reference as well.
    const float colour[4] = {0.25f, 0.5f, 0.3f, 0.75f};
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexEnvi)(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE,
                                                                     int32_t(gl::GL_MODULATE));
    Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    for (const WideCase &c : cases) {
        SCOPED_TRACE(c.name);
        const bool floats = c.type == gl::GL_FLOAT, lum = c.format == gl::GL_LUMINANCE;
        const size_t n = lum ? 1 : 4;
        // 4 x 4 texels: the client's components, and RGBA as the level
        // stands for them (floats up to 3.5, which GL keeps).
        std::vector<uint8_t> bytes;
        Texels want;
        want.w = want.h = 4;
        for (int32_t k = 0; k < 16; k++) {
            std::array<double, 4> v = {1, 1, 1, 1};
            for (size_t q = 0; q < n; q++) {
                // A number from 0 to 15 that differs between the channels of a texel and between
                // neighbours. The three kinds of data scale it to their own range.
                const uint32_t seed = uint32_t(k * 11 + int32_t(q) * 5 + 3) % 16;
                if (floats) {
                    // Colours reach 3.5 and alpha 1. The value is formed as a float and the
                    // reference widened from it, so the RGBA32F level can be compared byte for
                    // byte.
                    const float f = float(seed) * (q == 3 ? 1.0f / 15 : 3.5f / 15);
                    uint8_t b[4];
                    std::memcpy(b, &f, 4);
                    bytes.insert(bytes.end(), b, b + 4);
                    v[q] = f;
                } else if (c.type == gl::GL_UNSIGNED_SHORT) {
                    // 15 x 4369 is 65535, so the added term can push the sum over and the cast
                    // wraps it. The reference is taken from the value after the cast. The term is
                    // there to fill the low byte, which an 8-bit path would lose.
                    const uint16_t s = uint16_t(seed * 4369 + 1234 * (q + 1) % 4000);
                    bytes.insert(bytes.end(), {uint8_t(s), uint8_t(s >> 8)});
                    v[q] = s / 65535.0;
                } else {
                    const uint8_t b = uint8_t(seed * 17);
                    bytes.push_back(b);
                    // The reference holds the decoded colour, since the sampler works on decoded
                    // texels, while the bytes in the level stay encoded.
                    v[q] = q < 3 ? SrgbDecoded(b / 255.0) : b / 255.0;
                }
            }
            if (lum)
                v[1] = v[2] = v[0];
            want.v.push_back(v);
        }
        Stub<TexImage2DFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, c.internalFormat, 4, 4, 0, c.format, c.type,
                                              bytes.data());
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        const __GlTexLevel &l = texture_->faces[0][0];
        // Fatal, as the size of a texel below follows from it.
        ASSERT_EQ(l.formatId, c.layout);
        ASSERT_EQ(uint32_t(l.dataSize), 16 * c.bytes);
        // The level keeps the client's values: the same shorts, floats and
        // bytes, halves within their precision.
        const auto *data = static_cast<const uint8_t *>(l.data);
        if (c.layout == 79) {
            for (size_t k = 0; k < 64; k++) {
                uint16_t h;
                std::memcpy(&h, data + 2 * k, 2);
                const double v = want.v[k / 4][k % 4];
                // A half keeps 11 significant bits, so the rounding error is at most 1/2048 of the
                // value. For 0 the tolerance is 0 and the half must be exactly 0.
                EXPECT_NEAR(HalfValue(h), v, v / 2048) << "component " << k;
            }
        } else {
            EXPECT_EQ(std::memcmp(data, bytes.data(), bytes.size()), 0) << "the level's bytes";
        }
        TexParameter(gl::GL_TEXTURE_MIN_FILTER, c.filter);
        TexParameter(gl::GL_TEXTURE_MAG_FILTER, c.filter);
        TexParameter(gl::GL_TEXTURE_WRAP_S, gl::GL_REPEAT);
        TexParameter(gl::GL_TEXTURE_WRAP_T, gl::GL_REPEAT);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        const double a[3] = {-0.3, -0.2, 0}, b[3] = {1.6, 0, 0}, cy[3] = {0, 1.4, 0};
        DrawnQuad q;
        DrawQuad(hw_, index_, gl::GL_TEXTURE_2D, a, b, cy, colour, &q);
        if (HasFatalFailure())
            return;
        const uint32_t wrap[3] = {gl::GL_REPEAT, gl::GL_REPEAT, gl::GL_REPEAT};
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < q.height; y++)
            for (uint32_t x = 0; x < q.width; x++) {
                const uint32_t got = q.pixels[size_t(y) * q.width + x];
                auto at = [&](double du, double dv) {
                    const double u = (x + 0.5) / q.width + du, v = (y + 0.5) / q.height + dv;
                    const double st[3] = {a[0] + b[0] * u, a[1] + cy[1] * v, 0};
                    // The empty border colour is not used, because GL_REPEAT has no outside.
                    std::array<double, 4> t = Filtered(want, st, 2, c.filter == gl::GL_LINEAR, wrap, {});
                    for (int k = 0; k < 4; k++)
                        t[k] *= colour[k];
                    return t;
                };
                bool ok = NearPixel(got, at(0, 0));
                const double du = 0.01 / q.width, dv = 0.01 / q.height;
                for (int j = 0; !ok && j < 4; j++)
                    ok = NearPixel(got, at(j & 1 ? du : -du, j & 2 ? dv : -dv));
                if (!ok && wrong++ < 6) {
                    const std::array<double, 4> w = at(0, 0);
                    ADD_FAILURE() << "GL pixel (" << x << ", " << y << "): " << std::hex << got << " want " << std::dec
                                  << w[0] << " " << w[1] << " " << w[2] << " " << w[3];
                }
            }
        EXPECT_EQ(wrong, 0u) << "of " << q.width * q.height;

        // A generated level 1: each value the mean of the 2 x 2 it covers,
        // kept in the same layout.
        if (c.layout == 81)
            continue;
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotGenerateMipmap)(gl::GL_TEXTURE_2D);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        const __GlTexLevel &one = texture_->faces[0][1];
        ASSERT_EQ(one.formatId, c.layout);
        const auto *half = static_cast<const uint8_t *>(one.data);
        for (size_t k = 0; k < 4; k++)
            for (size_t ch = 0; ch < n; ch++) {
                const size_t x = k % 2, y = k / 2;
                double mean = 0;
                // Left to the sum above: i % 4 is the column and i / 4 the row within the 2 x 2
                // block, so 5 is the lower right texel.
                for (size_t i : {0, 1, 4, 5})
                    mean += want.v[(2 * y) * 4 + 2 * x + (i % 4) + (i / 4) * 4][ch] / 4;
                const uint8_t *p = half + k * c.bytes;
                double got;
                if (c.layout == 80) {
                    float f;
                    std::memcpy(&f, p + 4 * ch, 4);
                    got = f;
                } else {
                    uint16_t h;
                    std::memcpy(&h, p + 2 * ch, 2);
                    got = c.layout == 79 ? HalfValue(h) : h / 65535.0;
                }
                // The tolerance goes with the layout. A half mean is rounded twice, once in the
                // stored texels and once in the result, so it gets 1/1024 of the value; floats get
                // 1e-6; for shorts it is a little over half a step of 65535.
                const double tolerance = c.layout == 79 ? mean / 1024 : c.layout == 80 ? 1e-6 : 0.51 / 65535;
                EXPECT_NEAR(got, mean, tolerance) << "level 1 texel " << k << " channel " << ch;
            }
    }
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// ---- Copies and mipmaps on the engine -------------------------------------------

// glCopyTexImage2D and glCopyTexSubImage2D into R, G, B, A byte levels run
// on the engine: the storage takes the window's rows (the window's top-down
// rows mirrored into GL's order) and the level's image is stale until a
// read-back, after which it equals what glReadPixels reads of the same
// rectangle. A sub-image then goes into the read-back image and only its
// box is uploaded; a source wholly outside the window copies nothing; a
// non-identity pixel transfer takes the CPU path; glGenerateMipmap of a
// level only the storage holds runs on the engine (each texel within a
// step of the 2 x 2 mean).
TEST_F(GlTexture, CopiesAndMipmapsRunOnTheEngineAndComeBackOnReadBack)
{
    const gl_first_triangles::Picture pic =
        gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {gl_first_triangles::kTriangles[0]});
    ASSERT_TRUE(pic.drawn);
    using ReadFn = void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *);
    auto read = [](int32_t x, int32_t y, int32_t w, int32_t h) {
        std::vector<uint8_t> out(size_t(w * h * 4));
        Stub<ReadFn>(kGlSlotReadPixels)(x, y, w, h, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, out.data());
        return out;
    };
    using CopyFn = void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    using SubFn = void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    // Both pointers stay valid over the copies and are read again after each step: h for where the
    // newest texels are, l for the CPU image.
    const auto *h = static_cast<const __GlHwTexture *>(texture_->hwTexture);
    const __GlTexLevel &l = texture_->faces[0][0];
    // The check on the storage around the client's box needs partial uploads. TearDown puts the
    // option back.
    glDriverOptions.partialUpdateTexture = 1;

    // 16 x 16 from the window's bottom rows.
    TexParameter(gl::GL_TEXTURE_MIN_FILTER, gl::GL_LINEAR_MIPMAP_LINEAR);
    Stub<CopyFn>(kGlSlotCopyTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 4, 0, 16, 16, 0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // After an engine copy the storage is current and the CPU image is behind, so both bits are
    // set for level 0. The read-back clears the second and leaves the first.
    EXPECT_TRUE(h->gpuValid & 1);
    EXPECT_TRUE(h->cpuStale & 1) << "the engine made the copy";
    const std::vector<uint8_t> want = read(4, 0, 16, 16);
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, texture_, 0));
    EXPECT_FALSE(h->cpuStale & 1);
    EXPECT_EQ(std::memcmp(l.data, want.data(), want.size()), 0) << "the read-back level";
    size_t coloured = 0;
    for (size_t i = 0; i < want.size(); i += 4)
        coloured += want[i] || want[i + 1] || want[i + 2];
    // 1024 / 32 is 32 of 256 pixels. An eighth of the rectangle must be coloured, enough to rule
    // out two black images being compared.
    EXPECT_GT(coloured, want.size() / 32) << "the rectangle holds some of the triangle";

    // A sub-image copy at (3, 5) of 6 x 4 from (20, 18), then a client
    // box at (0, 0): the box goes into the read-back image.
    Stub<SubFn>(kGlSlotCopyTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 3, 5, 20, 18, 6, 4);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_TRUE(h->cpuStale & 1);
    const std::vector<uint8_t> box = read(20, 18, 6, 4);
    const uint8_t client[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    TexSubImage(0, 0, 2, 2, gl::GL_RGBA, client);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // A write to part of the level needs the rest of it current, so the sub-image call itself must
    // have read the level back. Had it not, the image would mix new texels with those from before
    // the engine's copy.
    EXPECT_FALSE(h->cpuStale & 1) << "read back before the CPU write";
    // The texel a position must hold after both changes. The client's box ends at column 2 and the
    // copied one starts at column 3, so the order of the two tests does not matter.
    auto expected = [&](int32_t x, int32_t y) {
        if (x < 2 && y < 2)
            return Rgba(&client[size_t(y * 2 + x) * 4]);
        if (x >= 3 && x < 9 && y >= 5 && y < 9)
            return Rgba(&box[size_t((y - 5) * 6 + (x - 3)) * 4]);
        return Rgba(&want[size_t(y * 16 + x) * 4]);
    };
    for (int32_t y = 0; y < 16; y++)
        for (int32_t x = 0; x < 16; x++)
            ASSERT_EQ(Rgba(static_cast<const uint8_t *>(l.data) + size_t(y * 16 + x) * 4), expected(x, y))
                << x << ", " << y;
    // The upload copies the client's box alone: the storage keeps the
    // engine's copy around it.
    ASSERT_TRUE(__glHwPrepareTexture(hw_, texture_));
    // Four places for three origins: (1, 1) in the client's box, (5, 6) in the box copied by the
    // engine, and (15, 15) and (0, 12) from the first copy.
    for (const auto &p : {std::array<int32_t, 2>{1, 1}, {5, 6}, {15, 15}, {0, 12}}) {
        uint32_t got = 0;
        ASSERT_TRUE(StorageTexel(p[0], p[1], &got));
        EXPECT_EQ(got, expected(p[0], p[1])) << p[0] << ", " << p[1];
    }

    // A source wholly outside the window: nothing copied, no CPU path.
    Stub<SubFn>(kGlSlotCopyTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 3, 5, 20, 18, 6, 4);
    // Asserted and not expected, because the check after the empty copy means something just if
    // the image was stale before it.
    ASSERT_TRUE(h->cpuStale & 1);
    // The source at (5000, 5000) lies outside the window and the box inside the level. That is no
    // error in GL, and the stale bit staying set says that the level was not fetched back to find
    // this out.
    Stub<SubFn>(kGlSlotCopyTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 0, 0, 5000, 5000, 4, 4);
    EXPECT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_TRUE(h->cpuStale & 1) << "the engine answered for the empty copy";
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, texture_, 0));
    EXPECT_EQ(Rgba(static_cast<const uint8_t *>(l.data)), expected(0, 0)) << "nothing copied at (0, 0)";

    // GL_RED_SCALE 0.5: the CPU path (the red channel halved).
    Stub<void(WINAPI *)(uint32_t, float)>(kGlSlotPixelTransferf)(gl::GL_RED_SCALE, 0.5f);
    // Covers the whole level, so no earlier texels are left to be merged and the loop below can
    // compare all of it with the first rectangle.
    Stub<SubFn>(kGlSlotCopyTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 0, 0, 4, 0, 16, 16);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_FALSE(h->cpuStale & 1) << "the CPU path";
    // Halved with a rounding of halves upwards: 255 becomes 128. Red is the first byte of the
    // texel, and it is the channel the scale applies to.
    for (size_t i = 0; i < want.size(); i += 4)
        ASSERT_EQ(static_cast<const uint8_t *>(l.data)[i], uint8_t(std::lround(want[i] * 0.5))) << "texel " << i / 4;
    // Back to 1.0, because the next copy must qualify for the engine again.
    Stub<void(WINAPI *)(uint32_t, float)>(kGlSlotPixelTransferf)(gl::GL_RED_SCALE, 1.0f);

    // Mipmaps of a level only the storage holds: made by the engine.
    Stub<SubFn>(kGlSlotCopyTexSubImage2D)(gl::GL_TEXTURE_2D, 0, 0, 0, 4, 0, 16, 16);
    ASSERT_TRUE(h->cpuStale & 1);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotGenerateMipmap)(gl::GL_TEXTURE_2D);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    ASSERT_EQ(texture_->faces[0][4].width, 1);
    // Bits 1 to 4 stand for levels 1 to 4. They are stale on the CPU side and valid in the
    // storage, so the levels were made there and not from a read-back of level 0.
    EXPECT_EQ(h->cpuStale & 0x1E, 0x1Eu) << "levels 1-4 made by the engine";
    EXPECT_EQ(h->gpuValid & 0x1F, 0x1Fu);
    ASSERT_TRUE(__glHwSyncTexLevel(hw_, texture_, 1));
    const __GlTexLevel &one = texture_->faces[0][1];
    ASSERT_EQ(one.width, 8);
    uint32_t far = 0;
    for (int32_t y = 0; y < 8; y++)
        for (int32_t x = 0; x < 8; x++)
            for (int32_t c = 0; c < 4; c++) {
                double mean = 0;
                // Left to the loop: the reference works from the glReadPixels bytes of level 0, in
                // which rows are 16 texels long.
                for (int32_t q = 0; q < 4; q++)
                    mean += want[size_t((2 * y + q / 2) * 16 + 2 * x + q % 2) * 4 + size_t(c)] / 4.0;
                const int got = static_cast<const uint8_t *>(one.data)[size_t(y * 8 + x) * 4 + size_t(c)];
                // One step is allowed either way, since the engine's rounding of a mean need not
                // be that of the CPU path. The count goes on after the sixth message.
                if (std::abs(got - mean) > 1.0 && far++ < 6)
                    ADD_FAILURE() << "level 1 (" << x << ", " << y << ") channel " << c << ": " << got << " want "
                                  << mean;
            }
    EXPECT_EQ(far, 0u);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// ---- glGetTexImage --------------------------------------------------------------

// glGetTexImage hands back the level in the client's format and type
// under the pack state (rows padded to the alignment, the bytes between
// rows untouched): R, G, B, A bytes as stored, B, G, R, A swapped, RGB
// rows, luminance as red, floats; a luminance level as (L, 0, 0, 1); a
// depth level's values; an engine copy's texels as glReadPixels reads the
// window. Refused: a colour format of a depth level, an unknown format, a
// rectangle's level 1, an image past a pixel-pack buffer's end (nothing
// written); an undefined level writes nothing.
TEST_F(GlTexture, GetTexImageHandsBackTheLevelUnderThePackState)
{
    using GetFn = void(WINAPI *)(uint32_t, int32_t, uint32_t, uint32_t, void *);
    using StoreFn = void(WINAPI *)(uint32_t, int32_t);
    using TexImage2DFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    const GetFn get = Stub<GetFn>(kGlSlotGetTexImage);
    std::vector<uint8_t> bytes(4 * 3 * 4);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i * 29 + 7);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_UNPACK_ALIGNMENT, 1);
    TexImage(0, gl::GL_RGBA8, 4, 3, gl::GL_RGBA, bytes.data());
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    auto texel = [&](size_t i, size_t c) { return bytes[i * 4 + c]; };

    // Filled with 0xCD so that a byte the call writes outside its rows can be told from one it
    // left alone.
    std::vector<uint8_t> out(256, 0xCD);
    get(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, out.data());
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(std::memcmp(out.data(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(out[bytes.size()], 0xCD) << "nothing past the image";

    std::fill(out.begin(), out.end(), 0xCD);
    get(gl::GL_TEXTURE_2D, 0, gl::GL_BGRA, gl::GL_UNSIGNED_BYTE, out.data());
    // Each word is built with blue in the lowest byte and red at bit 16, while alpha stays at the
    // top, so only two components change places.
    for (size_t i = 0; i < 12; i++)
        EXPECT_EQ(Rgba(&out[i * 4]), uint32_t(texel(i, 2)) | uint32_t(texel(i, 1)) << 8 | uint32_t(texel(i, 0)) << 16 |
                                         uint32_t(texel(i, 3)) << 24)
            << "texel " << i;

    // RGB rows of a row length of 5 (15 bytes) padded to an alignment of
    // 8, after one skipped row.
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_PACK_ALIGNMENT, 8);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_PACK_ROW_LENGTH, 5);
    // A skipped row means that the output begins one stride in. Four rows of 16 bytes are 64,
    // which the 256-byte buffer holds.
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_PACK_SKIP_ROWS, 1);
    std::fill(out.begin(), out.end(), 0xCD);
    get(gl::GL_TEXTURE_2D, 0, gl::GL_RGB, gl::GL_UNSIGNED_BYTE, out.data());
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    constexpr size_t kStride = 16; // 5 x 3 = 15 bytes, padded to 8
    for (size_t y = 0; y < 3; y++) {
        for (size_t x = 0; x < 4; x++)
            for (size_t c = 0; c < 3; c++)
                EXPECT_EQ(out[(1 + y) * kStride + x * 3 + c], texel(y * 4 + x, c)) << x << ", " << y;
        // Four RGB texels end at byte 12 of a row that is 16 long. The three bytes up to the row
        // length and the padding byte belong to the client.
        EXPECT_EQ(out[(1 + y) * kStride + 12], 0xCD) << "the row's tail is not written";
    }
    EXPECT_EQ(out[0], 0xCD) << "the skipped row";
    // The pack state goes back to tight rows, because the following reads and their index formulas
    // count on it.
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_PACK_ALIGNMENT, 1);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_PACK_ROW_LENGTH, 0);
    Stub<StoreFn>(kGlSlotPixelStorei)(gl::GL_PACK_SKIP_ROWS, 0);

    // Luminance is red; floats are the bytes over 255.
    get(gl::GL_TEXTURE_2D, 0, gl::GL_LUMINANCE, gl::GL_UNSIGNED_BYTE, out.data());
    for (size_t i = 0; i < 12; i++)
        EXPECT_EQ(out[i], texel(i, 0));
    std::vector<float> floats(48);
    get(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA, gl::GL_FLOAT, floats.data());
    for (size_t i = 0; i < 48; i++)
        EXPECT_FLOAT_EQ(floats[i], float(bytes[i]) / 255.0f);

    // A luminance level as (L, 0, 0, 1).
    TexImage(0, gl::GL_LUMINANCE8, 4, 1, gl::GL_LUMINANCE, bytes.data());
    get(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, out.data());
    // The luminance goes to red alone, and green and blue are 0. That differs from sampling, where
    // it is in all three colours, so a path that shared the sampler's expansion would fail.
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(Rgba(&out[i * 4]), 0xFF000000u | bytes[i]) << "texel " << i;

    // A depth level's shorts; a colour format of it is refused.
    const uint16_t depth[4] = {0, 1234, 40000, 65535};
    Stub<TexImage2DFn>(kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, int32_t(gl::GL_DEPTH_COMPONENT16), 4, 1, 0,
                                          gl::GL_DEPTH_COMPONENT, gl::GL_UNSIGNED_SHORT, depth);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // Zeros to begin with, of which the first depth is one; the other three values show that the
    // call wrote.
    uint16_t gotDepth[4] = {};
    get(gl::GL_TEXTURE_2D, 0, gl::GL_DEPTH_COMPONENT, gl::GL_UNSIGNED_SHORT, gotDepth);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(std::memcmp(gotDepth, depth, sizeof depth), 0);
    std::fill(out.begin(), out.end(), 0xCD);
    get(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, out.data());
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION);
    get(gl::GL_TEXTURE_2D, 0, gl::GL_COLOR_INDEX, gl::GL_UNSIGNED_BYTE, out.data());
    // Three answers for three kinds of fault: a format that does not suit a depth level is a wrong
    // operation, an index format is a wrong enumerant, and a rectangle's level 1 a wrong value.
    // Level 3 of the 2D texture is allowed but undefined, so it gives no error.
    EXPECT_EQ(Error(), gl::GL_INVALID_ENUM);
    get(gl::GL_TEXTURE_2D, 3, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, out.data());
    EXPECT_EQ(Error(), gl::GL_NO_ERROR) << "an undefined level";
    get(gl::GL_TEXTURE_RECTANGLE, 1, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, out.data());
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE);
    EXPECT_EQ(out[0], 0xCD) << "nothing written by the refused and empty calls";

    // An engine copy read back: what glReadPixels reads of the window.
    const gl_first_triangles::Picture pic =
        gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {gl_first_triangles::kTriangles[0]});
    ASSERT_TRUE(pic.drawn);
    using CopyFn = void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    Stub<CopyFn>(kGlSlotCopyTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 6, 10, 24, 12, 0);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // The image is stale at this point, and glGetTexImage has to notice that and fetch the texels
    // itself; the test makes no read-back call first.
    ASSERT_TRUE(static_cast<const __GlHwTexture *>(texture_->hwTexture)->cpuStale & 1) << "the engine copied";
    std::vector<uint8_t> want(24 * 12 * 4), got(24 * 12 * 4);
    Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *)>(kGlSlotReadPixels)(
        6, 10, 24, 12, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, want.data());
    get(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, got.data());
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(got, want);

    // Into a pixel-pack buffer: at an offset, and one byte short refused.
    using BufferDataFn = void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t);
    uint32_t buffer = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(1, &buffer);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_PIXEL_PACK_BUFFER, buffer);
    // The buffer is 16 bytes longer than the image, so offset 16 fits to the last byte and offset
    // 17 does not. Its filling shows later what was left alone.
    const std::vector<uint8_t> fill(16 + want.size(), 0xCD);
    Stub<BufferDataFn>(kGlSlotBufferData)(gl::GL_PIXEL_PACK_BUFFER, intptr_t(fill.size()), fill.data(),
                                         gl::GL_STREAM_READ);
    get(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, reinterpret_cast<void *>(uintptr_t(17)));
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << "one byte past the buffer";
    get(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, reinterpret_cast<void *>(uintptr_t(16)));
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const auto *mapped = static_cast<const uint8_t *>(
        Stub<void *(WINAPI *)(uint32_t, uint32_t)>(kGlSlotMapBuffer)(gl::GL_PIXEL_PACK_BUFFER, gl::GL_READ_ONLY));
    ASSERT_NE(mapped, nullptr);
    // The byte just before the image still has its filling. It also shows that the refused call,
    // which came first, did not write from the buffer's start.
    EXPECT_EQ(mapped[15], 0xCD);
    EXPECT_EQ(std::memcmp(mapped + 16, want.data(), want.size()), 0);
    Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotUnmapBuffer)(gl::GL_PIXEL_PACK_BUFFER);
    // Unbound before it is deleted, so that a later read takes its pointer as an address again.
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_PIXEL_PACK_BUFFER, 0);
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(1, &buffer);
}

} // namespace gl_texture_test
namespace gl_texture_test
{

// glGetCompressedTexImage: an 8 x 8 DXT5 level's 64 bytes as given, an
// uncompressed level refused, nothing past the blocks written.
TEST_F(GlTexture, GetCompressedTexImageHandsBackTheBlocks)
{
    using CompressedFn = void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, const void *);
    using GetFn = void(WINAPI *)(uint32_t, int32_t, void *);
    std::vector<uint8_t> blocks(64);
    for (size_t i = 0; i < blocks.size(); i++)
        blocks[i] = uint8_t(i * 37 + 11);
    Stub<CompressedFn>(kGlSlotCompressedTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 8, 8,
                                                    0, 64, blocks.data());
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // 16 bytes more than the blocks need, filled with a marker. Byte 64 is the first that must not
    // change.
    std::vector<uint8_t> out(80, 0xCD);
    Stub<GetFn>(kGlSlotGetCompressedTexImage)(gl::GL_TEXTURE_2D, 0, out.data());
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(std::memcmp(out.data(), blocks.data(), 64), 0);
    EXPECT_EQ(out[64], 0xCD) << "nothing past the blocks";
    const uint8_t rgba[4] = {1, 2, 3, 4};
    // Defining the level from plain bytes replaces the compressed one, and the same call on the
    // same texture must now fail.
    TexImage(0, gl::GL_RGBA8, 1, 1, gl::GL_RGBA, rgba);
    std::fill(out.begin(), out.end(), 0xCD);
    Stub<GetFn>(kGlSlotGetCompressedTexImage)(gl::GL_TEXTURE_2D, 0, out.data());
    EXPECT_EQ(Error(), gl::GL_INVALID_OPERATION) << "an uncompressed level";
    // The buffer was filled again before the refused call, so an unchanged first byte says that
    // nothing was written and not that the old blocks are still there.
    EXPECT_EQ(out[0], 0xCD);
}

} // namespace gl_texture_test
