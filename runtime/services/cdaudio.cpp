/* cdaudio.cpp: the CD audio player.
 *
 * The table of contents is read once, at the first play or audio query.  A
 * play is a range of LBAs; the SDL callback turns the current LBA into a
 * sector of its track's WAV file, reads it straight into SDL's buffer and
 * scales it by the volume.  The words the callback shares with the main
 * thread are relaxed atomics; a change of several of them at once happens
 * under the device lock, which SDL also holds around every callback.
 *
 * A sector that cannot be read (a missing track file, a file cut short, a
 * file whose header is not the ripped layout) plays as silence in real
 * time, so the position still moves at 75 sectors a second; the data track
 * and tracks of length 0 are passed over at once. */
#include "cdaudio.h"

#include <SDL.h>

#include <atomic>
#include <stdlib.h>

/* Zero but for tracks 1 to 1 until the table is read. */
cdaudio_table cdaudio_toc = {{}, 1, 1, 0};
static u32 cdaudio_toc_loaded;
static SDL_AudioDeviceID cdaudio_device;

static std::atomic<u32> cdaudio_playing, cdaudio_paused, cdaudio_pos, cdaudio_sector_offset, cdaudio_end,
    cdaudio_play_start;
static std::atomic<s32> cdaudio_volume{255};
static std::atomic<u32> cdaudio_hidden; /* XQ_HIDDEN as the last play found it */

/* The open track file (audio thread only, after the first load). */
static FILE *cdaudio_file;
static int cdaudio_file_track = -1;
/* Tracks whose file did not open during this play: not tried again on the
 * audio thread until the next play clears them (under the lock). */
static u8 cdaudio_track_failed[CDAUDIO_TRACKS];

#define RELAXED std::memory_order_relaxed

static void first_table(void)
{
    memset(&cdaudio_toc, 0, sizeof cdaudio_toc);
    cdaudio_toc.first = 1;
    cdaudio_toc.last = 1;
}

/* ---- table of contents ---------------------------------------------------- */

#define TOC_READ_MAX 65536u /* a ripped table is at most 4096 bytes */

void cdaudio_load_toc(void)
{
    static char text[TOC_READ_MAX];
    if (cdaudio_toc_loaded)
        return;
    cdaudio_toc_loaded = 1;
    char path[700];
    snprintf(path, sizeof path, "%s\\cdaudio\\toc.txt", root_dir);
    FILE *f = fopen(path, "rb");
    if (!f) {
        rt_log("cdaudio: no %s - CD music off\n", path);
        first_table();
        cdaudio_toc.leadout = 1150;
        cdaudio_toc.track[1].start = 0;
        cdaudio_toc.track[1].length = 1000;
        return;
    }
    size_t len = fread(text, 1, sizeof text, f);
    fclose(f);
    cdaudio_parse_toc(text, len, &cdaudio_toc);
    rt_log("cdaudio: tracks %d-%d, leadout %u\n", (int)cdaudio_toc.first, (int)cdaudio_toc.last,
           cdaudio_toc.leadout);
}

/* ---- play state ------------------------------------------------------------- */

static void lock_device(void)
{
    if (cdaudio_device)
        SDL_LockAudioDevice(cdaudio_device);
}

static void unlock_device(void)
{
    if (cdaudio_device)
        SDL_UnlockAudioDevice(cdaudio_device);
}

static void open_device(void)
{
    SDL_AudioSpec want, have;
    memset(&want, 0, sizeof want);
    want.freq = 44100;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 2048;
    want.callback = cdaudio_callback;
    cdaudio_device = SDL_OpenAudioDevice(0, 0, &want, &have, 0);
    if (!cdaudio_device) {
        rt_log("cdaudio: cannot open audio: %s\n", SDL_GetError());
        return;
    }
    SDL_PauseAudioDevice(cdaudio_device, 0);
}

void cdaudio_play(u32 start, u32 count)
{
    cdaudio_load_toc();
    if (!cdaudio_device)
        open_device();
    /* A count near 4 GiB must not wrap the end round to below the start. */
    u64 end = (u64)start + count;
    if (end > cdaudio_toc.leadout)
        end = cdaudio_toc.leadout;
    lock_device();
    cdaudio_hidden.store(getenv("XQ_HIDDEN") != 0, RELAXED);
    memset(cdaudio_track_failed, 0, sizeof cdaudio_track_failed);
    cdaudio_pos.store(start, RELAXED);
    cdaudio_play_start.store(start, RELAXED);
    cdaudio_sector_offset.store(0, RELAXED);
    cdaudio_paused.store(0, RELAXED);
    cdaudio_end.store((u32)end, RELAXED);
    /* A play with nothing to play (a count of 0, a start at or past the
     * lead-out) has reached its end at once: it never shows as busy. */
    cdaudio_playing.store(end > start, RELAXED);
    unlock_device();
    rt_log("cdaudio: play lba %u..%u (track %d)\n", start, (u32)end, cdaudio_track_of(&cdaudio_toc, start, 0));
}

