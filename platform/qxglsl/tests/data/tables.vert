// Every kind of uniform the tables describe, read in the vertex stage.
attribute vec4 position;
attribute mat4 frame;
attribute vec2 offset;
uniform float a[12];
uniform vec3 v;
uniform mat4 m;
bindable uniform struct S { vec4 a; vec4 b; } s[2];
varying vec4 shade;
varying vec2 coord;
void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * (m * frame * position);
    shade = vec4(a[3] + a[11]) + gl_LightSource[3].diffuse + vec4(v, 1.0) + s[0].a + s[1].b;
    coord = offset;
}
