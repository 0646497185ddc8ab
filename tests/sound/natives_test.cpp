/* The digital natives as generated code calls them: arguments on the guest
 * stack, the result in eax, the return address popped; handles, defaults,
 * sound files, the double-buffer handshake and a bad handle for every row. */
#include "sound_fixture.h"
#include "sound/sound_natives.h"

#include <SDL.h>
#include <stdlib.h>
#include <windows.h>

#include <atomic>
#include <thread>

// Guest address where put_file lays each test's sound-file image; it lies below heap_top, and the
// lock test walks from here to the heap top.
#define FILE_ADDR 0x00900000u

// Base of the guest block the handles live in: the tests expect the first sample handle 256 bytes
// past it and voice n's handle at base + 256 + 64·n.
static u32 block(void) { return snd_block(); }

// Appends x as four bytes, least significant first, the byte order of the RIFF and VOC size
// fields.
static void put_le32(std::vector<u8> &v, u32 x)
{
    for (int i = 0; i < 4; i++)
        v.push_back((u8)(x >> (8 * i)));
}

static void put_le16(std::vector<u8> &v, u32 x)
{
    v.push_back((u8)x);
    v.push_back((u8)(x >> 8));
}

// Builds one RIFF chunk: four-byte id, the data's own length, the data, and a zero pad byte when
// that length is odd. The size field never counts the pad, so a 3-byte "junk" chunk takes 12 bytes
// and a reader must round up to step over it.
static std::vector<u8> riff_chunk(const char *id, const std::vector<u8> &data)
{
    std::vector<u8> c(id, id + 4);
    put_le32(c, (u32)data.size());
    c.insert(c.end(), data.begin(), data.end());
    if (data.size() & 1)
        c.push_back(0);
    return c;
}

// Builds a 24-byte "fmt " chunk (8 header + 16 data) with tag 1, plain PCM. Byte rate and block
// align follow from the arguments: 2 channels, 22050 Hz, 16 bits give 88200 bytes per second and 4
// bytes per frame.
static std::vector<u8> fmt_chunk(u32 channels, u32 rate, u32 bits)
{
    std::vector<u8> f;
    put_le16(f, 1);
    put_le16(f, channels);
    put_le32(f, rate);
    put_le32(f, rate * channels * bits / 8);
    put_le16(f, channels * bits / 8);
    put_le16(f, bits);
    return riff_chunk("fmt ", f);
}

