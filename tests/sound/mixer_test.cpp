/* The mixer on buffers: snd_mix called directly and compared with the gain
 * formula written out plainly; a host thread mixing while the main thread
 * changes the voices; the capture file and silent mode. */
#include "mixer_rule.h"
#include "sound_fixture.h"

#include <SDL.h>
#include <windows.h>

#include <atomic>
#include <thread>

#define DATA 0x00800000u

/* A voice playing one buffer as the natives would set it. */
static snd_sample *voice(u32 i, u32 addr, u32 len, u32 format)
{
    snd_sample *v = &snd_samples[i];
    snd_voice_defaults(v);
    v->buffer_addr[0] = addr;
    v->buffer_len[0] = len;
    v->format = format;
    v->step = 1ull << 32;
    v->rate_hz = 44100;
    v->status = SND_PLAYING;
    return v;
}

static std::vector<s16> mix(u32 frames)
{
    std::vector<s16> out(2 * frames);
    snd_mix(0, (u8 *)out.data(), (int)(4 * frames));
    return out;
}

static void put16(u32 addr, std::initializer_list<s16> values)
{
    for (s16 v : values) {
        guest_write16(addr, (u16)v);
        addr += 2;
    }
}

TEST_F(Sound, PanAndVolumeFollowTheGainFormula)
{
    struct { u32 pan, volume, master; } cases[] = {
        {0, 127, 127}, {32, 127, 127}, {64, 127, 127}, {127, 127, 127}, {96, 100, 127},
        {64, 0, 127},  {64, 127, 0},   {10, 77, 33},
    };
    const s16 samples[] = {32767, -32768, 12345, -1, 0, 1000};
    for (auto &c : cases) {
        for (u32 k = 0; k < 6; k++)
            put16(DATA + 2 * k, {samples[k]});
        snd_sample *v = voice(0, DATA, 12, SND_FMT_16BIT);
        v->pan = c.pan;
        v->volume = c.volume;
        snd_master_volume = c.master;
        std::vector<s16> out = mix(6);
        s64 gl, gr;
        mixer_rule_gains(c.pan, &gl, &gr);
        for (u32 k = 0; k < 6; k++) {
            EXPECT_EQ(out[2 * k], mixer_rule_side(samples[k], gl, c.volume, c.master)) << "pan " << c.pan << " frame " << k;
            EXPECT_EQ(out[2 * k + 1], mixer_rule_side(samples[k], gr, c.volume, c.master)) << "pan " << c.pan;
        }
    }
}

/* Every 16-bit sample value through the mixer at a set of volumes and pans,
 * against the formula written out plainly. */
TEST_F(Sound, EverySampleValueFollowsTheFormula)
{
    for (u32 k = 0; k < 65536; k++)
        guest_write16(DATA + 2 * k, (u16)k);
    struct { u32 pan, volume, master; } cases[] = {
        {64, 127, 127}, {0, 127, 127}, {127, 1, 127}, {33, 77, 101}, {90, 126, 127}, {64, 127, 1}, {64, 0, 127}, {100, 50, 13},
    };
    std::vector<s16> out(2 * 16384);
    for (auto &c : cases) {
        snd_sample *v = voice(0, DATA, 2 * 65536, SND_FMT_16BIT);
        v->pan = c.pan;
        v->volume = c.volume;
        snd_master_volume = c.master;
        s64 gl, gr;
        mixer_rule_gains(c.pan, &gl, &gr);
        int wrong = 0;
        for (u32 part = 0; part < 4; part++) {
            snd_mix(0, (u8 *)out.data(), 65536);
            for (u32 j = 0; j < 16384; j++) {
                s32 sample = (s16)(u16)(part * 16384 + j);
                wrong += out[2 * j] != mixer_rule_side(sample, gl, c.volume, c.master);
                wrong += out[2 * j + 1] != mixer_rule_side(sample, gr, c.volume, c.master);
            }
        }
        EXPECT_EQ(wrong, 0) << "pan " << c.pan << " volume " << c.volume << " master " << c.master;
    }
}

