/* The sequencer on a performance counter moved by hand, with a recorder in
 * place of the MIDI output: timing, note-offs, loops, ramps, callbacks into
 * test code, the step budget, the reset, loading and damaged event data. */
#include "sound_fixture.h"
#include "video/game_glue.h"

#include <stdlib.h>

// Guest address for the images this file builds by hand. It is also the default address of
// load_events, so a second sequence has to be loaded elsewhere, as at IMAGE + 0x1000, or its image
// replaces the first one's.
#define IMAGE 0x00700000u

// Matches the whole status byte, channel nibble included, so 0x90 counts only note-ons on the
// first channel and 0x94 only those on the fifth.
static std::vector<midi_event> of_status(u32 status)
{
    std::vector<midi_event> r;
    for (auto &e : midi_log)
        if (e.status == status)
            r.push_back(e);
    return r;
}

static int count_status(u32 status) { return (int)of_status(status).size(); }

// Takes control changes on any of the 16 channels whose first data byte is controller c.
static std::vector<midi_event> of_controller(u32 c)
{
    std::vector<midi_event> r;
    for (auto &e : midi_log)
        if ((e.status & 0xF0) == 0xB0 && e.d1 == c)
            r.push_back(e);
    return r;
}

// Turns a handle back into a slot of xmidi_sequences: slots start 2304 bytes into the sound block
// and are 64 bytes apart. For example, block + 2304 + 128 gives slot 2.
static u32 index_of(u32 handle) { return (handle - snd_block() - 2304) / 64; }

TEST_F(Sound, DelaysFollowTheTempo)
{
    /* note-on, 120 ticks, a pan controller */
    std::vector<u8> ev = {0x90, 60, 100, 0, 120, 0xB0, 10, 5};
    // 120 ticks take one second at tempo 100, half a second at 200, and tempo 0 times the same as
    // 100.
    struct { s32 tempo; double seconds; } cases[] = {{100, 1.0}, {200, 0.5}, {0, 1.0}};
    for (auto &c : cases) {
        midi_log.clear();
        u32 h = load_events(ev);
        call_native(xmidi_sequence_set_tempo, {h, (u32)c.tempo});
        call_native(xmidi_sequence_start, {h});
        // The note-on goes out at the first service call after start, so t0 is the reference for
        // the event after the delay.
        double t0 = fake_seconds();
        snd_service();
        ASSERT_EQ(count_status(0x90), 1);
        // Two milliseconds early the controller must still be held back, and then it must come
        // within a millisecond of its due time.
        advance_ms(c.seconds * 1000 - 2);
        snd_service();
        EXPECT_TRUE(of_controller(10).empty()) << "not yet, tempo " << c.tempo;
        advance_ms(2);
        snd_service();
        std::vector<midi_event> pan = of_controller(10);
        ASSERT_EQ(pan.size(), 1u) << "tempo " << c.tempo;
        EXPECT_NEAR(pan[0].time - t0, c.seconds, 0.001);
        call_native(xmidi_sequence_release, {h});
    }
}

TEST_F(Sound, NoteOffOnTheChannelMappedAtNoteOn)
{
    // The note on status 0x91 has a duration of 60 ticks (half a second). The trailing delay of
    // 240 ticks keeps the sequence playing past the note-off.
    u32 h = load_events({0x91, 60, 100, 60, 120, 120});
    // Channel numbers here count from 1: logical 2 is status nibble 1, and physical 5 comes out as
    // nibble 4, so 0x94.
    call_native(xmidi_sequence_map_channel, {h, 2, 5});
    EXPECT_EQ(call_native(xmidi_sequence_get_channel_map, {h, 2}), 5u);
    call_native(xmidi_sequence_start, {h});
    double t0 = fake_seconds();
    snd_service();
    ASSERT_EQ(count_status(0x94), 1);
    // The channel is remapped between note-on and note-off. The note-off must still go to channel
    // 5 (0x84), not 9, or a note would hang on 5.
    call_native(xmidi_sequence_map_channel, {h, 2, 9});
    advance_ms(499);
    snd_service();
    EXPECT_EQ(count_status(0x84), 0);
    advance_ms(1);
    snd_service();
    std::vector<midi_event> off = of_status(0x84);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].d1, 60u);
    // The note-off is sent with velocity 0, half a second after the note-on.
    EXPECT_EQ(off[0].d2, 0u);
    EXPECT_NEAR(off[0].time - t0, 0.5, 0.001);
}

