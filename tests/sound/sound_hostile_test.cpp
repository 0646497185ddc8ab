/* Calls a careless or hostile guest makes into the sound library: buffers
 * and pointers outside the program's memory, loop counts at the ends of
 * their range, event data that would make one service call walk it again
 * and again.  No native reads or writes past the program's memory, and a
 * call that cannot do what it was asked does not answer as if it had. */
#include "sound_fixture.h"

#include <SDL.h>
#include <limits.h>

#define IMAGE 0x00700000u

static std::vector<s16> mix(u32 frames)
{
    std::vector<s16> out(2 * frames);
    snd_mix(0, (u8 *)out.data(), (int)(4 * frames));
    return out;
}

static bool silent(const std::vector<s16> &out)
{
    for (s16 s : out)
        if (s)
            return false;
    return true;
}

/* Guest memory from addr on filled with loud 16-bit samples, also past the
 * heap top and across 4 GiB. */
static void put_loud(u32 addr, u32 len)
{
    for (u32 i = 0; i + 1 < len; i += 2)
        guest_write16(addr + i, 0x3000);
}

static size_t count_in_log(const char *text)
{
    std::string log = test_log_text();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        n++;
    return n;
}

/* A voice at the output rate, 16-bit stereo, full volume. */
static u32 loud_voice(void)
{
    u32 h = call_native(snd_sample_allocate, {});
    call_native(snd_sample_set_type, {h, 3, 0});
    call_native(snd_sample_set_rate, {h, 44100});
    return h;
}

/* A sample buffer is played only when all of it lies below the heap top: the
 * audio thread must not read, and commit, memory the program was never
 * given, nor wrap onto the program's lowest memory.  set_address and
 * load_buffer take such a buffer as none, so start has nothing to play and
 * load_buffer starts nothing. */
TEST_F(Sound, SampleBuffersOutsideTheProgramsMemoryAreNotPlayed)
{
    snd_block();
    const u32 top = heap_top;
    struct {
        const char *name;
        u32 addr, len;
    } cases[] = {
        {"at the heap top", top, 64},
        {"across the heap top", top - 16, 64},
        {"far above the heap", 0x80000000u, 0x1000},
        {"across 4 GiB onto address 0", 0xFFFFFFF0u, 0x40},
        {"a length of 2^32 - 1", 0x00800000u, 0xFFFFFFFFu},
    };
    for (auto &c : cases) {
        for (int by_load : {0, 1}) {
            put_loud(c.addr, c.len < 0x1000 ? c.len : 0x1000);
            put_loud(0, 0x40);
            test_log_begin();
            u32 h = loud_voice();
            if (by_load) {
                call_native(snd_sample_load_buffer, {h, 0, c.addr, c.len});
            } else {
                call_native(snd_sample_set_address, {h, c.addr, c.len});
                call_native(snd_sample_start, {h});
            }
            std::string what = std::string(c.name) + (by_load ? " (load_buffer)" : " (set_address)");
            EXPECT_EQ(call_native(snd_sample_get_status, {h}), (u32)SND_DONE) << what;
            EXPECT_TRUE(silent(mix(64))) << what;
            EXPECT_EQ(count_in_log("runs past the program's memory"), 1u) << what;
            call_native(snd_sample_release, {h});
        }
    }
    /* a buffer that ends exactly at the heap top plays */
    put_loud(top - 64, 64);
    u32 h = loud_voice();
    call_native(snd_sample_set_address, {h, top - 64, 64});
    call_native(snd_sample_start, {h});
    EXPECT_EQ(call_native(snd_sample_get_status, {h}), (u32)SND_PLAYING);
    std::vector<s16> out = mix(20);
    EXPECT_EQ(out[0], 0x3000);
    EXPECT_EQ(out[31], 0x3000);
    EXPECT_EQ(out[32], 0) << "16 frames, then the voice is done";
    EXPECT_EQ(call_native(snd_sample_get_status, {h}), (u32)SND_DONE);
}

/* The driver installs store a handle through the guest's pointer, and the
 * sequence position is written through two: a pointer whose four bytes do
 * not lie in the program's memory is not written.  An install that could not
 * store its handle answers the driver's failure (1), not success. */
