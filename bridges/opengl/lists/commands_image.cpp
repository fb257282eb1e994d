// The texture image commands in display lists. The client image is copied
// into the node when the command is compiled, read under the unpack state
// of that moment and stored tightly packed; the list executor runs with the
// plain unpack state, so the copy is read back exactly whatever state the
// application has when it calls the list. In GL_COMPILE mode the target is
// screened first: proxy targets run at once and are never recorded,
// unsupported ones record a GL_INVALID_ENUM node. In GL_COMPILE_AND_EXECUTE
// mode the command runs, then is recorded whatever its target.
#include "context/context.h"
#include "context/entries.h"
#include "context/extensions.h"
#include "lists/compile.h"
#include "lists/exec_table.h"
#include "pixels/span.h"
#include "textures/internal.h"

namespace gllist_image
{

using gllist::Put;

// The six cube face targets have consecutive values, 0x8515 for positive X to 0x851A for negative
// Z, so Screen2D can recognise a face with one range test. GL_TEXTURE_CUBE_MAP itself lies below
// the range and is refused, because images go to single faces.
constexpr uint32_t kCubeFirst = gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X, kCubeLast = kCubeFirst + 5;
// These are the numbers __glExtensionOffered is asked about. Screen2D takes the cube faces when
// either extension is offered.
constexpr uint32_t kExtArbCubeMap = 11, kExtExtCubeMap = 288;

// The command functions take a false result to mean GL_COMPILE and go on to screen the target, so
// they count on a list being open whenever they run.
bool Executing(const __GlContext *gc)
{
    return gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE;
}

// How a GL_COMPILE target is taken: recorded, run now (a proxy) or an
// error node.
enum class Screen { Record, RunNow, Refuse };

// The caller says through 'proxies' whether its command has a proxy form. TexImage1D passes true,
// while the sub-image and copy commands pass false, so for them GL_PROXY_TEXTURE_1D ends in
// Refuse. Only the target is judged here; level, width and border go into the node as given and
// reach the implementation when the list is called.
Screen Screen1D(uint32_t target, bool proxies)
{
    if (target == gl::GL_TEXTURE_1D)
        return Screen::Record;
    return proxies && target == gl::GL_PROXY_TEXTURE_1D ? Screen::RunNow : Screen::Refuse;
}
Screen Screen3D(uint32_t target, bool proxies)
{
    if (target == gl::GL_TEXTURE_3D)
        return Screen::Record;
    return proxies && target == gl::GL_PROXY_TEXTURE_3D ? Screen::RunNow : Screen::Refuse;
}
Screen Screen2D(uint32_t target, bool proxies)
{
    if (target == gl::GL_TEXTURE_2D)
        return Screen::Record;
    // A face needs one of the two extensions, and without them it is refused like an unknown
    // target. The conditional operator binds looser than ||, so the two queries together form its
    // condition.
    if (target >= kCubeFirst && target <= kCubeLast)
        return __glExtensionOffered(kExtArbCubeMap) || __glExtensionOffered(kExtExtCubeMap) ? Screen::Record
                                                                                            : Screen::Refuse;
    // The proxy cube target is not tied to the extension queries. It is handed to the
    // implementation at once, which gives its own answer.
    if (proxies && (target == gl::GL_PROXY_TEXTURE_2D || target == gl::GL_PROXY_TEXTURE_CUBE_MAP))
        return Screen::RunNow;
    return Screen::Refuse;
}

// The pair a 3D image is captured with (packed pixels as one unit of their
// width, so byte swapping goes per pixel); false with an error node when
// the pair cannot be captured.
bool CheckListImageFormat(__GlContext *gc, uint32_t format, uint32_t type, uint32_t *captureFormat,
                          uint32_t *captureType)
{
    *captureFormat = format;
    *captureType = type;
    // The range from GL_RED to GL_LUMINANCE_ALPHA is 0x1903 to 0x190A and covers the single
    // components, RGB, RGBA and the luminance formats. GL_STENCIL_INDEX (0x1901) and
    // GL_DEPTH_COMPONENT (0x1902) fall between GL_COLOR_INDEX and that range, so a 3D image in
    // either gets an error node.
    const bool known = format == gl::GL_COLOR_INDEX ||
                       (format >= gl::GL_RED && format <= gl::GL_LUMINANCE_ALPHA) ||
                       format == gl::GL_ABGR_EXT || format == gl::GL_BGR || format == gl::GL_BGRA;
    // Returning false from the lambda lets a case record its error node and leave in one
    // statement. The output pair is already set by then, but both callers return without using it.
    auto refuse = [&](uint16_t op) {
        __glListRecordError(gc, op);
        return false;
    };
    if (!known)
        return refuse(kGlListOpInvalidEnum);
    // These types, 0x1400 to 0x1406, store one element per component, so swapping bytes per
    // element is already right and the client's own pair serves for the capture. They go with
    // every format that passed the test above.
    if (type >= gl::GL_BYTE && type <= gl::GL_FLOAT)
        return true;
    const bool three = format == gl::GL_RGB || format == gl::GL_BGR;
    const bool four = format == gl::GL_RGBA || format == gl::GL_ABGR_EXT || format == gl::GL_BGRA;
    switch (type) {
    // A bitmap has one bit per pixel and so fits colour indices alone. A different format counts
    // as a bad enum here, whereas the packed types below report a mismatch as an invalid
    // operation.
    case gl::GL_BITMAP:
        return format == gl::GL_COLOR_INDEX ? true : refuse(kGlListOpInvalidEnum);
    case gl::GL_UNSIGNED_BYTE_3_3_2:
    case gl::GL_UNSIGNED_BYTE_2_3_3_REV:
    case gl::GL_UNSIGNED_SHORT_5_6_5:
    case gl::GL_UNSIGNED_SHORT_5_6_5_REV:
        // The whole pixel sits in one byte or short, so it is captured as a one-component format
        // of that width. An RGB 5_6_5 pixel takes 2 bytes, and so does GL_LUMINANCE with
        // GL_UNSIGNED_SHORT. That equality must hold, because RecordImage sizes the area from the
        // original pair and fills it with the capture pair.
        if (!three)
            return refuse(kGlListOpInvalidOperation);
        *captureFormat = gl::GL_LUMINANCE;
        *captureType = type == gl::GL_UNSIGNED_BYTE_3_3_2 || type == gl::GL_UNSIGNED_BYTE_2_3_3_REV
                           ? gl::GL_UNSIGNED_BYTE
                           : gl::GL_UNSIGNED_SHORT;
        return true;
    case gl::GL_UNSIGNED_SHORT_4_4_4_4:
    case gl::GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case gl::GL_UNSIGNED_SHORT_5_5_5_1:
    case gl::GL_UNSIGNED_SHORT_1_5_5_5_REV:
    case gl::GL_UNSIGNED_INT_8_8_8_8:
    case gl::GL_UNSIGNED_INT_8_8_8_8_REV:
    case gl::GL_UNSIGNED_INT_10_10_10_2:
    case gl::GL_UNSIGNED_INT_2_10_10_10_REV:
        // GL_RGB with GL_UNSIGNED_INT_8_8_8_8 ends here: both values are known but do not fit
        // together, hence the invalid operation. A type that no case lists falls to the default
        // and is an invalid enum.
        if (!four)
            return refuse(kGlListOpInvalidOperation);
        *captureFormat = gl::GL_LUMINANCE;
        *captureType = type == gl::GL_UNSIGNED_INT_8_8_8_8 || type == gl::GL_UNSIGNED_INT_8_8_8_8_REV ||
                               type == gl::GL_UNSIGNED_INT_10_10_10_2 ||
                               type == gl::GL_UNSIGNED_INT_2_10_10_10_REV
                           ? gl::GL_UNSIGNED_INT
                           : gl::GL_UNSIGNED_SHORT;
        return true;
    default:
        return refuse(kGlListOpInvalidEnum);
    }
}

// A node of 'fields' words and an image area of 'imageBytes' (rounded up to
// whole words), its fields written; null when the arena has no room (or the
// image is larger than a node can be: GL_OUT_OF_MEMORY).
__GlListNode *ImageNode(__GlContext *gc, uint16_t op, const uint32_t *fields, uint32_t count,
                        uint64_t imageBytes, uint8_t **image)
{
    // The sum is done in 64 bits and moves up to the next multiple of 4, so 5 bytes take 8 and 8
    // stay 8. The handlers step over the same rounded length to find the next node.
    const uint64_t rounded = (imageBytes + 3) & ~uint64_t(3);
    // The limit covers fields and image together and is tested before anything is allocated. It
    // also comes before the size is cut to 32 bits for its field. The error is raised at once and
    // the list gets no node, unlike the errors recorded for later.
    if (rounded + 4ull * count > kGlListMaxPayload) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return nullptr;
    }
    __GlListNode *node = __glListNewNode(gc, op, 4ull * count + rounded);
    if (!node)
        return nullptr;
    uint8_t *p = __glListPayload(node);
    // The loop stops one short because the last field belongs to the image size; callers pass 0
    // there as a placeholder. 'count' must be at least 1, or 'count - 1' below would wrap around.
    for (uint32_t i = 0; i + 1 < count; i++)
        Put(p + 4 * i, fields[i]);
    Put(p + 4 * (count - 1), uint32_t(rounded));
    *image = p + 4 * count;
    // Clearing the area gives the padding bytes fixed contents, and an image that no capture fills
    // afterwards is replayed as zeros instead of whatever the arena held.
    std::memset(*image, 0, size_t(rounded));
    return node;
}

