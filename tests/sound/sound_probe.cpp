/* sound_probe: plays sound through the natives in a process of its own, so
 * that SDL's audio thread and the real MIDI output never run inside the
 * test process.
 *   sound_probe play LOG   a known 16-bit stereo sample through the audio
 *                          device until the voice is done
 *   sound_probe fail LOG   the driver twice with a device that cannot open
 *   sound_probe midi LOG   a sequence and a sysex through the Windows output
 * Exit code 0 on success; 2 when the voice did not finish, 3 when SDL audio
 * could not start, 4 when a native did not answer as it must. */
#include "rt.h"
#include "services/mem.h"
#include "sound/samples.h"
#include "sound/sequencer.h"

#include <SDL.h>
#include <string.h>

#define STACK 0x00F00000u
#define SAMPLE 0x00800000u
#define IMAGE 0x00700000u

/* The sample the test expects back: frame i is (i * 7 + 1, -(i * 5 + 1)). */
#define PROBE_FRAMES 3000u

static u32 call(host_fn fn, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 a4 = 0)
{
    cpu.esp = STACK;
    guest_push(a4);
    guest_push(a3);
    guest_push(a2);
    guest_push(a1);
    guest_push(0x00ABCDEFu);
    fn();
    return cpu.eax;
}

static int play(void)
{
    if (SDL_Init(SDL_INIT_AUDIO) < 0)
        return 3;
    for (u32 i = 0; i < PROBE_FRAMES; i++) {
        guest_write16(SAMPLE + 4 * i, (u16)(i * 7 + 1));
        guest_write16(SAMPLE + 4 * i + 2, (u16)-(s32)(i * 5 + 1));
    }
    if (call(snd_driver_install, 0) != 0)
        return 4;
    u32 h = call(snd_sample_allocate);
    call(snd_sample_set_address, h, SAMPLE, 4 * PROBE_FRAMES);
    call(snd_sample_set_type, h, 3, 0);
    call(snd_sample_set_rate, h, 44100);
    SDL_Delay(50); /* some silent callbacks first */
    call(snd_sample_start, h);
    for (int i = 0; i < 5000 && call(snd_sample_get_status, h) == 4; i++)
        SDL_Delay(1);
    if (call(snd_sample_get_status, h) != 2)
        return 2;
    SDL_Delay(50);
    SDL_Quit();
    return 0;
}

static int fail(void)
{
    SDL_Init(SDL_INIT_AUDIO);
    if (call(snd_driver_install, 0) != 0 || call(snd_driver_install, 0) != 0)
        return 4;
    u32 h = call(snd_sample_allocate);
    if (h != snd_block_base + 256 || call(snd_sample_get_pan, h) != 64)
        return 4;
    return 0;
}

static void put_chunk(u32 *at, const char *id, u32 size)
{
    guest_write_block(*at, id, 4);
    u8 be[4] = {(u8)(size >> 24), (u8)(size >> 16), (u8)(size >> 8), (u8)size};
    guest_write_block(*at + 4, be, 4);
    *at += 8;
}

static int midi(void)
{
    static const u8 events[] = {0x90, 60, 100, 10, 5, 0xB0, 10, 64, 0xFF, 0x2F, 0};
    u32 at = IMAGE;
    put_chunk(&at, "FORM", 4 + 8 + sizeof events + 1);
    guest_write_block(at, "XMID", 4);
    at += 4;
    put_chunk(&at, "EVNT", sizeof events);
    guest_write_block(at, events, sizeof events);
    call(midi_driver_install, 0);
    u32 h = call(xmidi_sequence_allocate);
    if (call(xmidi_sequence_init, h, IMAGE, 0) != 1)
        return 4;
    u32 before = midi_message_count;
    call(xmidi_sequence_start, h);
    for (int i = 0; i < 200 && call(xmidi_sequence_get_status, h) == 4; i++) {
        snd_service();
        SDL_Delay(2);
    }
    static const u8 sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    guest_write_block(0x00780000, sysex, sizeof sysex);
    call(midi_send_sysex, 0, 0x00780000);
    rt_log("probe: %u MIDI messages\n", midi_message_count - before);
    return call(xmidi_sequence_get_status, h) == 2 && midi_message_count > before ? 0 : 4;
}

int main(int argc, char **argv)
{
    SDL_SetMainReady();
    if (argc < 3)
        return 1;
    log_file = fopen(argv[2], "wb");
    rt_reserve_guest_memory();
    rt_exception_handler_install();
    mem_init();
    memset(&cpu, 0, sizeof cpu);
    int code = 1;
    if (strcmp(argv[1], "play") == 0)
        code = play();
    else if (strcmp(argv[1], "fail") == 0)
        code = fail();
    else if (strcmp(argv[1], "midi") == 0)
        code = midi();
    if (log_file)
        fclose(log_file);
    return code;
}