TEST_F(Sound, PointersOutsideTheProgramsMemoryAreNotWritten)
{
    snd_block();
    const u32 top = heap_top;
    const u32 bad[] = {top, top - 2, 0x90000000u, 0xFFFFFFFEu};
    u32 seq = call_native(xmidi_sequence_allocate, {});
    for (u32 p : bad) {
        guest_write32(p, 0xA5A5A5A5u);
        guest_write32(0, 0xA5A5A5A5u);
        guest_write32(top - 4, 0xA5A5A5A5u);
        EXPECT_EQ(call_native(snd_driver_install, {p}), 1u) << std::hex << p;
        EXPECT_EQ(call_native(midi_driver_install, {p}), 1u) << std::hex << p;
        call_native(xmidi_sequence_get_position, {seq, p, p});
        EXPECT_EQ(guest_read32(p), 0xA5A5A5A5u) << std::hex << p;
        EXPECT_EQ(guest_read32(0), 0xA5A5A5A5u) << std::hex << p;
        EXPECT_EQ(guest_read32(top - 4), 0xA5A5A5A5u) << std::hex << p;
    }
    /* the last word of the program's memory is written */
    EXPECT_EQ(call_native(snd_driver_install, {top - 4}), 0u);
    EXPECT_EQ(guest_read32(top - 4), snd_block_base);
    EXPECT_EQ(call_native(midi_driver_install, {top - 4}), 0u);
    EXPECT_EQ(guest_read32(top - 4), snd_block_base + 64);
    call_native(xmidi_sequence_get_position, {seq, top - 4, 0});
    EXPECT_EQ(guest_read32(top - 4), 0u);
}

/* A system-exclusive message is read up to the end of the program's memory
 * and no further (cut there, as one without F7h is cut at 512 bytes); one
 * that starts past it is not sent.  A branch table whose count runs past the
 * program's memory is searched only up to it. */
TEST_F(Sound, SysexAndBranchTablesAreReadOnlyInTheProgramsMemory)
{
    snd_block();
    const u32 end = mem_sbrk(0x1000) + 0x1000; /* the heap top */
    ASSERT_EQ(end, heap_top);
    midi_open();
    const u8 inside[] = {0xF0, 0x41, 0x10, 0x42};
    const u8 outside[] = {0x12, 0x34, 0xF7};
    guest_write_block(end - 4, inside, sizeof inside);
    guest_write_block(end, outside, sizeof outside);
    call_native(midi_send_sysex, {0, end - 4});
    EXPECT_EQ(sysex_sent, std::vector<u8>(inside, inside + 4));
    sysex_sent.clear();
    guest_write8(end, 0xF0);
    call_native(midi_send_sysex, {0, end});
    EXPECT_TRUE(sysex_sent.empty());

    /* An image at the very end of the memory whose RBRN count is 65535;
     * past the memory lies an entry with marker 7. */
    std::vector<u8> rbrn = {0xFF, 0xFF, 1, 0, 4, 0, 0, 0};
    std::vector<u8> image = xmidi_form({0x90, 1, 1, 0, 0x90, 2, 1, 0}, rbrn);
    const u32 at = (end - (u32)image.size()) & ~1u;
    guest_fill(end, 0, 0x100);
    guest_write_block(at, image.data(), (u32)image.size());
    u32 h = call_native(xmidi_sequence_allocate, {});
    ASSERT_EQ(call_native(xmidi_sequence_init, {h, at, 0}), 1u);
    u32 table = xmidi_sequences[0].rbrn_addr + 2;
    u32 first_outside = table + (end - table + 5) / 6 * 6;
    for (u32 e = table; e < first_outside; e += 6)
        ASSERT_NE(guest_read16(e), 7u) << "no entry inside the memory has marker 7";
    guest_write16(first_outside, 7);
    guest_write32(first_outside + 2, 4);
    call_native(xmidi_sequence_start, {h});
    midi_log.clear();
    call_native(xmidi_sequence_branch, {h, 7});
    EXPECT_TRUE(midi_log.empty()) << "no branch: the sequence is not silenced";
    EXPECT_EQ(xmidi_sequences[0].cursor, 0u);
    call_native(xmidi_sequence_branch, {h, 1}); /* the entry inside still counts */
    EXPECT_EQ(xmidi_sequences[0].cursor, 4u);
}

