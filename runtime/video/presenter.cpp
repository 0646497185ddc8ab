/* presenter.cpp: shows each ARGB frame in the window through Direct3D 9.
 *
 * The frame is uploaded into a dynamic texture and drawn through a short
 * chain of full-screen passes: an optional FXAA pass at the frame's size, an
 * upscale pass by the chosen filter into a texture of the picture's size, and
 * a final pass (plain or sharpening) into the picture rectangle of the back
 * buffer, the rest of the client area black.  Without an HLSL compiler the
 * frame's shown rows are stretched straight onto the back buffer instead. */
#include "presenter.h"
#include "frame.h"
#include "options.h"
#include "window.h"

#include <stdlib.h>

#include <SDL.h>
#include <d3dcommon.h>

#include "shader_texts.h"

IDirect3D9 *d3d;
IDirect3DDevice9 *d3d_device;
// Holds the back buffer size that every Reset reuses: it starts at the screen size, grows when the
// client area outgrows it and is taken again from the screen when the device asks for a reset.
D3DPRESENT_PARAMETERS present_params;
// The source texture takes the uploaded frame, the FXAA target has the frame's size and the
// upscale target the picture rectangle's size; the _w/_h fields record each size so fit_textures
// remakes only what changed, and 0 there forces a remake.
IDirect3DTexture9 *tex_source, *tex_fxaa, *tex_upscale;
IDirect3DSurface9 *surf_fxaa, *surf_upscale;
u32 tex_source_w, tex_source_h, tex_fxaa_w, tex_fxaa_h, tex_upscale_w, tex_upscale_h;
IDirect3DVertexShader9 *vs_quad;
IDirect3DPixelShader9 *ps_copy, *ps_bicubic, *ps_sharp_bilinear, *ps_fxaa, *ps_cas, *ps_xbr;
IDirect3DVertexDeclaration9 *quad_decl;
s32 video_ready;
// Counts every Reset that reset_device attempts, whether it succeeds or not.
u32 video_reset_count;

// Filled once by find_compiler; while it stays null every compile fails, the shaders stay null and
// video_present takes the stretch_plain path.
d3d_compile_t d3d_compile_fn;

/* The texture rows the next pass reads: normally the whole texture. */
static float quad_top = 0.0f, quad_bottom = 1.0f;

// The virtual screen spans all monitors, so a window moved to any of them still fits the back
// buffer.
static void virtual_screen_size(u32 *w, u32 *h)
{
    *w = (u32)GetSystemMetrics(SM_CXVIRTUALSCREEN);
    *h = (u32)GetSystemMetrics(SM_CYVIRTUALSCREEN);
}
// Assignable, so another size source can stand in for the virtual screen; screen_back_buffer_size
// reads only through this pointer.
void (*video_screen_size)(u32 *width, u32 *height) = virtual_screen_size;

/* The virtual screen, at least 640 x 480. */
static void screen_back_buffer_size(u32 *w, u32 *h)
{
    // A 1920 x 1080 screen stays as it is; a reported 320 x 200 becomes 640 x 480.
    video_screen_size(w, h);
    if (*w < 640)
        *w = 640;
    if (*h < 480)
        *h = 480;
}

// Nulls the pointer after releasing, so a second RELEASE or a later null check sees nothing to
// free.
#define RELEASE(p) do { if (p) { (p)->Release(); (p) = 0; } } while (0)

/* ---- device ------------------------------------------------------------------ */

