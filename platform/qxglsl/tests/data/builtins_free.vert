// A transform and a varying: inside the lowered subset.
uniform mat4 mvp;
attribute vec4 position;
varying vec4 shade;
void main()
{
    gl_Position = mvp * position;
    shade = position * 0.5 + vec4(0.5);
}
