#pragma once
// The pixel engine's shared helpers: element counts and sizes of the pixel
// formats and types, the shared format/type check, and the client-image
// copy with its packed sizes and the stipple write-back.
#include <cstdint>

struct __GlContext;
struct __GlPixelStoreState;

// Elements per pixel (1 for every packed, internal and block type).
uint32_t __glFormatComponentCount(uint32_t type, uint32_t format);
// Components of a format whatever the type (GL_DEPTH_STENCIL counts 2).
uint32_t __glBaseFormatComponents(uint32_t format);
// Bytes per element (per 4 x 4 block for block types); 0 for types without one.
uint32_t __glTypeByteSize(uint32_t type);
bool __glIsIntegerFormat(uint32_t format);
// True when the pair is accepted; a refusal records its GL error.
bool __glCheckFormatAndType(__GlContext *gc, uint32_t format, uint32_t type);

// The store state the client-image copies use: the context's, or the plain
// one while a display list executes.
const __GlPixelStoreState &__glClientStoreState(const __GlContext *gc, bool pack);

// Packed sizes in bytes, in 64 bits: a caller refuses what does not fit.
uint64_t __glPackedImageSize(uint32_t format, uint32_t type, int32_t width, int32_t height);
uint64_t __glPackedImageSize3D(uint32_t format, uint32_t type, int32_t width, int32_t height, int32_t depth);
// Copies a client image into tightly packed memory under the unpack state;
// destination holds __glPackedImageSize3D bytes. Validates nothing: the
// callers have accepted format, type and sizes.
void __glUnpackClientImage(__GlContext *gc, int32_t width, int32_t height, int32_t depth, uint32_t format,
                           uint32_t type, const void *pixels, void *destination);
void __glUnpackClientImage2D(void *destination, const void *pixels, __GlContext *gc, int32_t width, int32_t height,
                             uint32_t format, uint32_t type);
// Writes the 32 x 32 stipple (128 bytes, most significant bit first) into the
// application's memory as a colour-index bitmap under the pack state; the
// bits outside each row's run keep their values.
void __glUnpackPolygonStipple(__GlContext *gc, const uint8_t *pattern, void *destination);

// ---- The span request ------------------------------------------------------------

