// Coverage-guided fuzzing of the XMIDI reader and of the sequencer's walk
// over what it finds.  The bytes are the music file as the game hands it
// over: loaded into its memory, right below the top of that memory (the
// page after it may not be touched), and given to the sequence init native
// for sequence 0, 1, ... until one is refused.  Each sequence found is
// started and played with the clock moved far ahead at every service call,
// so that its events are walked to their end (each call walks up to 4096
// events or delay runs: a sequence that does not loop ends within its
// length's worth of calls, one that loops is played that long); then it
// jumps to the branch
// points its RBRN table names and plays on from each.  The MIDI output is
// a recorder.
// build: runtime/sound/xmidi_file.cpp runtime/sound/sequencer.cpp runtime/sound/samples.cpp
// build: runtime/sound/sound_file.cpp runtime/sound/mixer.cpp runtime/core/guest_access.cpp tools/common/le_host.cpp
// build: -Iruntime -Iruntime/core -Itools/common -Itools/covfuzz/sound_stand_in
// seeds: COVFUZZ_SEEDS="$corpus" "$corpus/../xmidi" -runs=0
#include "sound_host.h"
#include "sound/samples.h"
#include "sound/sequencer.h"

#include <stdio.h>

#include <string>
#include <vector>

#define MOST_SEQUENCES 16 /* sequences of one image tried */
#define MOST_BRANCHES 8

static void be32(std::vector<u8> &v, u32 x)
{
    for (int i = 3; i >= 0; i--)
        v.push_back((u8)(x >> (8 * i)));
}

static std::vector<u8> chunk(const char *id, const std::vector<u8> &data)
{
    std::vector<u8> c(id, id + 4);
    be32(c, (u32)data.size());
    c.insert(c.end(), data.begin(), data.end());
    if (data.size() & 1)
        c.push_back(0);
    return c;
}

static std::vector<u8> form_xmid(const std::vector<u8> &events, const std::vector<u8> &rbrn)
{
    std::vector<u8> body = {'X', 'M', 'I', 'D'};
    if (!rbrn.empty()) {
        std::vector<u8> r = chunk("RBRN", rbrn);
        body.insert(body.end(), r.begin(), r.end());
    }
    std::vector<u8> e = chunk("EVNT", events);
    body.insert(body.end(), e.begin(), e.end());
    return chunk("FORM", body);
}

/* FORM XDIR, then CAT XMID holding one FORM XMID per sequence. */
static std::vector<u8> collection(const std::vector<std::vector<u8>> &forms)
{
    std::vector<u8> image = chunk("FORM", {'X', 'D', 'I', 'R', 'I', 'N', 'F', 'O', 0, (u8)forms.size()});
    std::vector<u8> cat = {'X', 'M', 'I', 'D'};
    for (const std::vector<u8> &f : forms)
        cat.insert(cat.end(), f.begin(), f.end());
    std::vector<u8> c = chunk("CAT ", cat);
    image.insert(image.end(), c.begin(), c.end());
    return image;
}

static void write_seeds(const char *dir)
{
    std::vector<std::vector<u8>> three;
    for (u8 k = 0; k < 3; k++)
        three.push_back(form_xmid({0x90, k, 100, 10, 5, 0xB0, 7, 90, 0xFF, 0x2F, 0}, {1, 0, 5, 0, 2, 0, 0, 0}));
    /* a loop of 3 round a note and a controller, a trigger, program and
     * pitch-bend changes, a system-exclusive message, a long delay run */
    std::vector<u8> looped = {0xB0, 116, 3, 0x91, 60, 100, 0x81, 0x00, 20, 0xB1, 117, 127, 0xB2, 119, 9,
                              0xC3, 5, 0xE4, 0, 64, 0xF0, 3, 1, 2, 0xF7, 127, 127, 127, 0xFF, 0x51, 3,
                              7, 0xA1, 0x20, 0xFF, 0x2F, 0};
    std::vector<u8> branch = {3, 0, 1, 0, 3, 0, 0, 0, 2, 0, 12, 0, 0, 0, 7, 0, 0xF0, 0xFF, 0xFF, 0xFF};
    const std::vector<u8> seeds[] = {
        collection(three),
        collection({form_xmid(looped, branch), form_xmid({0x9F, 1, 2, 0x7F}, {})}),
        form_xmid(looped, {}),
        collection({form_xmid({0x90, 60, 100, 0x83, 0x80, 0x80, 0x00, 0xB0, 116, 0, 0x80, 0xB0, 117, 64}, branch)}),
    };
    host_write_seeds(dir, seeds, sizeof seeds / sizeof seeds[0]);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (const char *dir = getenv("COVFUZZ_SEEDS")) {
        write_seeds(dir);
        exit(0);
    }
    return 0;
}

static int recorder_open(void) { return 1; }
static void recorder_short_msg(u32 msg) { check((msg & 0x80u) != 0 && msg <= 0xFFFFFFu); }
static u32 recorder_header(midihdr_tag *) { return 0; }
static void recorder_reset(void) {}
static const midi_sink recorder = {recorder_open,   recorder_short_msg, recorder_header,
                                   recorder_header, recorder_header,    recorder_reset};

/* Plays the sequence until it is done or has had the service calls that
 * walk its length. */
static void play(xmidi_sequence *s)
{
    u32 most = 3 + s->evnt_len / XMIDI_STEP_BUDGET;
    for (u32 calls = 0; calls < most && s->status == XMIDI_PLAYING; calls++) {
        host_ticks += 1000000000ull * 1000000ull; /* 10^9 seconds: every event is due */
        snd_service();
        check(s->note_off_count <= XMIDI_NOTE_OFF_MAX && s->loop_depth <= 4);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    host_init();
    midi_output = recorder;
    midi_forget_output();
    memset(xmidi_sequences, 0, sizeof xmidi_sequences);
    snd_block_forget();
    u32 a = host_place(data, size);

    u32 h = host_call(xmidi_sequence_allocate, {0});
    check(h != 0);
    xmidi_sequence *s = &xmidi_sequences[snd_handle_index(SND_KIND_SEQUENCE, h)];
    for (u32 n = 0; n < MOST_SEQUENCES; n++) {
        if (!host_call(xmidi_sequence_init, {h, a, n}))
            break;
        /* the events lie in the file */
        check(s->evnt_addr >= a && (u64)s->evnt_addr + s->evnt_len <= IMAGE_END);
        check(!s->rbrn_addr || (s->rbrn_addr >= a && s->rbrn_addr <= IMAGE_END));
        host_call(xmidi_sequence_start, {h});
        play(s);
        /* the branch points, as the game jumps to them */
        u32 markers = s->rbrn_addr && s->rbrn_addr + 2 <= IMAGE_END ? guest_read16(s->rbrn_addr) : 0;
        for (u32 i = 0; i < markers && i < MOST_BRANCHES; i++) {
            u32 entry = s->rbrn_addr + 2 + 6 * i;
            if ((u64)entry + 2 > IMAGE_END)
                break;
            host_call(xmidi_sequence_start, {h});
            host_call(xmidi_sequence_branch, {h, guest_read16(entry)});
            play(s);
        }
    }
    return 0;
}
