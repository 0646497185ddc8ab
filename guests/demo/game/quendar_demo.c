/* quendar_demo.c: the demo game program.  It stands in for the game in the
 * default build and walks through what the runtime provides: DOS output,
 * files on D: and C:, a directory search, DPMI memory, floating point, then
 * a small game of its own: a VESA 15-bit scene in the banked window paced by
 * its own 60 Hz timer handler, keys through int 16h and port 60h, the mouse
 * through an int 33h event handler, a palette-animated part in mode 13h
 * showing the settings it read, samples, music and a CD audio track, and
 * the exec of the movie player.
 *
 * Parts: 1 the VESA scene, 2 the palette part, the movie, 3 the end picture.
 * Space or Enter goes on to the next part; Esc ends the demo with exit code
 * 20 + the part.  With "AUTO" in the command tail each part goes on by
 * itself after two seconds (one for the last) and the demo ends with 0. */
#include "../libc/demo_libc.h"
#include "../libc/demo_pc.h"
#include "../scene/scene.h"
#include "../sound/demo_sound.h"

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


/* ---- settings and media ------------------------------------------------- */

#define KEY_COUNT 14
static u8 keys[KEY_COUNT];  /* the key block of C:\QUENDAR.CFG (bytes 3..16) */
static u8 file_buf[70000];
static u8 chime[65536];
static u8 tune[8192];
static u16 ship[SHIP_SIZE * SHIP_SIZE];
static u8 rings[SCENE_W * SCENE_H];
static int have_chime, have_tune, have_ship, have_rings;

static void put_byte_hex(u32 v)
{
    put_str(" ");
    put_str((char[]){"0123456789abcdef"[v >> 4 & 15], "0123456789abcdef"[v & 15], 0});
}

static void read_settings(void)
{
    int n = load_file("C:\\QUENDAR.CFG", file_buf, sizeof file_buf);
    if (n < 3 + KEY_COUNT) {
        put_line("quendar demo: no settings in C:\\QUENDAR.CFG");
        return;
    }
    memcpy(keys, file_buf + 3, KEY_COUNT);
    put_str("quendar demo: settings keys");
    for (int i = 0; i < KEY_COUNT; i++)
        put_byte_hex(keys[i]);
    put_line("");
}

static int load_media_file(const char *path, void *buf, u32 size)
{
    int n = load_file(path, buf, size);
    put_str("quendar demo: ");
    put_str(path);
    if (n < 0) {
        put_line(" missing");
        return 0;
    }
    put_str(" ");
    put_dec(n);
    put_line(" bytes");
    return n;
}

static void load_media(void)
{
    have_chime = load_media_file("D:\\DEMO\\CHIME.WAV", chime, sizeof chime) > 0;
    have_tune = load_media_file("D:\\DEMO\\TUNE.XMI", tune, sizeof tune) > 0;
    int n = load_media_file("D:\\DEMO\\SHIP.BMP", file_buf, sizeof file_buf);
    have_ship = n > 0 && scene_ship_from_bmp(file_buf, (u32)n, ship);
    n = load_media_file("D:\\DEMO\\RINGS.BMP", file_buf, sizeof file_buf);
    have_rings = n > 0 && scene_picture_from_bmp(file_buf, (u32)n, rings);
}

/* ---- sound, music and CD audio -------------------------------------------- */

static snd_handle digital, chime_voice, music, tune_sequence;

static void start_sound(void)
{
    if (snd_driver_install(&digital) == 0 && have_chime)
        chime_voice = snd_sample_allocate_file(digital, chime);
    if (midi_driver_install(&music) == 0 && have_tune) {
        tune_sequence = xmidi_sequence_allocate(music);
        if (tune_sequence && xmidi_sequence_init(tune_sequence, tune, 0)) {
            xmidi_sequence_set_loop_count(tune_sequence, 0); /* over and over */
            xmidi_sequence_start(tune_sequence);
        }
        else
            tune_sequence = 0;
    }
    put_str("quendar demo: sound ");
    put_str(chime_voice ? "chime ready" : "no chime");
    put_line(tune_sequence ? ", music playing" : ", no music");
}

static void play_chime(void)
{
    if (!chime_voice)
        return;
    snd_sample_set_file(chime_voice, chime);
    snd_sample_start(chime_voice);
}

static void stop_sound(void)
{
    if (chime_voice)
        snd_sample_end(chime_voice);
    if (tune_sequence)
        xmidi_sequence_end(tune_sequence);
}

static u32 cd_drive, cd_low;

static u32 red_book_lba(const u8 *p)
{
    return p[2] * 4500u + p[1] * 75u + p[0] - 150u;
}

/* A device request through int 2Fh 1510h; its status word. */
static u32 cd_request(u8 *header)
{
    struct dos_regs r = {0x1510, (u32)header, cd_drive, 0, 0, 0};
    mux_int2f(&r);
    return *(u16 *)(header + 3);
}