struct __GlSpanInfo;
// The stage protocol: a stage turns one pass of its input into its output;
// the reader fills its output from the source, the writer takes its input to
// the destination.
typedef void (*__GlSpanStage)(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
typedef void (*__GlSpanReader)(__GlContext *gc, __GlSpanInfo *span, void *out);
typedef void (*__GlSpanWriter)(__GlContext *gc, __GlSpanInfo *span, const void *in);

inline constexpr uint32_t kGlSpanPixels = 8192;          // pixels per pass the record's own buffers hold
inline constexpr uint32_t kGlSpanBufferBytes = kGlSpanPixels * 16;
inline constexpr uint32_t kGlZoomRunEntries = 2048;      // entries of the record's own zoom table
inline constexpr uint32_t kGlSpanStageLimit = 24;        // the longest chain the pickers can build

struct __GlSpanInfo {
    uint32_t srcBaseFormat, srcFormat, srcType;
    int32_t width, height, depth;
    const void *srcData;
    int32_t srcX;
    float srcY;
    int32_t srcYStep;
    int32_t srcSwapBytes, srcLsbFirst;
    int32_t srcSkipPixels, srcSkipRows, srcSkipImages;
    int32_t srcRowLength, srcImageHeight;
    int32_t srcAlignment;
    uint32_t dstFormat, dstType;
    void *dstData;
    uint32_t dstInternalFormat, dstBaseFormat;
    float rasterX, rasterY;
    float zoomX, zoomY;
    int32_t dstSwapBytes, dstLsbFirst, dstSkipPixels, dstSkipRows, dstSkipImages, dstRowLength, dstImageHeight,
        dstAlignment;
    int32_t convolutionDims;
    float tableScale[4], tableBias[4];
    uint8_t applyTableScaleBias; // the table or filter scale and bias of an imaging definition
    uint8_t clampAllowed, rawValues, applyTransfer;
    int32_t srcIsTexture;
    const uint8_t *srcRow;
    int32_t srcRowStride, srcPixelStride, srcImageStride;
    int32_t srcComponents, srcElementSize;
    uint8_t srcPlain;
    int32_t srcBitOffset;
    uint8_t *dstRow;
    int32_t dstRowStride, dstPixelStride, dstImageStride;
    int32_t dstComponents, dstElementSize;
    uint8_t dstPlain;
    int32_t dstBitOffset;
    int32_t srcRowsPerPass, dstRowsPerPass, pixelsPerPass;
    int32_t xStart, outputY, xEnd, outputWidth, outputRows;
    uint8_t copyOverlaps; // the CopyPixels path's overlap decision
    uint8_t rowsFlipped;  // rows stored top down: a row's upper edge (in storage) is its own
    int32_t yStepSign, xStepSign;
    float xZoom;
    int32_t rasterZ;
    int32_t stageCount;
    __GlSpanReader spanReader;
    __GlSpanStage stages[kGlSpanStageLimit];
    __GlSpanWriter spanWriter;
    int32_t convRow, convLeadRows, convTailRows, convStageIndex;
    const void *convFilter;
    void *convRing;
    void *convRowProc;
    // The read-back image the back end filled (null when the software
    // framebuffer is read), with the size it really holds.
    const void *srcStaging;
    int32_t srcStagingAlignment;
    uint32_t srcStagingFormat, srcStagingType;
    const void *srcStagingStencil;
    int32_t srcStagingRowBytes, srcStagingWidth, srcStagingHeight;
    // The span buffers and zoom table of the request: the record's own, or
    // blocks sized for a wider pass, freed when the request ends.
    float *spanA, *spanB, *spanC;
    int32_t *zoomRunTable;
    uint32_t spanCapacity, zoomCapacity;
};

// What one request asks of the builder: the two sides, the operation, and
// the flags the builder derives for the pickers.
struct __GlPixelRequest {
    int32_t srcKind; // 1 the software framebuffer, 2 memory
    int32_t dstKind;
    int32_t op; // 1 draw, 2 read, 3 copy, 4 copy into a texture, 5 store
    uint8_t swapSource, swapDest;
    uint8_t srcMisaligned, dstMisaligned;
    uint8_t convertSource, convertDest;
    uint8_t expandFormat, reduceFormat;
    uint8_t clampBeforePack;
    uint8_t reduceBase, expandBase;
    uint8_t zoomAtMostOne, zoomAtLeastOne;
    uint8_t shrinkSource;
    uint8_t colorTransfer, indexTransfer, imaging;
};

// The pixel-transfer and imaging state condensed for the builder and stages.
struct __GlPixelTransferSummary {
    const void *conv1D;
    int32_t conv1DWidthAdjust;
    const void *conv2D;
    int32_t conv2DWidthAdjust, conv2DHeightAdjust;
    uint32_t imagingFlags;
    int32_t colorTransferNeeded, depthTransferNeeded, indexTransferNeeded;
    float missingComponent[4];
    uint8_t indexTablesValid, colorTablesValid;
};
inline constexpr uint32_t kGlImagingBits = 0x7FC0;

// The record with its own buffers (the header as reset leaves it) and the
// context's transfer summary.
struct __GlSpanScratch {
    __GlSpanInfo info;
    __GlPixelTransferSummary summary;
    float bufferA[kGlSpanPixels * 4], bufferB[kGlSpanPixels * 4], bufferC[kGlSpanPixels * 4];
    int32_t zoomTable[kGlZoomRunEntries];
};

// Context creation and destruction: the request is made once; false (with
// GL_OUT_OF_MEMORY) when it could not be.
bool __glAllocSpanRequest(__GlContext *gc);
void __glFreeSpanRequest(__GlContext *gc);
__GlSpanInfo *__glSpanRequest(const __GlContext *gc);
// The start of a request: the header zeroed, then zoom 1, clamping and
// transfer allowed, one source row per pass, the record's own buffers.
void __glResetSpanRequest(__GlSpanInfo *span);

// Start address and strides of the source from the unpack fields; false
// (GL_INVALID_VALUE) when the image would reach past the 32-bit address space.
bool __glComputeUnpackLayout(__GlSpanInfo *span);
// The horizontal zoom run table of a framebuffer destination.
void __glBuildZoomRunTable(__GlSpanInfo *span);
// Clips a rectangle read from the framebuffer against the source being read;
// false when nothing of it remains to be read.
bool __glClipPixelRect(__GlSpanInfo *span, __GlContext *gc);

__GlPixelTransferSummary *__glTransferSummary(const __GlContext *gc);
void __glUpdatePixelTransferFlags(__GlContext *gc);
// Derives the request's flags and pass sizes and lets the pickers fill the
// chain.
void __glBuildPixelPipeline(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc);
// Appends a stage; false (nothing appended) when the chain is full.
bool __glAppendSpanStage(__GlSpanInfo *span, __GlSpanStage stage);

// The pickers the builder consults in order. A fast-path picker answers true
// when it completed the chain; the histogram picker when the histogram is a
// sink (nothing reaches the destination).
bool __glPickDrawFastPath(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc);
bool __glPickReadFastPath(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc);
bool __glPickStoreFastPath(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc);
void __glPickSpanReader(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc);
void __glPickUnpackStage(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc);
void __glPickSpanWriter(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc);
void __glPickPackStage(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc);
void __glColorTableStage(__GlContext *gc, __GlSpanInfo *span, const void *in, void *out);
void __glPickConvolutionStage(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc);
void __glPickColorMatrixStage(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc);
bool __glPickHistogramStage(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc);

// Source set-up: the unpack fields from the store state (the plain state
// while a list executes; a row length or image height below 1 becomes the
// width or height), a plain memory source, a client source, and a source read
// from the framebuffer. The memory forms end with the unpack layout and
// answer its result.
void __glCopyUnpackState(__GlSpanInfo *span, const __GlContext *gc);
bool __glSetPlainSource(__GlSpanInfo *span, uint32_t format, uint32_t type, int32_t width, int32_t height,
                        const void *data);
bool __glSetClientSource(__GlSpanInfo *span, const __GlContext *gc, uint32_t format, uint32_t type, int32_t width,
                         int32_t height, const void *data);
void __glSetFramebufferSource(__GlSpanInfo *span, const __GlContext *gc, uint32_t format, int32_t x, int32_t y,
                              int32_t width, int32_t height);

// After the build: span buffers for a pass wider than the record's own and a
// zoom table for a row longer than its own, made for this request; false
// (GL_OUT_OF_MEMORY, nothing made) when they cannot be. The end of the
// request frees them and returns to the record's own.
bool __glFitSpanRequest(__GlContext *gc, __GlSpanInfo *span);
void __glEndSpanRequest(__GlContext *gc, __GlSpanInfo *span);

// The runners: each fills its request, builds the chain and runs it over the
// rectangle (dstKind / srcKind: 1 the software framebuffer, 2 memory). The
// run forms take a chain already built.
void __glDrawPixelsSpans(__GlContext *gc, __GlSpanInfo *span, int32_t dstKind);
void __glReadPixelsSpans(__GlContext *gc, __GlSpanInfo *span, int32_t srcKind);
void __glCopyPixelsSpans(__GlContext *gc, __GlSpanInfo *span);
void __glRunDrawPixelsSpans(__GlContext *gc, __GlSpanInfo *span);
void __glRunReadPixelsSpans(__GlContext *gc, __GlSpanInfo *span);
void __glRunCopyPixelsSpans(__GlContext *gc, __GlSpanInfo *span);

// Destination set-up: the pack fields from the store state (the same rules),
// a plain memory destination (at a pixel offset for colour sub-tables) and a
// client destination; each ends with the pack layout.
void __glCopyPackState(__GlSpanInfo *span, const __GlContext *gc);
void __glSetPlainDestination(__GlSpanInfo *span, uint32_t format, uint32_t type, void *data);
void __glSetPlainDestinationAt(__GlSpanInfo *span, uint32_t format, uint32_t type, void *data, int32_t skipPixels);
void __glSetClientDestination(__GlSpanInfo *span, const __GlContext *gc, uint32_t format, uint32_t type, void *data);
// The pack layout of the destination fields.
void __glComputePackLayout(__GlSpanInfo *span);