TEST_F(Sound, ForNextLoops)
{
    /* FOR v, note, NEXT w, end */
    struct { u32 times, next; int want; } cases[] = {{3, 64, 3}, {3, 63, 1}, {1, 127, 1}};
    for (auto &c : cases) {
        midi_log.clear();
        // The note has velocity 1 and duration 0, and the FF 2F end marker finishes the sequence.
        u32 h = load_events({0xB0, 116, (u8)c.times, 0x90, 60, 1, 0, 0xB0, 117, (u8)c.next, 0xFF, 0x2F, 0});
        call_native(xmidi_sequence_start, {h});
        snd_service();
        EXPECT_EQ(count_status(0x90), c.want) << c.times << "/" << c.next;
        EXPECT_EQ(call_native(xmidi_sequence_get_status, {h}), (u32)XMIDI_DONE);
        call_native(xmidi_sequence_release, {h});
    }
    /* count 0 repeats for ever, within the step budget of each call */
    midi_log.clear();
    // A FOR count of 0 never runs out. With no end marker, only the step budget ends each service
    // call.
    u32 h = load_events({0xB0, 116, 0, 0x90, 60, 1, 0, 0xB0, 117, 64});
    call_native(xmidi_sequence_start, {h});
    snd_service();
    // Each pass is expected to use two steps, the note and the NEXT, which gives half the budget
    // in note-ons per call.
    EXPECT_EQ(count_status(0x90), XMIDI_STEP_BUDGET / 2);
    EXPECT_EQ(call_native(xmidi_sequence_get_status, {h}), (u32)XMIDI_PLAYING);
}

TEST_F(Sound, AFifthNestedLoopIsIgnored)
{
    std::vector<u8> ev;
    // Five FORs with count 2 each. The stack is expected to hold four; the fifth is dropped.
    for (int i = 0; i < 5; i++)
        for (u8 b : {0xB0, 116, 2})
            ev.push_back(b);
    for (u8 b : {0x90, 60, 1, 0, 0xB0, 117, 64})
        ev.push_back(b);
    u32 h = load_events(ev);
    call_native(xmidi_sequence_start, {h});
    snd_service();
    // The single NEXT closes the fourth FOR. Its count of 2 plays the note twice, then pops it,
    // leaving depth 3.
    EXPECT_EQ(xmidi_sequences[index_of(h)].loop_depth, 3u) << "the fifth FOR was not pushed";
    EXPECT_EQ(count_status(0x90), 2);
}

TEST_F(Sound, VolumeRamp)
{
    u32 h = load_events({0x90, 60, 1, 0});
    call_native(xmidi_sequence_start, {h});
    // Ramps from 127 to 0 over 1000 ms. The volume is read on the clock, before any service call;
    // halfway it is 64.
    call_native(xmidi_sequence_set_volume, {h, 0, 1000});
    advance_ms(500);
    EXPECT_EQ(call_native(xmidi_sequence_get_volume, {h}), 64u);
    midi_log.clear();
    snd_service();
    /* controller 7: master 127 x (64 x 100 / 127) / 127 */
    std::vector<midi_event> vol = of_status(0xB0);
    ASSERT_FALSE(vol.empty());
    EXPECT_EQ(vol[0].d1, 7u);
    // Traced: 64 × 100 / 127 = 50, then 127 × 50 / 127 = 50.
    EXPECT_EQ(vol[0].d2, (u32)(127 * (64 * 100 / 127) / 127));
    advance_ms(500);
    EXPECT_EQ(call_native(xmidi_sequence_get_volume, {h}), 0u);
    // Once the ramp has reached its target, ramp_target is -1, meaning no ramp.
    EXPECT_EQ(xmidi_sequences[index_of(h)].ramp_target, -1);
    // A time of 0 sets the volume at once. 300 is clamped to 127.
    call_native(xmidi_sequence_set_volume, {h, 300, 0});
    EXPECT_EQ(call_native(xmidi_sequence_get_volume, {h}), 127u);
}

