// FXAA in its small five-fetch form: the centre and its four diagonal
// neighbours give an edge direction; two or four fetches along it blend the
// edge.  c1 = (w, h, 1 / w, 1 / h).
sampler2D s0 : register(s0);
float4 c1 : register(c1);

float4 main(float2 uv : TEXCOORD0) : COLOR
{
    const float3 weights = float3(0.299, 0.587, 0.114);
    float2 px = c1.zw;
    float3 rgb_m = tex2D(s0, uv).rgb;
    float luma_nw = dot(tex2D(s0, uv + float2(-1.0, -1.0) * px).rgb, weights);
    float luma_ne = dot(tex2D(s0, uv + float2(1.0, -1.0) * px).rgb, weights);
    float luma_sw = dot(tex2D(s0, uv + float2(-1.0, 1.0) * px).rgb, weights);
    float luma_se = dot(tex2D(s0, uv + float2(1.0, 1.0) * px).rgb, weights);
    float luma_m = dot(rgb_m, weights);
    float luma_min = min(luma_m, min(min(luma_nw, luma_ne), min(luma_sw, luma_se)));
    float luma_max = max(luma_m, max(max(luma_nw, luma_ne), max(luma_sw, luma_se)));

    float2 dir;
    dir.x = -((luma_nw + luma_ne) - (luma_sw + luma_se));
    dir.y = (luma_nw + luma_sw) - (luma_ne + luma_se);
    float reduce = max((luma_nw + luma_ne + luma_sw + luma_se) * (0.25 / 8.0), 1.0 / 128.0);
    float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
    dir = clamp(dir * scale, -8.0, 8.0) * px;

    float3 rgb_a = 0.5 * (tex2D(s0, uv + dir * (1.0 / 3.0 - 0.5)).rgb +
                          tex2D(s0, uv + dir * (2.0 / 3.0 - 0.5)).rgb);
    float3 rgb_b = rgb_a * 0.5 + 0.25 * (tex2D(s0, uv + dir * -0.5).rgb +
                                         tex2D(s0, uv + dir * 0.5).rgb);
    float luma_b = dot(rgb_b, weights);
    float3 result = rgb_b;
    if (luma_b < luma_min || luma_b > luma_max)
        result = rgb_a;
    return float4(result, 1.0);
}
