// Sharp bilinear: each source pixel stays a flat square, blended with its
// neighbour over one output pixel at its edges.  c1 = (w, h, 1 / w, 1 / h);
// c2.xy = k, the output pixels per source pixel.
sampler2D s0 : register(s0);
float4 c1 : register(c1);
float4 c2 : register(c2);

float4 main(float2 uv : TEXCOORD0) : COLOR
{
    float2 k = c2.xy;
    float2 t = uv * c1.xy;
    float2 fl = floor(t);
    float2 c = t - fl - 0.5;
    float2 r = 0.5 - 0.5 / k;
    float2 f = (c - clamp(c, -r, r)) * k + 0.5;
    return float4(tex2D(s0, (fl + f) * c1.zw).rgb, 1.0);
}