// The unpack buffer cannot give the image: the node becomes a
// GL_INVALID_OPERATION node without a payload.
void AppendAsError(__GlListNode *node, __GlContext *gc)
{
    // The node has been allocated and filled but not yet appended, so it can still be changed.
    // Appending it as an error instead of dropping it keeps its place in the list, and the error
    // is raised at the point where the image command would have run.
    node->opcode = kGlListOpInvalidOperation;
    node->payloadBytes = 0;
    __glAppendListNode(node, gc);
}

// An image command's node: its fields (the last the image bytes), the image
// captured with the capture pair when there are pixels.
void RecordImage(__GlContext *gc, uint16_t op, const uint32_t *fields, uint32_t count, int32_t width,
                 int32_t height, int32_t depth, uint32_t format, uint32_t type, uint32_t captureFormat,
                 uint32_t captureType, const void *pixels, bool needPixels)
{
    // The size comes from the pair the application gave, the copy below from the capture pair, so
    // both must describe the same number of bytes per pixel. The 1D and 2D commands pass 1 for the
    // dimensions they lack.
    const uint64_t bytes = __glPackedImageSize3D(format, type, width, height, depth);
    uint8_t *image = nullptr;
    __GlListNode *node = ImageNode(gc, op, fields, count, bytes, &image);
    if (!node)
        return;
    // When the size comes out as 0 there is nothing to read, so the capture is left out and a node
    // with just its fields is appended. A failed capture still adds a node, through AppendAsError.
    if (bytes && (pixels || !needPixels) &&
        !__glCaptureUnpackImage(gc, width, height, depth, captureFormat, captureType, pixels, image)) {
        AppendAsError(node, gc);
        return;
    }
    __glAppendListNode(node, gc);
}