/* The count of plays left goes down without wrapping: the most negative count
 * plays once like any other negative one, and stays the most negative, so a
 * restart plays once again.  Counts 1 and 2 play once and twice. */
TEST_F(Sound, LoopCountsAtTheEndsOfTheirRange)
{
    struct {
        s32 count;
        int plays;
        s32 left;
    } cases[] = {
        {INT_MIN, 1, INT_MIN},
        {-1, 1, -2},
        {1, 1, 0},
        {2, 2, 0},
    };
    for (auto &c : cases) {
        /* one note-on, then 10 ticks */
        u32 h = load_events({0x90, 60, 100, 0, 10});
        call_native(xmidi_sequence_set_end_callback, {h, CB_END});
        call_native(xmidi_sequence_set_loop_count, {h, (u32)c.count});
        for (int round = 0; round < 2; round++) {
            if (round && c.left == 0)
                break; /* endless from here */
            callback_log.clear();
            midi_log.clear();
            call_native(xmidi_sequence_start, {h}); /* the count left stays */
            for (int i = 0; i < 8; i++) {
                snd_service();
                advance_ms(100);
            }
            int notes = 0;
            for (auto &e : midi_log)
                notes += e.status == 0x90;
            EXPECT_EQ(notes, round ? 1 : c.plays) << c.count << ", round " << round;
            EXPECT_EQ(call_native(xmidi_sequence_get_status, {h}), (u32)XMIDI_DONE) << c.count;
            EXPECT_EQ(callback_log.size(), 1u) << c.count;
            if (!round) {
                EXPECT_EQ((s32)call_native(xmidi_sequence_get_loop_count, {h}), c.left) << c.count;
            }
        }
        call_native(xmidi_sequence_release, {h});
    }
}

/* A run of delay bytes is summed a part at a time, so that an endless
 * sequence that is one long run of zeros (no time passes) is walked about
 * once per service call, not thousands of times.  The event after a long
 * run is due when the whole run has passed, as with a short one. */
TEST_F(Sound, LongDelayRunsAreWalkedAPartAtATime)
{
    std::vector<u8> ev = {0xB0, 119, 5};
    ev.resize(ev.size() + 0x100000, 0); /* 1 MiB of zero delays */
    u32 h = load_events(ev);
    call_native(xmidi_sequence_set_trigger_callback, {h, CB_TRIGGER});
    call_native(xmidi_sequence_set_loop_count, {h, 0});
    call_native(xmidi_sequence_start, {h});
    snd_service();
    EXPECT_EQ(callback_log.size(), 1u) << "one pass at most in one service call";
    for (int i = 0; i < 3; i++)
        snd_service();
    EXPECT_GE(callback_log.size(), 2u) << "the run ends after enough calls, and the sequence repeats";
    call_native(xmidi_sequence_release, {h});

    /* 600 ticks of delay (5 s at tempo 100) in bytes of 1, then a pan */
    ev = {0x90, 60, 100, 0};
    ev.resize(ev.size() + 600, 1);
    ev.insert(ev.end(), {0xB0, 10, 5});
    h = load_events(ev);
    call_native(xmidi_sequence_start, {h});
    double t0 = fake_seconds();
    midi_log.clear();
    for (int i = 0; i < 10; i++)
        snd_service();
    advance_ms(4990);
    for (int i = 0; i < 10; i++)
        snd_service();
    xmidi_sequence *s = &xmidi_sequences[(h - snd_block() - SND_BLOCK_SEQUENCES) / SND_HANDLE_STEP];
    EXPECT_NEAR(s->next_event_time - t0, 5.0, 1e-9) << "the whole run, summed in parts";
    for (auto &e : midi_log)
        EXPECT_FALSE((e.status & 0xF0) == 0xB0 && e.d1 == 10) << "not yet";
    advance_ms(20);
    snd_service();
    int pans = 0;
    for (auto &e : midi_log)
        pans += (e.status & 0xF0) == 0xB0 && e.d1 == 10;
    EXPECT_EQ(pans, 1);
}

