// glRect*: an axis-aligned rectangle in the z = 0 plane, issued as one
// GL_QUADS primitive of four glVertex2f calls through the table in force
// (each call may change that table, so it is read again for every call).
// Nothing is checked here: the calls report their own errors.
#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "immediate/convert.h"

namespace gl_rect
{

template <typename Fn> Fn InForce(__GlContext *gc, uint32_t slot)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(__glCurrentDispatch(gc)[slot]));
}

void Quad(float x1, float y1, float x2, float y2)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    using Vertex = void(WINAPI *)(float, float);
    InForce<void(WINAPI *)(uint32_t)>(gc, kGlSlotBegin)(gl::GL_QUADS);
    InForce<Vertex>(gc, kGlSlotVertex2f)(x1, y1);
    InForce<Vertex>(gc, kGlSlotVertex2f)(x2, y1);
    InForce<Vertex>(gc, kGlSlotVertex2f)(x2, y2);
    InForce<Vertex>(gc, kGlSlotVertex2f)(x1, y2);
    InForce<void(WINAPI *)()>(gc, kGlSlotEnd)();
}

template <typename T> inline float Corner(T c)
{
    return glconv::Nearest::Of(c);
}

template <typename T> void WINAPI Rect(T x1, T y1, T x2, T y2)
{
    Quad(Corner(x1), Corner(y1), Corner(x2), Corner(y2));
}
template <typename T> void WINAPI Rectv(const T *a, const T *b)
{
    Quad(Corner(a[0]), Corner(a[1]), Corner(b[0]), Corner(b[1]));
}

} // namespace gl_rect

const __GlEntryTable &__glRectEntries()
{
    using namespace gl_rect;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Rectd, Rect<double>),  GL_ENTRY(Rectdv, Rectv<double>),  GL_ENTRY(Rectf, Rect<float>),
        GL_ENTRY(Rectfv, Rectv<float>), GL_ENTRY(Recti, Rect<int32_t>),   GL_ENTRY(Rectiv, Rectv<int32_t>),
        GL_ENTRY(Rects, Rect<int16_t>), GL_ENTRY(Rectsv, Rectv<int16_t>),
    };
    return __glEntryTableOf("rectangles", rows);
}