TEST_F(Sound, EdgeGainsOfThePan)
{
    put16(DATA, {20000});
    struct { u32 pan; s16 left, right; } cases[] = {
        {0, 20000, 0}, {127, 0, 20000}, {64, 20000, 20000}, {32, 20000, (s16)(64 * 20000 / 127)},
    };
    for (auto &c : cases) {
        snd_sample *v = voice(0, DATA, 2, SND_FMT_16BIT);
        v->pan = c.pan;
        std::vector<s16> out = mix(1);
        EXPECT_EQ(out[0], c.left) << "pan " << c.pan;
        EXPECT_EQ(out[1], c.right) << "pan " << c.pan;
    }
}

TEST_F(Sound, SampleFormats)
{
    struct { std::vector<u8> bytes; u32 format, signed8; s16 left, right; } cases[] = {
        {{128}, 0, 0, 0, 0},                       /* unsigned 8-bit zero */
        {{0x80}, 0, 1, -32768, -32768},            /* signed 8-bit -128 */
        {{255}, 0, 0, 127 * 256, 127 * 256},
        {{0x10, 0xF0}, SND_FMT_STEREO, 1, 16 * 256, -16 * 256},
        {{0x34, 0x12, 0xCC, 0xED}, SND_FMT_16BIT | SND_FMT_STEREO, 0, 0x1234, (s16)0xEDCC},
    };
    for (auto &c : cases) {
        guest_write_block(DATA, c.bytes.data(), (u32)c.bytes.size());
        snd_sample *v = voice(0, DATA, (u32)c.bytes.size(), c.format);
        v->signed8 = c.signed8;
        std::vector<s16> out = mix(1);
        EXPECT_EQ(out[0], c.left);
        EXPECT_EQ(out[1], c.right);
    }
}

TEST_F(Sound, QuarterRatePlaysEachFrameFourTimes)
{
    put16(DATA, {100, 200, 300});
    snd_sample *v = voice(0, DATA, 6, SND_FMT_16BIT);
    v->step = snd_step_of(11025);
    EXPECT_EQ(v->step, 0x40000000ull);
    std::vector<s16> out = mix(14);
    for (u32 j = 0; j < 12; j++)
        EXPECT_EQ(out[2 * j], (s16)(100 * (j / 4 + 1))) << j;
    EXPECT_EQ(out[24], 0);
    EXPECT_EQ(v->status, (u32)SND_DONE);
}

TEST_F(Sound, LoopCountPlaysTheSampleThatOften)
{
    put16(DATA, {1, 2});
    snd_sample *v = voice(0, DATA, 4, SND_FMT_16BIT);
    v->loop_count = 3;
    std::vector<s16> out = mix(8);
    const s16 want[] = {1, 2, 1, 2, 1, 2, 0, 0};
    for (u32 j = 0; j < 8; j++)
        EXPECT_EQ(out[2 * j], want[j]) << j;
    EXPECT_EQ(v->status, (u32)SND_DONE);
    EXPECT_EQ(v->eob_pending, 1u);
    EXPECT_EQ(v->eos_pending, 1u);

    v = voice(0, DATA, 4, SND_FMT_16BIT);
    v->loop_count = 0;
    for (int pass = 0; pass < 5; pass++) {
        out = mix(1000);
        EXPECT_EQ(out[2 * 999], 2);
    }
    EXPECT_EQ(v->status, (u32)SND_PLAYING);
    EXPECT_EQ(v->eos_pending, 0u);
}

TEST_F(Sound, StreamingSwitchesToTheOtherBufferWithoutAGap)
{
    put16(DATA, {1, 2, 3});
    put16(DATA + 0x100, {4, 5});
    snd_sample *v = voice(0, DATA, 6, SND_FMT_16BIT);
    v->buffer_addr[1] = DATA + 0x100;
    v->buffer_len[1] = 4;
    v->buffer_done[1] = 0;
    std::vector<s16> out = mix(4);
    const s16 want[] = {1, 2, 3, 4};
    for (u32 j = 0; j < 4; j++)
        EXPECT_EQ(out[2 * j], want[j]);
    EXPECT_EQ(v->current_buffer, 1u);
    EXPECT_EQ(v->buffer_done[0], 1u);
    EXPECT_EQ(v->eob_pending, 1u);
    EXPECT_EQ(v->status, (u32)SND_PLAYING);

    /* buffer 1 empty: the voice ends with buffer 0 */
    v = voice(0, DATA, 6, SND_FMT_16BIT);
    v->buffer_done[1] = 0;
    out = mix(4);
    EXPECT_EQ(out[6], 0);
    EXPECT_EQ(v->status, (u32)SND_DONE);
    EXPECT_EQ(v->eos_pending, 1u);
}

