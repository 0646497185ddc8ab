/* demo_expect: the pictures the demo must show, computed on the build machine
 * by the demo's own scene code and converted to ARGB the way the runtime
 * converts video memory (5-bit fields widened by bit replication, 6-bit DAC
 * values as v * 4 + v / 16).  Writes 320 x 200 little-endian u32 pixels, one
 * picture for each tick of TICK (a number, or FIRST-LAST for every tick in
 * that range, one picture after the other).
 *
 *   demo_expect scene OUT TICK SCHEME SHIP_X SHIP_Y POINTER_X POINTER_Y ENDED [SHIP.BMP]
 *   demo_expect palette OUT TICK QUENDAR.CFG [RINGS.BMP]
 *   demo_expect movie OUT FRAME  (FRAME in place of TICK)
 */
#include "scene.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint32_t pixels[SCENE_W * SCENE_H];

static uint8_t *read_file(const char *path, uint32_t *len)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    static uint8_t data[1 << 20];
    *len = (uint32_t)fread(data, 1, sizeof data, f);
    fclose(f);
    return data;
}

static uint32_t widen5(uint32_t v)
{
    return v << 3 | v >> 2;
}

static uint32_t widen6(uint32_t v)
{
    return v * 4 + v / 16;
}

static void from15(const uint16_t *src)
{
    for (uint32_t i = 0; i < SCENE_W * SCENE_H; i++) {
        uint32_t p = src[i];
        pixels[i] = 0xFF000000u | widen5(p >> 10 & 31) << 16 | widen5(p >> 5 & 31) << 8 | widen5(p & 31);
    }
}

static int scene(char **arg, int n, uint32_t tick)
{
    if (n < 6)
        return 0;
    static uint16_t frame[SCENE_W * SCENE_H], ship[SHIP_SIZE * SHIP_SIZE];
    scene_state s = {0};
    s.scheme = (uint32_t)atoi(arg[0]);
    s.ship_x = atoi(arg[1]);
    s.ship_y = atoi(arg[2]);
    s.pointer_x = atoi(arg[3]);
    s.pointer_y = atoi(arg[4]);
    s.ended = (uint32_t)atoi(arg[5]);
    uint32_t len;
    uint8_t *bmp = n > 6 ? read_file(arg[6], &len) : 0;
    if (bmp && scene_ship_from_bmp(bmp, len, ship))
        s.ship = ship;
    scene_draw(frame, tick, &s);
    from15(frame);
    return 1;
}

static int palette(char **arg, int n, uint32_t tick)
{
    if (n < 1)
        return 0;
    static uint8_t picture[SCENE_W * SCENE_H], dac[256 * 3];
    uint32_t len;
    uint8_t *cfg = read_file(arg[0], &len);
    if (!cfg || len < 17)
        return 0;
    uint8_t keys[14];
    memcpy(keys, cfg + 3, sizeof keys);
    uint8_t *bmp = n > 1 ? read_file(arg[1], &len) : 0;
    if (!bmp || !scene_picture_from_bmp(bmp, len, picture))
        scene_rings(picture);
    scene_settings_text(picture, keys, sizeof keys);
    scene_palette(dac, tick);
    for (uint32_t i = 0; i < SCENE_W * SCENE_H; i++) {
        const uint8_t *e = dac + 3 * picture[i];
        pixels[i] = 0xFF000000u | widen6(e[0]) << 16 | widen6(e[1]) << 8 | widen6(e[2]);
    }
    return 1;
}

static int movie(char **arg, int n, uint32_t tick)
{
    (void)arg;
    (void)n;
    static uint16_t frame[SCENE_W * SCENE_H];
    movie_draw(frame, tick);
    from15(frame);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: demo_expect scene|palette|movie OUT TICK ...\n");
        return 2;
    }
    int first = atoi(argv[3]), last = first;
    const char *dash = strchr(argv[3], '-');
    if (dash)
        last = atoi(dash + 1);
    FILE *f = fopen(argv[2], "wb");
    if (!f) {
        fprintf(stderr, "demo_expect: cannot write %s\n", argv[2]);
        return 1;
    }
    for (int tick = first; tick <= last; tick++) {
        char **arg = argv + 4;
        int n = argc - 4;
        int ok = !strcmp(argv[1], "scene") ? scene(arg, n, (uint32_t)tick)
               : !strcmp(argv[1], "palette") ? palette(arg, n, (uint32_t)tick)
               : !strcmp(argv[1], "movie") ? movie(arg, n, (uint32_t)tick) : 0;
        if (!ok) {
            fprintf(stderr, "demo_expect: bad arguments or files\n");
            fclose(f);
            return 2;
        }
        if (fwrite(pixels, 4, SCENE_W * SCENE_H, f) != SCENE_W * SCENE_H) {
            fprintf(stderr, "demo_expect: cannot write %s\n", argv[2]);
            fclose(f);
            return 1;
        }
    }
    fclose(f);
    return 0;
}