TEST_F(Sound, TriggerAndEndCallbacks)
{
    // Controller 119 with value 5 is the trigger event. The callback receives the handle and that
    // value.
    u32 h = load_events({0xB0, 119, 5, 0x90, 60, 1, 0});
    // On a fresh sequence, setting each callback is expected to return 0.
    EXPECT_EQ(call_native(xmidi_sequence_set_trigger_callback, {h, CB_TRIGGER}), 0u);
    EXPECT_EQ(call_native(xmidi_sequence_set_end_callback, {h, CB_END}), 0u);
    // A loop count of 2 plays the events twice. That gives two triggers and two notes, then one
    // end callback with 0 as its second argument.
    call_native(xmidi_sequence_set_loop_count, {h, 2});
    call_native(xmidi_sequence_start, {h});
    u32 esp = cpu.esp;
    snd_service();
    // The guest stack must be balanced after service has called into guest code three times.
    EXPECT_EQ(cpu.esp, esp);
    ASSERT_EQ(callback_log.size(), 3u);
    EXPECT_EQ(callback_log[0].addr, CB_TRIGGER);
    EXPECT_EQ(callback_log[0].first, h);
    EXPECT_EQ(callback_log[0].second, 5u);
    EXPECT_EQ(callback_log[1].addr, CB_TRIGGER);
    EXPECT_EQ(callback_log[2].addr, CB_END);
    EXPECT_EQ(callback_log[2].second, 0u);
    EXPECT_EQ(count_status(0x90), 2);
    EXPECT_EQ(call_native(xmidi_sequence_get_status, {h}), (u32)XMIDI_DONE);
}

TEST_F(Sound, ATriggerThatReleasesItsSequence)
{
    // The trigger comes before the note, so a release in the callback must stop the service walk
    // right there. Both the note and the slot must be gone.
    u32 h = load_events({0xB0, 119, 1, 0x90, 60, 1, 0});
    call_native(xmidi_sequence_set_trigger_callback, {h, CB_RELEASE});
    call_native(xmidi_sequence_start, {h});
    snd_service();
    ASSERT_EQ(callback_log.size(), 1u);
    EXPECT_EQ(count_status(0x90), 0) << "nothing plays after the release";
    EXPECT_EQ(xmidi_sequences[index_of(h)].allocated, 0u);
}

TEST_F(Sound, EndlessRepeatHasNoGap)
{
    // Each pass is a note followed by a 120-tick delay, one second. A loop count of 0 repeats for
    // ever.
    u32 h = load_events({0x90, 60, 1, 0, 120});
    call_native(xmidi_sequence_set_loop_count, {h, 0});
    call_native(xmidi_sequence_start, {h});
    double t0 = fake_seconds();
    snd_service();
    // Pass two is due at 1.0 s but is sent at 1.3 s. Pass three must still be due at 2.0 s,
    // counted from where pass two should have started, not from when it was sent.
    advance_ms(1300); /* a late service call */
    snd_service();
    advance_ms(700);
    snd_service();
    std::vector<midi_event> on = of_status(0x90);
    ASSERT_EQ(on.size(), 3u);
    EXPECT_NEAR(on[1].time - t0, 1.3, 0.001);
    EXPECT_NEAR(on[2].time - t0, 2.0, 0.001) << "event times follow the events, not the calls";
    // The start sends controller 123 once on each of the 16 channels.
    EXPECT_EQ(of_controller(123).size(), 16u) << "only the start silences; a repeat does not";
}

TEST_F(Sound, StepBudgetAfterAStall)
{
    std::vector<u8> ev;
    // 5000 program changes, each followed by a one-tick delay, so each is expected to cost two
    // steps.
    for (int i = 0; i < 5000; i++) {
        ev.push_back(0xC0);
        ev.push_back((u8)(i & 0x7F));
        ev.push_back(1);
    }
    u32 h = load_events(ev);
    call_native(xmidi_sequence_start, {h});
    // After 100 seconds every event is overdue. The budget must cap each call, and what is left
    // stays due for the next call.
    advance_ms(100000);
    snd_service();
    EXPECT_EQ(count_status(0xC0), XMIDI_STEP_BUDGET / 2);
    snd_service();
    EXPECT_EQ(count_status(0xC0), XMIDI_STEP_BUDGET);
    snd_service();
    EXPECT_EQ(count_status(0xC0), 5000);
}

TEST_F(Sound, ResetSilencesAndForgets)
{
    // The 100-tick duration leaves a note-off queued when reset comes.
    u32 h = load_events({0x90, 60, 1, 100, 120});
    call_native(xmidi_sequence_start, {h});
    snd_service();
    // A voice is allocated too, to check below that reset frees voices as well as sequences.
    call_native(snd_sample_allocate, {});
    midi_log.clear();
    snd_reset();
    // Reset sends the pending note-off before it silences the channels.
    EXPECT_EQ(count_status(0x80), 1) << "the queued note-off";
    int cc121 = 0, cc123 = 0;
    for (auto &e : midi_log) {
        cc121 += e.d1 == 121;
        cc123 += e.d1 == 123;
    }
    // Controller 121 goes out once per channel. Controller 123 goes out twice per channel, once
    // when the sequence is stopped and once for the reset itself.
    EXPECT_EQ(cc121, 16);
    EXPECT_EQ(cc123, 32) << "the sequence's silence and the reset";
    // A block base of 0 means the sound block is gone. Slot 0 held both the sequence and the
    // voice.
    EXPECT_EQ(snd_block_base, 0u);
    EXPECT_EQ(xmidi_sequences[0].allocated, 0u);
    EXPECT_EQ(snd_samples[0].allocated, 0u);
    EXPECT_EQ(midi_master_volume, 127u);
}

