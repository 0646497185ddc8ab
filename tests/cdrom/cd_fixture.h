/* cd_fixture.h: a fresh virtual CD for every test: root_dir with cd, hd and
 * cdaudio folders in a temporary folder, the CD's file table and the audio
 * player back at their start state, a captured log, and the helpers that
 * make fixture files and call int 2Fh the way generated code does. */
#ifndef QUENDAR_CD_FIXTURE_H
#define QUENDAR_CD_FIXTURE_H

#include "test_support.h"

#include "cdaudio.h"
#include "descriptors.h"
#include "dos.h"
#include "mscdex.h"
#include "services.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

/* Guest addresses the tests use (all in committed low memory). */
#define PATH_AT 0x20000u
#define REC_AT 0x21000u
#define REQ_AT 0x22000u
#define BLOCK_AT 0x22800u
#define PVD_AT 0x23000u
#define DATA_AT 0x30000u

/* The byte at offset i of a fixture file with the given seed: it changes with
 * the offset, so a sector from the wrong place shows. */
static inline u8 pattern_byte(u32 seed, u64 i) { return (u8)(i * 7 + (i >> 8) * 13 + seed * 31 + 1); }
std::string pattern(u32 seed, u32 size);

/* One sample frame of a fixture track: it stamps its LBA (right) and its
 * frame in the sector (left); neither is ever 0. */
static inline s16 stamp_left(u32 frame) { return (s16)(1000 + frame); }
static inline s16 stamp_right(u32 lba) { return (s16)(2000 + lba * 8); }
/* The bytes of a track file in the ripped format: a 44-byte header and
 * sectors stamped from LBA start on. */
std::string track_file(u32 start, u32 sectors);

class CdTest : public ::testing::Test {
  protected:
    std::string root;

    void SetUp() override;
    void TearDown() override;

    void make_file(const std::string &rel, const std::string &content);
    void make_toc(const std::string &text) { make_file("cdaudio\\toc.txt", text); }

    /* int 2Fh with the registers in cpu. */
    void int2f(u32 ax);
    /* 150Fh for a path; the record goes to REC_AT.  Returns CF. */
    u32 dir_entry(const char *path, u32 buf = REC_AT);
    /* The LBA in a record (little-endian half). */
    static u32 record_lba(u32 rec = REC_AT) { return guest_read32(rec + 2); }
    /* A device request at REQ_AT through 1510h; returns the status word. */
    u32 request(u8 command, u32 at14 = 0, u32 at18 = 0, u32 at20 = 0, u8 mode = 0);
    u32 read_long(u32 start, u32 count, u32 far_dest, u8 mode = 0) { return request(0x80, far_dest, count, start, mode); }
    /* IOCTL input with the control block at BLOCK_AT (real-mode 2280h:0000h)
     * whose first byte is code; returns the status word. */
    u32 ioctl_in(u8 code, u8 arg = 0);
    u32 ioctl_out(u8 code, u8 arg2);
    u32 play(u32 start, u32 count, u8 mode = 0) { return request(0x84, start, count, 0, mode); }
};

/* The player's tests: XQ_HIDDEN cleared, and the callback called directly
 * in the pieces SDL would ask for. */
class CdAudio : public CdTest {
  protected:
    void SetUp() override
    {
        CdTest::SetUp();
        _putenv("XQ_HIDDEN="); /* CTest sets it for every test */
    }
    void TearDown() override
    {
        _putenv("XQ_HIDDEN=1");
        CdTest::TearDown();
    }

    /* Runs the callback in 8192-byte pieces (SDL's 2048 frames) until the
     * play ends or limit bytes have come out. */
    std::string pull_all(size_t limit = 4u << 20)
    {
        std::string out;
        u8 buf[8192];
        while (cdaudio_is_playing() && out.size() < limit) {
            cdaudio_callback(0, buf, sizeof buf);
            out.append((const char *)buf, sizeof buf);
        }
        return out;
    }
    std::string pull(size_t bytes)
    {
        std::string out(bytes, '\x55');
        cdaudio_callback(0, (u8 *)&out[0], (int)bytes);
        return out;
    }
};

/* The stamped frames of sectors [from, to) of a track file, at full volume. */
static inline std::string frames(u32 from, u32 to) { return track_file(from, to - from).substr(44); }
static inline std::string silence(u32 sectors) { return std::string((size_t)sectors * 2352, '\0'); }

void put_string(u32 addr, const char *s);
std::string guest_bytes(u32 addr, u32 len);

#endif
