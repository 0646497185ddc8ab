/* frame_pixels.h: the pixel work of frame building, in plain C++ without
 * guest memory, SDL or Windows: palette and direct-colour conversion, movie
 * line filling, the frame hash and the letterbox crop.  The frame builder
 * feeds it; the native tests run it under the sanitizers. */
#ifndef QUENDAR_FRAME_PIXELS_H
#define QUENDAR_FRAME_PIXELS_H

#include <stdint.h>

/* 6-bit DAC entries (r, g, b) to opaque ARGB. */
void pix_build_palette(const uint8_t dac[256][3], uint32_t out[256]);
uint32_t pix_dac_to_8bit(uint32_t v);

void pix_convert8(const uint8_t *src, const uint32_t palette[256], uint32_t *dst, uint32_t count);
void pix_convert15(const uint16_t *src, uint32_t *dst, uint32_t count);
void pix_convert16(const uint16_t *src, uint32_t *dst, uint32_t count);

/* Fills each black odd row under a row with picture by copying the row above. */
void pix_movie_lines(uint32_t *pixels, uint32_t width, uint32_t rows);

/* FNV-1a style hash over every seventh u32 word of the bytes. */
uint32_t pix_frame_hash(const uint8_t *src, uint32_t bytes);

/* ---- the letterbox crop --------------------------------------------------- */

#define CROP_PREV_WIDTH 320
#define CROP_PREV_ROWS 240
#define CROP_SHRINK_DELAY_MS 400u

extern float video_crop_top;    /* fraction of the frame's rows shown: 0..1 */
extern float video_crop_bottom;
extern int32_t crop_first_row;  /* the adopted rows, end exclusive */
extern int32_t crop_end_row;
extern int32_t crop_pending_first; /* a narrower crop waiting for adoption; -1: none */
extern int32_t crop_pending_end;
extern uint64_t crop_pending_since;
extern double crop_centre;      /* smoothed centre row of Widescreen 2; -1: none */
extern uint8_t crop_prev_frame[CROP_PREV_WIDTH * CROP_PREV_ROWS];

/* No crop: fractions 0 and 1, rows 0 and height. */
void crop_none(int32_t height);

/* One frame of the crop for an 8-bit frame (width x height bytes of palette
 * indexes) shown in a client area of client_w x client_h (both above 0)
 * with Widescreen 1 or 2 at time now (ms). */
void crop_update(const uint8_t *src, int32_t width, int32_t height, const uint32_t palette[256],
                 int32_t client_w, int32_t client_h, int32_t widescreen, uint64_t now);

#endif