TEST_F(Sound, RandomEventBytesPlayToTheEnd)
{
    u32 seed = 99;
    int ended = 0;
    for (int round = 0; round < 40; round++) {
        // Lengths grow by 37 bytes a round, from 64 to 1507. The bytes come from a linear
        // congruential generator with a fixed seed, so every run sees the same data.
        std::vector<u8> ev(64 + round * 37);
        for (auto &b : ev) {
            seed = seed * 1103515245u + 12345u;
            b = (u8)(seed >> 16);
        }
        u32 h = load_events(ev);
        call_native(xmidi_sequence_start, {h});
        // Up to 2000 service calls, each 10 s later than the last. This is enough for long delays
        // as long as the bytes do not loop for ever.
        for (int i = 0; i < 2000 && xmidi_sequences[index_of(h)].status == XMIDI_PLAYING; i++) {
            advance_ms(10000);
            snd_service();
        }
        /* an endless FOR loop in the bytes may keep a sequence playing */
        ended += xmidi_sequences[index_of(h)].status != XMIDI_PLAYING;
        call_native(xmidi_sequence_release, {h});
    }
    // Beyond ending, each of the 40 rounds must survive random bytes without fault.
    EXPECT_GT(ended, 20);
}

TEST_F(Sound, ChannelLocks)
{
    // Lock hands out channels 9 down to 2, eight in all, then 0 when none is left.
    for (u32 want = 9; want >= 2; want--)
        EXPECT_EQ(call_native(midi_lock_channel, {}), want);
    EXPECT_EQ(call_native(midi_lock_channel, {}), 0u);
    midi_open();
    // Releasing channel 5 sends controller 123 on status nibble 4. The channel can then be locked
    // again.
    call_native(midi_release_channel, {0, 5});
    ASSERT_EQ(midi_log.size(), 1u);
    EXPECT_EQ(midi_log[0].status, 0xB4u);
    EXPECT_EQ(midi_log[0].d1, 123u);
    EXPECT_EQ(call_native(midi_lock_channel, {}), 5u);
    // Channel 17 is out of range: nothing is sent, and the log still holds one message.
    call_native(midi_release_channel, {0, 17});
    EXPECT_EQ(midi_log.size(), 1u);
}

TEST_F(Sound, LoadingImages)
{
    /* XDIR, then a CAT of three FORM XMID: number 1 is the second */
    std::vector<u8> xdir = iff_chunk("FORM", {'X', 'D', 'I', 'R', 'I', 'N', 'F', 'O'});
    std::vector<u8> cat = {'X', 'M', 'I', 'D'};
    for (u8 k = 1; k <= 3; k++) {
        // The note number k tells the three forms apart.
        std::vector<u8> f = xmidi_form({0x90, k, 1, 0});
        cat.insert(cat.end(), f.begin(), f.end());
    }
    std::vector<u8> image = xdir;
    std::vector<u8> c = iff_chunk("CAT ", cat);
    image.insert(image.end(), c.begin(), c.end());
    guest_write_block(IMAGE, image.data(), (u32)image.size());
    u32 h = call_native(xmidi_sequence_allocate, {});
    EXPECT_EQ(call_native(xmidi_sequence_init, {h, IMAGE, 1}), 1u);
    EXPECT_EQ(call_native(xmidi_sequence_get_status, {h}), (u32)XMIDI_STOPPED);
    // The byte after the status is the note number, so 2 proves the second form was picked.
    EXPECT_EQ(guest_read8(xmidi_sequences[0].evnt_addr + 1), 2);
    // Only three sequences exist, so number 3 fails. The failure is logged as a bad image.
    EXPECT_EQ(call_native(xmidi_sequence_init, {h, IMAGE, 3}), 0u);
    std::string log = test_log_text();
    EXPECT_NE(log.find("music: sequence 1 of 00700000, 4 bytes of events\n"), std::string::npos) << log;
    EXPECT_NE(log.find("music: bad XMIDI image 00700000\n"), std::string::npos) << log;

    /* EVNT that runs past its FORM, FORM past its region, no EVNT */
    std::vector<u8> bad_evnt = xmidi_form({1, 2, 3, 4});
    // Five bytes from the end is the low byte of the EVNT size. 0x40 claims 64 bytes where the
    // FORM holds 4.
    bad_evnt[bad_evnt.size() - 5] = 0x40; /* the EVNT size */
    // The JUNK form has a correct size but no EVNT. The last image claims a FORM of 4 bytes that
    // holds only the XMID tag.
    std::vector<std::vector<u8>> bad = {bad_evnt, iff_chunk("FORM", {'X', 'M', 'I', 'D', 'J', 'U', 'N', 'K', 0, 0, 0, 0}),
                                        {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'X', 'M', 'I', 'D'}};
    for (auto &b : bad) {
        // Zeroing first keeps the bytes of an earlier, longer image out of the region after a
        // shorter one.
        guest_fill(IMAGE, 0, 0x100);
        guest_write_block(IMAGE, b.data(), (u32)b.size());
        EXPECT_EQ(call_native(xmidi_sequence_init, {h, IMAGE, 0}), 0u);
    }
}

