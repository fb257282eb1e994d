// A varying times a uniform colour: inside the lowered subset.
varying vec4 shade;
uniform vec4 colour;
void main()
{
    gl_FragColor = shade * colour;
}
