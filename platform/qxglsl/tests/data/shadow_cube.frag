#version 130
// A shadow lookup of a cube map: outside the lowered subset.
uniform samplerCubeShadow depth;
varying vec4 coord;
void main()
{
    gl_FragColor = vec4(texture(depth, coord));
}