TEST_F(Sound, BranchPoints)
{
    // The bytes read as count 2, then marker 7 at event offset 4 and marker 9 at offset 8: a
    // 16-bit marker and a 32-bit offset, low byte first.
    std::vector<u8> rbrn = {2, 0, 7, 0, 4, 0, 0, 0, 9, 0, 8, 0, 0, 0};
    std::vector<u8> image = xmidi_form({0x90, 1, 1, 0, 0x90, 2, 1, 0, 0x90, 3, 1, 0}, rbrn);
    guest_write_block(IMAGE, image.data(), (u32)image.size());
    u32 h = call_native(xmidi_sequence_allocate, {});
    ASSERT_EQ(call_native(xmidi_sequence_init, {h, IMAGE, 0}), 1u);
    EXPECT_NE(test_log_text().find(", branch points\n"), std::string::npos);
    call_native(xmidi_sequence_start, {h});
    // The branch comes before the first service call. Offset 8 is the third 4-byte note, so only
    // note 3 plays.
    call_native(xmidi_sequence_branch, {h, 9});
    snd_service();
    std::vector<midi_event> on = of_status(0x90);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].d1, 3u);
    call_native(xmidi_sequence_branch, {h, 5}); /* no such marker */
    // After note 3 the cursor is at 12, the end of the events. An unknown marker leaves it there.
    EXPECT_EQ(xmidi_sequences[0].cursor, 12u);
}

TEST_F(Sound, StopResumeKeepsTheTiming)
{
    // Two notes, one second apart.
    u32 h = load_events({0x90, 1, 1, 0, 120, 0x90, 2, 1, 0});
    call_native(xmidi_sequence_start, {h});
    double t0 = fake_seconds();
    snd_service();
    // Half a second of the delay has passed at the stop. The remaining half second must count from
    // the resume, not from the stop.
    advance_ms(500);
    call_native(xmidi_sequence_stop, {h});
    EXPECT_EQ(call_native(xmidi_active_sequence_count, {}), 0u);
    // A service call while stopped must send nothing.
    advance_ms(2000);
    snd_service();
    call_native(xmidi_sequence_resume, {h});
    snd_service();
    EXPECT_EQ(count_status(0x90), 1);
    advance_ms(500);
    snd_service();
    std::vector<midi_event> on = of_status(0x90);
    ASSERT_EQ(on.size(), 2u);
    // Traced: 0.5 s before the stop, 2 s stopped, 0.5 s after the resume, so 3.0 s.
    EXPECT_NEAR(on[1].time - t0, 3.0, 0.001);
}

