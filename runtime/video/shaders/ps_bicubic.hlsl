// Catmull-Rom bicubic (a = -0.5) over the 4 x 4 texels around the sample,
// in nine bilinear fetches: the two middle weights of each axis are merged
// into one fetch between their texels.  c1 = (w, h, 1 / w, 1 / h).
sampler2D s0 : register(s0);
float4 c1 : register(c1);

float4 main(float2 uv : TEXCOORD0) : COLOR
{
    float2 t = uv * c1.xy - 0.5;
    float2 base = floor(t);
    float2 f = t - base;
    float2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    float2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    float2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    float2 w3 = f * f * (-0.5 + 0.5 * f);
    float2 w12 = w1 + w2;
    float2 centre = base + 0.5;
    float2 p0 = (centre - 1.0) * c1.zw;
    float2 p12 = (centre + w2 / w12) * c1.zw;
    float2 p3 = (centre + 2.0) * c1.zw;

    float3 sum = tex2D(s0, float2(p0.x, p0.y)).rgb * (w0.x * w0.y);
    sum += tex2D(s0, float2(p12.x, p0.y)).rgb * (w12.x * w0.y);
    sum += tex2D(s0, float2(p3.x, p0.y)).rgb * (w3.x * w0.y);
    sum += tex2D(s0, float2(p0.x, p12.y)).rgb * (w0.x * w12.y);
    sum += tex2D(s0, float2(p12.x, p12.y)).rgb * (w12.x * w12.y);
    sum += tex2D(s0, float2(p3.x, p12.y)).rgb * (w3.x * w12.y);
    sum += tex2D(s0, float2(p0.x, p3.y)).rgb * (w0.x * w3.y);
    sum += tex2D(s0, float2(p12.x, p3.y)).rgb * (w12.x * w3.y);
    sum += tex2D(s0, float2(p3.x, p3.y)).rgb * (w3.x * w3.y);
    return float4(saturate(sum), 1.0);
}