int video_create_device(HWND hwnd)
{
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) {
        rt_log("video: Direct3DCreate9 failed\n");
        return 0;
    }
    memset(&present_params, 0, sizeof present_params);
    // Sized to the screen rather than the window, so resizing the window needs no Reset until the
    // client area grows past the buffer.
    screen_back_buffer_size(&present_params.BackBufferWidth, &present_params.BackBufferHeight);
    present_params.BackBufferFormat = D3DFMT_X8R8G8B8;
    present_params.BackBufferCount = 1;
    present_params.MultiSampleType = D3DMULTISAMPLE_NONE;
    // With the copy swap effect, Present may take a source rectangle, which video_present uses to
    // show only the client-sized corner of this larger buffer.
    present_params.SwapEffect = D3DSWAPEFFECT_COPY;
    present_params.hDeviceWindow = hwnd;
    present_params.Windowed = TRUE;
    present_params.EnableAutoDepthStencil = FALSE;
    // Present does not wait for the vertical retrace.
    present_params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    /* FPU_PRESERVE: the device must leave the x87 unit at 64-bit precision */
    HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd,
                                   D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE,
                                   &present_params, &d3d_device);
    // Falls back to software vertex processing when the hardware cannot create the device.
    if (FAILED(hr))
        hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd,
                               D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE,
                               &present_params, &d3d_device);
    if (FAILED(hr))
        rt_log("video: CreateDevice failed (%08lx)\n", (unsigned long)hr);
    // 1 only when creation succeeded and a device pointer came back.
    return SUCCEEDED(hr) && d3d_device;
}

/* ---- shaders ------------------------------------------------------------------ */

static int find_compiler(void)
{
    // A found compiler is cached; a failed search leaves the pointer null and is tried again on
    // the next call.
    if (d3d_compile_fn)
        return 1;
    // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS searches the application folder, System32 and added
    // folders, not the current directory.
    HMODULE lib = LoadLibraryExA("d3dcompiler_47.dll", 0, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!lib)
        lib = LoadLibraryExA("d3dcompiler_43.dll", 0, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (lib)
        d3d_compile_fn = (d3d_compile_t)(void *)GetProcAddress(lib, "D3DCompile");
    return d3d_compile_fn != 0;
}

// Returns a malloc'd copy of the bytecode that the caller frees, its length in *size; returns 0
// with *size 0 on any failure.
u8 *video_compile_shader(const char *source, const char *profile, u32 *size)
{
    *size = 0;
    if (!find_compiler()) {
        rt_log("video: no HLSL compiler (d3dcompiler_47.dll)\n");
        return 0;
    }
    ID3DBlob *code = 0, *messages = 0;
    HRESULT hr = d3d_compile_fn(source, strlen(source), "post", 0, 0, "main", profile, 0, 0, &code,
                                &messages);
    u8 *out = 0;
    if (FAILED(hr) || !code) { /* the compiler's answer decides, not the words of its messages */
        if (messages)
            rt_log("video: shader error: %.*s\n", (int)messages->GetBufferSize(),
                   (const char *)messages->GetBufferPointer());
    } else {
        *size = (u32)code->GetBufferSize();
        // At least one byte, so even an empty blob yields a non-null pointer, which callers read
        // as success.
        out = (u8 *)malloc(*size ? *size : 1);
        if (out)
            memcpy(out, code->GetBufferPointer(), *size);
    }
    RELEASE(code);
    RELEASE(messages);
    return out;
}

// Returns 0 when compiling or creating fails; run_chain treats a null shader as that filter being
// unavailable.
IDirect3DPixelShader9 *video_create_pixel_shader(const char *source)
{
    u32 size;
    u8 *code = video_compile_shader(source, "ps_3_0", &size);
    if (!code)
        return 0;
    IDirect3DPixelShader9 *ps = 0;
    if (FAILED(d3d_device->CreatePixelShader((const DWORD *)code, &ps)))
        ps = 0;
    free(code);
    return ps;
}

// Each shader is made independently, so one failure disables only its own effect; the chain as a
// whole needs vs_quad and ps_copy.
void video_create_shaders(void)
{
    u32 size;
    u8 *code = video_compile_shader(shader_vs_quad, "vs_3_0", &size);
    if (code) {
        if (FAILED(d3d_device->CreateVertexShader((const DWORD *)code, &vs_quad)))
            vs_quad = 0;
        free(code);
    }
    ps_copy = video_create_pixel_shader(shader_ps_copy);
    ps_bicubic = video_create_pixel_shader(shader_ps_bicubic);
    ps_sharp_bilinear = video_create_pixel_shader(shader_ps_sharp_bilinear);
    ps_fxaa = video_create_pixel_shader(shader_ps_fxaa);
    ps_cas = video_create_pixel_shader(shader_ps_cas);
    ps_xbr = video_create_pixel_shader(shader_ps_xbr);
    // Two float2 per vertex, position at offset 0 and texture coordinate at offset 8, matching the
    // 16-byte stride of the quad in video_draw_pass.
    static const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 8, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END(),
    };
    if (FAILED(d3d_device->CreateVertexDeclaration(elements, &quad_decl)))
        quad_decl = 0;
    if (!vs_quad || !ps_copy)
        rt_log("video: post shaders unavailable, plain scaling only\n");
}

