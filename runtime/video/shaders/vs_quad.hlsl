// The full-screen quad: c0 = (-1 / viewport width, 1 / viewport height)
// moves it by half a pixel, so that texel centres meet pixel centres.
float4 c0 : register(c0);

struct quad_out {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
};

quad_out main(float2 pos : POSITION, float2 uv : TEXCOORD0)
{
    quad_out o;
    o.pos = float4(pos.x + c0.x, pos.y + c0.y, 0.0, 1.0);
    o.uv = uv;
    return o;
}
