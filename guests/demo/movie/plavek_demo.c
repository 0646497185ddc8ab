/* plavek_demo.c: the demo movie player.  It stands in for the movie player
 * in the default build: it reports its command tail ("NAME CODE"), reads
 * its movie file from D: when there is one, and exits with CODE.  The movie
 * "DEMO" is played: MOVIE_FRAMES frames in the VESA 15-bit mode, one every
 * two ticks of its own 60 Hz timer, each with black lines between its rows
 * as the game's movies have them; Esc skips the rest, and the player then
 * exits with CODE + 100. */
#include "../libc/demo_libc.h"
#include "../libc/demo_pc.h"
#include "../scene/scene.h"

static char movie[256];
static u16 frame[SCENE_W * SCENE_H];

static int parse_code(const char *s)
{
    int v = 0;
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (*s++ - '0');
    return v;
}

/* 1 when played to its end, 0 when skipped with Esc. */
static int play_demo_movie(void)
{
    pc_start_timer();
    if (!pc_set_vesa_mode(0x10D)) {
        put_line("plavek demo: no VESA mode 10Dh");
        return 1;
    }
    u32 start = irq_ticks, now = start;
    for (u32 n = 0; n < MOVIE_FRAMES;) {
        movie_draw(frame, n);
        pc_show15(frame);
        while (now - start < 2 * (n + 1)) {
            int k;
            while ((k = pc_read_key()) >= 0)
                if ((k & 0xFF) == 27) {
                    put_str("plavek demo: skipped at frame ");
                    put_dec((int)n);
                    put_line("");
                    return 0;
                }
            now = pc_wait_tick(now);
        }
        n = (now - start) / 2;
    }
    put_line("plavek demo: movie played to its end");
    return 1;
}

int main(void)
{
    const char *tail = skip_blanks(psp_tail);
    put_str("plavek demo: playing '");
    put_str(tail);
    put_line("'");
    const char *p = tail;
    while (*p && *p != ' ')
        p++;
    int code = parse_code(skip_blanks(p));
    int h = dos_open("D:\\MOVIES\\INTRO.MOV", 0);
    if (h >= 0) {
        int n = dos_read(h, movie, sizeof movie);
        dos_close(h);
        put_str("plavek demo: movie file has ");
        put_dec(n);
        put_line(" bytes");
    }
    if (memcmp(tail, "DEMO", 4) == 0 && !play_demo_movie())
        code += 100;
    put_str("plavek demo: exit code ");
    put_dec(code);
    put_line("");
    return code;
}
