// 257 registers of uniforms: one more than the stage's buffer holds.
uniform vec4 big[256];
uniform vec4 one;
void main()
{
    gl_Position = big[int(one.x)] + one;
}
