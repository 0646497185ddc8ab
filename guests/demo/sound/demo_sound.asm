; demo_sound.asm: the demo's small sound library.  Its routines are entry
; points whose bodies only return: the game's profile binds each entry to
; the runtime's native of the same name (the profile is written from the
; linked symbols), so the translated program calls the natives directly.
; All take their arguments on the stack (cdecl) and answer in eax.
        bits 32

        section .text
%macro entry 1
        global %1
        align 16, db 0x90
%1:
        xor eax, eax
        ret
%endmacro
        entry snd_driver_install
        entry snd_sample_allocate_file
        entry snd_sample_set_file
        entry snd_sample_start
        entry snd_sample_end
        entry snd_sample_get_status
        entry midi_driver_install
        entry xmidi_sequence_allocate
        entry xmidi_sequence_init
        entry xmidi_sequence_set_loop_count
        entry xmidi_sequence_start
        entry xmidi_sequence_end
        entry xmidi_sequence_get_status
