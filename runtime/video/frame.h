/* frame.h: the video state that the ports, the video BIOS and the presenter
 * share, and the frame builder. */
#ifndef QUENDAR_FRAME_H
#define QUENDAR_FRAME_H

#include "../core/rt.h"
#include "frame_pixels.h"

#define VGA_WINDOW_BASE 0xA0000u
#define VGA_WINDOW_SIZE 0x10000u
#define VESA_BANK_COUNT (VESA_STORE_SIZE / VGA_WINDOW_SIZE)
#define FRAME_MIN_GAP_MS 14u

extern u32 video_width, video_height, video_bpp; /* width 0: no mode */
extern u32 vesa_bank;                            /* bank shown in the window at A0000h */
extern u8 dac_palette[256][3];                   /* 6-bit r, g, b */
extern s32 dac_dirty;
extern u32 argb_palette[256];
extern u32 *frame_argb;                          /* video_width x video_height */
extern u32 *hr_argb;
extern u32 hr_argb_capacity;                     /* pixels */
extern u64 video_last_frame_ms;
extern double video_source_aspect;
extern s32 video_shot_rows;

/* Frame counter. */
extern u32 fps_hash;
extern s32 fps_changed;
extern u64 fps_since;
extern s32 fps_env;                              /* XQ_FPS: -1 unread */

/* Screenshots (XQ_SHOT) and the 8-bit source override (XQ_SHOTMEM). */
extern s64 shot_period_ms;                       /* -1 unread */
extern u64 shot_next_ms;
extern s32 shot_counter;
extern s32 shotmem_state;                        /* -1 unread, 0 off, 1 on */
extern u32 shotmem_addr;

/* The millisecond clock of frame building; tests replace it. */
extern u64 (*video_clock_ms)(void);
/* The window's client size for the crop; tests replace it. */
extern int (*frame_client_size)(s32 *width, s32 *height);

void video_set_mode(u32 width, u32 height, u32 bpp);
void video_set_bank(u32 bank);
void video_set_dac(u32 index, u32 r, u32 g, u32 b);
void video_load_grey_ramp(void);
void video_frame(int forced);
void video_count_fps(const u8 *src, u32 bytes, u64 now);

#endif