/* ---- picture rectangle ----------------------------------------------------------- */

static s32 at_least_1(s32 v) { return v < 1 ? 1 : v; }

void video_picture_rect(s32 cw, s32 ch, s32 *x, s32 *y, s32 *w, s32 *h)
{
    *x = 0, *y = 0, *w = cw, *h = ch;
    if (opt_aspect == 0) {
        // The fraction of frame rows the crop keeps; dividing the aspect by it widens the
        // rectangle. Example: 4:3 with 0.75 shown gives a = 1.778; a 1920 x 1200 client takes the
        // else branch, giving h = 1080 at y = 60.
        double shown = (double)video_crop_bottom - (double)video_crop_top;
        if (!(shown > 0.0))
            shown = 1.0; /* no rows shown would make the aspect infinite */
        double a = (video_source_aspect > 0.0 ? video_source_aspect : 4.0 / 3.0) / shown;
        if (cw > ch * a) {
            s32 pw = (s32)(ch * a + 0.5);
            *w = pw < cw ? pw : cw;
            *x = (cw - *w) / 2;
        } else {
            s32 ph = (s32)(cw / a + 0.5);
            *h = ph < ch ? ph : ch;
            *y = (ch - *h) / 2;
        }
    } else if (opt_aspect == 2) {
        // Whole multiples of the frame. Example: 320 x 200 in 1920 x 1080 gives kx = 6, ky = 5, k
        // = 5, so 1600 x 1000 at (160, 40); a client smaller than the frame keeps k = 1 and is
        // clipped to the client.
        u32 fw = video_width ? video_width : 320, fh = video_height ? video_height : 200;
        u32 kx = (u32)at_least_1(cw) / fw, ky = (u32)at_least_1(ch) / fh;
        u32 k = kx < ky ? kx : ky;
        if (k < 1)
            k = 1;
        *w = (s32)(k * fw) < cw ? (s32)(k * fw) : cw;
        *h = (s32)(k * fh) < ch ? (s32)(k * fh) : ch;
        *x = (cw - *w) / 2;
        *y = (ch - *h) / 2;
    }
    *w = at_least_1(*w);
    *h = at_least_1(*h);
}

/* ---- targets and passes ------------------------------------------------------------- */

void video_release_targets(void)
{
    // Zeroing the sizes makes fit_textures remake every texture at the next present.
    RELEASE(surf_fxaa);
    RELEASE(surf_upscale);
    RELEASE(tex_source);
    RELEASE(tex_fxaa);
    RELEASE(tex_upscale);
    tex_source_w = tex_source_h = tex_fxaa_w = tex_fxaa_h = tex_upscale_w = tex_upscale_h = 0;
}

static int reset_device(void)
{
    // Default-pool resources must all be released before a Direct3D 9 Reset can succeed.
    video_release_targets();
    video_reset_count++;
    return SUCCEEDED(d3d_device->Reset(&present_params));
}

