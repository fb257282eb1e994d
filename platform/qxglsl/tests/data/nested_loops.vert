// Loops known at compile time whose passes multiply past what is unrolled.
attribute vec4 position;
void main()
{
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j)
            for (int k = 0; k < 64; ++k)
                sum += position * 0.001;
    gl_Position = sum;
}
