// Vertex-stage lookups of n samplers (N_SAMPLERS, set by the test's
// text): the engine's vertex stage keeps four.
uniform sampler2D s[N_SAMPLERS];
attribute vec4 position;
varying vec4 shade;
void main()
{
    gl_Position = position;
    vec4 sum = vec4(0.0);
    for (int i = 0; i < N_SAMPLERS; i++)
        sum += texture2D(s[i], position.xy);
    shade = sum;
}
