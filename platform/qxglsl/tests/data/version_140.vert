#version 140
// A version past the ones the library takes.
in vec4 position;
void main()
{
    gl_Position = position;
}