static IDirect3DTexture9 *make_texture(u32 w, u32 h, DWORD usage)
{
    IDirect3DTexture9 *t = 0;
    // One level, default pool, X8R8G8B8 to match the ARGB frames, whose top byte is ignored.
    if (FAILED(d3d_device->CreateTexture(w, h, 1, usage, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &t, 0)))
        return 0;
    return t;
}

// On failure both pointers are null and the size is 0, which never matches a requested size, so
// the next fit_textures call tries again.
static void make_render_target(u32 w, u32 h, IDirect3DTexture9 **tex, IDirect3DSurface9 **surf, u32 *tw,
                               u32 *th)
{
    RELEASE(*surf);
    RELEASE(*tex);
    *tw = *th = 0;
    *tex = make_texture(w, h, D3DUSAGE_RENDERTARGET);
    if (*tex && FAILED((*tex)->GetSurfaceLevel(0, surf))) {
        *surf = 0;
        RELEASE(*tex);
    }
    if (*tex)
        *tw = w, *th = h;
}

/* Remakes the textures whose sizes changed; 0 when there is no source
 * texture to draw from. */
static int fit_textures(u32 w, u32 h, s32 pw, s32 ph)
{
    // The FXAA target follows the frame size, so it is remade only along with the source.
    if (tex_source_w != w || tex_source_h != h) {
        RELEASE(tex_source);
        tex_source_w = tex_source_h = 0;
        tex_source = make_texture(w, h, D3DUSAGE_DYNAMIC);
        if (!tex_source)
            return 0;
        tex_source_w = w, tex_source_h = h;
        make_render_target(w, h, &tex_fxaa, &surf_fxaa, &tex_fxaa_w, &tex_fxaa_h);
    }
    // A failed upscale target does not stop the frame: video_present sees surf_upscale null and
    // uses stretch_plain.
    if (tex_upscale_w != (u32)pw || tex_upscale_h != (u32)ph)
        make_render_target((u32)pw, (u32)ph, &tex_upscale, &surf_upscale, &tex_upscale_w, &tex_upscale_h);
    return 1;
}

static void upload(const u32 *pixels, u32 w, u32 h)
{
    D3DLOCKED_RECT lr;
    // DISCARD lets the driver hand out fresh memory instead of waiting for the previous frame's
    // draw; a failed lock leaves the last upload in the texture.
    if (FAILED(tex_source->LockRect(0, &lr, 0, D3DLOCK_DISCARD)))
        return;
    // Copied row by row because the texture's Pitch can exceed w * 4 bytes.
    for (u32 row = 0; row < h; row++)
        memcpy((u8 *)lr.pBits + (size_t)row * lr.Pitch, pixels + (size_t)row * w, (size_t)w * 4);
    tex_source->UnlockRect(0);
}

void video_draw_pass(IDirect3DTexture9 *input, u32 width, u32 height, IDirect3DPixelShader9 *shader,
                     const D3DVIEWPORT9 *viewport, int linear)
{
    D3DVIEWPORT9 vp = *viewport;
    vp.MinZ = 0.0f;
    vp.MaxZ = 1.0f;
    d3d_device->SetViewport(&vp);
    // Clip space spans 2 units over vp.Width pixels, so these are half a viewport pixel, left in x
    // and up in y, for the quad vertex shader.
    float c0[4] = {-1.0f / (float)vp.Width, 1.0f / (float)vp.Height, 0.0f, 0.0f};
    // The input's size and texel size for the pixel shader; a 320 x 200 input gives {320, 200,
    // 1/320, 1/200}.
    float c1[4] = {(float)width, (float)height, 1.0f / (float)width, 1.0f / (float)height};
    d3d_device->SetVertexShaderConstantF(0, c0, 1);
    d3d_device->SetPixelShaderConstantF(1, c1, 1);
    d3d_device->SetPixelShader(shader);
    d3d_device->SetTexture(0, input);
    DWORD filter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    d3d_device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    d3d_device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    // Four vertices of (x, y, u, v) as a strip covering clip space; v runs from quad_top to
    // quad_bottom, so a crop stretches its rows over the whole viewport.
    const float quad[16] = {
        -1.0f, 1.0f, 0.0f, quad_top,    1.0f, 1.0f, 1.0f, quad_top,
        -1.0f, -1.0f, 0.0f, quad_bottom, 1.0f, -1.0f, 1.0f, quad_bottom,
    };
    d3d_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 16);
}

