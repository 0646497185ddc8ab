/* scene.h: the demo's pictures as functions of the timer tick.  Plain C
 * without any system call, so the same code draws in the guest programs and
 * computes the expected pictures on the host. */
#ifndef DEMO_SCENE_H
#define DEMO_SCENE_H

#include <stdint.h>

#define SCENE_W 320
#define SCENE_H 200
/* The animations stand still from this many ticks (60 a second) after the
 * start of their part, so every later frame of a part is the same picture. */
#define SCENE_HOLD_TICK 60
#define MOVIE_FRAMES 60 /* frames of the demo movie, one every 2 ticks */
#define SHIP_SIZE 16
#define PALETTE_TEXT 255 /* the DAC entry of the settings text */

typedef struct scene_state {
    uint32_t scheme;             /* colour scheme, 0..2: one more at each mouse click */
    int32_t ship_x, ship_y;      /* top-left corner of the ship */
    int32_t pointer_x, pointer_y; /* the mouse pointer */
    uint32_t ended;              /* 1 after the movie: the picture gets a frame */
    const uint16_t *ship;        /* 16 x 16 15-bit pixels, 0 is transparent; 0 for a plain square */
} scene_state;

static inline uint16_t rgb15(uint32_t r, uint32_t g, uint32_t b)
{
    return (uint16_t)((r & 31) << 10 | (g & 31) << 5 | (b & 31));
}

/* The 15-bit scene at tick t of its part. */
void scene_draw(uint16_t *dst, uint32_t t, const scene_state *s);

/* The 256 DAC entries (6-bit red, green, blue) of the palette part at tick t. */
void scene_palette(uint8_t *rgb, uint32_t t);

/* The settings line: "KEYS" and the key block in hexadecimal, drawn with
 * PALETTE_TEXT into an 8-bit picture of SCENE_W x SCENE_H. */
void scene_settings_text(uint8_t *dst, const uint8_t *keys, uint32_t count);

/* The rings of the palette part when the picture file is missing. */
void scene_rings(uint8_t *dst);

/* Pictures of the demo CD, 8-bit BMP files (bottom-up rows, 256-entry
 * palette).  A SCENE_W x SCENE_H picture into its indices; a SHIP_SIZE
 * square picture into 15-bit pixels through its palette, index 0 staying
 * transparent.  Both answer 1, or 0 for a file of another form. */
int scene_picture_from_bmp(const uint8_t *bmp, uint32_t len, uint8_t *dst);
int scene_ship_from_bmp(const uint8_t *bmp, uint32_t len, uint16_t *dst);

/* Frame n of the demo movie: the even rows drawn, the odd rows black. */
void movie_draw(uint16_t *dst, uint32_t n);

#endif
