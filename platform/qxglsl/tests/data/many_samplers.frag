// Seventeen samplers: one more than the fragment stage's slots.
uniform sampler2D t[17];
void main()
{
    gl_FragColor = texture2D(t[0], vec2(0.5)) + texture2D(t[16], vec2(0.5));
}