/* A handle used after its release: the voice or sequence never answers
 * "playing" while the mixer or the pump passes over it (a guest waiting for
 * its end would wait for ever), and nothing starts it again until it is
 * allocated anew. */
TEST_F(Sound, ReleasedHandlesNeverAnswerPlaying)
{
    guest_fill(0x00810000u, 0x40, 0x1000);
    struct {
        const char *name;
        std::vector<host_fn> calls; /* each with the voice's handle */
    } voices[] = {
        {"release_all while playing", {snd_sample_start, snd_sample_release_all}},
        {"start after release_all", {snd_sample_release_all, snd_sample_start}},
        {"resume after stop and release_all", {snd_sample_start, snd_sample_stop, snd_sample_release_all,
                                               snd_sample_resume}},
        {"load after release", {snd_sample_release, snd_sample_load_buffer}},
        {"load after release_all", {snd_sample_release_all, snd_sample_load_buffer}},
    };
    for (auto &c : voices) {
        memset(snd_samples, 0, sizeof snd_samples);
        u32 h = call_native(snd_sample_allocate, {});
        call_native(snd_sample_set_address, {h, 0x00810000u, 0x1000});
        for (host_fn fn : c.calls)
            call_native(fn, {h, 0, 0x00810000u, 0x1000}); /* load_buffer: buffer 0 */
        u32 status = call_native(snd_sample_get_status, {h});
        EXPECT_NE(status, (u32)SND_PLAYING) << c.name;
        EXPECT_EQ(call_native(snd_active_sample_count, {}), 0u) << c.name;
        EXPECT_TRUE(silent(mix(16))) << c.name;
        /* allocated anew, the voice plays again */
        EXPECT_EQ(call_native(snd_sample_allocate, {}), h) << c.name;
        call_native(snd_sample_set_address, {h, 0x00810000u, 0x1000});
        call_native(snd_sample_start, {h});
        EXPECT_EQ(call_native(snd_sample_get_status, {h}), (u32)SND_PLAYING) << c.name;
    }

    struct {
        const char *name;
        std::vector<host_fn> calls;
    } sequences[] = {
        {"release while playing", {xmidi_sequence_start, xmidi_sequence_release}},
        {"release_all while playing", {xmidi_sequence_start, xmidi_sequence_release_all}},
        {"release while stopped", {xmidi_sequence_start, xmidi_sequence_stop, xmidi_sequence_release}},
        {"start after release", {xmidi_sequence_release, xmidi_sequence_start}},
        {"resume after stop and release", {xmidi_sequence_start, xmidi_sequence_stop, xmidi_sequence_release,
                                           xmidi_sequence_resume}},
    };
    for (auto &c : sequences) {
        u32 h = load_events({0x90, 60, 100, 0, 120, 0x90, 61, 100, 0});
        for (host_fn fn : c.calls)
            call_native(fn, {h});
        EXPECT_EQ(call_native(xmidi_sequence_get_status, {h}), (u32)XMIDI_DONE) << c.name;
        EXPECT_EQ(call_native(xmidi_active_sequence_count, {}), 0u) << c.name;
        midi_log.clear();
        snd_service();
        advance_ms(2000);
        snd_service();
        EXPECT_TRUE(midi_log.empty()) << c.name << ": nothing plays";
    }
}

/* A handle of one kind where another is expected names nothing: sample
 * natives given a sequence or driver handle, sequence natives given a sample
 * handle, and handles one step past either table answer the bad-handle
 * result and change no record. */
