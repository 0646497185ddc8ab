/* video_bios.cpp: the video BIOS (int 10h) and the VESA BIOS Extension 1.2
 * with ten banked modes.  The picture itself belongs to frame building: mode
 * changes, bank switches and palette entries are handed to it. */
#include "services.h"
#include "descriptors.h"
#include "mem.h"
#include "../core/regs.h"
#include "../video/frame.h"

#define VBE_OK 0x004Fu
#define VBE_FAILED 0x014Fu
#define VBE_OEM_ADDR 0x500u
#define VBE_MODE_LIST_ADDR 0x540u
#define VBE_DISPLAY_START_LOGS 20u
#define BIOS_MODE_ADDR 0x449u

struct vesa_mode_entry {
    u16 mode;
    u16 width;
    u16 height;
    u16 bpp;
};

const vesa_mode_entry vesa_modes[10] = {
    {0x100, 640, 400, 8},  {0x101, 640, 480, 8},  {0x103, 800, 600, 8},  {0x105, 1024, 768, 8},
    {0x10D, 320, 200, 15}, {0x10E, 320, 200, 16}, {0x110, 640, 480, 15}, {0x111, 640, 480, 16},
    {0x113, 800, 600, 15}, {0x114, 800, 600, 16},
};

u32 bios_video_mode = 3;
u32 vesa_mode;
static u32 display_start_logs;

static const vesa_mode_entry *vesa_find(u32 mode)
{
    for (const vesa_mode_entry &m : vesa_modes)
        if (m.mode == mode)
            return &m;
    return 0;
}

/* A guest buffer is read or written only when all of it lies in the
 * program's memory (below its heap top): one past the top, or one that wraps
 * at 4 GiB onto the BIOS data and the program's own start, is refused with a
 * log line and left alone. */
static int buffer_in_program(u32 addr, u64 len) { return mem_buffer_in_program("video bios", addr, len); }

static void bios_set_mode(u32 al)
{
    vesa_mode = 0;
    bios_video_mode = al & 0x7F;
    if (bios_video_mode == 0x13)
        video_set_mode(320, 200, 8);
    else
        video_set_mode(0, 0, 0);
    guest_write8(BIOS_MODE_ADDR, (u8)bios_video_mode);
    rt_log("video: BIOS mode %02x\n", bios_video_mode);
}

/* ---- palette (AH = 10h) ---------------------------------------------------- */

static void bios_palette(void)
{
    u32 count = reg_cx();
    switch (reg_al()) {
    case 0x10:
        video_set_dac(reg_bx(), reg_dh(), reg_ch(), reg_cl());
        break;
    case 0x12: {
        u32 src = addr_es(cpu.edx);
        if (!buffer_in_program(src, 3ull * count))
            break;
        for (u32 i = 0; i < count; i++) {
            u8 rgb[3];
            guest_read_block(rgb, src + 3 * i, 3);
            video_set_dac(reg_bx() + i, rgb[0], rgb[1], rgb[2]);
        }
        break;
    }
    case 0x15: {
        const u8 *e = dac_palette[reg_bl()];
        set_hi8(&cpu.edx, e[0]);
        set_hi8(&cpu.ecx, e[1]);
        set_lo8(&cpu.ecx, e[2]);
        break;
    }
    case 0x17: {
        u32 dst = addr_es(cpu.edx);
        if (!buffer_in_program(dst, 3ull * count))
            break;
        for (u32 i = 0; i < count; i++)
            guest_write_block(dst + 3 * i, dac_palette[(reg_bl() + i) & 0xFF], 3);
        break;
    }
    default:
        break;
    }
}

/* ---- VESA BIOS Extension (AH = 4Fh) ---------------------------------------- */

static void put16(u8 *b, u32 at, u32 v)
{
    b[at] = (u8)v;
    b[at + 1] = (u8)(v >> 8);
}