// ---- glTexImage1D/2D/3D and glTexSubImage1D/2D/3D ----

void WINAPI TexImage1D(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t border,
                       uint32_t format, uint32_t type, const void *pixels)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // Running the command does not end the function: control goes on to the recording below, which
    // reads the client image a second time. In GL_COMPILE mode a target other than Record leaves
    // early, so the code after this chain sees just recordable targets there.
    if (Executing(gc)) {
        __glTexImage1D(target, level, internalFormat, width, border, format, type, pixels);
    } else if (Screen s = Screen1D(target, true); s != Screen::Record) {
        if (s == Screen::RunNow)
            __glTexImage1D(target, level, internalFormat, width, border, format, type, pixels);
        else
            __glListRecordError(gc, kGlListOpInvalidEnum);
        return;
    }
    // The order is a contract with __glListExec_TexImage1D, which reads 8 words in this sequence.
    // Signed arguments are kept as their bit patterns, and the closing 0 is the slot where
    // ImageNode puts the size.
    const uint32_t fields[] = {
        target, uint32_t(level), uint32_t(internalFormat), uint32_t(width), uint32_t(border), format, type,
        0};
    // The pair is passed twice because 1D and 2D images are captured in the client's own format
    // and type. CheckListImageFormat is not asked here, so this function makes no error node for a
    // bad pair.
    RecordImage(gc, 50, fields, 8, width, 1, 1, format, type, format, type, pixels, true);
}

void WINAPI TexImage2D(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height,
                       int32_t border, uint32_t format, uint32_t type, const void *pixels)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // The path is that of TexImage1D, but Screen2D also lets the cube faces through, so 'target'
    // in the node may name a face and the replay uploads to that same face.
    if (Executing(gc)) {
        __glTexImage2D(target, level, internalFormat, width, height, border, format, type, pixels);
    } else if (Screen s = Screen2D(target, true); s != Screen::Record) {
        if (s == Screen::RunNow)
            __glTexImage2D(target, level, internalFormat, width, height, border, format, type, pixels);
        else
            __glListRecordError(gc, kGlListOpInvalidEnum);
        return;
    }
    const uint32_t fields[] = {target,
                               uint32_t(level),
                               uint32_t(internalFormat),
                               uint32_t(width),
                               uint32_t(height),
                               uint32_t(border),
                               format,
                               type,
                               0};
    // Opcode 51 goes with the 9 fields above. A changed field list needs the same change in the
    // count here and in the Read call of __glListExec_TexImage2D.
    RecordImage(gc, 51, fields, 9, width, height, 1, format, type, format, type, pixels, true);
}

