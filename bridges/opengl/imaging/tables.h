#pragma once
// The imaging records of a context: the three colour tables with their
// proxies, the histogram with its proxy, minmax and the three convolution
// filters; their life with the pixel state, the shared argument checks and
// the memory-to-memory run of the definitions and read-backs.
#include <cstdint>

struct __GlContext;
struct __GlSpanInfo;
struct __GlPixelRequest;
struct __GlPixelTransferSummary;
struct __GlEntryTable;

struct __GlColorTable {
    uint32_t target;
    uint32_t internalFormat;
    float *entries; // width entries of the entry format's floats; never for a proxy
    int32_t width;
    uint32_t entryType;
    uint32_t baseFormat;
    uint32_t entryFormat;
    int32_t redSize, greenSize, blueSize, alphaSize, luminanceSize, intensitySize;
    float scale[4];
    float bias[4];
};

struct __GlHistogram {
    uint32_t *counts; // width bins of k counters; never for the proxy
    uint32_t countsSize;
    int32_t width;
    uint32_t baseFormat;
    uint32_t internalFormat;
    uint32_t countFormat;
    uint32_t countType;
    int32_t redSize, greenSize, blueSize, alphaSize, luminanceSize;
    uint8_t sink;
};

struct __GlMinmax {
    float values[8]; // k minima, then k maxima
    uint32_t baseFormat;
    uint32_t internalFormat;
    uint32_t valueFormat;
    uint32_t valueType;
    uint8_t sink;
};

struct __GlConvolutionFilter {
    uint32_t target;
    int32_t width;
    int32_t height;
    uint32_t baseFormat;
    uint32_t internalFormat;
    uint32_t tapFormat;
    uint32_t tapType;
    float *taps; // rows in order; the separable filter's row taps then its column taps
    float scale[4];
    float bias[4];
    uint32_t borderMode;
    float borderColor[4];
};

// Table order: GL_COLOR_TABLE, post-convolution, post-colour-matrix, then
// their proxies. Filter order: 1D, 2D, separable.
struct __GlImagingState {
    __GlColorTable colorTables[6];
    __GlHistogram histogram[2]; // GL_HISTOGRAM, GL_PROXY_HISTOGRAM
    __GlMinmax minmax;
    __GlConvolutionFilter filters[3];
    uint8_t suspended; // a copy from the framebuffer reads without the imaging stages
};

// Limits: the widest table, histogram and filter row; the tallest filter
// (the rows the convolution ring holds).
inline constexpr uint64_t kGlImagingTableBytes = 131072;
inline constexpr int32_t kGlMaxConvolutionWidth = 65535;
inline constexpr int32_t kGlMaxConvolutionHeight = 16;

// Context creation and destruction (called with the rest of the pixel state).
void __glInitImagingState(__GlContext *gc);
void __glFreeImagingState(__GlContext *gc);

// The imaging bits of the transfer summary, with the current filters.
void __glUpdateImagingFlags(__GlContext *gc, __GlPixelTransferSummary *summary);

// Components of an imaging base format: 1 alpha, luminance or intensity,
// 2 luminance-alpha, 3 RGB, 4 RGBA; 0 for anything else.
int32_t __glImagingComponents(uint32_t baseFormat);
// The base format of the table and filter internal formats (0: refused).
uint32_t __glFilterBaseFormat(uint32_t internalFormat);

// The read-back and definition type rule shared by the filters and the
// statistics (packed types allowed with their formats); 0 or the GL error.
uint32_t __glCheckImagingFormatType(uint32_t format, uint32_t type);
// The format and type rule of the colour tables (packed types refused).
uint32_t __glCheckTableFormatType(uint32_t format, uint32_t type);

// The read framebuffer of a copy: a framebuffer object must be complete and
// single-sampled; false (GL_INVALID_FRAMEBUFFER_OPERATION recorded) if not.
bool __glCheckImagingReadFramebuffer(__GlContext *gc);

// Runs the request memory to memory, transfer off, row after row: source
// and destination set up by the caller. `rows` rows of `width` pixels.
void __glRunImagingStore(__GlContext *gc, __GlSpanInfo *span);
// Sets the table scale and bias of a request when they are not the identity.
void __glSetTableScaleBias(__GlSpanInfo *span, const float scale[4], const float bias[4]);

// Copies a window rectangle through the read path with pixel transfer into
// `width` x `height` pixels of (format, GL_FLOAT) at `destination`, then the
// table scale and bias. False when nothing could be read.
bool __glCopyImagingRect(__GlContext *gc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format,
                         float *destination, const float scale[4], const float bias[4]);

// The pixel-change bits of the imaging records with the pixel-path bit.
void __glMarkImagingChanged(__GlContext *gc, uint32_t bits);

// The table and filter scale and bias, per component of the RGBA pixels
// after the expansion, or of the source format's packed components.
void __glTableScaleBiasStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
void __glTableScaleBiasPackedStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);

// The lookup of one table over a pass; in and out may be one buffer.
void __glApplyColorTable(const __GlSpanInfo *span, const __GlColorTable *table, const float *in, float *out);
void __glPostConvColorTableStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
void __glPostMatrixColorTableStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
void __glPostConvScaleBiasStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
// Round half up of c x (W - 1), saturated and clamped to the table: NaN
// selects entry 0, large values the last.
int32_t __glImagingIndex(float c, double scale, int32_t last);

// The filter's place in the chain, and the run of a request with a filter
// (op 1 draw, 2 read, 3 copy), which the runners hand over.
void __glConvolveStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
void __glRunConvolutionSpans(__GlContext *gc, __GlSpanInfo *span, int32_t op);
// Convolves a w x h image of RGBA floats whole into ow x oh (a one-row
// image for a one-dimensional request) with `scratch` of the floats
// __glConvolveScratchFloats answers.
uint64_t __glConvolveScratchFloats(const __GlConvolutionFilter &f, bool oneRow, int32_t w, int32_t h);
void __glConvolveImage(const __GlConvolutionFilter &f, bool oneRow, const float *in, int32_t w, int32_t h,
                       float *out, int32_t ow, int32_t oh, float *scratch);

// The colour matrix and statistics stages the pickers choose from.
void __glColorMatrixStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
void __glColorMatrixScaleBiasStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
void __glPostMatrixScaleBiasStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
typedef void (*__GlImagingStage)(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
// By base format and sink: null for a format outside the five.
__GlImagingStage __glHistogramStageFor(uint32_t baseFormat, bool sink);
__GlImagingStage __glMinmaxStageFor(uint32_t baseFormat, bool sink);

// The minmax start values (+FLT_MAX minima, -FLT_MAX maxima) and the
// histogram's zeroed counters.
void __glResetMinmax(__GlMinmax *minmax);
void __glResetHistogramTable(__GlHistogram *histogram);

const __GlEntryTable &__glImagingEntries();
