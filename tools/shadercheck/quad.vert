#version 450
// A full-screen quad whose texture coordinate meets texel centres at
// pixel centres, as the presenter's quad does on Direct3D 9.
layout(location = 0) out vec2 uv;
void main()
{
    vec2 p = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1));
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
