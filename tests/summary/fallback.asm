; Functions translated as without summaries (their stack addresses reach
; their callees' frames) count the flags really read around their calls: the
; direct callees' RETs compute only what such a function's own instructions,
; its RETs and the callees and call-outs after the call read.  Every case
; reads a flag that a too narrow count would leave out: after the call by
; an instruction, at the entry of the next callee, through a callee that
; passes the flags on, through an indirect call into a function that reads
; them at its entry, at the function's own RET, and at its entry.  The
; functions are made to fall back in two ways: an address below the stack top
; handed to a callee, and the shape gcc -Os gives a loop that calls through a
; pointer (a frame pointer, esp not known after the indirect call).  Each
; case runs with two inputs so that a flag left stale shows.
bits 32

section .bss
results: resd 64
scratch: resd 1

section .data
reader_ptr: dd reads_parity_at_entry
ident_ptr:  dd ident

section .text
global run

%include "results.inc"

; All six flags of `add` as one word (CF PF AF ZF SF OF of pushf).
%macro flags_word 0
    pushf
    pop eax
    and eax, 0x8D5
%endmacro

run:
    run_enter
    ; 0: pushf right after a direct call, inside a fallback function
    mov ecx, 5
    call fb_pushf_after_call
    put eax
    mov ecx, 0x80000005
    call fb_pushf_after_call
    put eax

    ; 2: parity read at the entry of the next direct callee
    mov ecx, 3
    call fb_next_callee_reads
    put eax
    mov ecx, 4
    call fb_next_callee_reads
    put eax

    ; 4: overflow passed on untouched through a callee, then read
    mov ecx, 5
    call fb_through_callee
    put eax
    mov ecx, 0xFFFFFFF0
    call fb_through_callee
    put eax

    ; 6: parity read at the entry of a function called through a pointer
    mov ecx, 3
    call fb_through_pointer
    put eax
    mov ecx, 4
    call fb_through_pointer
    put eax

    ; 8: the flags of its own last instruction, read by its caller
    mov ecx, 5
    call fb_own_flags_at_ret
    flags_word
    put eax
    mov ecx, 0x80000004
    call fb_own_flags_at_ret
    flags_word
    put eax

    ; 10: a callee's flags handed on through its RET to its caller
    mov ecx, 0x7FFFFFF0
    call fb_callee_flags_at_ret
    flags_word
    put eax
    mov ecx, 1
    call fb_callee_flags_at_ret
    flags_word
    put eax

    ; 12: the caller's carry, read by a callee of the fallback function and
    ; handed back through its RET
    mov ecx, 3
    cmp ecx, 5
    call fb_entry_carry
    setc dl
    movzx edx, dl
    shl eax, 1
    or eax, edx
    put eax
    mov ecx, 9
    cmp ecx, 5
    call fb_entry_carry
    setc dl
    movzx edx, dl
    shl eax, 1
    or eax, edx
    put eax

    ; 14: the gcc -Os loop shape: carry read after a direct call in a loop
    ; that also calls through a pointer
    mov ecx, 3
    call fb_loop_indirect
    put eax
    mov ecx, 0xFFFFFFF0
    call fb_loop_indirect
    put eax

    ; 16: a flag written after the call before any read (nothing to keep),
    ; then one that is read
    mov ecx, 5
    call fb_dead_then_live
    put eax
    mov ecx, 0xFFFFFFF0
    call fb_dead_then_live
    put eax

    ; 18: its own flags read at the entry of its next direct callee
    mov ecx, 3
    call fb_own_flags_to_callee
    put eax
    mov ecx, 4
    call fb_own_flags_to_callee
    put eax

    ; 20: its own overflow passed on untouched through a callee, then read
    mov ecx, 5
    call fb_own_flags_through_callee
    put eax
    mov ecx, 0xFFFFFFF0
    call fb_own_flags_through_callee
    put eax

    ; 22: its own parity read at the entry of a function called through a
    ; pointer
    mov ecx, 3
    call fb_own_flags_through_pointer
    put eax
    mov ecx, 4
    call fb_own_flags_through_pointer
    put eax
    run_leave

; ---- callees with summaries -------------------------------------------------------

; Sets all six flags from ecx: eax = ecx + 7FFFFFFBh.
flags_of_ecx:
    mov eax, ecx
    add eax, 0x7FFFFFFB
    ret

; Writes through the address in eax; reads and writes no flag.
mark_below:
    mov dword [eax], 1
    ret

; Leaves every flag as it found it.
passes_flags:
    mov edx, 1
    ret

reads_parity_at_entry:
    setp al
    movzx eax, al
    ret

reads_carry_at_entry:
    setc al
    movzx eax, al
    ret

ident:
    mov eax, [esp + 4]
    ret

; ---- functions translated as without summaries ------------------------------------

fb_pushf_after_call:
    lea eax, [esp - 64]
    call mark_below
    call flags_of_ecx
    flags_word
    ret

fb_next_callee_reads:
    lea eax, [esp - 64]
    call mark_below
    call flags_of_ecx
    call reads_parity_at_entry
    ret

fb_through_callee:
    lea eax, [esp - 64]
    call mark_below
    call flags_of_ecx
    call passes_flags
    seto al
    movzx eax, al
    ret

fb_through_pointer:
    lea eax, [esp - 64]
    call mark_below
    call flags_of_ecx
    call [reader_ptr]
    ret

fb_own_flags_at_ret:
    lea eax, [esp - 64]
    call mark_below
    mov eax, ecx
    add eax, 0x7FFFFFFC
    ret

fb_callee_flags_at_ret:
    lea eax, [esp - 64]
    call mark_below
    call flags_of_ecx
    ret

; The carry comes from the caller: mark_below passes it on untouched.
fb_entry_carry:
    lea eax, [esp - 64]
    call mark_below
    call reads_carry_at_entry
    ret

fb_loop_indirect:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    xor esi, esi
    mov ebx, 3
.again:
    push ecx
    call [ident_ptr]
    add esp, 4
    call flags_of_ecx
    adc esi, esi
    inc ecx
    dec ebx
    jnz .again
    mov eax, esi
    lea esp, [ebp - 8]
    pop esi
    pop ebx
    pop ebp
    ret

fb_dead_then_live:
    lea eax, [esp - 64]
    call mark_below
    call flags_of_ecx
    test eax, eax           ; every flag of the callee written over
    call flags_of_ecx
    seto al
    movzx eax, al
    ret

fb_own_flags_to_callee:
    lea eax, [esp - 64]
    call mark_below
    mov eax, ecx
    add eax, 0x7FFFFFFB
    call reads_parity_at_entry
    ret

fb_own_flags_through_callee:
    lea eax, [esp - 64]
    call mark_below
    mov eax, ecx
    add eax, 0x7FFFFFFB
    call passes_flags
    seto al
    movzx eax, al
    ret

fb_own_flags_through_pointer:
    lea eax, [esp - 64]
    call mark_below
    mov eax, ecx
    add eax, 0x7FFFFFFB
    call [reader_ptr]
    ret
