// xBR level 2: an edge-directed scaler with shallow (30 degree), diagonal
// (45 degree) and steep (60 degree) edge rules.  The 21 texels of the 5 x 5
// neighbourhood without its corners are read around the source texel E:
//
//        A1 B1 C1
//     A0 A  B  C  C4
//     D0 D  E  F  F4
//     G0 G  H  I  I4
//        G5 H5 I5
//
// Each float4 below holds one value for each of the four corners of E, the
// neighbourhood turned by 90 degrees from one component to the next (x the
// bottom-right corner, y top-right, z top-left, w bottom-left).  The source
// is read with point sampling.  c1 = (w, h, 1 / w, 1 / h); c2.x = output
// pixels per source pixel, which sets the blend width.
sampler2D s0 : register(s0);
float4 c1 : register(c1);
float4 c2 : register(c2);

static const float3 luma_weights = float3(0.2126, 0.7152, 0.0722);

float3 texel(float2 centre, float dx, float dy)
{
    return tex2D(s0, centre + float2(dx, dy) * c1.zw).rgb;
}

float4 lumas(float3 p, float3 q, float3 r, float3 s)
{
    return float4(dot(p, luma_weights), dot(q, luma_weights), dot(r, luma_weights), dot(s, luma_weights));
}

// 1 where two lumas differ (by at least 0.002), and where they are equal
// (they differ by less than 0.06).
float4 differ(float4 a, float4 b) { return step(0.002, abs(a - b)); }
float4 same(float4 a, float4 b) { return 1.0 - step(0.06, abs(a - b)); }
float4 less(float4 a, float4 b) { return 1.0 - step(b, a); }
float4 dist(float4 a, float4 b) { return abs(a - b); }

// The colour distance that picks between the two candidates of a corner.
float colour_dist(float3 a, float3 b)
{
    float3 d = abs(a - b);
    return d.r + d.g + d.b;
}

float4 main(float2 uv : TEXCOORD0) : COLOR
{
    float2 t = uv * c1.xy;
    float2 cell = floor(t);
    float2 fp = t - cell;
    float2 centre = (cell + 0.5) * c1.zw;

    float3 A1 = texel(centre, -1.0, -2.0), B1 = texel(centre, 0.0, -2.0), C1 = texel(centre, 1.0, -2.0);
    float3 A0 = texel(centre, -2.0, -1.0), A = texel(centre, -1.0, -1.0), B = texel(centre, 0.0, -1.0);
    float3 C = texel(centre, 1.0, -1.0), C4 = texel(centre, 2.0, -1.0);
    float3 D0 = texel(centre, -2.0, 0.0), D = texel(centre, -1.0, 0.0), E = texel(centre, 0.0, 0.0);
    float3 F = texel(centre, 1.0, 0.0), F4 = texel(centre, 2.0, 0.0);
    float3 G0 = texel(centre, -2.0, 1.0), G = texel(centre, -1.0, 1.0), H = texel(centre, 0.0, 1.0);
    float3 I = texel(centre, 1.0, 1.0), I4 = texel(centre, 2.0, 1.0);
    float3 G5 = texel(centre, -1.0, 2.0), H5 = texel(centre, 0.0, 2.0), I5 = texel(centre, 1.0, 2.0);

    float4 b = lumas(B, D, H, F);
    float4 c = lumas(C, A, G, I);
    float4 e = lumas(E, E, E, E);
    float4 d = b.yzwx;
    float4 f = b.wxyz;
    float4 g = c.zwxy;
    float4 h = b.zwxy;
    float4 i = c.wxyz;
    float4 i4 = lumas(I4, C1, A0, G5);
    float4 i5 = lumas(I5, C4, A1, G0);
    float4 h5 = lumas(H5, F4, B1, D0);
    float4 f4 = h5.yzwx;

    // the three lines through each corner: 45, 30 and 60 degrees
    const float4 Ao = float4(1.0, -1.0, -1.0, 1.0), Bo = float4(1.0, 1.0, -1.0, -1.0),
                 Co = float4(1.5, 0.5, -0.5, 0.5);
    const float4 Ax = float4(1.0, -1.0, -1.0, 1.0), Bx = float4(0.5, 2.0, -0.5, -2.0),
                 Cx = float4(1.0, 1.0, -0.5, 0.0);
    const float4 Ay = float4(1.0, -1.0, -1.0, 1.0), By = float4(2.0, 0.5, -2.0, -0.5),
                 Cy = float4(2.0, 0.0, -1.0, 0.5);
    float4 fx = Ao * fp.y + Bo * fp.x;
    float4 fx_left = Ax * fp.y + Bx * fp.x;
    float4 fx_up = Ay * fp.y + By * fp.x;

    float width = clamp(1.0 / c2.x, 0.08, 0.5);
    float4 cover45 = saturate((fx + width - Co) / (2.0 * width));
    float4 cover30 = saturate((fx_left + width - Cx) / (2.0 * width));
    float4 cover60 = saturate((fx_up + width - Cy) / (2.0 * width));

    float4 corner = saturate((1.0 - same(f, b)) * (1.0 - same(h, d)) +
                             same(e, i) * (1.0 - same(f, i4)) * (1.0 - same(h, i5)) +
                             same(e, g) + same(e, c));
    float4 rule1 = differ(e, f) * differ(e, h) * corner;
    float4 rule_left = differ(e, g) * differ(d, g);
    float4 rule_up = differ(e, c) * differ(b, c);

    // across the edge against along it, the central difference counted 4 times
    float4 across = dist(e, c) + dist(e, g) + dist(i, h5) + dist(i, f4) + 4.0 * dist(h, f);
    float4 along = dist(h, d) + dist(h, i5) + dist(f, i4) + dist(f, b) + 4.0 * dist(e, i);
    float4 edge = less(across, along) * rule1;
    float4 edge_left = edge * step(2.0 * dist(f, g), dist(h, c)) * rule_left;
    float4 edge_up = edge * step(2.0 * dist(h, c), dist(f, g)) * rule_up;

    float4 cover = max(max(edge_left * cover30, edge_up * cover60), edge * cover45);
    float4 pick_f = step(dist(e, f), dist(e, h)); // the neighbour nearer to E

    float3 res1 = lerp(E, lerp(H, F, pick_f.x), cover.x);
    float3 res2 = lerp(E, lerp(B, D, pick_f.z), cover.z);
    res1 = lerp(res1, res2, step(colour_dist(E, res1), colour_dist(E, res2)));
    float3 res3 = lerp(E, lerp(F, B, pick_f.y), cover.y);
    float3 res4 = lerp(E, lerp(D, H, pick_f.w), cover.w);
    res3 = lerp(res3, res4, step(colour_dist(E, res3), colour_dist(E, res4)));
    float3 result = lerp(res1, res3, step(colour_dist(E, res1), colour_dist(E, res3)));
    return float4(result, 1.0);
}