// Constant c2 carries a per-filter parameter: the scale factors for xBR and sharp bilinear, the
// strength for CAS.
static void set_c2(float x, float y)
{
    float c2[4] = {x, y, 0.0f, 0.0f};
    d3d_device->SetPixelShaderConstantF(2, c2, 1);
}

static D3DVIEWPORT9 viewport(s32 x, s32 y, s32 w, s32 h)
{
    D3DVIEWPORT9 vp = {(DWORD)x, (DWORD)y, (DWORD)w, (DWORD)h, 0.0f, 1.0f};
    return vp;
}

static void clear_rect(s32 x1, s32 y1, s32 x2, s32 y2)
{
    D3DRECT r = {x1, y1, x2, y2};
    d3d_device->Clear(1, &r, D3DCLEAR_TARGET, 0, 1.0f, 0);
}

/* Blackens the client area around the picture rectangle.  The picture
 * itself is drawn over whole, so clearing it too would only cost one more
 * pass over every pixel of the client (a software rasteriser feels that). */
static void clear_bars(s32 cw, s32 ch, s32 px, s32 py, s32 pw, s32 ph)
{
    D3DRECT bars[4];
    DWORD n = 0;
    // Top and bottom bars span the full width and side bars only the picture's rows, so no pixel
    // is cleared twice. Example: client 1920 x 1080, picture at 240 with width 1440 gives two side
    // bars only.
    s32 bottom = py + ph, right = px + pw;
    if (py > 0)
        bars[n++] = {0, 0, cw, py};
    if (bottom < ch)
        bars[n++] = {0, bottom, cw, ch};
    if (px > 0)
        bars[n++] = {0, py, px, bottom};
    if (right < cw)
        bars[n++] = {right, py, cw, bottom};
    if (n)
        d3d_device->Clear(n, bars, D3DCLEAR_TARGET, 0, 1.0f, 0);
}

/* FXAA, upscale and final pass into the picture rectangle. */
static void run_chain(IDirect3DSurface9 *back, u32 w, u32 h, s32 px, s32 py, s32 pw, s32 ph, s32 cw, s32 ch)
{
    d3d_device->SetVertexShader(vs_quad);
    d3d_device->SetVertexDeclaration(quad_decl);
    // No depth test, culling or lighting; clamped addressing keeps edge samples from wrapping to
    // the opposite edge.
    d3d_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d3d_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d3d_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    d3d_device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d3d_device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);

    IDirect3DTexture9 *input = tex_source;
    // FXAA runs only when enabled and both its shader and target exist; otherwise the upscale
    // reads the source directly.
    if (opt_fxaa == 1 && ps_fxaa && surf_fxaa) {
        d3d_device->SetRenderTarget(0, surf_fxaa);
        D3DVIEWPORT9 vp = viewport(0, 0, (s32)w, (s32)h);
        video_draw_pass(tex_source, w, h, ps_fxaa, &vp, 1);
        input = tex_fxaa;
    }

    d3d_device->SetRenderTarget(0, surf_upscale);
    // The crop applies to the upscale pass only; it is reset afterwards so the final pass reads
    // the whole upscale texture.
    quad_top = video_crop_top;
    quad_bottom = video_crop_bottom;
    float shown = video_crop_bottom - video_crop_top;
    // Output pixels per shown source pixel. Example: a 320 x 200 frame with 0.75 shown into 1440 x
    // 1080 gives kx = 4.5, ky = 1080 / 150 = 7.2.
    float kx = (float)pw / (float)w, ky = (float)ph / ((float)h * (shown > 0.0f ? shown : 1.0f));
    D3DVIEWPORT9 vp = viewport(0, 0, pw, ph);
    if (opt_filter == 4 && ps_xbr) {
        set_c2(kx, ky);
        video_draw_pass(input, w, h, ps_xbr, &vp, 0);
    } else if (opt_filter == 2 && ps_bicubic) {
        video_draw_pass(input, w, h, ps_bicubic, &vp, 1);
    } else if (opt_filter == 3 && ps_sharp_bilinear) {
        set_c2(kx, ky);
        video_draw_pass(input, w, h, ps_sharp_bilinear, &vp, 1);
    } else {
        // Filter 1, and any filter whose shader failed, take the copy pass with linear sampling;
        // filter 0 samples by point.
        video_draw_pass(input, w, h, ps_copy, &vp, opt_filter != 0);
    }
    quad_top = 0.0f;
    quad_bottom = 1.0f;

    d3d_device->SetRenderTarget(0, back);
    clear_bars(cw, ch, px, py, pw, ph);
    D3DVIEWPORT9 pic = viewport(px, py, pw, ph);
    // Indexed by opt_sharpen 1 to 3; entry 0 is never read, because Sharpen 0 takes the copy
    // branch.
    static const float strength[4] = {0.0f, 0.3f, 0.6f, 1.0f};
    if (opt_sharpen >= 1 && opt_sharpen <= 3 && ps_cas) {
        set_c2(strength[opt_sharpen], 0.0f);
        // Point sampling, because the upscale texture already has the picture's size, one texel
        // per pixel.
        video_draw_pass(tex_upscale, (u32)pw, (u32)ph, ps_cas, &pic, 0);
    } else {
        video_draw_pass(tex_upscale, (u32)pw, (u32)ph, ps_copy, &pic, 0);
    }
}