static void vbe_info(void)
{
    u32 at = addr_es(cpu.edi);
    if (!buffer_in_program(at, 256)) {
        set_lo16(&cpu.eax, VBE_FAILED);
        return;
    }
    u8 block[256] = {0};
    memcpy(block, "VESA", 4);
    put16(block, 0x04, 0x0102);
    put16(block, 0x06, 0x0000);
    put16(block, 0x08, VBE_OEM_ADDR >> 4);
    put16(block, 0x0E, 0x0000);
    put16(block, 0x10, VBE_MODE_LIST_ADDR >> 4);
    put16(block, 0x12, VESA_STORE_SIZE >> 16);
    guest_write_block(at, block, sizeof block);

    char oem[16] = "Tesmar Video";
    guest_write_block(VBE_OEM_ADDR, oem, sizeof oem);
    u8 list[22];
    for (u32 i = 0; i < 10; i++)
        put16(list, 2 * i, vesa_modes[i].mode);
    put16(list, 20, 0xFFFF);
    guest_write_block(VBE_MODE_LIST_ADDR, list, sizeof list);
    set_lo16(&cpu.eax, VBE_OK);
}

/* Bytes a pixel takes in the video memory: one in 8-bit modes, two in 15-
 * and 16-bit ones. */
static u32 vesa_bytes_per_pixel(u32 bpp) { return bpp == 8 ? 1 : 2; }

static void vbe_mode_info(void)
{
    const vesa_mode_entry *m = vesa_find(reg_cx() & 0x1FF);
    u32 at = addr_es(cpu.edi);
    if (!m || !buffer_in_program(at, 256)) {
        set_lo16(&cpu.eax, VBE_FAILED);
        return;
    }
    u32 p = vesa_bytes_per_pixel(m->bpp);
    u8 b[256] = {0};
    put16(b, 0x00, 0x001B);
    b[0x02] = 0x07;
    put16(b, 0x04, 64);
    put16(b, 0x06, 64);
    put16(b, 0x08, 0xA000);
    put16(b, 0x10, m->width * p);
    put16(b, 0x12, m->width);
    put16(b, 0x14, m->height);
    b[0x16] = 8;
    b[0x17] = 16;
    b[0x18] = 1;
    b[0x19] = m->bpp == 8 ? 8 : 16;
    b[0x1A] = 1;
    b[0x1B] = m->bpp == 8 ? 4 : 6;
    b[0x1D] = (u8)(VESA_STORE_SIZE / ((u32)m->width * m->height * p) - 1);
    b[0x1E] = 1;
    if (m->bpp == 15) {
        static const u8 masks[8] = {5, 10, 5, 5, 5, 0, 1, 15};
        memcpy(b + 0x1F, masks, 8);
    } else if (m->bpp == 16) {
        static const u8 masks[8] = {5, 11, 6, 5, 5, 0, 0, 0};
        memcpy(b + 0x1F, masks, 8);
    }
    guest_write_block(at, b, sizeof b);
    set_lo16(&cpu.eax, VBE_OK);
}

static void vbe_set_mode(void)
{
    u32 mode = reg_bx() & 0x1FF;
    const vesa_mode_entry *m = vesa_find(mode);
    if (m) {
        video_set_mode(m->width, m->height, m->bpp);
        vesa_mode = mode;
        set_lo16(&cpu.eax, VBE_OK);
        rt_log("video: VESA mode %03x (%dx%d)\n", mode, m->width, m->height);
    } else if (!(mode & 0x100)) {
        cpu.eax = mode;
        bios_set_mode(reg_al());
        set_lo16(&cpu.eax, VBE_OK);
    } else {
        set_lo16(&cpu.eax, VBE_FAILED);
    }
}

/* 4F09h: entries of {blue, green, red, padding} set into the DAC.  BL is
 * not looked at: a get request sets the palette too. */
static u32 vbe_palette_data(void)
{
    u32 count = reg_cx();
    u32 at = addr_es(cpu.edi);
    if (!buffer_in_program(at, 4ull * count))
        return VBE_FAILED;
    for (u32 i = 0; i < count; i++) {
        u8 entry[4];
        guest_read_block(entry, at + 4 * i, 4);
        video_set_dac(reg_dx() + i, entry[2], entry[1], entry[0]);
    }
    return VBE_OK;
}

