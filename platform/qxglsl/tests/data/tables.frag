// A varying, a uniform colour and two samplers, one of them an array of 3.
varying vec4 shade;
varying vec2 coord;
uniform vec4 colour;
uniform sampler2D base;
uniform samplerCube layers[3];
void main()
{
    gl_FragColor = shade * colour + texture2D(base, coord) + textureCube(layers[2], shade.xyz);
}
