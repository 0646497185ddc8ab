; Callees that write through a pointer and so may replace their own return
; word: through a global their wrapper stored esp in, alone, before a tail
; jump to a routine that keeps its return word and before a tail jump to a
; routine that writes through a pointer too; with BY_REGISTER, one called
; through a register.  The replaced RET goes to a landing pad, which must
; see what the wrapper left; the routines jumped to, called as they are,
; return to their CALL with their results.  Each case leaves its words in
; the result table; run returns the table's address.
bits 32

section .bss
results: resd 16
g_esp:  resd 1
out_a:  resd 1
out_b:  resd 1
scratch: resd 1

section .data
p_scratch: dd scratch

section .text
global run

%include "results.inc"

%include "landing.inc"

run:
    run_enter
%ifdef BY_REGISTER
    diverted wrap_by_register
%else
    ; 0: the return word replaced through the global
    diverted wrap_global
    ; 2: then a tail jump to a routine that keeps its own return word, whose
    ; RET goes to the landing pad
    diverted wrap_then_keeper
    ; 4: then a tail jump to a routine that writes through a pointer
    diverted wrap_then_writer
    ; 6: the routines jumped to, called as they are: each returns here
    mov ecx, 0
    call keeps_return
    put ecx
    mov dword [scratch], 0
    call writes_scratch
    put eax
    mov eax, [scratch]
    put eax
%endif
    run_leave

wrapper wrap_global_inner, via_global
wrap_global:
    mov [g_esp], esp
    jmp wrap_global_inner

via_global:
    mov eax, [g_esp]
    mov dword [eax - 4], landing
    ret

wrapper wrap_then_keeper_inner, global_then_keeper
wrap_then_keeper:
    mov [g_esp], esp
    jmp wrap_then_keeper_inner

global_then_keeper:
    mov eax, [g_esp]
    mov dword [eax - 4], landing
    jmp keeps_return

keeps_return:
    mov ecx, 7
    ret

wrapper wrap_then_writer_inner, global_then_writer
wrap_then_writer:
    mov [g_esp], esp
    jmp wrap_then_writer_inner

global_then_writer:
    mov eax, [g_esp]
    mov dword [eax - 4], landing
    jmp writes_scratch

writes_scratch:
    mov eax, [p_scratch]
    mov dword [eax], 0x5C
    mov eax, 0x77
    ret

%ifdef BY_REGISTER
; the wrapper's call goes through a register
wrap_by_register:
    mov [g_esp], esp
    mov ebx, 0x0B0B0B0B
    mov edx, via_register
    stc
    call edx
    ret

via_register:
    mov eax, [g_esp]
    mov dword [eax - 4], landing
    ret
%endif