void WINAPI TexImage3D(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height,
                       int32_t depth, int32_t border, uint32_t format, uint32_t type, const void *pixels)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc)) {
        __glTexImage3D(target, level, internalFormat, width, height, depth, border, format, type, pixels);
    } else if (Screen s = Screen3D(target, true); s != Screen::Record) {
        if (s == Screen::RunNow)
            __glTexImage3D(target, level, internalFormat, width, height, depth, border, format, type, pixels);
        else
            __glListRecordError(gc, kGlListOpInvalidEnum);
        return;
    }
    uint32_t cf, ct;
    // In GL_COMPILE_AND_EXECUTE mode the command has already run by now, so a refused pair affects
    // just the list, which gets the error node made by CheckListImageFormat in place of an image.
    if (!CheckListImageFormat(gc, format, type, &cf, &ct))
        return;
    const uint32_t fields[] = {target,
                               uint32_t(level),
                               uint32_t(internalFormat),
                               uint32_t(width),
                               uint32_t(height),
                               uint32_t(depth),
                               uint32_t(border),
                               format,
                               type,
                               0};
    // The node keeps and is sized by the original format and type, which the replay needs to
    // decode the pixels. The pair 'cf' and 'ct' guides the copy and is not stored.
    RecordImage(gc, 155, fields, 10, width, height, depth, format, type, cf, ct, pixels, true);
}

void WINAPI TexSubImage1D(uint32_t target, int32_t level, int32_t x, int32_t width, uint32_t format,
                          uint32_t type, const void *pixels)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // There is no proxy form of a sub-image command, so the screening has two outcomes here:
    // record, or an error node. The offset 'x' is stored unchecked and may be negative.
    if (Executing(gc))
        __glTexSubImage1D(target, level, x, width, format, type, pixels);
    else if (Screen1D(target, false) != Screen::Record)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    const uint32_t fields[] = {target, uint32_t(level), uint32_t(x), uint32_t(width), format, type, 0};
    // With the last argument false, 'pixels' is passed to __glCaptureUnpackImage even when it is
    // null, as it is for offset 0 in an unpack buffer.
    RecordImage(gc, 134, fields, 7, width, 1, 1, format, type, format, type, pixels, false);
}

void WINAPI TexSubImage2D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint32_t format, uint32_t type, const void *pixels)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        __glTexSubImage2D(target, level, x, y, width, height, format, type, pixels);
    else if (Screen2D(target, false) != Screen::Record)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    const uint32_t fields[] = {
        target, uint32_t(level), uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height), format, type,
        0};
    RecordImage(gc, 135, fields, 9, width, height, 1, format, type, format, type, pixels, false);
}

void WINAPI TexSubImage3D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t z, int32_t width,
                          int32_t height, int32_t depth, uint32_t format, uint32_t type, const void *pixels)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        __glTexSubImage3D(target, level, x, y, z, width, height, depth, format, type, pixels);
    else if (Screen3D(target, false) != Screen::Record)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    uint32_t cf, ct;
    // 'cf' and 'ct' are left uninitialised above because CheckListImageFormat sets both before its
    // first test.
    if (!CheckListImageFormat(gc, format, type, &cf, &ct))
        return;
    const uint32_t fields[] = {target,
                               uint32_t(level),
                               uint32_t(x),
                               uint32_t(y),
                               uint32_t(z),
                               uint32_t(width),
                               uint32_t(height),
                               uint32_t(depth),
                               format,
                               type,
                               0};
    // These 11 words are the longest field list of the image commands and must stay within the 12
    // that Fields::w can hold.
    RecordImage(gc, 156, fields, 11, width, height, depth, format, type, cf, ct, pixels, false);
}

// ---- The copies: fields only ----

void RecordFields(__GlContext *gc, uint16_t op, const uint32_t *fields, uint32_t count)
{
    // At most 9 words are passed here, so the size needs no test against the payload limit.
    // Without a node the command is dropped from the list.
    __GlListNode *node = __glListNewNode(gc, op, 4ull * count);
    if (!node)
        return;
    uint8_t *p = __glListPayload(node);
    for (uint32_t i = 0; i < count; i++)
        Put(p + 4 * i, fields[i]);
    __glAppendListNode(node, gc);
}

bool HasDepth(const __GlContext *gc)
{
    return gc->config.words[25] != 0;
}
bool HasStencil(const __GlContext *gc)
{
    return gc->config.words[26] != 0;
}

