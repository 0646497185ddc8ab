/* sound_fixture.h: fresh sound state for each test: guest memory and heap,
 * every voice and sequence cleared, a performance counter moved by hand, a
 * MIDI recorder in place of the real output, natives called the way
 * generated code calls them, and guest callbacks that are test functions. */
#ifndef QUENDAR_SOUND_FIXTURE_H
#define QUENDAR_SOUND_FIXTURE_H

#include "test_support.h"
#include "core/machine.h"
#include "services/mem.h"
#include "sound/mixer.h"
#include "sound/samples.h"
#include "sound/sequencer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#define FAKE_HZ 10000000ull
#define TEST_STACK 0x00F00000u
#define TEST_RETURN 0x00ABCDEFu

extern u64 fake_now;
static inline void advance_ms(double ms) { fake_now += (u64)(ms * (FAKE_HZ / 1000)); }
static inline double fake_seconds(void) { return (double)fake_now / FAKE_HZ; }

/* Calls a native with the arguments on a fresh guest stack; checks that it
 * popped exactly its return address.  Returns eax (a sentinel when the
 * native has no result). */
#define NO_RESULT 0x5EE5EE5Eu
u32 call_native(host_fn fn, std::initializer_list<u32> args);

/* One MIDI short message as the recorder saw it. */
struct midi_event {
    double time;
    u32 status, d1, d2;
};
extern std::vector<midi_event> midi_log;
extern int midi_sink_opens;
extern u32 sysex_unprepare_busy; /* how many unprepare calls answer "still playing" */
extern std::vector<u8> sysex_sent;
extern int sysex_resets;

/* Guest callbacks: guest addresses whose host functions record their
 * arguments.  CB_RELEASE releases the sequence it is called for; CB_CHAIN
 * releases the voice it is called for and starts the voice whose handle
 * that voice holds in its user data 0; CB_RESTART starts its sequence
 * again. */
enum : u32 {
    CB_EOB = 0x500000,
    CB_EOS = 0x500100,
    CB_TRIGGER = 0x500200,
    CB_END = 0x500300,
    CB_RELEASE = 0x500400,
    CB_CHAIN = 0x500500,
    CB_RESTART = 0x500600,
};
struct callback_call {
    u32 addr, first, second;
    double time;
};
extern std::vector<callback_call> callback_log;

class Sound : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

/* A sequence allocated and loaded from an XMIDI image built around the given
 * event bytes; returns its handle. */
u32 load_events(const std::vector<u8> &events, u32 image_addr = 0x00700000u);
/* A FORM XMID chunk with optional RBRN and the EVNT data. */
std::vector<u8> xmidi_form(const std::vector<u8> &events, const std::vector<u8> &rbrn = {});
/* Big-endian chunk: id, size, data, pad to even. */
std::vector<u8> iff_chunk(const char *id, const std::vector<u8> &data);

#endif