TEST_F(Sound, LoudVoicesClip)
{
    put16(DATA, {30000, -30000});
    voice(0, DATA, 4, SND_FMT_16BIT);
    voice(1, DATA, 4, SND_FMT_16BIT);
    std::vector<s16> out = mix(2);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[2], -32768);
}

TEST_F(Sound, OutputLengthsAndTail)
{
    guest_fill(DATA, 0x7F, 0x20000);
    voice(0, DATA, 0x20000, SND_FMT_16BIT)->loop_count = 0;
    /* above 65539 bytes only 16384 frames are mixed; the rest is zero */
    std::vector<u8> big(65540 + 8, 0xAA);
    snd_mix(0, big.data(), 65548);
    EXPECT_EQ(big[65534], 0x7F);
    for (u32 i = 65536; i < 65548; i++)
        EXPECT_EQ(big[i], 0) << i;
    /* a length that is not a multiple of 4: whole frames, zero tail */
    u8 small[11];
    memset(small, 0xAA, sizeof small);
    snd_mix(0, small, 10);
    EXPECT_EQ(small[4], 0x7F);
    EXPECT_EQ(small[8], 0);
    EXPECT_EQ(small[9], 0);
    EXPECT_EQ(small[10], 0xAA);
}

TEST_F(Sound, SilentModeStillCapturesTheMix)
{
    std::string dir = test_temp_dir("wavout");
    std::string path = dir + "\\mix.raw";
    _putenv(("XQ_WAVOUT=" + path).c_str());
    snd_capture_reset();
    put16(DATA, {1000, 2000});
    voice(0, DATA, 4, SND_FMT_16BIT);
    snd_muted = 1;
    std::vector<s16> out = mix(2);
    snd_muted = 0;
    _putenv("XQ_WAVOUT=");
    snd_capture_reset();
    for (s16 s : out)
        EXPECT_EQ(s, 0);
    std::string captured = test_read_file(path);
    ASSERT_EQ(captured.size(), 8u);
    const s16 *c = (const s16 *)captured.data();
    EXPECT_EQ(c[0], 1000);
    EXPECT_EQ(c[1], 1000);
    EXPECT_EQ(c[2], 2000);
}

TEST_F(Sound, UnwritableCaptureIsLogged)
{
    std::string path = test_temp_dir("nowav") + "\\no\\such\\mix.raw";
    _putenv(("XQ_WAVOUT=" + path).c_str());
    snd_capture_reset();
    test_log_begin();
    mix(2);
    mix(2);
    _putenv("XQ_WAVOUT=");
    snd_capture_reset();
    EXPECT_EQ(test_log_text(), "sound: cannot write XQ_WAVOUT=" + path +
                                   " (No such file or directory); the mix is not captured\n");
}

TEST_F(Sound, BuffersAtTheTopOfTheAddressSpace)
{
    /* ends exactly at 4 GiB */
    put16(0xFFFFFFF0u, {1, 2, 3, 4, 5, 6, 7, 8});
    voice(0, 0xFFFFFFF0u, 16, SND_FMT_16BIT | SND_FMT_STEREO);
    std::vector<s16> out = mix(5);
    for (u32 k = 0; k < 8; k++)
        EXPECT_EQ(out[k], (s16)(k + 1));
    EXPECT_EQ(out[8], 0);
    /* a buffer that wraps reads on at address 0 */
    put16(0, {9, 10});
    voice(0, 0xFFFFFFF8u, 12, SND_FMT_16BIT | SND_FMT_STEREO);
    out = mix(3);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[2], 7);
    EXPECT_EQ(out[4], 9);
    EXPECT_EQ(out[5], 10);
}

/* Each voice's buffer ends at a 64 KiB boundary before guest memory that was
 * never touched; whatever the main thread changes while a host thread mixes,
 * that memory must stay uncommitted. */
