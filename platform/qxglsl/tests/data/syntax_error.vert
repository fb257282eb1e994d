// A statement without its semicolon.
void main()
{
    gl_Position = vec4(0.0)
}
