// Contrast-adaptive sharpening over the centre and its four direct
// neighbours; c2.x is the strength (0.3, 0.6 or 1.0).  c1 = (w, h, 1 / w, 1 / h).
sampler2D s0 : register(s0);
float4 c1 : register(c1);
float4 c2 : register(c2);

float4 main(float2 uv : TEXCOORD0) : COLOR
{
    float2 px = c1.zw;
    float3 up = tex2D(s0, uv + float2(0.0, -px.y)).rgb;
    float3 left = tex2D(s0, uv + float2(-px.x, 0.0)).rgb;
    float3 centre = tex2D(s0, uv).rgb;
    float3 right = tex2D(s0, uv + float2(px.x, 0.0)).rgb;
    float3 down = tex2D(s0, uv + float2(0.0, px.y)).rgb;
    float3 mn = min(centre, min(min(up, left), min(right, down)));
    float3 mx = max(centre, max(max(up, left), max(right, down)));
    float3 amp = sqrt(saturate(min(mn, 2.0 - mx) / max(mx, 0.00001)));
    float3 w = -amp / lerp(8.0, 5.0, c2.x);
    float3 result = saturate((centre + w * (up + left + right + down)) / (1.0 + 4.0 * w));
    return float4(result, 1.0);
}
