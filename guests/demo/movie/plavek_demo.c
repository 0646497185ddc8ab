/* plavek_demo.c: the demo movie player.  It stands in for the movie player
 * in the default build: it reports its command tail ("NAME CODE"), reads
 * its movie file from D: when there is one, and exits with CODE. */
#include "../libc/demo_libc.h"

static char movie[256];

static int parse_code(const char *s)
{
    int v = 0;
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (*s++ - '0');
    return v;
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
    put_str("plavek demo: exit code ");
    put_dec(code);
    put_line("");
    return code;
}
