/* video_bench.exe: the median time of video_present for a 320 x 200 frame
 * at two client sizes, on the plain-stretch path and on the pass chain with
 * assembled stand-in shaders (a copy in every pass), as a ratio to the
 * 70 Hz frame budget of 14.3 ms.  Run by bench/video.sh under Xvfb. */
#include "test_support.h"
#include "core/x87.h"
#include "video/frame.h"
#include "video/options.h"
#include "video/presenter.h"
#include "video/window.h"

#include <SDL.h>
#include <d3dcommon.h>

#include <algorithm>
#include <vector>

// The signature of D3DAssemble, which is looked up by name in d3dcompiler_47.dll at run time.
typedef HRESULT(WINAPI *assemble_t)(LPCVOID, SIZE_T, LPCSTR, const void *, void *, UINT, ID3DBlob **, ID3DBlob **);

// Returns the assembled shader blob, owned by the caller. It returns null if the DLL or the
// function is missing or if assembly fails. Any error blob is released here.
static ID3DBlob *assemble(const char *text)
{
    HMODULE lib = LoadLibraryA("d3dcompiler_47.dll");
    assemble_t fn = lib ? (assemble_t)(void *)GetProcAddress(lib, "D3DAssemble") : 0;
    ID3DBlob *code = 0, *errors = 0;
    // A failed assembly resets code to null, so the caller sees either a usable blob or none.
    if (!fn || FAILED(fn(text, strlen(text), "bench", 0, 0, 0, &code, &errors)))
        code = 0;
    if (errors)
        errors->Release();
    return code;
}

/* The parts of the plain path, each timed with those before it: the
 * present alone, then the client cleared, then the frame stretched (from
 * the source texture as video_present left it), then the whole
 * video_present with its upload. */
enum { STEP_PRESENT, STEP_CLEAR, STEP_STRETCH, STEP_ALL };

// For STEP_ALL this runs the real video_present. Otherwise it rebuilds the plain path by hand.
// Each step includes those before it because the checks use >=, so STEP_STRETCH (2) clears and
// stretches while STEP_PRESENT only begins and ends a scene and presents.
static void present_steps(const std::vector<u32> &frame, int steps)
{
    if (steps == STEP_ALL) {
        video_present(frame.data(), 320, 200);
        return;
    }
    s32 cw, ch, px, py, pw, ph;
    video_client_size(&cw, &ch);
    // This is the same picture rectangle that video_present uses, so the hand-made stretch lands
    // where the real one would.
    video_picture_rect(cw, ch, &px, &py, &pw, &ph);
    IDirect3DSurface9 *back = 0, *src = 0;
    d3d_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    d3d_device->BeginScene();
    if (steps >= STEP_CLEAR) {
        D3DRECT r = {0, 0, cw, ch};
        d3d_device->Clear(1, &r, D3DCLEAR_TARGET, 0, 1.0f, 0);
    }
    // The stretch reads tex_source as the last video_present left it, so this step times a copy of
    // an earlier upload. It is skipped when there is no source texture.
    if (steps >= STEP_STRETCH && tex_source && SUCCEEDED(tex_source->GetSurfaceLevel(0, &src))) {
        RECT dst = {px, py, px + pw, py + ph};
        d3d_device->StretchRect(src, 0, back, &dst, D3DTEXF_LINEAR);
        src->Release();
    }
    d3d_device->EndScene();
    back->Release();
    // Only the client-sized top-left part of the back buffer is presented.
    RECT shown = {0, 0, cw, ch};
    d3d_device->Present(&shown, 0, 0, 0);
}