/* IOCTL input of code into the control block behind the header. */
static u8 *cd_ioctl(u32 code, u32 track)
{
    u8 *header = (u8 *)cd_low, *block = header + 64;
    memset(header, 0, 128);
    header[0] = 26;
    header[2] = 3;
    *(u16 *)(header + 14) = 64;
    *(u16 *)(header + 16) = (u16)(cd_low >> 4);
    *(u16 *)(header + 18) = 16;
    block[0] = (u8)code;
    block[1] = (u8)track;
    cd_request(header);
    return block;
}

static void play_cd_track(u32 track)
{
    struct dos_regs r = {0x1500, 0, 0, 0, 0, 0};
    mux_int2f(&r);
    if ((r.ebx & 0xFFFF) == 0 || !(cd_low = pc_dos_alloc(128))) {
        put_line("quendar demo: no CD-ROM drive");
        return;
    }
    cd_drive = r.ecx & 0xFFFF;
    u8 *b = cd_ioctl(10, 0);
    u32 last = b[2], end = red_book_lba(b + 3);
    if (last < track) {
        put_line("quendar demo: no CD audio track");
        return;
    }
    b = cd_ioctl(11, track);
    u32 start = red_book_lba(b + 2);
    if (last > track) {
        b = cd_ioctl(11, track + 1);
        end = red_book_lba(b + 2);
    }
    u8 *header = (u8 *)cd_low;
    memset(header, 0, 64);
    header[0] = 22;
    header[2] = 0x84;
    *(u32 *)(header + 14) = start;
    *(u32 *)(header + 18) = end - start;
    u32 status = cd_request(header);
    put_str("quendar demo: CD audio track ");
    put_dec((int)track);
    put_str(" from ");
    put_dec((int)start);
    put_str(", ");
    put_dec((int)(end - start));
    put_line(status & 0x0200 ? " sectors, playing" : " sectors, not playing");
}

/* ---- the parts ------------------------------------------------------------ */

#define PART_NEXT 0
#define PART_ESC 1
#define AUTO_TICKS 120
#define KEY_ESC 0x01
#define KEY_ENTER 0x1C
#define KEY_SPACE 0x39

static int auto_mode;
static u16 frame[SCENE_W * SCENE_H];
static u8 picture[SCENE_W * SCENE_H];
static u8 palette[256 * 3];
static scene_state scene;

/* Space or Enter: PART_NEXT; Esc: PART_ESC; else -1. */
static int part_key(void)
{
    int k;
    while ((k = pc_read_key()) >= 0) {
        u32 scan = (u32)k >> 8;
        if (scan == KEY_ESC)
            return PART_ESC;
        if (scan == KEY_SPACE || scan == KEY_ENTER)
            return PART_NEXT;
    }
    return -1;
}

static int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* Make codes of the movement keys move the ship 8 pixels: key slots 0/1
 * (forward, back) up and down, 2/4 (turn left, step left) and 3/5 left and
 * right.  Returns 1 when it moved. */
static int move_ship(void)
{
    int moved = 0, sc;
    while ((sc = pc_next_scan()) >= 0) {
        if (sc & 0x80)
            continue;
        int dx = 0, dy = 0;
        if (sc == keys[0])
            dy = -8;
        else if (sc == keys[1])
            dy = 8;
        else if (sc == keys[2] || sc == keys[4])
            dx = -8;
        else if (sc == keys[3] || sc == keys[5])
            dx = 8;
        else
            continue;
        scene.ship_x = clamp(scene.ship_x + dx, 0, SCENE_W - SHIP_SIZE);
        scene.ship_y = clamp(scene.ship_y + dy, 0, SCENE_H - SHIP_SIZE);
        moved = 1;
        put_str("quendar demo: ship at ");
        put_dec(scene.ship_x);
        put_str(",");
        put_dec(scene.ship_y);
        put_line("");
    }
    return moved;
}

static u32 presses_seen;

/* A click changes the colour scheme and rings the chime; the pointer
 * follows the mouse.  Returns 1 when the picture changed. */
static int follow_mouse(void)
{
    int changed = 0;
    if (mouse_presses != presses_seen) {
        presses_seen = mouse_presses;
        scene.scheme = (scene.scheme + 1) % 3;
        play_chime();
        put_str("quendar demo: click at ");
        put_dec((int)mouse_px);
        put_str(",");
        put_dec((int)mouse_py);
        put_str(", scheme ");
        put_dec((int)scene.scheme);
        put_line("");
        changed = 1;
    }
    if (scene.pointer_x != (int)mouse_px || scene.pointer_y != (int)mouse_py) {
        scene.pointer_x = (int)mouse_px;
        scene.pointer_y = (int)mouse_py;
        if (!changed) {
            put_str("quendar demo: pointer at ");
            put_dec(scene.pointer_x);
            put_str(",");
            put_dec(scene.pointer_y);
            put_line("");
        }
        changed = 1;
    }
    return changed;
}

