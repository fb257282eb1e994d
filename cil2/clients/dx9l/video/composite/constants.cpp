// The constant blocks the composite's variants compute: ProcAmp, the
// tonal stretch, the aspect block, the solid fill and the colour
// enhancement's matrices; and the background colour of an AYUV sample.
#include <cmath>
#include <cstring>

#include "video/composite/composite.h"

namespace
{

// Builds blocks of four-float rows for the composite's pixel programs. The block builders clear
// the block, which also sets its byte count, and then fill it row by row. Inputs are turned into
// scales and offsets here, so a program only has to multiply and add. The enhancement path works
// on bare 3 x 4 matrices instead: one function derives YCbCr to RGB from the colour bytes and
// another chains it with the studio matrix for the surfaces at hand. The AYUV conversion stands
// apart and works on a single sample.
constexpr float kCompositePi = 3.14159f;
// Raw words the tonal and aspect programs read after their rows.
constexpr uint32_t kCompositeRawRow[4] = {0x4e780000, 0x4e808000, 0, 0x4e788be6};

// BT.601 studio range, RGB to (Y, Cb, Cr) and (Y, Cb, Cr) to RGB.
constexpr float kStudioRgbToYuv[3][4] = {
    {0.257f, 0.504f, 0.098f, 0.0625f},
    {-0.148f, -0.291f, 0.439f, 0.5f},
    {0.439f, -0.368f, -0.071f, 0.5f},
};
constexpr float kStudioYuvToRgb[3][4] = {
    {1.164f, 0, 1.596f, -0.8708f},
    {1.164f, -0.391f, -0.813f, 0.5293f},
    {1.164f, 2.018f, 0, -1.0818f},
};

void Row(CompositeConstants *c, uint32_t row, float a, float b, float d, float e)
{
    c->f[row][0] = a, c->f[row][1] = b, c->f[row][2] = d, c->f[row][3] = e;
}

// Must run before the first Row: it wipes the whole block, so rows left unwritten read as zero.
// Only the byte count depends on 'rows'; four rows give 64 bytes.
void Clear(CompositeConstants *c, uint32_t rows)
{
    std::memset(c, 0, sizeof *c);
    c->bytes = rows * 16;
}

// out = p applied after q, both affine 3 x 4 (three outputs of three inputs and 1).
void Compose(const float p[3][4], const float q[3][4], float out[3][4])
{
    float r[3][4];
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t j = 0; j < 4; ++j)
            r[i][j] = p[i][0] * q[0][j] + p[i][1] * q[1][j] + p[i][2] * q[2][j];
        // The inputs carry an implied 1, so q's offsets pass through p's 3 x 3 part in the loop
        // and p's own offset is added once, to the last column only.
        r[i][3] += p[i][3];
    }
    // The product is built in a local array, so 'out' may be the same matrix as p or q.
    std::memcpy(out, r, sizeof r);
}

} // namespace

bool BuildProcAmpBlock(const float *procAmp, CompositeConstants *out)
{
    if (!procAmp)
        return false;
    // The order is brightness, contrast, hue in degrees, saturation. The neutral setting 0, 1, 0,
    // 1 gives cs = 1 and sn = 0.
    const float b = procAmp[0], c = procAmp[1], h = procAmp[2] * kCompositePi / 180.0f, s = procAmp[3];
    const float cs = std::cos(h) * c * s, sn = std::sin(h) * c * s;
    Clear(out, 4);
    // Row 0 holds the offsets taken off Cb, Y and Cr before the other rows apply. At neutral, row
    // 2 adds back 16 / 256 = 0.0625, exactly what was removed from luma, so the picture is
    // unchanged.
    Row(out, 0, 0.5f, 0.0625f, 0.5f, 1.0f);
    Row(out, 1, cs, 0, sn, 0.5f);
    Row(out, 2, 0, c, 0, (b + 16.0f) / 256.0f);
    Row(out, 3, -sn, 0, cs, 0.5f);
    return true;
}

