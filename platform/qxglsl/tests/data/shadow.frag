// A shadow lookup: outside the lowered subset (the texture unit does no
// depth compare).
uniform sampler2DShadow depth;
varying vec4 coord;
void main()
{
    gl_FragColor = shadow2D(depth, coord.xyz);
}