// A copy into a depth-and-stencil or depth internal format needs those
// buffers: the first refused at once (nothing recorded), the second with an
// error node; true when the copy is to be recorded.
bool CopyFormatReadable(__GlContext *gc, uint32_t internalFormat)
{
    // Both buffers must exist: with depth but no stencil, GL_DEPTH24_STENCIL8 raises
    // GL_INVALID_OPERATION while the list is being compiled, and calling the list later raises
    // nothing for this command.
    if (internalFormat == gl::GL_DEPTH_STENCIL || internalFormat == gl::GL_DEPTH24_STENCIL8) {
        if (HasDepth(gc) && HasStencil(gc))
            return true;
        __glSetError(gl::GL_INVALID_OPERATION);
        return false;
    }
    // The sized formats for 16, 24 and 32 bits are consecutive (0x81A5 to 0x81A7), so a range test
    // covers them. Internal formats outside both groups, colour ones among them, are recorded
    // without a look at the buffers.
    if (internalFormat == gl::GL_DEPTH_COMPONENT ||
        (internalFormat >= gl::GL_DEPTH_COMPONENT16 && internalFormat <= gl::GL_DEPTH_COMPONENT32)) {
        if (HasDepth(gc))
            return true;
        __glListRecordError(gc, kGlListOpInvalidOperation);
        return false;
    }
    return true;
}

void WINAPI CopyTexImage1D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t x, int32_t y,
                           int32_t width, int32_t border)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // The buffer test belongs to GL_COMPILE mode. When executing, the implementation judges the
    // copy and the node is added regardless. The node holds arguments and no pixels, since the
    // framebuffer is read when the list runs.
    if (Executing(gc))
        __glCopyTexImage1D(target, level, internalFormat, x, y, width, border);
    else if (Screen1D(target, false) != Screen::Record)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    else if (!CopyFormatReadable(gc, internalFormat))
        return;
    const uint32_t fields[] = {target,      uint32_t(level), internalFormat,  uint32_t(x),
                               uint32_t(y), uint32_t(width), uint32_t(border)};
    RecordFields(gc, 129, fields, 7);
}

void WINAPI CopyTexImage2D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t x, int32_t y,
                           int32_t width, int32_t height, int32_t border)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        __glCopyTexImage2D(target, level, internalFormat, x, y, width, height, border);
    else if (Screen2D(target, false) != Screen::Record)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    else if (!CopyFormatReadable(gc, internalFormat))
        return;
    const uint32_t fields[] = {target,      uint32_t(level), internalFormat,   uint32_t(x),
                               uint32_t(y), uint32_t(width), uint32_t(height), uint32_t(border)};
    RecordFields(gc, 130, fields, 8);
}

// The levels a texture can have: those of the largest one.
bool LevelInRange(const __GlContext *gc, int32_t level)
{
    // Each halving down to 1 adds a level: 2048 takes 11 halvings and gives 12 levels, 0 to 11. A
    // limit of 0 is replaced by 2048, so at least these levels are accepted then.
    uint32_t size = gc->limits.maxTextureSize ? gc->limits.maxTextureSize : 2048, levels = 1;
    while (size > 1)
        size >>= 1, levels++;
    if (level >= 0 && uint32_t(level) < levels)
        return true;
    __glSetError(gl::GL_INVALID_VALUE);
    return false;
}

void WINAPI CopyTexSubImage1D(uint32_t target, int32_t level, int32_t xOffset, int32_t x, int32_t y,
                              int32_t width)
{
    __GlContext *gc = __glCurrentContext();
    // The level is tested ahead of the mode, so in both modes a bad one raises GL_INVALID_VALUE at
    // once and the command is neither run nor recorded.
    if (!gc || !LevelInRange(gc, level))
        return;
    if (Executing(gc))
        __glCopyTexSubImage1D(target, level, xOffset, x, y, width);
    else if (Screen1D(target, false) != Screen::Record)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    const uint32_t fields[] = {target,      uint32_t(level), uint32_t(xOffset),
                               uint32_t(x), uint32_t(y),     uint32_t(width)};
    RecordFields(gc, 131, fields, 6);
}

void WINAPI CopyTexSubImage2D(uint32_t target, int32_t level, int32_t xOffset, int32_t yOffset, int32_t x,
                              int32_t y, int32_t width, int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !LevelInRange(gc, level))
        return;
    if (Executing(gc))
        __glCopyTexSubImage2D(target, level, xOffset, yOffset, x, y, width, height);
    else if (Screen2D(target, false) != Screen::Record)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    const uint32_t fields[] = {target,      uint32_t(level), uint32_t(xOffset), uint32_t(yOffset),
                               uint32_t(x), uint32_t(y),     uint32_t(width),   uint32_t(height)};
    RecordFields(gc, 132, fields, 8);
}

void WINAPI CopyTexSubImage3D(uint32_t target, int32_t level, int32_t xOffset, int32_t yOffset,
                              int32_t zOffset, int32_t x, int32_t y, int32_t width, int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !LevelInRange(gc, level))
        return;
    if (Executing(gc))
        __glCopyTexSubImage3D(target, level, xOffset, yOffset, zOffset, x, y, width, height);
    else if (Screen3D(target, false) != Screen::Record)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    const uint32_t fields[] = {
        target,      uint32_t(level), uint32_t(xOffset), uint32_t(yOffset), uint32_t(zOffset),
        uint32_t(x), uint32_t(y),     uint32_t(width),   uint32_t(height)};
    // Opcode 157 carries 9 words, one more than the 2D form because of 'zOffset'; the handler's
    // array has the same length.
    RecordFields(gc, 157, fields, 9);
}

