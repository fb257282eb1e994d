// A shadow lookup: the texture unit compares the coordinate's third
// component with the texel's depth.
uniform sampler2DShadow depth;
varying vec4 coord;
void main()
{
    gl_FragColor = shadow2D(depth, coord.xyz);
}