/* The frame rows that the letterbox crop shows, as the shader chain's quad
 * shows them: all rows when the crop leaves none. */
static RECT crop_source_rect(u32 w, u32 h)
{
    // Crop fractions become rows, rounded: with h = 200 and a crop of 0.125 to 0.875, the rows are
    // 25 to 175.
    LONG top = (LONG)((double)video_crop_top * h + 0.5), bottom = (LONG)((double)video_crop_bottom * h + 0.5);
    if (top < 0)
        top = 0;
    if (bottom > (LONG)h)
        bottom = (LONG)h;
    if (bottom <= top)
        top = 0, bottom = (LONG)h;
    RECT r = {0, top, (LONG)w, bottom};
    return r;
}

/* The cropped frame stretched straight onto the picture rectangle: the
 * rectangle has the aspect of the shown rows, so the whole frame there
 * would be drawn too wide. */
static void stretch_plain(IDirect3DSurface9 *back, u32 w, u32 h, s32 px, s32 py, s32 pw, s32 ph, s32 cw, s32 ch)
{
    d3d_device->SetRenderTarget(0, back);
    clear_bars(cw, ch, px, py, pw, ph);
    IDirect3DSurface9 *src = 0;
    RECT from = crop_source_rect(w, h);
    RECT dst = {px, py, px + pw, py + ph};
    HRESULT hr = tex_source->GetSurfaceLevel(0, &src);
    if (SUCCEEDED(hr)) {
        // Only nearest or linear scaling is possible here; the shader filters and sharpening need
        // the chain.
        hr = d3d_device->StretchRect(src, &from, back, &dst, opt_filter == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR);
        src->Release();
    }
    if (FAILED(hr)) /* no picture: black there too */
        clear_rect(px, py, px + pw, py + ph);
}

