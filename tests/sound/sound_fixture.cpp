/*
 * Sets up each Sound test with a clock, a MIDI output and guest callbacks that all live in the
 * test. SetUp points the sequencer's clock at fake_now and swaps in a recorder sink that appends
 * short messages to midi_log and sysex data to sysex_sent. It registers the CB_ guest addresses so
 * that calls into them run host functions which log their arguments, then resets all sound state
 * and the logs. call_native invokes a native as guest code would, with arguments on the guest
 * stack, and checks the stack afterwards. TearDown restores the real output with XQ_HIDDEN=1 set.
 * The builders at the end produce the big-endian IFF chunks of XMIDI images.
 */
#include "sound_fixture.h"

#include <stdlib.h>

u64 fake_now;
std::vector<midi_event> midi_log;
int midi_sink_opens;
u32 sysex_unprepare_busy;
std::vector<u8> sysex_sent;
int sysex_resets;
std::vector<callback_call> callback_log;

// The sequencer reads this counter at FAKE_HZ, so fake_seconds is exactly the time it sees.
static u64 fake_counter(void) { return fake_now; }
static u64 fake_frequency(void) { return FAKE_HZ; }

// HiddenOutputCountsButSendsNothing expects this count to stay 0.
static int rec_open(void)
{
    midi_sink_opens++;
    return 1;
}

// The status is in the low byte, d1 in the next and d2 in the third.
static void rec_short(u32 msg)
{
    midi_log.push_back({fake_seconds(), msg & 0xFF, (msg >> 8) & 0xFF, (msg >> 16) & 0xFF});
}

struct rec_header { /* the leading fields of the Windows MIDI header */
    char *data;
    u32 length;
};

static u32 rec_prepare(midihdr_tag *h) { return 0; }
// Copies the sysex bytes so tests can compare what was sent.
static u32 rec_long(midihdr_tag *h)
{
    rec_header *r = (rec_header *)h;
    sysex_sent.assign(r->data, r->data + r->length);
    return 0;
}
// Returns 65 for as many calls as sysex_unprepare_busy counts down, then 0.
static u32 rec_unprepare(midihdr_tag *h)
{
    if (sysex_unprepare_busy) {
        sysex_unprepare_busy--;
        return 65;
    }
    return 0;
}
static void rec_reset(void) { sysex_resets++; }

static const midi_sink recorder = {rec_open, rec_short, rec_prepare, rec_long, rec_unprepare, rec_reset};

// Takes arguments 1 and 2 from the guest stack, such as the handle and the trigger value.
static void record_callback(u32 addr)
{
    callback_log.push_back({addr, guest_arg(1), guest_arg(2), fake_seconds()});
}

// Each callback pops its own return address through native_return, as a native would.
static void cb_eob(void) { record_callback(CB_EOB); native_return(); }
static void cb_eos(void) { record_callback(CB_EOS); native_return(); }
static void cb_trigger(void) { record_callback(CB_TRIGGER); native_return(); }
static void cb_end(void) { record_callback(CB_END); native_return(); }
static void cb_release(void)
{
    record_callback(CB_RELEASE);
    u32 handle = guest_arg(1);
    // call_native starts a fresh frame at TEST_STACK, so esp is saved and restored. Otherwise
    // native_return would not find this callback's return address.
    u32 esp = cpu.esp;
    call_native(xmidi_sequence_release, {handle});
    cpu.esp = esp;
    native_return();
}

static void cb_chain(void)
{
    record_callback(CB_CHAIN);
    u32 handle = guest_arg(1);
    u32 esp = cpu.esp;
    // User data 0 of the voice holds the handle of the next voice. A zero there ends the chain
    // after the release.
    u32 next = call_native(snd_sample_get_user_data, {handle, 0});
    call_native(snd_sample_release, {handle});
    if (next)
        call_native(snd_sample_start, {next});
    cpu.esp = esp;
    native_return();
}

static void cb_restart(void)
{
    record_callback(CB_RESTART);
    u32 handle = guest_arg(1);
    u32 esp = cpu.esp;
    call_native(xmidi_sequence_start, {handle});
    cpu.esp = esp;
    native_return();
}