// ---- Compressed images: the 2D forms recorded, the 1D and 3D refused ----

// Bytes of a 4 x 4 block of a format the list accepts, 0 for the others.
uint32_t BlockBytes(uint32_t format)
{
    // The result 0 doubles as the test for an unsupported format in the two compressed commands,
    // so a format added here becomes recordable in GL_COMPILE mode.
    switch (format) {
    case 0x83F0: // DXT1 RGB and RGBA
    case 0x83F1:
    case 0x8C70: // LATC1, signed
    case 0x8C71:
    case 0x8DBB: // RGTC1, signed
    case 0x8DBC:
        return 8;
    case 0x83F2: // DXT3 and DXT5
    case 0x83F3:
    case 0x8C72: // LATC2, signed
    case 0x8C73:
    case 0x8DBD: // RGTC2, signed
    case 0x8DBE:
        return 16;
    default:
        return 0;
    }
}

// The compressed image's bytes by its size (negative sizes give none).
uint64_t CompressedBytes(uint32_t format, int32_t width, int32_t height)
{
    // Sizes round up to whole blocks: a 5 x 5 image in an 8-byte format takes 2 * 2 * 8 = 32
    // bytes. With 64-bit values neither the + 3 nor the product can overflow, since the largest
    // result stays near 2^62.
    const int64_t w = width > 0 ? width : 0, h = height > 0 ? height : 0;
    return uint64_t((w + 3) / 4) * uint64_t((h + 3) / 4) * BlockBytes(format);
}

void RecordCompressed(__GlContext *gc, uint16_t op, const uint32_t *fields, uint32_t count, int32_t imageSize,
                      const void *data)
{
    // A negative size can get here in GL_COMPILE_AND_EXECUTE mode, where it is not screened. It
    // becomes 0, so it cannot turn into a huge unsigned length.
    const uint32_t bytes = imageSize > 0 ? uint32_t(imageSize) : 0;
    uint8_t *image = nullptr;
    __GlListNode *node = ImageNode(gc, op, fields, count, bytes, &image);
    if (!node)
        return;
    // The stored count is the data's own (the node rounds its area up).
    Put(image - 4, bytes);
    if (bytes && data && !__glCaptureCompressedImage(gc, data, bytes, image)) {
        AppendAsError(node, gc);
        return;
    }
    __glAppendListNode(node, gc);
}

void WINAPI CompressedTexImage2D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t width,
                                 int32_t height, int32_t border, int32_t imageSize, const void *data)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc)) {
        __glCompressedTexImage2D(target, level, internalFormat, width, height, border, imageSize, data);
    } else {
        const Screen s = Screen2D(target, true);
        if (s == Screen::RunNow)
            return __glCompressedTexImage2D(target, level, internalFormat, width, height, border, imageSize,
                                            data);
        // The format must be settled before the size is compared. CompressedBytes gives 0 for an
        // unsupported format, so an 'imageSize' of 0 would otherwise pass the test below.
        if (s == Screen::Refuse || !BlockBytes(internalFormat))
            return __glListRecordError(gc, kGlListOpInvalidEnum);
        // The size has to match exactly: a 16 x 16 image with 16-byte blocks needs 4 * 4 * 16 =
        // 256 bytes, and 255 or 257 record an error node. The negative case is tested first
        // because the cast would turn it into a large positive number.
        if (imageSize < 0 || uint64_t(imageSize) != CompressedBytes(internalFormat, width, height) ||
            border != 0)
            return __glListRecordError(gc, kGlListOpInvalidValue);
    }
    const uint32_t fields[] = {
        target, uint32_t(level), internalFormat, uint32_t(width), uint32_t(height), uint32_t(border), 0};
    RecordCompressed(gc, 168, fields, 7, imageSize, data);
}

void WINAPI CompressedTexSubImage2D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width,
                                    int32_t height, uint32_t format, int32_t imageSize, const void *data)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc)) {
        __glCompressedTexSubImage2D(target, level, x, y, width, height, format, imageSize, data);
    } else {
        if (Screen2D(target, false) != Screen::Record || !BlockBytes(format))
            return __glListRecordError(gc, kGlListOpInvalidEnum);
        // Unlike the full image there is no border to test. The offsets 'x' and 'y' are not
        // checked for block alignment here and go into the node as they are.
        if (imageSize < 0 || uint64_t(imageSize) != CompressedBytes(format, width, height))
            return __glListRecordError(gc, kGlListOpInvalidValue);
    }
    const uint32_t fields[] = {target,          uint32_t(level),  uint32_t(x), uint32_t(y),
                               uint32_t(width), uint32_t(height), format,      0};
    RecordCompressed(gc, 171, fields, 8, imageSize, data);
}

