// A loop whose pass count is a uniform: outside the lowered subset (loops
// are run at compile time).
attribute vec4 position;
uniform int passes;
void main()
{
    vec4 sum = vec4(0.0);
    for (int i = 0; i < passes; ++i)
        sum += position;
    gl_Position = sum;
}
