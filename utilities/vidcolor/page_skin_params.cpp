// The page's skin parameters: read level by level from the registry keys,
// each key's names replacing earlier ones, the numbers set back to their
// defaults before each key and parsed with an exact field count.
#include <cstdio>
#include <cstring>

#include "system.h"
#include "video_colour.h"

namespace
{

// A non-empty text value replaces the field.
void ReadName(HKEY key, const char *name, char *field, size_t size)
{
    char text[260];
    // An empty, missing or unreadable value leaves the field alone, so a name found at an earlier
    // level stays in force.
    if (RegReadString(key, name, text, sizeof text, "") && text[0])
        CopyStringN(field, size, text);
}

// The field changes only when a number was parsed, so the caller sets the default beforehand.
// sscanf takes the leading digits: "12px" stores 12, "px" stores nothing.
void ReadNumber(HKEY key, const char *name, int *field)
{
    char text[32];
    int value;
    if (RegReadString(key, name, text, sizeof text, "") && text[0] && std::sscanf(text, "%d", &value) == 1)
        *field = value;
}

void ResetNumbers(SkinParameters *p)
{
    const int area[4] = {10, 10, 157, 117};
    std::memcpy(p->monitorArea, area, sizeof area);
    p->buttonLeft = 48;
    p->buttonTop = 5;
    p->buttonRight = 5;
    p->buttonBottom = 4;
    p->buttonWidth = 4;
    p->thumb[0] = 5;
    p->thumb[1] = 9;
    p->thumb[2] = 13;
}

} // namespace

void DefaultSkinParameters(SkinParameters *p)
{
    // Zeroing comes first, as it empties all names and numbers; the style name and the numeric
    // defaults are then laid over it.
    std::memset(p, 0, sizeof *p);
    CopyStringN(p->uiStyle, sizeof p->uiStyle, "Talvex3");
    ResetNumbers(p);
}

void ReadSkinParameters(HKEY key, SkinParameters *p)
{
    ReadName(key, "Background", p->background, sizeof p->background);
    ReadName(key, "Background8bpp", p->background8, sizeof p->background8);
    ReadName(key, "UiStyle", p->uiStyle, sizeof p->uiStyle);
    // Names carry over from the level before but these numbers do not: an inherited picture is
    // drawn with this key's numbers or the defaults.
    ResetNumbers(p);
    ReadName(key, "ButtonImage", p->buttonImage, sizeof p->buttonImage);
    if (p->buttonImage[0]) {
        ReadNumber(key, "ButtonLeft", &p->buttonLeft);
        ReadNumber(key, "ButtonTop", &p->buttonTop);
        ReadNumber(key, "ButtonRight", &p->buttonRight);
        ReadNumber(key, "ButtonBottom", &p->buttonBottom);
        ReadNumber(key, "ButtonWidth", &p->buttonWidth);
        char text[128];
        if (RegReadString(key, "ButtonParams", text, sizeof text, "") && text[0]) {
            p->buttonLeft = p->buttonTop = p->buttonRight = p->buttonWidth = 2;
            int v[5];
            const int n = std::sscanf(text, "%d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4]);
            // One number is the width alone; five are width, left, top, right and bottom, so "7 1
            // 2 3 4" gives width 7 and left 1. With another count the button picture is dropped.
            if (n == 1 || n == 5) {
                p->buttonWidth = v[0];
                if (n == 5) {
                    p->buttonLeft = v[1];
                    p->buttonTop = v[2];
                    p->buttonRight = v[3];
                    p->buttonBottom = v[4];
                }
            } else {
                p->buttonImage[0] = 0;
            }
        }
    }
    ReadName(key, "MonitorImage", p->monitorImage, sizeof p->monitorImage);
    ReadName(key, "MonitorImage8bpp", p->monitorImage8, sizeof p->monitorImage8);
    char text[128];
    if (p->monitorImage[0] && RegReadString(key, "MonitorDrawParams", text, sizeof text, "") && text[0]) {
        int v[4];
        // The numbers are parsed into a local array first, so a text with too few fields cannot
        // leave the area half changed.
        if (std::sscanf(text, "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]) == 4)
            std::memcpy(p->monitorArea, v, sizeof v);
        else
            p->monitorImage[0] = 0;
    }
    ReadName(key, "QxColorMonImg", p->sampleImage, sizeof p->sampleImage);
    ReadName(key, "TrakbarImage", p->trackbarImage, sizeof p->trackbarImage);
    if (p->trackbarImage[0] && RegReadString(key, "TrakbarParams", text, sizeof text, "") && text[0]) {
        int t[3], c[6];
        const int n = std::sscanf(text, "T=%d %d %d C=%d %d %d %d %d %d", &t[0], &t[1], &t[2], &c[0], &c[1], &c[2],
                                  &c[3], &c[4], &c[5]);
        // "T=5 9 13" yields 3 and sets the thumb alone; with six numbers after "C=" it yields 9
        // and sets both. "T=5 9 13 C=1 2" yields 5 and drops the picture.
        if (n == 3 || n == 9) {
            std::memcpy(p->thumb, t, sizeof t);
            if (n == 9)
                std::memcpy(p->channel, c, sizeof c);
        } else {
            p->trackbarImage[0] = 0;
        }
    }
}

// The first test that holds in either direction decides. For a 200-pixel-wide area, with the
// height fitting, a sample 20 wide gives 4 (160 < 200), 40 gives 2 (160 < 200) and 60 gives 1.
int SampleTilesPerSide(int w, int h, int rw, int rh)
{
    if (w * 8 < rw || h * 8 < rh)
        return 4;
    if (w * 4 < rw || h * 4 < rh)
        return 2;
    return 1;
}