// Guest addresses mapped to host functions and handed to test_use_program in SetUp.
static const code_map_entry callback_map[] = {
    {CB_EOB, cb_eob},         {CB_EOS, cb_eos},     {CB_TRIGGER, cb_trigger}, {CB_END, cb_end},
    {CB_RELEASE, cb_release}, {CB_CHAIN, cb_chain}, {CB_RESTART, cb_restart},
};
static const native_hook no_hooks[] = {{0, 0, 0}};

// Arguments are pushed last first, so the first one sits just above the return address. With two
// arguments, before is TEST_STACK − 12, and a correct native leaves esp at TEST_STACK − 8, with
// the arguments left for the caller.
u32 call_native(host_fn fn, std::initializer_list<u32> args)
{
    cpu.esp = TEST_STACK;
    std::vector<u32> a(args);
    for (size_t i = a.size(); i-- > 0;)
        guest_push(a[i]);
    guest_push(TEST_RETURN);
    u32 before = cpu.esp;
    // A native without a result leaves the sentinel NO_RESULT in eax.
    cpu.eax = NO_RESULT;
    fn();
    EXPECT_EQ(cpu.esp, before + 4) << "a native pops its own return address";
    return cpu.eax;
}

void Sound::SetUp()
{
    test_guest_memory();
    test_use_program(callback_map, sizeof callback_map / sizeof callback_map[0], no_hooks);
    mem_init();
    // Guest memory and the heap come before the cpu and clock setup. The clock starts at 1000 s.
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = TEST_STACK;
    pit_clock.counter = fake_counter;
    pit_clock.frequency = fake_frequency;
    fake_now = 1000 * FAKE_HZ;
    // The recorder must be in place and XQ_HIDDEN cleared before the output is forgotten. The next
    // open then reaches the recorder, and snd_reset's traffic is recorded too.
    midi_output = recorder;
    _putenv("XQ_HIDDEN=");
    midi_forget_output();
    snd_reset();
    // Counters and logs are cleared after snd_reset, so the messages it sent do not count in the
    // test.
    midi_message_count = 0;
    memset(xmidi_pause_time, 0, sizeof xmidi_pause_time);
    midi_log.clear();
    midi_sink_opens = 0;
    sysex_unprepare_busy = 0;
    sysex_sent.clear();
    sysex_resets = 0;
    callback_log.clear();
    test_log_begin();
}

void Sound::TearDown()
{
    // Leaves the real sink installed and hidden, with no sound state left over for the next test.
    snd_reset();
    midi_output = midi_winmm_sink;
    midi_forget_output();
    _putenv("XQ_HIDDEN=1");
}

// Example: id "EVNT" with 3 bytes gives size 00 00 00 03, the data and one pad byte, 12 bytes in
// all.
std::vector<u8> iff_chunk(const char *id, const std::vector<u8> &data)
{
    std::vector<u8> c(id, id + 4);
    u32 n = (u32)data.size();
    c.push_back((u8)(n >> 24));
    c.push_back((u8)(n >> 16));
    c.push_back((u8)(n >> 8));
    c.push_back((u8)n);
    c.insert(c.end(), data.begin(), data.end());
    if (n & 1)
        c.push_back(0);
    return c;
}

std::vector<u8> xmidi_form(const std::vector<u8> &events, const std::vector<u8> &rbrn)
{
    std::vector<u8> body = {'X', 'M', 'I', 'D'};
    // Any RBRN goes before EVNT inside the FORM.
    if (!rbrn.empty()) {
        std::vector<u8> r = iff_chunk("RBRN", rbrn);
        body.insert(body.end(), r.begin(), r.end());
    }
    std::vector<u8> e = iff_chunk("EVNT", events);
    body.insert(body.end(), e.begin(), e.end());
    return iff_chunk("FORM", body);
}

u32 load_events(const std::vector<u8> &events, u32 image_addr)
{
    std::vector<u8> image = xmidi_form(events);
    guest_write_block(image_addr, image.data(), (u32)image.size());
    u32 h = call_native(xmidi_sequence_allocate, {});
    // A failed init is reported, but the handle is still returned.
    EXPECT_EQ(call_native(xmidi_sequence_init, {h, image_addr, 0}), 1u);
    return h;
}
