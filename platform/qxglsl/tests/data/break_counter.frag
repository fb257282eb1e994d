// A counter read after a loop that a run-time break may end early: its
// value is not known when the stage is lowered.
uniform int n;
void main() {
    int i;
    float s = 0.0;
    for (i = 0; i < 4; i++) {
        if (i >= n)
            break;
        s += 0.25;
    }
    gl_FragColor = vec4(s, float(i), 0.0, 1.0);
}