void video_present(const u32 *pixels, u32 width, u32 height)
{
    if (!d3d_device || !width || !height)
        return;
    // While the device is lost the frame is skipped; once it can be reset, the screen size is read
    // again, since it may have changed, and the device is reset.
    HRESULT coop = d3d_device->TestCooperativeLevel();
    if (coop == D3DERR_DEVICELOST)
        return;
    if (coop == D3DERR_DEVICENOTRESET) {
        screen_back_buffer_size(&present_params.BackBufferWidth, &present_params.BackBufferHeight);
        if (!reset_device())
            return;
    }
    s32 cw, ch;
    video_client_size(&cw, &ch);
    cw = cw < 1 ? 1 : cw;
    ch = ch < 1 ? 1 : ch;
    // The buffer only grows, to at least the screen size, and only when the client area outgrows
    // it.
    if (present_params.BackBufferWidth < (u32)cw || present_params.BackBufferHeight < (u32)ch) {
        u32 sw, sh;
        screen_back_buffer_size(&sw, &sh);
        present_params.BackBufferWidth = sw > (u32)cw ? sw : (u32)cw;
        present_params.BackBufferHeight = sh > (u32)ch ? sh : (u32)ch;
        if (!reset_device())
            return;
    }
    s32 px, py, pw, ph;
    video_picture_rect(cw, ch, &px, &py, &pw, &ph);
    // The source texture must match the frame's size before upload copies width x height pixels
    // into it.
    if (!fit_textures(width, height, pw, ph))
        return;
    upload(pixels, width, height);

    IDirect3DSurface9 *back = 0;
    if (FAILED(d3d_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)))
        return;
    d3d_device->BeginScene();
    // The chain needs the quad vertex shader, the copy shader and the upscale target; without any
    // of them the frame is stretched directly.
    if (vs_quad && ps_copy && surf_upscale)
        run_chain(back, width, height, px, py, pw, ph, cw, ch);
    else
        stretch_plain(back, width, height, px, py, pw, ph, cw, ch);
    d3d_device->EndScene();
    back->Release();
    // Shows only the client-sized top-left corner of the larger back buffer; a null destination
    // means the window's whole client area.
    RECT src = {0, 0, cw, ch};
    d3d_device->Present(&src, 0, 0, 0);
}

/* Copies the client-sized part of a locked back buffer copy into a new
 * surface. */
static SDL_Surface *surface_from_lock(const D3DLOCKED_RECT *lr, s32 w, s32 h)
{
    // SDL's ARGB8888 has the same 32-bit layout as the back buffer's X8R8G8B8.
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s)
        return 0;
    for (s32 y = 0; y < h; y++) {
        const u32 *from = (const u32 *)((const u8 *)lr->pBits + (size_t)y * lr->Pitch);
        u32 *to = (u32 *)((u8 *)s->pixels + (size_t)y * s->pitch);
        for (s32 x = 0; x < w; x++)
            to[x] = from[x] | 0xFF000000u; /* the back buffer's X byte: opaque like every shot */
    }
    return s;
}

// Returns a new surface that the caller owns, holding what was last drawn into the back buffer; 0
// without a device, with an empty client area or when the back buffer is smaller than the client.
SDL_Surface *video_read_picture(void)
{
    s32 cw, ch;
    if (!d3d_device || !video_client_size(&cw, &ch) || cw < 1 || ch < 1)
        return 0;
    IDirect3DSurface9 *back = 0, *copy = 0;
    SDL_Surface *picture = 0;
    if (FAILED(d3d_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)))
        return 0;
    D3DSURFACE_DESC d;
    // GetRenderTargetData copies into a system-memory surface of the same size and format, so the
    // whole buffer is copied and only the client part is locked.
    if (SUCCEEDED(back->GetDesc(&d)) && (u32)cw <= d.Width && (u32)ch <= d.Height &&
        SUCCEEDED(d3d_device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy, 0)) &&
        SUCCEEDED(d3d_device->GetRenderTargetData(back, copy))) {
        RECT r = {0, 0, cw, ch};
        D3DLOCKED_RECT lr;
        if (SUCCEEDED(copy->LockRect(&lr, &r, D3DLOCK_READONLY))) {
            picture = surface_from_lock(&lr, cw, ch);
            copy->UnlockRect();
        }
    }
    RELEASE(copy);
    back->Release();
    return picture;
}