TEST_F(Sound, MessagesAndSysex)
{
    u32 h = load_events({0x90, 1, 1, 0});
    call_native(xmidi_sequence_map_channel, {h, 3, 12});
    // Status 0x92 is logical channel 3, mapped to 12, so 0x9B. The data byte 0x140 arrives cut to
    // 0x40.
    call_native(midi_send_message, {0, h, 0x92, 0x140, 0x7F});
    // Handle 0 is not a sequence, and the status goes out unmapped.
    call_native(midi_send_message, {0, 0, 0x92, 1, 2});
    ASSERT_EQ(midi_log.size(), 2u);
    EXPECT_EQ(midi_log[0].status, 0x9Bu);
    EXPECT_EQ(midi_log[0].d1, 0x40u);
    EXPECT_EQ(midi_log[1].status, 0x92u);

    // Only the bytes up to and including F7 are sent. The trailing 0x55 is not.
    const u8 sysex[] = {0xF0, 0x41, 0x10, 0xF7, 0x55};
    guest_write_block(0x00780000, sysex, sizeof sysex);
    u32 count = midi_message_count;
    // Three "still playing" answers followed by success must not cause an output reset.
    sysex_unprepare_busy = 3;
    call_native(midi_send_sysex, {0, 0x00780000});
    EXPECT_EQ(sysex_sent, std::vector<u8>(sysex, sysex + 4));
    EXPECT_EQ(midi_message_count, count) << "sysex is not counted";
    EXPECT_EQ(sysex_resets, 0);
    /* an output that never gives the buffer back: reset after two seconds */
    sysex_unprepare_busy = 1000000;
    call_native(midi_send_sysex, {0, 0x00780000});
    EXPECT_EQ(sysex_resets, 1);
    sysex_sent.clear();
    // Without a leading F0 the data is not sent at all.
    guest_write8(0x00780000, 0x90);
    call_native(midi_send_sysex, {0, 0x00780000});
    EXPECT_TRUE(sysex_sent.empty());
}

TEST_F(Sound, HiddenOutputCountsButSendsNothing)
{
    _putenv("XQ_HIDDEN=1");
    // Forgetting the output makes the next send read XQ_HIDDEN again.
    midi_forget_output();
    u32 h = load_events({0x90, 1, 1, 0});
    call_native(xmidi_sequence_start, {h});
    snd_service();
    EXPECT_EQ(midi_sink_opens, 0);
    EXPECT_TRUE(midi_log.empty());
    // The count must cover the start's 16 channel silences plus the note, none of which reach the
    // sink.
    EXPECT_GT(midi_message_count, 16u);
}

TEST_F(Sound, VoiceCallbacksRunInTheServicePump)
{
    u32 h = call_native(snd_sample_allocate, {});
    call_native(snd_sample_set_eob_callback, {h, CB_EOB});
    call_native(snd_sample_set_eos_callback, {h, CB_EOS});
    // The pending flags are set by hand, without any mixing.
    snd_samples[0].eob_pending = 1;
    snd_samples[0].eos_pending = 1;
    snd_service();
    ASSERT_EQ(callback_log.size(), 2u);
    // End-of-buffer is delivered before end-of-sample, each with the voice handle as its first
    // argument.
    EXPECT_EQ(callback_log[0].addr, CB_EOB);
    EXPECT_EQ(callback_log[0].first, h);
    EXPECT_EQ(callback_log[1].addr, CB_EOS);
    snd_service();
    EXPECT_EQ(callback_log.size(), 2u) << "a flag is delivered once";
}

/* A delay is the sum of a whole run of bytes below 80h, whatever its
 * length; the event after it comes exactly that many ticks later. */
TEST_F(Sound, DelayRunsAreSummed)
{
    // Traced: 16 + 32 + 48 = 96 ticks; 127 + 127 + 16 = 270; 60 + 0 + 0 + 60 = 120. Zeros neither
    // end nor split a run.
    struct { const char *name; std::vector<u8> run; double seconds; } cases[] = {
        {"one byte", {120}, 1.0},
        {"three bytes", {0x10, 0x20, 0x30}, 96 / 120.0},
        {"two full bytes and a small one", {127, 127, 16}, 270 / 120.0},
        {"zeros inside the run", {60, 0, 0, 60}, 1.0},
    };
    for (auto &c : cases) {
        std::vector<u8> ev = {0x90, 60, 100, 0};
        for (u8 byte : c.run) /* gcc 12 misreads a range insert here as out of bounds */
            ev.push_back(byte);
        ev.insert(ev.end(), {0xB0, 10, 5});
        midi_log.clear();
        u32 h = load_events(ev);
        call_native(xmidi_sequence_start, {h});
        double t0 = fake_seconds();
        snd_service();
        advance_ms(c.seconds * 1000 - 2);
        snd_service();
        EXPECT_TRUE(of_controller(10).empty()) << c.name << ": not yet";
        advance_ms(2);
        snd_service();
        std::vector<midi_event> pan = of_controller(10);
        ASSERT_EQ(pan.size(), 1u) << c.name;
        EXPECT_NEAR(pan[0].time - t0, c.seconds, 0.001) << c.name;
        call_native(xmidi_sequence_release, {h});
    }
}

