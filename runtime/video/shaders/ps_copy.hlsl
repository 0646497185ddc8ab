// The input's colour, opaque.
sampler2D s0 : register(s0);

float4 main(float2 uv : TEXCOORD0) : COLOR
{
    return float4(tex2D(s0, uv).rgb, 1.0);
}