static void bios_vbe(void)
{
    switch (reg_al()) {
    case 0x00: vbe_info(); break;
    case 0x01: vbe_mode_info(); break;
    case 0x02: vbe_set_mode(); break;
    case 0x03:
        set_lo16(&cpu.ebx, vesa_mode ? vesa_mode : bios_video_mode);
        set_lo16(&cpu.eax, VBE_OK);
        break;
    case 0x05:
        /* a window position past the video memory moves nothing and fails */
        if (reg_bh() == 0 && reg_dx() >= VESA_BANK_COUNT) {
            set_lo16(&cpu.eax, VBE_FAILED);
            break;
        }
        if (reg_bh() == 0)
            video_set_bank(reg_dx());
        else
            set_lo16(&cpu.edx, vesa_bank);
        set_lo16(&cpu.eax, VBE_OK);
        break;
    case 0x06:
        rt_log("vbe 4f06 bl=%x cx=%u\n", reg_bl(), reg_cx());
        set_lo16(&cpu.eax, VBE_OK);
        /* BX counts bytes, as the mode's information block does: in a 15- or
         * 16-bit mode a line holds twice as many bytes as pixels */
        set_lo16(&cpu.ebx, video_width * vesa_bytes_per_pixel(video_bpp));
        set_lo16(&cpu.ecx, video_width);
        set_lo16(&cpu.edx, video_height);
        break;
    case 0x07:
        if (display_start_logs < VBE_DISPLAY_START_LOGS) {
            display_start_logs++;
            rt_log("vbe 4f07 bl=%x cx=%u dx=%u\n", reg_bl(), reg_cx(), reg_dx());
        }
        set_lo16(&cpu.eax, VBE_OK);
        if (reg_bl() == 0x01) {
            set_lo16(&cpu.ecx, 0);
            set_lo16(&cpu.edx, 0);
        }
        break;
    case 0x08:
        set_hi8(&cpu.ebx, 6);
        set_lo16(&cpu.eax, VBE_OK);
        break;
    case 0x09: set_lo16(&cpu.eax, vbe_palette_data()); break;
    default: /* 04h state save/restore and anything else */
        set_lo16(&cpu.eax, VBE_FAILED);
        break;
    }
}

void bios_int10(void)
{
    u32 ah = reg_ah();
    switch (ah) {
    case 0x00: bios_set_mode(reg_al()); break;
    case 0x01: case 0x02: case 0x05: case 0x06: case 0x07: case 0x09: case 0x0B:
    case 0x11: case 0x5F: case 0x6F:
        break;
    case 0x03:
        set_lo16(&cpu.ecx, 0x0607);
        set_lo16(&cpu.edx, 0);
        break;
    case 0x08: set_lo16(&cpu.eax, 0x0720); break;
    case 0x0E: rt_log_guest_char((char)reg_al()); break;
    case 0x0F:
        set_lo8(&cpu.eax, bios_video_mode);
        set_hi8(&cpu.eax, bios_video_mode == 0x13 ? 0x28 : 0x50);
        set_hi8(&cpu.ebx, 0);
        break;
    case 0x10: bios_palette(); break;
    case 0x12:
        if (reg_bl() == 0x10) {
            set_lo16(&cpu.ebx, 0x0003);
            set_lo16(&cpu.ecx, 0x0009);
        } else {
            set_lo8(&cpu.eax, 0x12);
        }
        break;
    case 0x1A:
        if (reg_al() == 0) {
            set_lo8(&cpu.eax, 0x1A);
            set_lo16(&cpu.ebx, 0x0008);
        }
        break;
    case 0x4F: bios_vbe(); break;
    default:
        rt_log("video bios: ah=%02x al=%02x not provided\n", ah, reg_al());
        break;
    }
}
