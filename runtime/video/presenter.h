/* presenter.h: the Direct3D 9 presenter: the device, the textures of the
 * pass chain, the shaders and the picture rectangle. */
#ifndef QUENDAR_PRESENTER_H
#define QUENDAR_PRESENTER_H

#include "../core/rt.h"

#include <d3d9.h>
#include <d3dcommon.h>

extern IDirect3D9 *d3d;
extern IDirect3DDevice9 *d3d_device;
extern D3DPRESENT_PARAMETERS present_params;
extern IDirect3DTexture9 *tex_source, *tex_fxaa, *tex_upscale;
extern IDirect3DSurface9 *surf_fxaa, *surf_upscale;
extern u32 tex_source_w, tex_source_h, tex_fxaa_w, tex_fxaa_h, tex_upscale_w, tex_upscale_h;
extern IDirect3DVertexShader9 *vs_quad;
extern IDirect3DPixelShader9 *ps_copy, *ps_bicubic, *ps_sharp_bilinear, *ps_fxaa, *ps_cas, *ps_xbr;
extern IDirect3DVertexDeclaration9 *quad_decl;
extern s32 video_ready;
extern u32 video_reset_count; /* device resets so far */

/* The HLSL compiler's D3DCompile, once found (tests put their own here). */
typedef HRESULT(WINAPI *d3d_compile_t)(LPCVOID, SIZE_T, LPCSTR, const void *, void *, LPCSTR, LPCSTR, UINT, UINT,
                                       ID3DBlob **, ID3DBlob **);
extern d3d_compile_t d3d_compile_fn;

/* The virtual-screen size, behind a seam so tests can start small. */
extern void (*video_screen_size)(u32 *width, u32 *height);

/* Creates the device for the window (hardware vertex processing, then
 * software, both keeping the x87 state); 0 when neither works. */
int video_create_device(HWND hwnd);
/* Compiles the shaders and creates the vertex declaration. */
void video_create_shaders(void);

void video_present(const u32 *pixels, u32 width, u32 height);
void video_picture_rect(s32 client_w, s32 client_h, s32 *x, s32 *y, s32 *w, s32 *h);
void video_release_targets(void);
void video_draw_pass(IDirect3DTexture9 *input, u32 width, u32 height, IDirect3DPixelShader9 *shader,
                     const D3DVIEWPORT9 *viewport, int linear);
/* Compiled code in a new buffer (free it), or 0. */
u8 *video_compile_shader(const char *source, const char *profile, u32 *size);
IDirect3DPixelShader9 *video_create_pixel_shader(const char *source);

/* The presented picture: the top-left client-sized part of the back buffer
 * as a new ARGB8888 surface (free it), or 0 when any step fails. */
struct SDL_Surface;
SDL_Surface *video_read_picture(void);

#endif
