// A loop: outside the lowered subset.
attribute vec4 position;
void main()
{
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 4; ++i)
        sum += position;
    gl_Position = sum;
}