/* Note durations are variable-length numbers, seven bits a byte with the
 * high byte first; the note-off follows that many ticks after the note-on,
 * and the event after the duration plays at once.  A delay after it keeps
 * the sequence playing past the note. */
TEST_F(Sound, NoteDurationsOfSeveralBytes)
{
    struct { const char *name; std::vector<u8> duration; u32 ticks; } cases[] = {
        {"127 in one byte", {0x7F}, 127},
        {"128", {0x81, 0x00}, 128},
        {"200", {0x81, 0x48}, 200},
        {"16383", {0xFF, 0x7F}, 16383},
        {"16384 in three bytes", {0x81, 0x80, 0x00}, 16384},
    };
    for (auto &c : cases) {
        std::vector<u8> ev = {0x90, 64, 100};
        for (u8 byte : c.duration)
            ev.push_back(byte);
        ev.insert(ev.end(), {0xB0, 10, 5});
        // ticks / 127 + 2 full delay bytes always outlast the note. For 16384 that is 131 × 127 =
        // 16637 ticks.
        ev.insert(ev.end(), c.ticks / 127 + 2, 127);
        midi_log.clear();
        u32 h = load_events(ev);
        call_native(xmidi_sequence_start, {h});
        double t0 = fake_seconds();
        snd_service();
        // The duration does not delay the event after it. The controller goes out in the same call
        // as the note-on.
        EXPECT_EQ(of_controller(10).size(), 1u) << c.name << ": the event after the duration";
        double seconds = c.ticks / 120.0;
        advance_ms(seconds * 1000 - 2);
        snd_service();
        EXPECT_EQ(count_status(0x80), 0) << c.name << ": not yet";
        advance_ms(4);
        snd_service();
        std::vector<midi_event> off = of_status(0x80);
        ASSERT_EQ(off.size(), 1u) << c.name;
        EXPECT_EQ(off[0].d1, 64u);
        EXPECT_NEAR(off[0].time - t0, seconds, 0.003) << c.name;
        call_native(xmidi_sequence_release, {h});
    }
}

/* The MIDI master volume is clamped to 0..127 and resent at once as
 * controller 7 on the 16 mapped channels of every playing sequence, and of
 * no other. */
TEST_F(Sound, MidiMasterVolumeIsClampedAndResent)
{
    u32 playing = load_events({0x90, 60, 1, 0});
    // Logical channel 4 moves to 12. Identity maps the other channels, so physical 12 receives two
    // messages and physical 4 none.
    call_native(xmidi_sequence_map_channel, {playing, 4, 12});
    // With time 0 the sequence volume is set to 90 at once. The sent value becomes kept × (90 ×
    // 100 / 127) / 127 = kept × 70 / 127.
    call_native(xmidi_sequence_set_volume, {playing, 90, 0});
    call_native(xmidi_sequence_start, {playing});
    // The second image goes 0x1000 higher so it does not overwrite the first. This sequence is
    // never started, so its map of 1 to 15 must not show.
    u32 stopped = load_events({0x90, 61, 1, 0}, IMAGE + 0x1000);
    call_native(xmidi_sequence_map_channel, {stopped, 1, 15});
    struct { s32 given; u32 kept; } cases[] = {{64, 64}, {200, 127}, {-5, 0}, {127, 127}, {0x7FFFFFFF, 127}};
    for (auto &c : cases) {
        midi_log.clear();
        // The native leaves eax untouched, so the sentinel comes back.
        EXPECT_EQ(call_native(midi_set_master_volume, {0, (u32)c.given}), NO_RESULT);
        EXPECT_EQ(call_native(midi_get_master_volume, {}), c.kept) << c.given;
        std::vector<midi_event> cc7 = of_controller(7);
        ASSERT_EQ(cc7.size(), 16u) << c.given;
        // Traced for 64: 64 × 70 / 127 = 35.
        u32 want = c.kept * (90 * 100 / 127) / 127;
        u32 channels = 0;
        for (auto &e : cc7) {
            EXPECT_EQ(e.d2, want) << c.given;
            channels |= 1u << (e.status & 0x0F);
        }
        // Fifteen distinct channels: every nibble except 3. Nibble 11 carries both logical 4 and
        // logical 12.
        EXPECT_EQ(channels, 0xFFFFu & ~(1u << 3)) << "the playing sequence's channels, logical 4 on 12";
    }
}

/* Every program start and exec goes through the game's exec hook, which
 * must leave no voice, sequence, handle or volume of the previous program. */
