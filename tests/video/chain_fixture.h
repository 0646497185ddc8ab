/* chain_fixture.h: the shader chain with assembled stand-ins in the shader
 * slots (this machine's HLSL compiler builds no pixel shader): the quad's
 * vertex shader and the copy shader assembled, the other filters missing. */
#ifndef QUENDAR_CHAIN_FIXTURE_H
#define QUENDAR_CHAIN_FIXTURE_H

#include "video_fixture.h"

#include <d3dcommon.h>

typedef HRESULT(WINAPI *assemble_t)(LPCVOID, SIZE_T, LPCSTR, const void *, void *, UINT, ID3DBlob **, ID3DBlob **);

inline ID3DBlob *assemble_code(const char *text)
{
    static assemble_t fn;
    if (!fn) {
        HMODULE lib = LoadLibraryA("d3dcompiler_47.dll");
        if (lib)
            fn = (assemble_t)(void *)GetProcAddress(lib, "D3DAssemble");
    }
    if (!fn)
        return 0;
    ID3DBlob *code = 0, *errors = 0;
    if (FAILED(fn(text, strlen(text), "standin", 0, 0, 0, &code, &errors)))
        code = 0;
    if (errors)
        errors->Release();
    return code;
}

inline IDirect3DPixelShader9 *assemble(const char *text)
{
    ID3DBlob *code = assemble_code(text);
    IDirect3DPixelShader9 *ps = 0;
    if (code) {
        d3d_device->CreatePixelShader((const DWORD *)code->GetBufferPointer(), &ps);
        code->Release();
    }
    return ps;
}

/* What the quad's vertex shader computes: the position moved by c0.xy. */
inline const char quad_text[] = "vs_3_0\n"
                                "def c10, 0, 0, 0, 1\n"
                                "dcl_position v0\n"
                                "dcl_texcoord0 v1\n"
                                "dcl_position o0\n"
                                "dcl_texcoord0 o1.xy\n"
                                "add o0.xy, v0.xy, c0.xy\n"
                                "mov o0.zw, c10.zw\n"
                                "mov o1.xy, v1.xy\n";

/* The texel under the coordinate, opaque. */
inline const char copy_text[] = "ps_3_0\n"
                                "def c10, 0, 0, 0, 1\n"
                                "dcl_texcoord0 v0.xy\n"
                                "dcl_2d s0\n"
                                "texld r0, v0, s0\n"
                                "mov oC0.xyz, r0\n"
                                "mov oC0.w, c10.w\n";

class Chain : public Video {
  protected:
    IDirect3DPixelShader9 *saved[6];
    IDirect3DVertexShader9 *saved_vs = 0, *quad = 0;
    IDirect3DPixelShader9 *copy = 0;
    void SetUp() override
    {
        Video::SetUp();
        IDirect3DPixelShader9 *slots[6] = {ps_copy, ps_bicubic, ps_sharp_bilinear, ps_fxaa, ps_cas, ps_xbr};
        memcpy(saved, slots, sizeof saved);
        saved_vs = vs_quad;
        ID3DBlob *code = assemble_code(quad_text);
        copy = assemble(copy_text);
        if (!code || !copy)
            GTEST_SKIP() << "no shader assembler";
        quad = 0;
        d3d_device->CreateVertexShader((const DWORD *)code->GetBufferPointer(), &quad);
        code->Release();
        ASSERT_TRUE(quad);
        vs_quad = quad;
        ps_copy = copy;
        ps_bicubic = ps_sharp_bilinear = ps_fxaa = ps_cas = ps_xbr = 0;
    }
    void TearDown() override
    {
        ps_copy = saved[0], ps_bicubic = saved[1], ps_sharp_bilinear = saved[2];
        ps_fxaa = saved[3], ps_cas = saved[4], ps_xbr = saved[5];
        vs_quad = saved_vs;
        if (quad)
            quad->Release();
        if (copy)
            copy->Release();
        Video::TearDown();
    }
};

#endif