/* The first stop pauses a running play; a second one ends it. */
void cdaudio_stop(void)
{
    lock_device();
    if (cdaudio_playing.load(RELAXED) && !cdaudio_paused.load(RELAXED)) {
        cdaudio_paused.store(1, RELAXED);
    } else {
        cdaudio_playing.store(0, RELAXED);
        cdaudio_paused.store(0, RELAXED);
    }
    unlock_device();
}

void cdaudio_resume(void)
{
    lock_device();
    if (cdaudio_playing.load(RELAXED))
        cdaudio_paused.store(0, RELAXED);
    unlock_device();
}

void cdaudio_set_volume(int v)
{
    cdaudio_volume.store(v < 0 ? 0 : v > 255 ? 255 : v, RELAXED);
}

int cdaudio_busy(void) { return cdaudio_playing.load(RELAXED) && !cdaudio_paused.load(RELAXED); }
u32 cdaudio_position(void) { return cdaudio_pos.load(RELAXED); }
int cdaudio_is_playing(void) { return cdaudio_playing.load(RELAXED) != 0; }
int cdaudio_is_paused(void) { return cdaudio_paused.load(RELAXED) != 0; }
u32 cdaudio_play_end(void) { return cdaudio_end.load(RELAXED); }
int cdaudio_get_volume(void) { return cdaudio_volume.load(RELAXED); }
int cdaudio_has_device(void) { return cdaudio_device != 0; }

/* ---- track files and the callback -------------------------------------------- */

int cdaudio_open_track(int track)
{
    if (track == cdaudio_file_track && cdaudio_file)
        return 1;
    if (cdaudio_file)
        fclose(cdaudio_file);
    cdaudio_file = 0;
    cdaudio_file_track = -1;
    char path[700];
    snprintf(path, sizeof path, "%s\\cdaudio\\track%02d.wav", root_dir, track);
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    /* A file in another form (8-bit, mono, another rate, compressed, or
     * with chunks that move the samples) would come out as loud noise or at
     * the wrong speed: it is not played. */
    u8 head[CDAUDIO_TRACK_HEADER];
    size_t got = fread(head, 1, sizeof head, f);
    if (!cdaudio_track_header_ok(head, got)) {
        fclose(f);
        rt_log("cdaudio: %s is not 16-bit stereo 44100 Hz PCM with a 44-byte header - played as silence\n", path);
        return 0;
    }
    cdaudio_file = f;
    cdaudio_file_track = track;
    return 1;
}

/* The LBA where a run of sectors that is passed over at once ends: the next
 * track start above pos, or the end of the play. */
static u32 next_boundary(u32 pos, u32 end)
{
    u32 b = end;
    for (int t = cdaudio_toc.first; t <= cdaudio_toc.last; t++) {
        u32 s = cdaudio_toc.track[t].start;
        if (s > pos && s < b)
            b = s;
    }
    return b;
}

/* When pos lies in a run that plays no time (a track of length 0, or the
 * data track 1 at LBA 0), the LBA where that run ends; else pos. */
static u32 skip_untimed(u32 pos, u32 end, int t)
{
    const cdaudio_track *tr = &cdaudio_toc.track[t];
    if (tr->length == 0)
        return next_boundary(pos, end);
    if (t == 1 && cdaudio_toc.first == 1 && tr->start == 0 && pos < tr->length) {
        u32 b = next_boundary(pos, end);
        return b < tr->length ? b : tr->length;
    }
    return pos;
}

/* Reads up to want bytes of the sector at pos, from byte offset off, into
 * out; whole sample frames only.  Returns the bytes read. */
static u32 read_sector_part(int t, u32 pos, u32 off, u8 *out, u32 want)
{
    if (cdaudio_track_failed[t])
        return 0;
    if (!cdaudio_open_track(t)) {
        cdaudio_track_failed[t] = 1;
        return 0;
    }
    u64 at = CDAUDIO_WAV_HEADER + (u64)(pos - cdaudio_toc.track[t].start) * CDAUDIO_SECTOR + off;
    if (at > 0x7FFFFFFFFFFFFFFFull || _fseeki64(cdaudio_file, (s64)at, SEEK_SET) != 0)
        return 0;
    u32 got = (u32)fread(out, 1, want, cdaudio_file);
    u32 whole = got & ~3u;
    memset(out + whole, 0, got - whole);
    return whole;
}

static void scale_samples(u8 *p, u32 bytes, s32 gain)
{
    if (gain == 255)
        return;
    for (u32 i = 0; i + 1 < bytes; i += 2) {
        s32 s = (s16)(p[i] | p[i + 1] << 8);
        s32 v = s * gain / 255;
        p[i] = (u8)v;
        p[i + 1] = (u8)(v >> 8);
    }
}