TEST_F(Sound, HandlesOfTheWrongKindNameNothing)
{
    u32 voice = call_native(snd_sample_allocate, {});
    u32 seq = call_native(xmidi_sequence_allocate, {});
    const u32 b = snd_block();
    snd_sample voice_before = snd_samples[0];
    xmidi_sequence seq_before = xmidi_sequences[0];
    const u32 not_voices[] = {seq, b, b + 64, b + 256 + 32 * 64, 0, 0xFFFFFFC0u};
    for (u32 h : not_voices) {
        EXPECT_EQ(call_native(snd_sample_get_status, {h}), 1u) << std::hex << h;
        EXPECT_EQ(call_native(snd_sample_get_pan, {h}), 64u) << std::hex << h;
        call_native(snd_sample_set_volume, {h, 3});
        call_native(snd_sample_release, {h});
    }
    const u32 not_sequences[] = {voice, b, b + 64, b + 2304 + 8 * 64, b + 2304 - 64, 0};
    for (u32 h : not_sequences) {
        EXPECT_EQ(call_native(xmidi_sequence_get_status, {h}), 1u) << std::hex << h;
        EXPECT_EQ(call_native(xmidi_sequence_get_tempo, {h}), 100u) << std::hex << h;
        call_native(xmidi_sequence_set_tempo, {h, 3});
        call_native(xmidi_sequence_release, {h});
    }
    EXPECT_EQ(memcmp(&voice_before, &snd_samples[0], sizeof voice_before), 0);
    EXPECT_EQ(memcmp(&seq_before, &xmidi_sequences[0], sizeof seq_before), 0);
}

/* Callbacks that call the natives again: an end-of-sample callback that
 * releases its voice and starts another runs while the mixer may run (the
 * voice lock is not held by the pump), and the next voice plays; a trigger
 * that starts its own sequence again at its first event cannot keep one
 * service call going for ever. */
TEST_F(Sound, CallbacksThatCallTheNativesAgain)
{
    if (!snd_mutex)
        snd_mutex = SDL_CreateMutex(); /* as the first open makes it */
    guest_fill(0x00810000u, 0x40, 0x100);
    u32 a = call_native(snd_sample_allocate, {});
    u32 b = call_native(snd_sample_allocate, {});
    call_native(snd_sample_set_address, {a, 0x00810000u, 8});
    call_native(snd_sample_set_address, {b, 0x00810000u, 0x100});
    call_native(snd_sample_set_rate, {a, 44100});
    call_native(snd_sample_set_eos_callback, {a, CB_CHAIN});
    call_native(snd_sample_set_user_data, {a, 0, b});
    call_native(snd_sample_start, {a});
    mix(16);
    EXPECT_EQ(call_native(snd_sample_get_status, {a}), (u32)SND_DONE);
    snd_service();
    ASSERT_EQ(callback_log.size(), 1u);
    EXPECT_EQ(callback_log[0].first, a);
    EXPECT_EQ(call_native(snd_sample_get_status, {a}), (u32)SND_FREE);
    EXPECT_EQ(call_native(snd_sample_get_status, {b}), (u32)SND_PLAYING);
    EXPECT_FALSE(silent(mix(16)));
    snd_service();
    EXPECT_EQ(callback_log.size(), 1u) << "a released voice raises nothing more";

    callback_log.clear();
    u32 h = load_events({0xB0, 119, 1, 0x90, 60, 1, 0});
    call_native(xmidi_sequence_set_trigger_callback, {h, CB_RESTART});
    call_native(xmidi_sequence_start, {h});
    snd_service();
    EXPECT_GE(callback_log.size(), 1u);
    EXPECT_LE(callback_log.size(), (size_t)XMIDI_STEP_BUDGET);
    EXPECT_EQ(call_native(xmidi_sequence_get_status, {h}), (u32)XMIDI_PLAYING);
}

/* A sequence loaded into a record that an earlier sequence was stopped in
 * (in this program or the one before the last reset) and then resumed, not
 * started, plays at once: the earlier pause is not counted against it. */
TEST_F(Sound, AResumeAfterLoadingIgnoresAnEarlierPause)
{
    for (int reset : {0, 1}) {
        u32 h = load_events({0x90, 60, 100, 0, 120});
        call_native(xmidi_sequence_start, {h});
        snd_service();
        call_native(xmidi_sequence_stop, {h});
        call_native(xmidi_sequence_release, {h});
        if (reset)
            snd_reset();
        advance_ms(60000);
        h = load_events({0x90, 61, 100, 0, 120});
        midi_log.clear();
        call_native(xmidi_sequence_resume, {h});
        snd_service();
        int notes = 0;
        for (auto &e : midi_log)
            notes += e.status == 0x90 && e.d1 == 61;
        EXPECT_EQ(notes, 1) << (reset ? "after a reset" : "in the same program");
        call_native(xmidi_sequence_release, {h});
    }
}