// Neither run nor stored: calling the list raises GL_INVALID_OPERATION.
void WINAPI CompressedTexImage1D(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, const void *)
{
    // There is no test of the mode, so GL_COMPILE_AND_EXECUTE gets the error node as well and no
    // error at the time of the call.
    if (__GlContext *gc = __glCurrentContext())
        __glListRecordError(gc, kGlListOpInvalidOperation);
}
void WINAPI CompressedTexImage3D(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 const void *)
{
    if (__GlContext *gc = __glCurrentContext())
        __glListRecordError(gc, kGlListOpInvalidOperation);
}
void WINAPI CompressedTexSubImage1D(uint32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, const void *)
{
    if (__GlContext *gc = __glCurrentContext())
        __glListRecordError(gc, kGlListOpInvalidOperation);
}
void WINAPI CompressedTexSubImage3D(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                    uint32_t, int32_t, const void *)
{
    if (__GlContext *gc = __glCurrentContext())
        __glListRecordError(gc, kGlListOpInvalidOperation);
}

// ---- Handlers: the fields in order, the image area as the pixels ----

struct Fields {
    // Read copies 'count' words without a bounds test, so a command with more than 12 fields needs
    // a larger array.
    uint32_t w[12];
    // This points into the list's own payload and is not a copy, so it is good for as long as the
    // list storage stays in place.
    const uint8_t *image;
    const uint8_t *next;
};
// 'count' words, the last the image bytes; the image behind them.
Fields Read(const uint8_t *payload, uint32_t count)
{
    Fields f{};
    std::memcpy(f.w, payload, 4 * count);
    f.image = payload + 4 * count;
    // Nodes from RecordImage hold a size that is already rounded, while RecordCompressed stores
    // the exact one. Rounding again suits both: 12 stays 12, and a compressed size of 10 steps
    // over 12 bytes, the area ImageNode reserved.
    const uint32_t bytes = f.w[count - 1];
    f.next = f.image + ((uint64_t(bytes) + 3) & ~uint64_t(3));
    return f;
}
// Undoes the uint32_t casts made when the fields were stored: an offset of -1 is kept as
// 0xFFFFFFFF and comes back as -1.
int32_t S(uint32_t w)
{
    return int32_t(w);
}

} // namespace gllist_image

using namespace gllist_image;

