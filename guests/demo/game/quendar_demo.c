/* quendar_demo.c: the demo game program.  It stands in for the game in the
 * default build and walks through what the runtime provides: DOS output,
 * files on D: and C:, a directory search, DPMI memory, floating point and the
 * exec of the movie player with its exit code. */
#include "../libc/demo_libc.h"

static char buffer[4096];
static u8 dta[128];

static double root(double x)
{
    double r;
    __asm__("fsqrt" : "=t"(r) : "0"(x));
    return r;
}

static void show_tail(void)
{
    put_str("quendar demo: tail '");
    put_str(skip_blanks(psp_tail));
    put_line("'");
}

static int read_cd_file(void)
{
    int h = dos_open("D:\\DATA\\INTRO.TXT", 0);
    if (h < 0) {
        put_line("quendar demo: cannot open D:\\DATA\\INTRO.TXT");
        return 0;
    }
    int n = dos_read(h, buffer, sizeof buffer - 1);
    dos_close(h);
    if (n < 0)
        return 0;
    buffer[n] = 0;
    put_str("quendar demo: read ");
    put_dec(n);
    put_str(" bytes from D: ");
    put_line(buffer);
    return n;
}

static int save_and_reload(void)
{
    static const char text[] = "saved by the quendar demo\r\n";
    dos_mkdir("C:\\SAVE");
    int h = dos_create("C:\\SAVE\\DEMO.SAV");
    if (h < 0)
        return 0;
    int written = dos_write(h, text, sizeof text - 1);
    dos_close(h);
    h = dos_open("C:\\SAVE\\DEMO.SAV", 0);
    if (h < 0)
        return 0;
    int size = dos_seek(h, 2, 0);
    dos_seek(h, 0, 0);
    int n = dos_read(h, buffer, sizeof buffer);
    dos_close(h);
    int same = n == written && size == written && memcmp(buffer, text, (u32)n) == 0;
    put_str("quendar demo: wrote and read back ");
    put_dec(n);
    put_line(same ? " bytes on C:, same" : " bytes on C:, DIFFERENT");
    return same;
}

static int list_cd_folder(void)
{
    int count = 0;
    dos_set_dta(dta);
    for (int e = dos_find_first("D:\\DATA\\*.*", 0); !e; e = dos_find_next()) {
        put_str("quendar demo: found ");
        put_str((const char *)dta + 0x1E);
        put_str(" size ");
        put_dec(*(int *)(dta + 0x1A));
        put_line("");
        count++;
    }
    return count;
}

static int use_dpmi_memory(void)
{
    u32 handle;
    u32 size = 1 << 20;
    u32 base = dpmi_alloc(size, &handle);
    if (!base) {
        put_line("quendar demo: no DPMI memory");
        return 0;
    }
    u32 *words = (u32 *)base;
    u32 sum = 0;
    for (u32 i = 0; i < size / 4; i++)
        words[i] = i * 2654435761u;
    for (u32 i = 0; i < size / 4; i++)
        sum += words[i] >> 7;
    dpmi_free(handle);
    put_str("quendar demo: DPMI block at ");
    put_hex(base);
    put_str(" checksum ");
    put_hex(sum);
    put_line("");
    return 1;
}

static void floating_point(void)
{
    double sum = 0;
    for (int k = 1; k <= 1000; k++)
        sum += 1.0 / ((double)k * k);
    double pi = root(sum * 6.0);
    put_str("quendar demo: pi is about ");
    put_dec((int)(pi * 100000.0));
    put_line(" / 100000");
}

int main(void)
{
    put_line("quendar demo: start");
    show_tail();
    int ok = read_cd_file() > 0;
    ok &= save_and_reload();
    ok &= list_cd_folder() > 0;
    ok &= use_dpmi_memory();
    floating_point();
    int e = dos_exec("C:\\PLAVEK.EXE", "INTRO 7");
    if (e) {
        put_str("quendar demo: exec failed with error ");
        put_dec(e);
        put_line("");
        return 9;
    }
    int child = dos_child_code();
    put_str("quendar demo: movie player exit code ");
    put_dec(child);
    put_line("");
    put_line(ok ? "quendar demo: all steps done" : "quendar demo: some steps failed");
    return ok && child == 7 ? 0 : 8;
}
