; A guest program that uses the sound library the way the game does: the
; library's entry points are stubs at fixed addresses that the test profile
; binds to the runtime's natives.  It streams a sample in two buffers with
; end-of-buffer and end-of-sample callbacks, plays a sequence whose
; controller-119 events call a trigger callback, waits in a polling loop
; until the callbacks have come, and exits with their counts.
        bits 32
        global _start

        section .text
; The library's entries, 16 bytes apart from 410000h (see play.profile).
%macro stub 1
%1:
        ret
        align 16, db 0x90
%endmacro
        stub snd_driver_install                 ; 410000
        stub snd_sample_allocate                ; 410010
        stub snd_sample_set_eob_callback        ; 410020
        stub snd_sample_set_eos_callback        ; 410030
        stub snd_sample_set_type                ; 410040
        stub snd_sample_set_rate                ; 410050
        stub snd_sample_load_buffer             ; 410060
        stub midi_driver_install                ; 410070
        stub xmidi_sequence_allocate            ; 410080
        stub xmidi_sequence_init                ; 410090
        stub xmidi_sequence_set_trigger_callback ; 4100A0
        stub xmidi_sequence_start               ; 4100B0

; Callbacks: cdecl, the handle at [esp+4], the value at [esp+8].
eob_cb:
        inc dword [eob_count]
        mov eax, [esp+4]
        mov [eob_handle], eax
        ret

eos_cb:
        inc dword [eos_count]
        ret

trig_cb:
        inc dword [trig_count]
        mov eax, [esp+8]
        add [trig_sum], eax
        ret

_start:
        mov ah, 0x30                ; the first INT starts the poll timer
        int 0x21
        mov eax, [0x46C]
        mov [start_tick], eax

        push dword 0
        call snd_driver_install
        add esp, 4
        call snd_sample_allocate
        mov [voice], eax
        push dword eob_cb
        push eax
        call snd_sample_set_eob_callback
        add esp, 8
        push dword eos_cb
        push dword [voice]
        call snd_sample_set_eos_callback
        add esp, 8
        push dword 0
        push dword 1                ; 16-bit mono
        push dword [voice]
        call snd_sample_set_type
        add esp, 12
        push dword 44100
        push dword [voice]
        call snd_sample_set_rate
        add esp, 8
        push dword 4096
        push dword buffer0
        push dword 0
        push dword [voice]
        call snd_sample_load_buffer
        add esp, 16
        push dword 4096
        push dword buffer1
        push dword 1
        push dword [voice]
        call snd_sample_load_buffer
        add esp, 16

        push dword 0
        call midi_driver_install
        add esp, 4
        call xmidi_sequence_allocate
        mov [sequence], eax
        push dword 0
        push dword xmidi
        push eax
        call xmidi_sequence_init
        add esp, 12
        push dword trig_cb
        push dword [sequence]
        call xmidi_sequence_set_trigger_callback
        add esp, 8
        push dword [sequence]
        call xmidi_sequence_start
        add esp, 4

.wait:                              ; at most about 5 s of BIOS ticks
        mov eax, [0x46C]
        sub eax, [start_tick]
        cmp eax, 91
        ja .done
        cmp dword [eos_count], 1
        jb .wait
        cmp dword [trig_count], 2
        jb .wait
.done:
        mov eax, [trig_count]
        shl eax, 4
        add eax, [eos_count]
        mov ah, 0x4C
        int 0x21

        section .data
        global eob_count, eos_count, trig_count, trig_sum, eob_handle, voice, sequence
eob_count:      dd 0
eos_count:      dd 0
trig_count:     dd 0
trig_sum:       dd 0
eob_handle:     dd 0
voice:          dd 0
sequence:       dd 0
start_tick:     dd 0
; A sequence: trigger 7, 12 ticks (100 ms), trigger 5, end.
xmidi:          db 'FORM', 0, 0, 0, 22, 'XMID', 'EVNT', 0, 0, 0, 10
                db 0xB0, 119, 7, 12, 0xB0, 119, 5, 0xFF, 0x2F, 0
                align 4
buffer0:        times 2048 dw 1000
buffer1:        times 2048 dw 2000