void BuildTonalBlock(uint32_t tonal, bool longForm, CompositeConstants *out)
{
    // Signed bytes: white - black is at least 1 / 255, never zero.
    const float black = float(int8_t(uint8_t((tonal & 0xFF) - 30))) / 255.0f;
    // Both bytes wrap to signed values around their bias. Low byte 46 gives black 16 / 255; second
    // byte 245 gives 245 + 31 = 276, which wraps to 20, so white is 235 / 255 and the scale 255 /
    // 219, about 1.164.
    const float white = (255.0f - float(int8_t(uint8_t(((tonal >> 8) & 0xFF) + 31)))) / 255.0f;
    Clear(out, longForm ? 9 : 3);
    Row(out, 0, black, white, 1.0f / (white - black), 0);
    Row(out, 1, 1, 0, 0, 0);
    uint32_t row = 2;
    if (longForm) {
        for (const auto &r : kStudioRgbToYuv)
            Row(out, row++, r[0], r[1], r[2], r[3]);
        for (const auto &r : kStudioYuvToRgb)
            Row(out, row++, r[0], r[1], r[2], r[3]);
    }
    // The raw row comes last in both forms: row 2 of 3, or row 8 of 9 after the two matrices. It
    // is copied as words because its bit patterns must not go through a float conversion.
    std::memcpy(out->u[row], kCompositeRawRow, 16);
}

bool BuildAspectBlock(const int32_t srcRect[4], const int32_t dstRect[4], CompositeConstants *out)
{
    const int64_t sw = int64_t(srcRect[2]) - srcRect[0], sh = int64_t(srcRect[3]) - srcRect[1];
    const int64_t dw = int64_t(dstRect[2]) - dstRect[0], dh = int64_t(dstRect[3]) - dstRect[1];
    // Empty or inverted rectangles are refused before the divisions below, and 'out' is left
    // untouched. The 64-bit differences cannot overflow for 32-bit edges.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return false;
    // The target's aspect over the source's: 1920 x 1080 from 640 x 480 gives 1.778 / 1.333 =
    // 1.333, and equal shapes give 1, which makes the third value of row 1 zero.
    const float q = (float(dw) / float(dh)) / (float(sw) / float(sh));
    Clear(out, 3);
    Row(out, 0, 0.5f, 0.5f, 0.5f, 0.5f);
    Row(out, 1, 1.0f / float(sw), 1.0f / float(sh), 1.0f - q, q);
    std::memcpy(out->u[2], kCompositeRawRow, 16);
    return true;
}

bool BuildFillBlock(uint32_t formatCode, uint32_t fillColor, CompositeConstants *out)
{
    Clear(out, 4);
    switch (formatCode) {
    case 80:
    case 81:
        Row(out, 0, float((fillColor >> 16) & 0xFF) / 255.0f, float((fillColor >> 8) & 0xFF) / 255.0f,
            float(fillColor & 0xFF) / 255.0f, 0);
        Row(out, 1, 0, 1, -1, 0.00146484375f);
        Row(out, 2, 1, 1, 1, 0);
        break;
    case 82:
        // Each 5:6:5 field is divided by its own maximum so that full intensity becomes 1 in all
        // three: 0xF800 gives 1, 0, 0.
        Row(out, 0, float((fillColor >> 11) & 0x1F) / 31.0f, float((fillColor >> 5) & 0x3F) / 63.0f,
            float(fillColor & 0x1F) / 31.0f, 0);
        Row(out, 1, 0, 1, -1, 0.005859375f);
        Row(out, 2, 1, 1, 1, 0);
        break;
    case 61:
        Row(out, 0, float(fillColor & 0xFF) / 255.0f, 0, 0, 0);
        Row(out, 1, 0, 1, -1, 0.00048828125f);
        Row(out, 2, 1, 0, 0, 0);
        break;
    default:
        // The block has already been cleared here, so a refused format leaves zeros with a count
        // of 64 bytes; callers must go by the result.
        return false;
    }
    Row(out, 3, 0.125f, 3, 0, 0.159155f);
    return true;
}