void cdaudio_callback(void *user, u8 *out, int len)
{
    if (len <= 0)
        return;
    memset(out, 0, (size_t)len);
    if (!cdaudio_playing.load(RELAXED) || cdaudio_paused.load(RELAXED))
        return;
    s32 gain = cdaudio_hidden.load(RELAXED) ? 0 : cdaudio_volume.load(RELAXED);
    u32 filled = 0;
    while (filled < (u32)len) {
        if (!cdaudio_playing.load(RELAXED))
            return;
        u32 pos = cdaudio_pos.load(RELAXED);
        u32 end = cdaudio_end.load(RELAXED);
        if (pos >= end) {
            cdaudio_playing.store(0, RELAXED);
            return;
        }
        int t = cdaudio_track_of(&cdaudio_toc, pos, 0);
        u32 next = skip_untimed(pos, end, t);
        if (next != pos) {
            cdaudio_pos.store(next, RELAXED);
            cdaudio_sector_offset.store(0, RELAXED);
            continue;
        }
        u32 off = cdaudio_sector_offset.load(RELAXED);
        u32 want = (u32)len - filled;
        if (want > CDAUDIO_SECTOR - off)
            want = CDAUDIO_SECTOR - off;
        u32 got = read_sector_part(t, pos, off, out + filled, want);
        scale_samples(out + filled, got, gain);
        /* What was not read stays silent and counts as played. */
        filled += want;
        off += want;
        if (off >= CDAUDIO_SECTOR) {
            cdaudio_pos.store(pos + 1, RELAXED);
            off = 0;
        }
        cdaudio_sector_offset.store(off, RELAXED);
    }
}

/* ---- audio IOCTL queries ------------------------------------------------------ */

/* An address as minute, second and frame in bytes 2, 1 and 0. */
static u32 red_book(u64 v)
{
    return (u32)(v % 75) | (u32)((v / 75) % 60) << 8 | (u32)((v / 4500) & 0xFF) << 16;
}

static u8 bcd(int v) { return (u8)((v / 10) << 4 | v % 10); }

static void q_channel(u32 b)
{
    int playing = cdaudio_playing.load(RELAXED) != 0;
    u32 p = playing ? cdaudio_pos.load(RELAXED) : 0;
    int found;
    int t = cdaudio_track_of(&cdaudio_toc, p, &found);
    u32 relative = found ? p - cdaudio_toc.track[t].start : 0;
    u8 q[10];
    q[0] = t == 1 ? 0x41 : 0x01;
    q[1] = bcd(t);
    q[2] = 1;
    q[3] = (u8)(relative / 4500);
    q[4] = (u8)((relative / 75) % 60);
    q[5] = (u8)(relative % 75);
    q[6] = 0;
    if (playing) {
        u32 abs = red_book((u64)p + 150);
        q[7] = (u8)(abs >> 16);
        q[8] = (u8)(abs >> 8);
        q[9] = (u8)abs;
    } else {
        q[7] = 0;
        q[8] = 2;
        q[9] = 0;
    }
    guest_write_block(b + 1, q, sizeof q);
}

int cdaudio_ioctl_input(u32 b, u32 code)
{
    if (code != 4 && code != 10 && code != 11 && code != 12 && code != 15)
        return 0;
    cdaudio_load_toc();
    switch (code) {
    case 4: {
        u8 vol = (u8)cdaudio_volume.load(RELAXED);
        u8 info[8] = {0, vol, 1, vol, 2, 0, 3, 0};
        guest_write_block(b + 1, info, sizeof info);
        break;
    }
    case 10:
        guest_write8(b + 1, (u8)cdaudio_toc.first);
        guest_write8(b + 2, (u8)cdaudio_toc.last);
        guest_write32(b + 3, red_book((u64)cdaudio_toc.leadout + 150));
        break;
    case 11: {
        int t = guest_read8(b + 1);
        if (t < cdaudio_toc.first || t > cdaudio_toc.last)
            t = cdaudio_toc.first;
        guest_write32(b + 2, red_book((u64)cdaudio_toc.track[t].start + 150));
        guest_write8(b + 6, t == 1 ? 0x41 : 0x01);
        break;
    }
    case 12:
        q_channel(b);
        break;
    case 15:
        guest_write16(b + 1, cdaudio_paused.load(RELAXED) ? 1 : 0);
        guest_write32(b + 3, red_book((u64)cdaudio_play_start.load(RELAXED) + 150));
        guest_write32(b + 7, red_book((u64)cdaudio_end.load(RELAXED) + 150));
        break;
    }
    return 1;
}

/* ---- shutdown for the tests ------------------------------------------------------ */

void cdaudio_close(void)
{
    if (cdaudio_device)
        SDL_CloseAudioDevice(cdaudio_device);
    cdaudio_device = 0;
    if (cdaudio_file)
        fclose(cdaudio_file);
    cdaudio_file = 0;
    cdaudio_file_track = -1;
    cdaudio_toc_loaded = 0;
    first_table();
    memset(cdaudio_track_failed, 0, sizeof cdaudio_track_failed);
    cdaudio_playing.store(0, RELAXED);
    cdaudio_paused.store(0, RELAXED);
    cdaudio_pos.store(0, RELAXED);
    cdaudio_sector_offset.store(0, RELAXED);
    cdaudio_end.store(0, RELAXED);
    cdaudio_play_start.store(0, RELAXED);
    cdaudio_volume.store(255, RELAXED);
    cdaudio_hidden.store(0, RELAXED);
}