const uint8_t *__glListExec_TexImage1D(const uint8_t *payload)
{
    // The count must equal the one the compile function passed for this opcode. If it were too
    // small or too large, the size would be read from the wrong word, and both the image and the
    // returned position of the next node would be wrong.
    const Fields f = Read(payload, 8);
    __glTexImage1D(f.w[0], S(f.w[1]), S(f.w[2]), S(f.w[3]), S(f.w[4]), f.w[5], f.w[6], f.image);
    return f.next;
}
const uint8_t *__glListExec_TexImage2D(const uint8_t *payload)
{
    const Fields f = Read(payload, 9);
    __glTexImage2D(f.w[0], S(f.w[1]), S(f.w[2]), S(f.w[3]), S(f.w[4]), S(f.w[5]), f.w[6], f.w[7], f.image);
    return f.next;
}
const uint8_t *__glListExec_TexImage3D(const uint8_t *payload)
{
    const Fields f = Read(payload, 10);
    // The format and type passed on are the client's own pair, not the capture pair, so packed
    // pixels are taken apart correctly here.
    __glTexImage3D(f.w[0], S(f.w[1]), S(f.w[2]), S(f.w[3]), S(f.w[4]), S(f.w[5]), S(f.w[6]), f.w[7], f.w[8],
                   f.image);
    return f.next;
}
const uint8_t *__glListExec_TexSubImage1D(const uint8_t *payload)
{
    const Fields f = Read(payload, 7);
    __glTexSubImage1D(f.w[0], S(f.w[1]), S(f.w[2]), S(f.w[3]), f.w[4], f.w[5], f.image);
    return f.next;
}
const uint8_t *__glListExec_TexSubImage2D(const uint8_t *payload)
{
    const Fields f = Read(payload, 9);
    __glTexSubImage2D(f.w[0], S(f.w[1]), S(f.w[2]), S(f.w[3]), S(f.w[4]), S(f.w[5]), f.w[6], f.w[7], f.image);
    return f.next;
}
const uint8_t *__glListExec_TexSubImage3D(const uint8_t *payload)
{
    const Fields f = Read(payload, 11);
    __glTexSubImage3D(f.w[0], S(f.w[1]), S(f.w[2]), S(f.w[3]), S(f.w[4]), S(f.w[5]), S(f.w[6]), S(f.w[7]),
                      f.w[8], f.w[9], f.image);
    return f.next;
}
const uint8_t *__glListExec_CopyTexImage1D(const uint8_t *p)
{
    // The array's length sets both the bytes read and the step to the next node, so it has to
    // match the count given to RecordFields, 7 words for this opcode.
    uint32_t w[7];
    std::memcpy(w, p, sizeof w);
    __glCopyTexImage1D(w[0], S(w[1]), w[2], S(w[3]), S(w[4]), S(w[5]), S(w[6]));
    return p + sizeof w;
}
const uint8_t *__glListExec_CopyTexImage2D(const uint8_t *p)
{
    uint32_t w[8];
    std::memcpy(w, p, sizeof w);
    __glCopyTexImage2D(w[0], S(w[1]), w[2], S(w[3]), S(w[4]), S(w[5]), S(w[6]), S(w[7]));
    return p + sizeof w;
}
const uint8_t *__glListExec_CopyTexSubImage1D(const uint8_t *p)
{
    uint32_t w[6];
    std::memcpy(w, p, sizeof w);
    __glCopyTexSubImage1D(w[0], S(w[1]), S(w[2]), S(w[3]), S(w[4]), S(w[5]));
    return p + sizeof w;
}
const uint8_t *__glListExec_CopyTexSubImage2D(const uint8_t *p)
{
    uint32_t w[8];
    std::memcpy(w, p, sizeof w);
    __glCopyTexSubImage2D(w[0], S(w[1]), S(w[2]), S(w[3]), S(w[4]), S(w[5]), S(w[6]), S(w[7]));
    return p + sizeof w;
}
const uint8_t *__glListExec_CopyTexSubImage3D(const uint8_t *p)
{
    // Nine words, so the return value moves on by 36 bytes.
    uint32_t w[9];
    std::memcpy(w, p, sizeof w);
    __glCopyTexSubImage3D(w[0], S(w[1]), S(w[2]), S(w[3]), S(w[4]), S(w[5]), S(w[6]), S(w[7]), S(w[8]));
    return p + sizeof w;
}
const uint8_t *__glListExec_CompressedTexImage2D(const uint8_t *payload)
{
    const Fields f = Read(payload, 7);
    // Word 6 is the exact data size, which the call needs as its imageSize argument; the padding
    // shows up just in 'f.next'.
    __glCompressedTexImage2D(f.w[0], S(f.w[1]), f.w[2], S(f.w[3]), S(f.w[4]), S(f.w[5]), S(f.w[6]), f.image);
    return f.next;
}
const uint8_t *__glListExec_CompressedTexSubImage2D(const uint8_t *payload)
{
    const Fields f = Read(payload, 8);
    __glCompressedTexSubImage2D(f.w[0], S(f.w[1]), S(f.w[2]), S(f.w[3]), S(f.w[4]), S(f.w[5]), f.w[6],
                                S(f.w[7]), f.image);
    return f.next;
}

const __GlEntryTable &__glListImageCompileEntries()
{
    // The rows are static, so they outlive the call that hands them to __glEntryTableOf. A command
    // missing from this table would not be routed to its compile function here.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(TexImage1D, TexImage1D),
        GL_ENTRY(TexImage2D, TexImage2D),
        GL_ENTRY(TexImage3D, TexImage3D),
        GL_ENTRY(TexSubImage1D, TexSubImage1D),
        GL_ENTRY(TexSubImage2D, TexSubImage2D),
        GL_ENTRY(TexSubImage3D, TexSubImage3D),
        GL_ENTRY(CopyTexImage1D, CopyTexImage1D),
        GL_ENTRY(CopyTexImage2D, CopyTexImage2D),
        GL_ENTRY(CopyTexSubImage1D, CopyTexSubImage1D),
        GL_ENTRY(CopyTexSubImage2D, CopyTexSubImage2D),
        GL_ENTRY(CopyTexSubImage3D, CopyTexSubImage3D),
        GL_ENTRY(CompressedTexImage1D, CompressedTexImage1D),
        GL_ENTRY(CompressedTexImage2D, CompressedTexImage2D),
        GL_ENTRY(CompressedTexImage3D, CompressedTexImage3D),
        GL_ENTRY(CompressedTexSubImage1D, CompressedTexSubImage1D),
        GL_ENTRY(CompressedTexSubImage2D, CompressedTexSubImage2D),
        GL_ENTRY(CompressedTexSubImage3D, CompressedTexSubImage3D),
    };
    return __glEntryTableOf("list texture images", rows);
}