TEST_F(Sound, ExecHookResetsTheSound)
{
    u32 voice = call_native(snd_sample_allocate, {});
    guest_fill(0x00840000u, 0x40, 64);
    call_native(snd_sample_set_address, {voice, 0x00840000u, 64});
    call_native(snd_sample_start, {voice});
    call_native(snd_set_master_volume, {0, 50});
    // A note with a 120-tick duration and a 127-tick delay is still sounding at the exec.
    u32 seq = load_events({0x90, 60, 100, 120, 127});
    call_native(xmidi_sequence_start, {seq});
    snd_service();
    call_native(midi_set_master_volume, {0, 60});
    // This takes channel 9, the first that lock hands out. That is why element 8 is checked below.
    call_native(midi_lock_channel, {});
    call_native(midi_set_spare_value_a, {0, 7});
    u32 old_block = snd_block_base;
    midi_log.clear();

    game_exec_hook("PLAVEK");

    EXPECT_EQ(snd_samples[0].allocated, 0u);
    EXPECT_EQ(snd_samples[0].status, 0u);
    EXPECT_EQ(xmidi_sequences[0].allocated, 0u);
    EXPECT_EQ(snd_block_base, 0u);
    EXPECT_EQ(snd_master_volume, 127u);
    EXPECT_EQ(midi_master_volume, 127u);
    EXPECT_EQ(midi_channel_locks[8], 0u);
    EXPECT_EQ(midi_spare_value_a, 0u);
    EXPECT_EQ(count_status(0x80), 1) << "the playing note is ended";
    EXPECT_EQ(call_native(snd_active_sample_count, {}), 0u);
    EXPECT_EQ(call_native(xmidi_active_sequence_count, {}), 0u);
    EXPECT_NE(snd_block(), old_block) << "the new program gets a block in its own heap";
}

/* A forged CAT, FORM or EVNT size is walked at most to the end of the
 * program's memory (the heap top): the image is refused with a log line,
 * and no guest page past that memory is read or committed. */
TEST_F(Sound, ForgedXmidiSizesStopAtTheEndOfTheProgramsMemory)
{
    // A guest page needs no commit below the heap top. near_top leaves 64 KiB of zeros there for
    // the forged sizes to run into.
    const u32 near_top = heap_top - 0x10000; /* the zero memory up to the heap top is walked */
    std::vector<u8> cat = {'C', 'A', 'T', ' ', 0xFF, 0xFF, 0xFF, 0xF0, 'X', 'M', 'I', 'D'};
    std::vector<u8> long_form = {'F', 'O', 'R', 'M', 0xFF, 0xFF, 0xFF, 0xF0, 'X', 'M', 'I', 'D'};
    std::vector<u8> long_evnt = {'F', 'O', 'R', 'M', 0xFF, 0xFF, 0xFF, 0xF0, 'X', 'M', 'I', 'D',
                                 'E', 'V', 'N', 'T', 0x7F, 0xFF, 0xFF, 0xFF, 0x90, 60, 100, 0};
    struct { const char *name; std::vector<u8> image; u32 at; } cases[] = {
        {"CAT size FFFFFFF0h with no sequence", cat, near_top},
        {"FORM size FFFFFFF0h without EVNT", long_form, near_top},
        {"EVNT past the heap top", long_evnt, near_top},
        {"image above the heap top", xmidi_form({0x90, 60, 100, 0}), heap_top + 0x100000},
    };
    u32 h = call_native(xmidi_sequence_allocate, {});
    for (auto &c : cases) {
        guest_fill(c.at, 0, 0x10000);
        guest_write_block(c.at, c.image.data(), (u32)c.image.size());
        // Each case gets a fresh log, so its own two lines are looked for.
        test_log_begin();
        u32 commits = rt_on_demand_commit_count();
        EXPECT_EQ(call_native(xmidi_sequence_init, {h, c.at, 0}), 0u) << c.name;
        // An unchanged commit count shows the walk stopped at the heap top instead of touching
        // pages past it.
        EXPECT_EQ(rt_on_demand_commit_count(), commits) << c.name << ": no guest page was committed";
        char past[96], bad[64];
        snprintf(past, sizeof past, "music: XMIDI image %08x runs past the program's memory\n", c.at);
        snprintf(bad, sizeof bad, "music: bad XMIDI image %08x\n", c.at);
        std::string log = test_log_text();
        EXPECT_NE(log.find(past), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find(bad), std::string::npos) << c.name << ": " << log;
        // A refused image leaves the slot with no events.
        EXPECT_EQ(xmidi_sequences[index_of(h)].evnt_addr, 0u) << c.name;
    }
}