TEST_F(Sound, MixingWhileTheMainThreadChangesVoices)
{
    const u32 base = 0x30000000u; /* above the memory committed at start */
    const u32 voices = 8, len = 0x10000;
    snd_block();
    heap_top = base + voices * 0x40000; /* the buffers lie in the program's memory */
    for (u32 i = 0; i < voices; i++)
        guest_fill(base + i * 0x40000, (u8)(0x40 + i), len);
    if (!snd_mutex)
        snd_mutex = SDL_CreateMutex(); /* as the first open makes it */
    for (u32 i = 0; i < voices; i++) {
        snd_sample *v = voice(i, base + i * 0x40000, len, 0);
        v->loop_count = 0;
    }
    std::atomic<bool> stop(false);
    std::thread mixer([&] {
        std::vector<u8> out(4096);
        while (!stop)
            snd_mix(0, out.data(), 4096);
    });
    u32 seed = 12345;
    auto rnd = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    ULONGLONG until = GetTickCount64() + 700;
    u32 rounds = 0;
    while (GetTickCount64() < until || rounds < 2000) {
        u32 h = snd_handle_addr(SND_KIND_SAMPLE, rnd() % voices);
        switch (rnd() % 7) {
        case 0: call_native(snd_sample_set_type, {h, rnd() & 3, rnd() & 1}); break;
        case 1: call_native(snd_sample_set_rate, {h, 1000 + rnd() % 200000}); break;
        case 2: call_native(snd_sample_set_pan, {h, rnd() % 128}); break;
        case 3: call_native(snd_sample_stop, {h}); break;
        case 4: call_native(snd_sample_resume, {h}); break;
        case 5: {
            u32 i = (h - snd_handle_addr(SND_KIND_SAMPLE, 0)) / 64;
            u32 b = rnd() & 1, l = len - (rnd() % 7);
            call_native(snd_sample_load_buffer, {h, b, base + i * 0x40000 + (len - l), l});
            break;
        }
        case 6: call_native(snd_sample_set_position, {h, rnd() % (2 * len)}); break;
        }
        rounds++;
    }
    stop = true;
    mixer.join();
    for (u32 i = 0; i < voices; i++) {
        MEMORY_BASIC_INFORMATION info;
        ASSERT_NE(VirtualQuery(guest_mem + base + i * 0x40000 + len, &info, sizeof info), 0u);
        EXPECT_EQ(info.State, (DWORD)MEM_RESERVE) << "voice " << i;
    }
}

/* ---- the mixer against the algorithm written out frame by frame ------------ */

/* Random voices of every format, signedness, rate, pan and volume, with
 * short, odd-sized, empty and long buffers, loops, streaming switches and
 * positions that do not start at a frame, mixed over several callbacks of
 * varied lengths: output and voice records must equal the model's. */