// Times each run with the performance counter, converting ticks to milliseconds as ticks * 1000 /
// frequency. It then sorts the times and returns the element at size / 2; for 200 runs that is
// index 100. runs must be at least 1.
static double median_steps_ms(const std::vector<u32> &frame, int steps, int runs)
{
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        QueryPerformanceCounter(&a);
        present_steps(frame, steps);
        QueryPerformanceCounter(&b);
        t.push_back((double)(b.QuadPart - a.QuadPart) * 1000.0 / (double)f.QuadPart);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

static double median_ms(const std::vector<u32> &frame, int runs) { return median_steps_ms(frame, STEP_ALL, runs); }

/* Where the plain path's time goes at the current client size. */
static void plain_breakdown(const std::vector<u32> &frame)
{
    static const char *names[4] = {"Present alone", "+ Clear", "+ StretchRect", "+ upload (video_present)"};
    double t[4];
    for (int steps = STEP_PRESENT; steps <= STEP_ALL; steps++) {
        // The first 20 runs are discarded as a warm-up, so first-use costs stay out of the
        // measured median.
        median_steps_ms(frame, steps, 20);
        t[steps] = median_steps_ms(frame, steps, 200);
    }
    for (int steps = STEP_PRESENT; steps <= STEP_ALL; steps++)
        printf("    %-26s %.3f ms, ratio %.2f\n", names[steps], t[steps], t[steps] / 14.3);
}

int main(void)
{
    test_guest_memory();
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    fpu_host_init();
    // The window is opened windowed; the options below are set after video_init and are read by
    // each video_present.
    opt_fullscreen = 0;
    video_init();
    opt_aspect = 0;
    opt_filter = 1;
    opt_sharpen = 1;
    video_width = 320;
    video_height = 200;
    std::vector<u32> frame(320 * 200);
    for (u32 i = 0; i < frame.size(); i++)
        frame[i] = 0xFF000000u | (i * 2654435761u >> 8);

    D3DADAPTER_IDENTIFIER9 id;
    memset(&id, 0, sizeof id);
    d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &id);
    printf("video_present of a 320x200 frame, median of 200, as a ratio to 14.3 ms (device: %s)\n", id.Description);

    // The vertex shader offsets the position by c0.xy, takes z = 0 and w = 1 from c10, and passes
    // the texture coordinate through. The pixel shader below samples s0 and writes its colour with
    // alpha 1.
    ID3DBlob *vs = assemble("vs_3_0\ndef c10, 0, 0, 0, 1\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\n"
                            "dcl_texcoord0 o1.xy\nadd o0.xy, v0.xy, c0.xy\nmov o0.zw, c10.zw\nmov o1.xy, v1.xy\n");
    ID3DBlob *ps = assemble("ps_3_0\ndef c10, 0, 0, 0, 1\ndcl_texcoord0 v0.xy\ndcl_2d s0\ntexld r0, v0, s0\n"
                            "mov oC0.xyz, r0\nmov oC0.w, c10.w\n");
    IDirect3DVertexShader9 *quad = 0;
    IDirect3DPixelShader9 *copy = 0;
    // Device shaders are made only when both blobs assembled. Otherwise quad and copy stay null
    // and the chain measurement below is skipped.
    if (vs && ps) {
        d3d_device->CreateVertexShader((const DWORD *)vs->GetBufferPointer(), &quad);
        d3d_device->CreatePixelShader((const DWORD *)ps->GetBufferPointer(), &copy);
    }
    // The device's own shaders are saved, so each size's loop can put back the ones it replaces.
    IDirect3DVertexShader9 *real_vs = vs_quad;
    IDirect3DPixelShader9 *real[6] = {ps_copy, ps_bicubic, ps_sharp_bilinear, ps_fxaa, ps_cas, ps_xbr};
    static const s32 sizes[2][2] = {{1280, 960}, {1920, 1440}};
    for (u32 s = 0; s < 2; s++) {
        video_set_window_size(sizes[s][0], sizes[s][1]);
        // With vs_quad and ps_copy null, video_present takes the plain StretchRect path.
        vs_quad = 0; /* the plain stretch */
        ps_copy = 0;
        median_ms(frame, 20);
        double plain = median_ms(frame, 200);
        printf("%dx%d  plain stretch: %.3f ms, ratio %.2f\n", sizes[s][0], sizes[s][1], plain, plain / 14.3);
        // Setting XQ_BENCH_STEPS adds the per-step breakdown of the plain path at this size.
        if (getenv("XQ_BENCH_STEPS"))
            plain_breakdown(frame);
        if (quad && copy) {
            vs_quad = quad;
            // The one copy shader serves as the copy, CAS and FXAA passes. With opt_fxaa on and
            // opt_sharpen 1 from above, the chain runs its FXAA, upscale and sharpen passes.
            ps_copy = ps_cas = ps_fxaa = copy;
            opt_fxaa = 1;
            median_ms(frame, 20);
            double chain = median_ms(frame, 200);
            opt_fxaa = 0;
            printf("%dx%d  stand-in chain (FXAA, upscale, sharpen passes): %.3f ms, ratio %.2f, %.2f x the plain stretch\n",
                   sizes[s][0], sizes[s][1], chain, chain / 14.3, chain / plain);
        }
        vs_quad = real_vs;
        // Only the three pointers replaced above are restored, together with vs_quad, before the
        // next size.
        ps_copy = real[0], ps_fxaa = real[3], ps_cas = real[4];
    }
    return 0;
}
