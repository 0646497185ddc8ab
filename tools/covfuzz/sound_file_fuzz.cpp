// Coverage-guided fuzzing of the sound-file reader (RIFF WAVE and Creative
// Voice File) and of the mixer on what it reads.  The bytes are the file as
// the game hands it over: loaded into its memory, right below the top of
// that memory, and given to the allocate-from-file native.  A voice it
// accepts is started and mixed to its end, so that every sample the mixer
// reads is read (a voice too slow to end within 64 mixes is set to the
// output rate and mixed to its end).  The page after the file may not be
// touched.
// build: runtime/sound/sound_file.cpp runtime/sound/samples.cpp runtime/sound/mixer.cpp
// build: runtime/core/guest_access.cpp tools/common/le_host.cpp
// build: -Iruntime -Iruntime/core -Itools/common -Itools/covfuzz/sound_stand_in
// seeds: COVFUZZ_SEEDS="$corpus" "$corpus/../sound_file" -runs=0
#include "sound_host.h"
#include "sound/samples.h"

#include <stdio.h>

#include <string>
#include <vector>

static void le32(std::vector<u8> &v, u32 x)
{
    for (int i = 0; i < 4; i++)
        v.push_back((u8)(x >> (8 * i)));
}

/* A RIFF WAVE of the given format with len bytes of samples, an odd-sized
 * chunk before them. */
static std::vector<u8> wave(u32 channels, u32 bits, u32 rate, u32 len)
{
    std::vector<u8> w = {'R', 'I', 'F', 'F'};
    le32(w, 4 + 8 + 16 + 12 + 8 + len);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le32(w, 16);
    w.insert(w.end(), {1, 0, (u8)channels, 0});
    le32(w, rate);
    le32(w, rate * channels * bits / 8);
    w.insert(w.end(), {(u8)(channels * bits / 8), 0, (u8)bits, 0});
    w.insert(w.end(), {'o', 'd', 'd', ' ', 3, 0, 0, 0, 1, 2, 3, 0});
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    le32(w, len);
    for (u32 i = 0; i < len; i++)
        w.push_back((u8)(i * 37));
    return w;
}

static std::vector<u8> voice_file(void)
{
    std::string head = "Creative Voice File\x1A";
    std::vector<u8> v(head.begin(), head.end());
    v.insert(v.end(), {26, 0, 0x0A, 0x01, 0x29, 0x11});
    v.insert(v.end(), {5, 4, 0, 0, 'a', 'b', 'c', 0});
    v.insert(v.end(), {1, 10, 0, 0, 0xA6, 0});
    for (int i = 0; i < 8; i++)
        v.push_back((u8)(128 + i));
    v.push_back(0);
    return v;
}

static void write_seeds(const char *dir)
{
    const std::vector<u8> seeds[] = {wave(2, 16, 22050, 32), wave(1, 8, 8000, 20), wave(1, 16, 44100, 64),
                                     wave(2, 8, 11025, 17), voice_file()};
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

static u8 out[16384];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    host_init();
    memset(snd_samples, 0, sizeof snd_samples);
    snd_block_forget();
    u32 a = host_place(data, size);

    u32 h = host_call(snd_sample_allocate_file, {0, a});
    if (!h)
        return 0;
    snd_sample *v = &snd_samples[snd_handle_index(SND_KIND_SAMPLE, h)];
    /* the sound lies in the file */
    check(v->buffer_addr[0] >= a && (u64)v->buffer_addr[0] + v->buffer_len[0] <= IMAGE_END);
    host_call(snd_sample_start, {h});
    for (int mixes = 0; v->status == SND_PLAYING; mixes++) {
        if (mixes == 64)
            host_call(snd_sample_set_rate, {h, SND_OUTPUT_HZ});
        check(mixes < 64 + 2 + (int)(v->buffer_len[0] / (sizeof out / 4)));
        snd_mix(0, out, sizeof out);
    }
    return 0;
}