/* The VESA scene (ended 0) or the end picture (ended 1, held still). */
static int part_scene(int ended, u32 auto_ticks)
{
    if (!pc_set_vesa_mode(0x10D)) {
        put_line("quendar demo: no VESA mode 10Dh");
        return PART_NEXT;
    }
    scene.ended = (u32)ended;
    scene.ship = have_ship ? ship : 0;
    put_line(ended ? "quendar demo: part 3, the end picture" : "quendar demo: part 1, VESA 320x200 15-bit");
    if (!ended) {
        pc_mouse_move(SCENE_W / 2, SCENE_H / 2);
        mouse_px = SCENE_W / 2; /* what the handler reports next; not the old mode's place */
        mouse_py = SCENE_H / 2;
        play_chime();
    }
    u32 start = irq_ticks, now = start, drawn = ~0u;
    for (;;) {
        u32 t = ended ? SCENE_HOLD_TICK : now - start;
        u32 a = t < SCENE_HOLD_TICK ? t : SCENE_HOLD_TICK;
        int changed = move_ship() | follow_mouse();
        if (changed || a != drawn) {
            scene_draw(frame, a, &scene);
            pc_show15(frame);
            drawn = a;
        }
        int k = part_key();
        if (k >= 0)
            return k;
        if (auto_mode && now - start >= auto_ticks)
            return PART_NEXT;
        now = pc_wait_tick(now);
    }
}

static int part_palette(void)
{
    pc_set_bios_mode(0x13);
    put_line("quendar demo: part 2, mode 13h palette");
    if (have_rings)
        memcpy(picture, rings, sizeof picture);
    else
        scene_rings(picture);
    scene_settings_text(picture, keys, KEY_COUNT);
    memcpy((void *)0xA0000, picture, sizeof picture);
    u32 start = irq_ticks, now = start, shown = ~0u;
    for (;;) {
        u32 t = now - start;
        u32 a = t < SCENE_HOLD_TICK ? t : SCENE_HOLD_TICK;
        while (pc_next_scan() >= 0)
            ;
        if (a != shown) {
            scene_palette(palette, a);
            pc_set_palette_ports(0, 128, palette);
            pc_set_palette_bios(128, 128, palette + 128 * 3);
            shown = a;
        }
        int k = part_key();
        if (k >= 0)
            return k;
        if (auto_mode && t >= AUTO_TICKS)
            return PART_NEXT;
        now = pc_wait_tick(now);
    }
}

static int run_movie(void)
{
    int e = dos_exec("C:\\PLAVEK.EXE", "DEMO 7");
    if (e) {
        put_str("quendar demo: exec failed with error ");
        put_dec(e);
        put_line("");
        return -1;
    }
    int child = dos_child_code();
    put_str("quendar demo: movie player exit code ");
    put_dec(child);
    put_line(child == 107 ? " (skipped)" : "");
    return child;
}

static int esc_exit(int part)
{
    stop_sound();
    pc_set_bios_mode(3);
    put_str("quendar demo: Esc in part ");
    put_dec(part);
    put_line("");
    return 20 + part;
}

int main(void)
{
    put_line("quendar demo: start");
    show_tail();
    for (const char *p = psp_tail; *p; p++)
        if (memcmp(p, "AUTO", 4) == 0)
            auto_mode = 1;
    int ok = read_cd_file() > 0;
    ok &= save_and_reload();
    ok &= list_cd_folder() > 0;
    ok &= use_dpmi_memory();
    floating_point();
    read_settings();
    load_media();

    pc_start_timer();
    pc_hook_keyboard();
    put_line(pc_mouse_start(SCENE_W, SCENE_H) ? "quendar demo: mouse ready" : "quendar demo: no mouse");
    scene.ship_x = (SCENE_W - SHIP_SIZE) / 2;
    scene.ship_y = 120;
    scene.pointer_x = (int)mouse_px;
    scene.pointer_y = (int)mouse_py;
    start_sound();
    play_cd_track(2);

    if (part_scene(0, AUTO_TICKS) == PART_ESC)
        return esc_exit(1);
    if (part_palette() == PART_ESC)
        return esc_exit(2);
    int child = run_movie();
    if (child < 0)
        return 9;
    if (part_scene(1, AUTO_TICKS / 2) == PART_ESC)
        return esc_exit(3);
    stop_sound();
    pc_set_bios_mode(3);
    put_line(ok ? "quendar demo: all steps done" : "quendar demo: some steps failed");
    return ok && (child == 7 || child == 107) ? 0 : 8;
}