// Makes the affine matrix from (Y, Cb, Cr, 1) to R, G, B. Every byte is neutral at 128: colour
// 0x80808080 gives hue 0, s = 1, k = 1.148 and beta about -0.061.
void EnhancementMatrix(uint32_t color, float a[3][4])
{
    const float hueByte = float(color & 0xFF), satByte = float((color >> 8) & 0xFF);
    const float brightByte = float((color >> 16) & 0xFF), contrastByte = float(color >> 24);
    const float s = satByte / 128.0f;
    const float k = contrastByte / 128.0f * 1.1479821f;
    const float h = (hueByte * 180.0f / 128.0f - 180.0f) * kCompositePi / 180.0f;
    const float beta = (brightByte * 200.0f / 128.0f - 200.0f - 14.0f * k + 0.5f) / 256.0f;
    const float sn = std::sin(h), cs = std::cos(h);
    // The Cb and Cr weights of R, G and B, turned by the hue angle and scaled by saturation. At
    // neutral they are about (0, 1.574), (-0.386, -0.801) and (1.988, 0).
    const float rows[3][2] = {
        {-1.5738835f * s * sn, 1.5738835f * s * cs},
        {1.1479821f * s * (0.698f * sn - 0.336f * cs), -1.1479821f * s * (0.336f * sn + 0.698f * cs)},
        {1.988305f * s * cs, 1.988305f * s * sn},
    };
    for (uint32_t r = 0; r < 3; ++r) {
        a[r][0] = k;
        a[r][1] = rows[r][0];
        a[r][2] = rows[r][1];
        // Chroma is centred on 0.5, so half of both weights is taken off. With Cb = Cr = 0.5 the
        // chroma terms cancel and all three outputs equal k * Y + beta, a grey.
        a[r][3] = beta - 0.5f * (rows[r][0] + rows[r][1]);
    }
}

void EnhancementBlock(uint32_t color, EnhanceForm form, float m[3][4])
{
    float a[3][4];
    EnhancementMatrix(color, a);
    switch (form) {
    case EnhanceForm::Rgb:
        Compose(a, kStudioRgbToYuv, m);
        return;
    case EnhanceForm::Yuv: {
        // Inputs and outputs in the order Cb, Y, Cr.
        float ycc[3][4];
        Compose(kStudioRgbToYuv, a, ycc);
        // The product is ordered Y, Cb, Cr on both sides, so rows and columns are both permuted:
        // m[0][1], Cb from Y, is ycc[1][0]. The offset column moves with its row only.
        const uint32_t order[3] = {1, 0, 2};
        for (uint32_t r = 0; r < 3; ++r) {
            for (uint32_t c = 0; c < 3; ++c)
                m[r][c] = ycc[order[r]][order[c]];
            m[r][3] = ycc[order[r]][3];
        }
        return;
    }
    case EnhanceForm::RgbToYuv: {
        float rgb[3][4], ycc[3][4];
        Compose(a, kStudioRgbToYuv, rgb);
        Compose(kStudioRgbToYuv, rgb, ycc);
        const uint32_t order[3] = {1, 0, 2};
        // Only the rows are reordered, to Cb, Y, Cr; the inputs are still R, G, B, so whole rows
        // can be copied.
        for (uint32_t r = 0; r < 3; ++r)
            std::memcpy(m[r], ycc[order[r]], sizeof m[r]);
        return;
    }
    }
}

uint32_t ConvertAyuvToXrgb(uint32_t sample, uint32_t matrix)
{
    // The sample holds Cr in its low byte, then Cb, then Y; the alpha byte is ignored and the
    // result's top byte is zero.
    const float cr = float(int32_t(sample & 0xFF) - 128);
    const float cb = float(int32_t((sample >> 8) & 0xFF) - 128);
    const float y = float(int32_t((sample >> 16) & 0xFF) - 16);
    float r, g, b;
    if (matrix == 1) {
        r = 1.164f * y + 1.793f * cr;
        g = 1.164f * y - 0.213f * cb - 0.534f * cr;
        b = 1.164f * y + 2.115f * cb;
    } else if (matrix == 3) {
        r = y + 1.402f * cr;
        g = y - 0.344136f * cb - 0.714136f * cr;
        b = y + 1.772f * cb;
    } else {
        r = y + 1.40199f * cr;
        g = y - 0.34414f * cb - 0.71414f * cr;
        b = y + 1.77199f * cb;
    }
    // Clamps before converting, since an out-of-range float to unsigned conversion is undefined.
    // Fractions are dropped: 254.9 becomes 254.
    const auto channel = [](float v) { return v <= 0 ? 0u : v >= 255.0f ? 255u : uint32_t(v); };
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}
