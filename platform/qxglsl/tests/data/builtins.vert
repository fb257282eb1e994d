// Built-in state: a matrix array from element 0 to 3 and the clip planes.
void main()
{
    gl_Position = gl_TextureMatrix[3] * gl_Vertex + gl_ClipPlane[5];
    gl_TexCoord[1] = gl_MultiTexCoord1;
}