TEST_F(Sound, MixerMatchesTheFrameByFrameRule)
{
    u32 seed = 2024;
    auto rnd = [&seed](u32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (u32 k = 0; k < 0x40000; k++)
        guest_write8(DATA + k, (u8)rnd(256));
    for (u32 k = 0; k < 64; k++) /* full-scale samples for both signs */
        guest_write8(DATA + 0x100 + k, (u8)(k & 1 ? 0x80 : 0x7F));
    const u64 steps[] = {1ull << 32, 0x40000000ull, 0x80000000ull, 0x20000000ull, 0x180000000ull, 0x300000001ull};
    const u32 lengths[] = {0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 100, 1001, 4096, 20000};
    int scenarios = 0;
    for (u32 round = 0; round < 300; round++) {
        u32 nvoices = 1 + rnd(4);
        snd_master_volume = rnd(4) ? 127 : rnd(128);
        for (u32 i = 0; i < SND_VOICES; i++)
            memset(&snd_samples[i], 0, sizeof snd_samples[i]);
        for (u32 i = 0; i < nvoices; i++) {
            snd_sample *v = voice(i, DATA + rnd(0x20000), lengths[rnd(17)], rnd(4));
            v->signed8 = rnd(2);
            v->step = rnd(3) ? steps[rnd(6)] : snd_step_of(4000 + (s32)rnd(90000));
            v->position[0] = rnd(3) ? 0 : (u64)rnd(1u << 31) | (u64)rnd(8) << 32;
            v->pan = rnd(3) ? rnd(128) : 64;
            v->volume = rnd(3) ? rnd(128) : 127;
            v->loop_count = rnd(4);
            if (rnd(2)) {
                v->buffer_addr[1] = DATA + rnd(0x20000);
                v->buffer_len[1] = lengths[rnd(17)];
                v->buffer_done[1] = 0;
            }
            if (rnd(4) == 0)
                v->buffer_addr[0] = DATA + 0x100 + rnd(4); /* full scale */
        }
        std::vector<snd_sample> model(snd_samples, snd_samples + nvoices);
        for (u32 call = 0; call < 3; call++) {
            u32 len = rnd(4) ? 4096 : 1 + rnd(8000);
            u32 frames = len / 4;
            std::vector<s16> out(2 * frames + 2, 0x5555);
            snd_mix(0, (u8 *)out.data(), (int)len);
            std::vector<s16> want = mixer_rule_mix(model.data(), nvoices, frames, snd_master_volume);
            int wrong = 0;
            for (u32 k = 0; k < 2 * frames; k++)
                wrong += out[k] != want[k];
            ASSERT_EQ(wrong, 0) << "round " << round << " call " << call;
            for (u32 i = 0; i < nvoices; i++) {
                const snd_sample &a = snd_samples[i], &b = model[i];
                ASSERT_TRUE(mixer_rule_same_state(a, b))
                    << "round " << round << " voice " << i;
            }
            scenarios++;
        }
    }
    EXPECT_EQ(scenarios, 900);
}

/* Every sample value of every format, at every voice volume with the pans
 * swept alongside, through both ways the mixer reads a buffer (consecutive
 * frames and stepped ones). */
TEST_F(Sound, EveryVolumeAndPanFollowsTheFormula)
{
    for (u32 k = 0; k < 65536; k++)
        guest_write16(DATA + 2 * k, (u16)(k * 40503u)); /* every value once, scattered */
    const u32 masters[] = {127, 100, 1};
    std::vector<s16> out(2 * 16384);
    for (u32 master : masters) {
        for (u32 volume = 0; volume < 128; volume++) {
            snd_master_volume = master;
            u32 format = volume & 3, bpf = snd_bytes_per_frame(format);
            u32 signed8 = (volume >> 2) & 1;
            u64 step = volume & 8 ? 1ull << 32 : 0xFFFFFFFFull; /* stepped: 16384 frames read 16383 */
            snd_sample *v = voice(0, DATA, 2 * 65536, format);
            v->volume = volume;
            v->pan = (volume * 37 + master) % 128;
            v->signed8 = signed8;
            v->step = step;
            v->loop_count = 0;
            s64 gl, gr;
            mixer_rule_gains(v->pan, &gl, &gr);
            int wrong = 0;
            u64 pos = 0;
            for (u32 part = 0; part < 2 * 65536 / bpf / 16384 && part < 4; part++) {
                snd_mix(0, (u8 *)out.data(), 65536);
                for (u32 j = 0; j < 16384; j++, pos += step) {
                    u32 a = DATA + (u32)(pos >> 32) * bpf;
                    s32 ls, rs;
                    if (format & SND_FMT_16BIT) {
                        ls = (s16)guest_read16(a);
                        rs = format & SND_FMT_STEREO ? (s16)guest_read16(a + 2) : ls;
                    } else {
                        u8 b0 = guest_read8(a), b1 = format & SND_FMT_STEREO ? guest_read8(a + 1) : b0;
                        ls = signed8 ? (s8)b0 * 256 : ((s32)b0 - 128) * 256;
                        rs = signed8 ? (s8)b1 * 256 : ((s32)b1 - 128) * 256;
                    }
                    wrong += out[2 * j] != mixer_rule_side(ls, gl, volume, master);
                    wrong += out[2 * j + 1] != mixer_rule_side(rs, gr, volume, master);
                }
            }
            EXPECT_EQ(wrong, 0) << "master " << master << " volume " << volume << " format " << format;
        }
    }
}

/* ---- voice states a guest can set must let a callback end ------------------ */

struct mix_job {
    u32 frames;
};

static DWORD WINAPI mix_thread(void *arg)
{
    const mix_job *job = (const mix_job *)arg;
    std::vector<u8> out(4 * job->frames);
    for (int pass = 0; pass < 3; pass++)
        snd_mix(0, out.data(), (int)out.size());
    return 0;
}

/* Runs three callbacks of frames each on a thread of its own; false when
 * they have not returned after seconds (the thread is then ended, so that
 * a mixer that spins fails the test instead of hanging it). */
static bool mix_ends(u32 frames, DWORD seconds)
{
    mix_job job = {frames};
    HANDLE t = CreateThread(0, 0, mix_thread, &job, 0, 0);
    if (!t)
        return false;
    DWORD r = WaitForSingleObject(t, seconds * 1000);
    if (r != WAIT_OBJECT_0)
        TerminateThread(t, 1);
    CloseHandle(t);
    return r == WAIT_OBJECT_0;
}

/* Lengths up to FFFFFFFFh, every rate the rate native accepts, positions
 * and loop counts at their ends, buffers at address 0 and across the top
 * of the address space, streams whose second buffer is odd: each state in
 * every format and at full and zero volume (the silent path counts frames
 * too) mixes to the end of the callback. */
TEST_F(Sound, ExtremeVoiceStatesEndEveryCallback)
{
    struct {
        const char *name;
        u32 addr, len;
        s32 rate;
        u32 loops, start_frame;
        u32 addr1, len1; /* a second buffer queued behind the first */
    } cases[] = {
        {"2^32 - 1 bytes at twice the output rate", DATA, 0xFFFFFFFFu, 88200, 1, 0, 0, 0},
        {"2^32 - 1 bytes just above the output rate", DATA, 0xFFFFFFFFu, 44101, 1, 0, 0, 0},
        {"2^32 - 1 bytes at the highest rate, endless", DATA, 0xFFFFFFFFu, 0x7FFFFFFF, 0, 0, 0, 0},
        {"2^32 - 2 bytes from the last frames", DATA, 0xFFFFFFFEu, 96000, 2, 0xFFFFFFFDu, 0, 0},
        {"2^32 - 1 bytes from address 0", 0, 0xFFFFFFFFu, 88200, 1, 0, 0, 0},
        {"2^32 - 1 bytes across the top", 0xFFFFFF00u, 0xFFFFFFFFu, 1000000, 0, 0, 0, 0},
        {"2^31 bytes at the highest rate", DATA, 0x80000000u, 0x7FFFFFFF, 1, 0, 0, 0},
        {"one byte looped 2^32 - 1 times at the highest rate", DATA, 1, 0x7FFFFFFF, 0xFFFFFFFFu, 0, 0, 0},
        {"three bytes, endless, at the highest rate", DATA, 3, 0x7FFFFFFF, 0, 0, 0, 0},
        {"empty and endless", DATA, 0, 44100, 0, 0, 0, 0},
        {"rate 1 Hz", DATA, 16, 1, 0, 0, 0, 0},
        {"a negative rate", DATA, 16, -7, 0, 0, 0, 0},
        {"a length at address 0", 0, 0, 88200, 0, 0, 0, 0},
        {"a position past the end", DATA, 16, 88200, 0, 0xFFFFFFFFu, 0, 0},
        {"stream of two buffers near 2^32", DATA, 0xFFFFFFFFu, 88200, 1, 0, DATA, 0xFFFFFFFFu},
        {"stream whose second buffer is shorter than a frame", DATA, 4, 88200, 1, 0, DATA, 3},
        {"stream whose second buffer has no address", DATA, 4, 88200, 0, 0, 0, 100},
        {"stream from the top to address 0", 0xFFFFFFFEu, 0xFFFFFFFFu, 0x7FFFFFFF, 1, 0, 0, 0xFFFFFFFFu},
    };
    SDL_mutex *lock = snd_mutex;
    snd_mutex = 0; /* a thread ended inside the mixer must not leave the lock taken */
    for (auto &c : cases) {
        for (u32 format = 0; format < 4; format++) {
            for (u32 volume : {127u, 0u}) {
                memset(snd_samples, 0, sizeof snd_samples);
                snd_sample *v = voice(0, c.addr, c.len, format);
                v->rate_hz = c.rate;
                v->step = snd_step_of(c.rate);
                v->loop_count = c.loops;
                v->volume = volume;
                v->position[0] = (u64)c.start_frame << 32;
                if (c.len1 || c.addr1) {
                    v->buffer_addr[1] = c.addr1;
                    v->buffer_len[1] = c.len1;
                    v->buffer_done[1] = 0;
                }
                if (!mix_ends(1024, 20)) {
                    snd_mutex = lock;
                    FAIL() << "the mixer did not end: " << c.name << ", format " << format << ", volume "
                           << volume;
                }
            }
        }
    }
    memset(snd_samples, 0, sizeof snd_samples);
    snd_mutex = lock;
}