// Wraps the chunks in a RIFF/WAVE image. A negative riff_size writes the real body length ("WAVE"
// plus the chunks); any other value is written as given, so tests can forge sizes that disagree
// with the chunks.
static std::vector<u8> wave(const std::vector<std::vector<u8>> &chunks, int riff_size = -1)
{
    std::vector<u8> body = {'W', 'A', 'V', 'E'};
    for (auto &c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    std::vector<u8> w = {'R', 'I', 'F', 'F'};
    put_le32(w, riff_size < 0 ? (u32)body.size() : (u32)riff_size);
    w.insert(w.end(), body.begin(), body.end());
    return w;
}

// Builds a Creative Voice image: the 20-byte signature string plus three 16-bit fields make a
// 26-byte header, so the first block starts at offset 26, which the forged-size test relies on.
static std::vector<u8> voc(const std::vector<std::vector<u8>> &blocks)
{
    std::string head = "Creative Voice File\x1A";
    std::vector<u8> v(head.begin(), head.end());
    put_le16(v, 26);
    put_le16(v, 0x010A);
    put_le16(v, 0x1129);
    for (auto &b : blocks)
        v.insert(v.end(), b.begin(), b.end());
    return v;
}

// One VOC block: a type byte, then the data length as 24 bits little-endian, then the data.
static std::vector<u8> voc_block(u32 type, const std::vector<u8> &data)
{
    std::vector<u8> b;
    b.push_back((u8)type);
    for (int i = 0; i < 3; i++)
        b.push_back((u8)(data.size() >> (8 * i)));
    for (u8 x : data)
        b.push_back(x);
    return b;
}

// Zeroes 4 KiB at FILE_ADDR before writing, so bytes left from a longer earlier image cannot trail
// behind a shorter one and be read as more chunks or blocks.
static void put_file(const std::vector<u8> &bytes)
{
    guest_fill(FILE_ADDR, 0, 0x1000);
    guest_write_block(FILE_ADDR, bytes.data(), (u32)bytes.size());
}

TEST_F(Sound, HandlesAndAllocation)
{
    // On a fresh fixture the first allocation also creates the handle block, so the first handle
    // tells where the block is.
    u32 first = call_native(snd_sample_allocate, {});
    u32 b = block();
    EXPECT_EQ(first, b + 256);
    EXPECT_EQ(guest_read32(b), 0x44494721u); /* "!GID" */
    EXPECT_EQ(guest_read32(b + 64), 0x49444D21u); /* "!MDI" */
    u32 last = 0;
    for (int i = 1; i < 32; i++)
        last = call_native(snd_sample_allocate, {});
    // 32 handles 64 bytes apart: the 32nd is base + 256 + 31·64 = base + 2240.
    EXPECT_EQ(last, b + 2240);
    EXPECT_EQ(call_native(snd_sample_allocate, {}), 0u) << "a 33rd allocation";
    // base + 272 is 16 bytes past the first handle, between two handles, so it names no voice; 64
    // is the pan getter's answer for such a handle.
    EXPECT_EQ(call_native(snd_sample_get_pan, {b + 272}), 64u) << "not on a 64-byte step";
    EXPECT_EQ(call_native(snd_active_sample_count, {}), 0u);

    // Voice 0 holds the defaults of a fresh allocation: 11025 Hz with step 0x40000000, full volume
    // 127, one loop, and buffer 1 already marked done.
    snd_sample *v = &snd_samples[0];
    EXPECT_EQ(v->status, (u32)SND_DONE);
    EXPECT_EQ(v->rate_hz, 11025);
    EXPECT_EQ(v->step, 0x40000000ull);
    EXPECT_EQ(v->volume, 127u);
    EXPECT_EQ(v->loop_count, 1u);
    EXPECT_EQ(v->buffer_done[1], 1u);
    EXPECT_EQ(v->ready_marker, -2);

    // Releasing marks the voice free, and the next allocation hands the same slot and handle back.
    call_native(snd_sample_release, {first});
    EXPECT_EQ(v->status, (u32)SND_FREE);
    EXPECT_EQ(call_native(snd_sample_allocate, {}), first);
    call_native(snd_sample_release_all, {});
    EXPECT_EQ(snd_samples[5].allocated, 0u);
    EXPECT_EQ(snd_samples[5].status, (u32)SND_DONE) << "release_all keeps the status";
}

TEST_F(Sound, DriverInstallAndOpen)
{
    // Guest word where the install natives write the handle they give out.
    u32 out = 0x00880000u;
    /* XQ_NODIG: the driver reports failure and nothing is made */
    _putenv("XQ_NODIG=1");
    // Install answers 1 for failure while XQ_NODIG is set, and no handle block is made. _putenv
    // with an empty value then removes the variable for the next call.
    EXPECT_EQ(call_native(snd_driver_install, {out}), 1u);
    EXPECT_EQ(snd_block_base, 0u);
    _putenv("XQ_NODIG=");
    /* no audio device in this process (SDL audio is not started): the
     * natives answer all the same */
    EXPECT_EQ(call_native(snd_driver_install, {out}), 0u);
    // A successful install writes the digital handle, the block base, to out. The MIDI handle sits
    // 64 bytes further on, where the "!MDI" marker was read above.
    EXPECT_EQ(guest_read32(out), snd_block_base);
    EXPECT_NE(test_log_text().find("sound: digital driver installed (native)\n"), std::string::npos);
    EXPECT_EQ(call_native(snd_driver_open, {}), snd_block_base);
    EXPECT_EQ(call_native(midi_driver_open, {}), snd_block_base + 64);
    call_native(midi_driver_install, {out});
    EXPECT_EQ(guest_read32(out), snd_block_base + 64);
}

TEST_F(Sound, SettingsAndTheirLimits)
{
    u32 h = call_native(snd_sample_allocate, {});
    // Each row sets a value and reads it back. Volume and pan are clamped to 0..127 (200 and 300
    // give 127, -5 seen as signed gives 0). A loop count of 0 and a rate of 22050 are kept as
    // given.
    struct { host_fn set, get; u32 value, want; } rows[] = {
        {snd_sample_set_volume, snd_sample_get_volume, 200, 127},
        {snd_sample_set_volume, snd_sample_get_volume, (u32)-5, 0},
        {snd_sample_set_pan, snd_sample_get_pan, 300, 127},
        {snd_sample_set_pan, snd_sample_get_pan, 10, 10},
        {snd_sample_set_loop_count, snd_sample_get_loop_count, 0, 0},
        {snd_sample_set_loop_count, snd_sample_get_loop_count, 7, 7},
        {snd_sample_set_rate, snd_sample_get_rate, 22050, 22050},
    };
    for (auto &r : rows) {
        // Setters return nothing, so eax keeps the fixture's NO_RESULT value.
        EXPECT_EQ(call_native(r.set, {h, r.value}), NO_RESULT);
        EXPECT_EQ(call_native(r.get, {h}), r.want) << r.value;
    }
    // The last row left the rate at 22050 Hz. The step doubles with the rate: 11025 gives
    // 0x40000000 and 22050 gives 0x80000000.
    EXPECT_EQ(snd_samples[0].step, 0x80000000ull);
    // A rate of 0 does not give a zero step: the step goes back to the 11025 Hz value.
    call_native(snd_sample_set_rate, {h, 0});
    EXPECT_EQ(snd_samples[0].step, 0x40000000ull);
    // The master volume is clamped like the voice volume: 500 reads back as 127.
    call_native(snd_set_master_volume, {0, 500});
    EXPECT_EQ(call_native(snd_get_master_volume, {}), 127u);
    call_native(snd_set_master_volume, {0, 40});
    EXPECT_EQ(call_native(snd_get_master_volume, {}), 40u);
    EXPECT_EQ(call_native(snd_min_buffer_size, {}), 4096u);

    // With these arguments the voice takes format 3 and signed8 is set; the next call clears
    // signed8 again.
    call_native(snd_sample_set_type, {h, 7, 3});
    EXPECT_EQ(snd_samples[0].format, 3u);
    EXPECT_EQ(snd_samples[0].signed8, 1u);
    call_native(snd_sample_set_type, {h, 1, 2});
    EXPECT_EQ(snd_samples[0].signed8, 0u);

    call_native(snd_sample_set_type, {h, 3, 0});
    // The position is kept in frames as 32.32 fixed point. With this type a frame is four bytes:
    // 1001 bytes is 250 frames, the remainder is dropped, and it reads back as 250·4 = 1000.
    call_native(snd_sample_set_position, {h, 1001});
    EXPECT_EQ(snd_samples[0].position[0], 250ull << 32);
    EXPECT_EQ(call_native(snd_sample_get_position, {h}), 1000u);

    // Each callback setter returns the callback it replaces: 0 the first time, then 0x1234.
    EXPECT_EQ(call_native(snd_sample_set_eob_callback, {h, 0x1234}), 0u);
    EXPECT_EQ(call_native(snd_sample_set_eob_callback, {h, 0x5678}), 0x1234u);
    EXPECT_EQ(call_native(snd_sample_set_eos_callback, {h, 0x42}), 0u);
    EXPECT_EQ(call_native(snd_sample_set_spare_callback, {h, 0x43}), 0u);
    EXPECT_EQ(snd_samples[0].spare_callback, 0x43u);
    // Index 7 is stored. Index 8 is not: its getter answers 0 after the write of 98.
    call_native(snd_sample_set_user_data, {h, 7, 99});
    call_native(snd_sample_set_user_data, {h, 8, 98});
    EXPECT_EQ(call_native(snd_sample_get_user_data, {h, 7}), 99u);
    EXPECT_EQ(call_native(snd_sample_get_user_data, {h, 8}), 0u);
}

TEST_F(Sound, StartStopResumeEnd)
{
    u32 h = call_native(snd_sample_allocate, {});
    // Without a buffer address, start leaves the voice DONE.
    call_native(snd_sample_start, {h});
    EXPECT_EQ(snd_samples[0].status, (u32)SND_DONE) << "no buffer address: start does nothing";
    call_native(snd_sample_set_address, {h, 0x00810000, 100});
    // A pending end-of-sample flag is set by hand; the start that follows must clear it.
    snd_samples[0].eos_pending = 1;
    call_native(snd_sample_start, {h});
    EXPECT_EQ(snd_samples[0].status, (u32)SND_PLAYING);
    EXPECT_EQ(snd_samples[0].eos_pending, 0u);
    EXPECT_EQ(call_native(snd_active_sample_count, {}), 1u);
    call_native(snd_sample_stop, {h});
    EXPECT_EQ(call_native(snd_sample_get_status, {h}), (u32)SND_STOPPED);
    call_native(snd_sample_resume, {h});
    EXPECT_EQ(call_native(snd_sample_get_status, {h}), (u32)SND_PLAYING);
    call_native(snd_sample_end, {h});
    EXPECT_EQ(call_native(snd_sample_get_status, {h}), (u32)SND_DONE);
    // Resume only restarts a stopped voice; after end the voice stays DONE.
    call_native(snd_sample_resume, {h});
    EXPECT_EQ(call_native(snd_sample_get_status, {h}), (u32)SND_DONE);
}

TEST_F(Sound, DoubleBufferHandshake)
{
    u32 h = call_native(snd_sample_allocate, {});
    // XQ_SNDLOG makes the handshake natives write the log lines checked below.
    _putenv("XQ_SNDLOG=1");
    // buffer_ready answers the index of a buffer the program may fill, or -1 for none. A fresh
    // voice answers 0.
    EXPECT_EQ(call_native(snd_sample_buffer_ready, {h}), 0u);
    // Loading buffer 0 starts the voice; buffer 1 is then the free one.
    call_native(snd_sample_load_buffer, {h, 0, 0x00810000, 400});
    EXPECT_EQ(snd_samples[0].status, (u32)SND_PLAYING);
    EXPECT_EQ(call_native(snd_sample_buffer_ready, {h}), 1u);
    call_native(snd_sample_load_buffer, {h, 1, 0x00820000, 400});
    // With both buffers loaded and the mixer still on buffer 0, no buffer is free, and asking
    // again does not change the answer.
    EXPECT_EQ(call_native(snd_sample_buffer_ready, {h}), (u32)-1);
    EXPECT_EQ(call_native(snd_sample_buffer_ready, {h}), (u32)-1);
    // Once the mixer is on buffer 1, buffer 0 is the one to refill.
    snd_samples[0].current_buffer = 1; /* the mixer has moved on */
    EXPECT_EQ(call_native(snd_sample_buffer_ready, {h}), 0u);
    _putenv("XQ_SNDLOG=");
    std::string log = test_log_text();
    EXPECT_NE(log.find(": ready -> 0 (cur 0 done 01 st 2)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": load 1 buf 00820000 len 400\n"), std::string::npos) << log;
    /* an empty load marks the buffer done and does not start the voice */
    snd_samples[0].status = SND_STOPPED;
    // A load with index 2 and length 0; the test expects buffer_done[0] set and the stopped voice
    // left stopped.
    call_native(snd_sample_load_buffer, {h, 2, 0x00830000, 0});
    EXPECT_EQ(snd_samples[0].buffer_done[0], 1u);
    EXPECT_EQ(snd_samples[0].status, (u32)SND_STOPPED);
}

TEST_F(Sound, WaveFiles)
{
    std::vector<u8> pcm(16, 0x11);
    // Each case gives the parse result, format, data length and rate. Mono 8-bit is format 0, mono
    // 16-bit format 1, stereo 16-bit format 3. The RIFF sizes count "WAVE" (4) + fmt (24) + the
    // data header (8): +6 ends inside the samples and the whole chunk is still taken. Exactly 36
    // ends where the samples begin and is taken. 35 ends inside the data header and is refused.
    struct { const char *name; std::vector<u8> image; u32 ok, format, len; s32 rate; } cases[] = {
        {"stereo 16-bit", wave({fmt_chunk(2, 22050, 16), riff_chunk("data", pcm)}), 1, 3, 16, 22050},
        {"data before fmt", wave({riff_chunk("data", {1, 2}), fmt_chunk(1, 8000, 8), riff_chunk("data", pcm)}), 1, 0, 16, 8000},
        {"odd chunk", wave({riff_chunk("junk", {1, 2, 3}), fmt_chunk(1, 11025, 16), riff_chunk("data", pcm)}), 1, 1, 16, 11025},
        {"no data", wave({fmt_chunk(1, 11025, 8)}), 0, 0, 0, 11025},
        {"data longer than the RIFF size says", wave({fmt_chunk(1, 11025, 8), riff_chunk("data", pcm)}, 4 + 24 + 8 + 6), 1, 0, 16, 11025},
        {"data chunk starting at the RIFF end", wave({fmt_chunk(1, 11025, 8), riff_chunk("data", pcm)}, 4 + 24 + 8), 1, 0, 16, 11025},
        {"data chunk one past the RIFF end", wave({fmt_chunk(1, 11025, 8), riff_chunk("data", pcm)}, 4 + 24 + 7), 0, 0, 0, 11025},
    };
    for (auto &c : cases) {
        put_file(c.image);
        // Each case takes a fresh voice, seven in all, well under the 32 slots.
        u32 h = call_native(snd_sample_allocate, {});
        EXPECT_EQ(call_native(snd_sample_set_file, {h, FILE_ADDR}), c.ok) << c.name;
        // Handle to voice index: (handle − base − 256) / 64.
        snd_sample *v = &snd_samples[(h - block() - 256) / 64];
        if (c.ok) {
            EXPECT_EQ(v->format, c.format) << c.name;
            EXPECT_EQ(v->buffer_len[0], c.len) << c.name;
            EXPECT_EQ(v->rate_hz, c.rate) << c.name;
            // The buffer points at the first sample byte inside the guest file image, so the first
            // byte read there is the pcm fill value.
            EXPECT_EQ(guest_read8(v->buffer_addr[0]), 0x11) << c.name;
            EXPECT_EQ(v->buffer_done[1], 1u);
        }
    }
    // Voice 0 took the first case, 22050 Hz, so its step is the doubled value.
    EXPECT_EQ(snd_samples[0].step, 0x80000000ull);
    // set_file with a handle between two handles answers 0.
    EXPECT_EQ(call_native(snd_sample_set_file, {block() + 272, FILE_ADDR}), 0u);
}

TEST_F(Sound, CreativeVoiceFiles)
{
    // The first byte goes with the expected rate 11111 and the second byte is not a sample, so the
    // four bytes 1..4 play: length 4 and first sample 1.
    std::vector<u8> sound = {0xA6, 0, 1, 2, 3, 4};
    struct { const char *name; std::vector<u8> image; u32 ok, len; s32 rate; } cases[] = {
        {"sound block", voc({voc_block(1, sound), voc_block(0, {})}), 1, 4, 11111},
        {"skips another block", voc({voc_block(5, {'h', 'i', 0}), voc_block(1, sound)}), 1, 4, 11111},
        {"terminator only", voc({voc_block(0, {})}), 0, 0, 0},
        {"sound block too short", voc({voc_block(1, {0xA6})}), 0, 0, 0},
    };
    for (auto &c : cases) {
        put_file(c.image);
        // allocate_file takes a voice and loads the file into it; it answers 0 when the file is
        // not understood.
        u32 h = call_native(snd_sample_allocate_file, {0, FILE_ADDR});
        EXPECT_EQ(h != 0, c.ok != 0) << c.name;
        if (h) {
            snd_sample *v = &snd_samples[(h - block() - 256) / 64];
            EXPECT_EQ(v->buffer_len[0], c.len) << c.name;
            EXPECT_EQ(v->rate_hz, c.rate) << c.name;
            EXPECT_EQ(v->format, 0u);
            EXPECT_EQ(guest_read8(v->buffer_addr[0]), 1) << c.name;
        }
    }
    /* a voice whose file was not understood is free again */
    EXPECT_EQ(snd_samples[2].allocated, 0u);
    // Neither a RIFF nor a VOC signature, so nothing is made.
    put_file({'n', 'o', 'p', 'e'});
    EXPECT_EQ(call_native(snd_sample_allocate_file, {0, FILE_ADDR}), 0u);
}

/* The data length is the data chunk's own: a RIFF size of 36 with a
 * 32-byte data chunk plays all 32 bytes. */
TEST_F(Sound, ShortRiffSizePlaysTheWholeDataChunk)
{
    std::vector<u8> pcm(32);
    for (u32 i = 0; i < 32; i++)
        pcm[i] = (u8)(0x80 + i);
    // A RIFF size of 36 ends where the samples begin. At 44100 Hz each sample byte feeds one
    // output frame.
    put_file(wave({fmt_chunk(1, 44100, 8), riff_chunk("data", pcm)}, 36));
    u32 h = call_native(snd_sample_allocate_file, {0, FILE_ADDR});
    ASSERT_NE(h, 0u);
    snd_sample *v = &snd_samples[(h - block() - 256) / 64];
    EXPECT_EQ(v->buffer_len[0], 32u);
    call_native(snd_sample_start, {h});
    // 40 stereo frames of 16-bit output; snd_mix is given the length in bytes, 160.
    std::vector<s16> out(2 * 40);
    snd_mix(0, (u8 *)out.data(), (int)(2 * out.size()));
    // Frame 31's left sample: byte 0x80 + 31 mixes to 31·256, so the byte is taken as unsigned
    // around 0x80.
    EXPECT_EQ(out[2 * 31], 31 * 256) << "the last byte plays";
    // Frame 32 lies past the 32 bytes, so it is silent and the voice has finished.
    EXPECT_EQ(out[2 * 32], 0);
    EXPECT_EQ(v->status, (u32)SND_DONE);
}

/* A forged size walks at most to the end of the program's memory (the heap
 * top): the file is refused with a log line and nothing past that memory
 * is read, so no guest page there is committed. */
TEST_F(Sound, ForgedSizesStopAtTheEndOfTheProgramsMemory)
{
    std::vector<u8> pcm(64, 0x11);
    std::vector<u8> no_data = wave({fmt_chunk(1, 11025, 8)}, -1);
    // Bytes 4..7 are the RIFF size field.
    no_data[4] = no_data[5] = no_data[6] = no_data[7] = 0xFF; /* RIFF size FFFFFFFFh */
    std::vector<u8> huge_data = wave({fmt_chunk(1, 11025, 8), riff_chunk("data", pcm)});
    // Offset 12 (RIFF header and "WAVE") + 24 (fmt chunk) + 4 (the "data" id) is the data chunk's
    // size field.
    memset(huge_data.data() + 12 + 24 + 4, 0xF0, 4); /* data size F0F0F0F0h */
    std::vector<u8> huge_block = voc({voc_block(1, {0xA6, 0, 1, 2})});
    // Offset 26 is the block's type byte, so bytes 27..29 are its 24-bit length.
    huge_block[26 + 1] = huge_block[26 + 2] = huge_block[26 + 3] = 0xFF; /* 24-bit length FFFFFFh */
    // Files near the top are zero-filled up to the heap top, so a forged size makes the parser
    // walk zero memory all the way to the top.
    const u32 near_top = heap_top - 0x10000; /* the zero memory up to the heap top is walked */
    struct { const char *name; std::vector<u8> image; u32 at; } cases[] = {
        {"RIFF size FFFFFFFFh without data", no_data, near_top},
        {"data size past the heap top", huge_data, near_top},
        {"sound block past the heap top", huge_block, near_top},
        {"file above the heap top", wave({fmt_chunk(1, 11025, 8), riff_chunk("data", pcm)}), heap_top + 0x100000},
    };
    // The held voice keeps a valid buffer set, so a failing set_file must not leave it pointing
    // elsewhere.
    u32 h = call_native(snd_sample_allocate, {});
    guest_fill(0x00840000u, 0x22, 16);
    call_native(snd_sample_set_address, {h, 0x00840000u, 16});
    for (auto &c : cases) {
        guest_fill(c.at, 0, 0x10000);
        guest_write_block(c.at, c.image.data(), (u32)c.image.size());
        // Each case starts a fresh log, so the refusal line found belongs to this case.
        test_log_begin();
        u32 commits = rt_on_demand_commit_count();
        EXPECT_EQ(call_native(snd_sample_set_file, {h, c.at}), 0u) << c.name;
        // Voice 0 is held, so allocate_file takes voice 1 and must give it back on refusal.
        EXPECT_EQ(call_native(snd_sample_allocate_file, {0, c.at}), 0u) << c.name;
        char line[96];
        snprintf(line, sizeof line, "sound: sound file at %08x runs past the program's memory\n", c.at);
        EXPECT_NE(test_log_text().find(line), std::string::npos) << c.name << ": " << test_log_text();
        EXPECT_EQ(rt_on_demand_commit_count(), commits) << c.name << ": no guest page was committed";
        EXPECT_EQ(snd_samples[1].allocated, 0u) << c.name << ": the voice taken for the file is free again";
    }
}

/* The program's memory ends at the heap top: a data chunk whose samples end
 * exactly there is taken, one that runs 1 to 8 bytes past it (as far as the
 * chunk's own 8-byte header reaches) is refused. */
TEST_F(Sound, DataChunkEndingPastTheHeapTopByUpToItsHeaderIsRefused)
{
    std::vector<u8> pcm(0x40, 0x11);
    std::vector<u8> image = wave({fmt_chunk(1, 11025, 8), riff_chunk("data", pcm)});
    u32 h = call_native(snd_sample_allocate, {});
    for (u32 past = 0; past <= 8; past++) {
        // at places the image so its last sample byte is at heap_top + past − 1. past 0 ends
        // exactly at the top; 1..8 overrun by at most the data chunk's header length.
        u32 at = heap_top - (u32)image.size() + past; /* the samples end at heap_top + past */
        // Zeroes 4 KiB on each side of the top so the previous round's image cannot leave bytes
        // behind.
        guest_fill(heap_top - 0x1000, 0, 0x2000);
        guest_write_block(at, image.data(), (u32)image.size());
        test_log_begin();
        EXPECT_EQ(call_native(snd_sample_set_file, {h, at}), past == 0 ? 1u : 0u) << past << " bytes past";
        bool refused = test_log_text().find("runs past the program's memory") != std::string::npos;
        EXPECT_EQ(refused, past != 0) << past << " bytes past: " << test_log_text();
    }
}

/* A sound file is read without the voice lock.  The test holds the lock
 * while another thread reads a file with a forged RIFF size over a stretch
 * of the program's memory that was decommitted: the read walks on (the
 * pages come back one by one) and only taking the result waits for the
 * lock.  A reader that took the lock first would walk nothing until the
 * lock is given back. */
TEST_F(Sound, SoundFilesAreReadWithoutTheVoiceLock)
{
    // A 1 MiB stretch 1 MiB above the file is decommitted. The test expects one on-demand commit
    // per 0x10000 bytes, 16 for the whole stretch. This local block hides the block() helper
    // inside the test.
    const u32 cold = FILE_ADDR + 0x100000, cold_len = 0x100000, block = 0x10000;
    // Zeroes everything from the file to the heap top, so the forged size walks zero chunks with
    // no data chunk and the file is refused.
    guest_fill(FILE_ADDR, 0, heap_top - FILE_ADDR);
    std::vector<u8> no_data = wave({fmt_chunk(1, 11025, 8)});
    memset(no_data.data() + 4, 0xFF, 4); /* RIFF size FFFFFFFFh */
    put_file(no_data);
    u32 h = call_native(snd_sample_allocate, {});
    ASSERT_TRUE(VirtualFree(guest_mem + cold, cold_len, MEM_DECOMMIT));
    if (!snd_mutex)
        snd_mutex = SDL_CreateMutex(); /* as the first open makes it */
    u32 commits = rt_on_demand_commit_count();
    SDL_LockMutex(snd_mutex);
    // 99 is never a set_file answer, so while it holds, the reader has not returned.
    std::atomic<u32> answer(99);
    std::thread reader([&] { answer = call_native(snd_sample_set_file, {h, FILE_ADDR}); });
    ULONGLONG until = GetTickCount64() + 10000;
    // Waits up to 10 s for the reader to commit all 16 pages while the lock is still held.
    while (rt_on_demand_commit_count() - commits < cold_len / block && GetTickCount64() < until)
        Sleep(1);
    u32 walked = rt_on_demand_commit_count() - commits;
    EXPECT_EQ(answer, 99u) << "the result waits for the lock";
    SDL_UnlockMutex(snd_mutex);
    reader.join();
    // The pages were committed while this thread held the lock, so the reading itself did not wait
    // for it.
    EXPECT_EQ(walked, cold_len / block) << "pages the read came through while the lock was held";
    EXPECT_EQ(answer, 0u);
}

/* With no room left in the heap there is no handle block: every native
 * that would hand out or check a handle refuses, nothing is written at
 * guest address 0 or 64 (the real-mode vectors) and the refusal is logged
 * once.  Once the heap has room again the block is made. */
TEST_F(Sound, AFullHeapRefusesEveryHandle)
{
    const u32 out = 0x00880000u;
    put_file(wave({fmt_chunk(1, 11025, 8), riff_chunk("data", {1, 2, 3, 4})}));
    u8 low[128];
    for (u32 i = 0; i < sizeof low; i++)
        low[i] = (u8)(0xA0 + i);
    // Guest bytes 0..127 get a known pattern; the check after the calls shows nothing wrote there.
    guest_write_block(0, low, sizeof low);
    guest_write32(out, 0xDDDDDDDDu);
    // With heap_top at HEAP_END no guest memory is left for the handle block.
    heap_top = HEAP_END;
    // Installs answer 1 (failure) and opens and allocations answer 0. 256 is the first sample
    // handle and 2304 = 256 + 32·64 the first sequence handle a block at 0 would have; they get
    // the bad-handle answers 64 and 100.
    struct { const char *name; host_fn fn; std::vector<u32> args; u32 answer; } cases[] = {
        {"digital install", snd_driver_install, {out}, 1},
        {"digital open", snd_driver_open, {}, 0},
        {"MIDI install", midi_driver_install, {out}, 1},
        {"MIDI open", midi_driver_open, {}, 0},
        {"sample allocate", snd_sample_allocate, {}, 0},
        {"sample from a file", snd_sample_allocate_file, {0, FILE_ADDR}, 0},
        {"sequence allocate", xmidi_sequence_allocate, {}, 0},
        {"pan of the first handle a block at 0 would have", snd_sample_get_pan, {256}, 64},
        {"tempo of the first sequence handle a block at 0 would have", xmidi_sequence_get_tempo, {2304}, 100},
    };
    for (auto &c : cases) {
        u32 answer = 0;
        // call_native takes its arguments as a brace list, so the argument vector is spread by its
        // length.
        switch (c.args.size()) {
        case 0: answer = call_native(c.fn, {}); break;
        case 1: answer = call_native(c.fn, {c.args[0]}); break;
        default: answer = call_native(c.fn, {c.args[0], c.args[1]}); break;
        }
        EXPECT_EQ(answer, c.answer) << c.name;
    }
    u8 now[128];
    guest_read_block(now, 0, sizeof now);
    EXPECT_EQ(memcmp(now, low, sizeof low), 0) << "the real-mode vectors are untouched";
    EXPECT_EQ(guest_read32(out), 0xDDDDDDDDu);
    EXPECT_EQ(snd_block_base, 0u);
    for (u32 i = 0; i < SND_VOICES; i++)
        EXPECT_EQ(snd_samples[i].allocated, 0u) << i;
    EXPECT_EQ(xmidi_sequences[0].allocated, 0u);
    std::string log = test_log_text();
    // The refusal line appears once, even though several natives met the same full heap.
    size_t first = log.find("sound: no guest memory for the sound handles\n");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("sound: no guest memory", first + 1), std::string::npos) << "logged once";

    // With room again, the next allocation makes the block at HEAP_BASE, so its first handle is
    // HEAP_BASE + 256.
    heap_top = HEAP_BASE;
    u32 h = call_native(snd_sample_allocate, {});
    EXPECT_EQ(h, HEAP_BASE + 256);
}

/* Every native row answers a handle that names nothing with its bad-handle
 * result and changes nothing. */
TEST_F(Sound, BadHandleForEveryRow)
{
    u32 good = call_native(snd_sample_allocate, {});
    // Snapshot of the one real voice, compared byte for byte after all the bad calls.
    snd_sample before = snd_samples[0];
    // 16 bytes past the first handle: inside the block, but on no 64-byte step.
    u32 bad = block() + 272;
    // Each row pairs a binding name with its answer for a handle that names nothing. NO_RESULT
    // marks natives that leave eax as the fixture set it.
    struct { const char *name; u32 want; } rows[] = {
        {"snd_sample_release", NO_RESULT},   {"snd_sample_init", NO_RESULT},
        {"snd_sample_set_file", 0},          {"snd_sample_set_address", NO_RESULT},
        {"snd_sample_set_type", NO_RESULT},  {"snd_sample_start", NO_RESULT},
        {"snd_sample_stop", NO_RESULT},      {"snd_sample_resume", NO_RESULT},
        {"snd_sample_end", NO_RESULT},       {"snd_sample_set_rate", NO_RESULT},
        {"snd_sample_set_volume", NO_RESULT}, {"snd_sample_set_pan", NO_RESULT},
        {"snd_sample_set_loop_count", NO_RESULT}, {"snd_sample_get_status", 1},
        {"snd_sample_get_rate", 0},          {"snd_sample_get_volume", 0},
        {"snd_sample_get_pan", 64},          {"snd_sample_get_loop_count", 0},
        {"snd_sample_set_position", NO_RESULT}, {"snd_sample_get_position", 0},
        {"snd_sample_buffer_ready", (u32)-1}, {"snd_sample_load_buffer", NO_RESULT},
        {"snd_sample_set_spare_callback", 0}, {"snd_sample_set_eob_callback", 0},
        {"snd_sample_set_eos_callback", 0},  {"snd_sample_set_user_data", NO_RESULT},
        {"snd_sample_get_user_data", 0},
        {"xmidi_sequence_release", NO_RESULT}, {"xmidi_sequence_init", 0},
        {"xmidi_sequence_start", NO_RESULT}, {"xmidi_sequence_stop", NO_RESULT},
        {"xmidi_sequence_resume", NO_RESULT}, {"xmidi_sequence_end", NO_RESULT},
        {"xmidi_sequence_set_tempo", NO_RESULT}, {"xmidi_sequence_set_volume", NO_RESULT},
        {"xmidi_sequence_set_loop_count", NO_RESULT}, {"xmidi_sequence_get_status", 1},
        {"xmidi_sequence_get_tempo", 100},   {"xmidi_sequence_get_volume", 0},
        {"xmidi_sequence_get_loop_count", 0}, {"xmidi_sequence_get_position", NO_RESULT},
        {"xmidi_sequence_branch", NO_RESULT}, {"xmidi_sequence_set_trigger_callback", 0},
        {"xmidi_sequence_set_end_callback", 0}, {"xmidi_sequence_set_spare_callback_a", 0},
        {"xmidi_sequence_set_spare_callback_b", 0}, {"xmidi_sequence_set_user_data", NO_RESULT},
        {"xmidi_sequence_get_user_data", 0}, {"xmidi_sequence_map_channel", NO_RESULT},
        {"xmidi_sequence_get_channel_map", 3}, {"xmidi_sequence_get_controller", 0},
    };
    for (auto &r : rows) {
        // Looks the native up by name in the binding table; every row must be bound.
        const snd_native_binding *b = snd_native_find(r.name);
        ASSERT_TRUE(b) << r.name;
        /* the arguments after the handle: index 3 (user data), file image, ... */
        EXPECT_EQ(call_native(b->fn, {bad, 3, 0x00810000, 16}), r.want) << r.name;
    }
    EXPECT_EQ(memcmp(&before, &snd_samples[0], sizeof before), 0);
    EXPECT_EQ(call_native(snd_sample_get_status, {good}), (u32)SND_DONE);
}

TEST_F(Sound, StubsAndTheAddressTable)
{
    EXPECT_EQ(call_native(midi_stub_zero, {}), 0u);
    EXPECT_EQ(call_native(snd_stub_void, {}), NO_RESULT);
    EXPECT_EQ(call_native(snd_stub_one, {}), 1u);
    EXPECT_EQ(call_native(snd_stub_zero, {}), 0u);
    // The binding table holds 77 natives, each with SND_NATIVE_ADDRS address slots for each of the
    // two programs.
    EXPECT_EQ(snd_native_binding_count, 77u);
    const snd_native_binding *v = snd_native_find("snd_stub_void");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->quendar[5], 0x4797C4u);
    EXPECT_EQ(v->plavek[5], 0x3024FC5u);
    /* no address is bound twice within a program */
    for (u32 i = 0; i < snd_native_binding_count; i++)
        for (u32 j = 0; j < snd_native_binding_count; j++)
            for (u32 a = 0; a < SND_NATIVE_ADDRS; a++)
                for (u32 b = 0; b < SND_NATIVE_ADDRS; b++) {
                    const snd_native_binding &x = snd_native_bindings[i], &y = snd_native_bindings[j];
                    if (i == j && a == b)
                        continue;
                    if (x.quendar[a]) {
                        EXPECT_NE(x.quendar[a], y.quendar[b]) << x.name << " " << y.name;
                    }
                    if (x.plavek[a]) {
                        EXPECT_NE(x.plavek[a], y.plavek[b]) << x.name << " " << y.name;
                    }
                }
}
