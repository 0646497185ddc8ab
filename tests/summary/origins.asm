; Addresses of a caller's frame handed to callees that reach the word next to
; the one they were given (the caller's saved esi) in ways the analysis of
; where a pointer came from could miss: the argument read by POP, through an
; ebp frame, through an address formed from esp, through an index, by XCHG,
; by a pushed copy, by LODSD, after the argument word was overwritten with
; another word of the caller's frame, moved by a chain of ADDs or by NEG
; twice, chosen by CMOV, kept in the callee's own frame and read back
; through esp, handed on in a register, written by a 16-bit store, STOSD,
; MOVSD and a loop at growing offsets, and handed back moved by 4; callees
; writing below the address (the argument word, their own local); words of a
; frame holding an address of it, moved in place, copied or read back.  Then
; flags left by functions translated as without summaries, read after RETs
; several levels up: a callee's, their own, and those of a function they
; jump to (plainly or by a conditional jump).  Each case leaves esi and the caller's eax (its local
; word read back) in the table; run returns the table's address and the test
; compares it with the reference CPU, translated with and without summaries.
bits 32

section .data
source_word: dd 0x6c6c6c6c
carry_ptr: dd carry_of_add16

section .bss
results: resd 64

section .text
global run

%include "results.inc"

%macro case 1
    mov esi, 0x1111
    call caller_%1
    put esi
    put eax
%endmacro

run:
    run_enter
    case by_pop                 ; 0
    case by_ebp_frame           ; 2
    case by_formed_address      ; 4
    case by_index               ; 6
    case by_xchg                ; 8
    case by_pushed_copy         ; 10
    case by_lodsd               ; 12
    case by_overwritten_arg     ; 14
    case by_add_chain           ; 16
    case by_double_neg          ; 18
    case by_cmov                ; 20
    case by_own_frame           ; 22
    case by_register            ; 24
    case by_word_store          ; 26
    case by_stosd               ; 28
    case by_movsd               ; 30
    case by_growing_loop        ; 32
    case by_handing_back        ; 34
    mov ecx, 0x7ffffff0         ; 36: overflow of a fallback function's callee, three RETs up
    call flags_level1
    seto al
    movzx eax, al
    put eax
    mov ecx, 5
    call flags_level1           ; 37: the same, no overflow
    seto al
    movzx eax, al
    put eax
    mov ecx, 0xfffffff0         ; 38: carry of a fallback function's own last add, two RETs up
    call flags_fallback_tail
    setc al
    movzx eax, al
    put eax
    mov ecx, 1                  ; 39: the same, no carry
    call flags_fallback_tail
    setc al
    movzx eax, al
    put eax
    mov ecx, 0xfffffff0         ; 40: carry of a function a fallback one jumps to, two RETs up
    call flags_via_tail_jump
    setc al
    movzx eax, al
    put eax
    mov ecx, 1                  ; 41: the same, no carry
    call flags_via_tail_jump
    setc al
    movzx eax, al
    put eax
    mov ecx, 0xfffffff0         ; 42: carry of a function a fallback one reaches by a conditional jump
    call flags_via_cond_jump
    setc al
    movzx eax, al
    put eax
    mov ecx, 3                  ; 43: the same, the jump not taken: the carry of its own add
    call flags_via_cond_jump
    setc al
    movzx eax, al
    put eax
    case held_added             ; 44: a word holding an address of the frame moved by ADD in place
    case held_incremented       ; 46: ... by INC four times
    case held_exchanged         ; 48: ... read back by XCHG
    case held_low_half          ; 50: ... its low half rewritten
    case held_pushed            ; 52: ... copied by PUSH, popped into another register
    case held_subtracted        ; 54: ... moved by SUB of -4
    case held_negated           ; 56: ... by NEG, SUB and NEG in place
    case held_xadd              ; 58: ... moved by XADD
    mov ecx, 0xfffffff0         ; 60: carry of a fallback function's callee's tail jump, read after the call
    call fb_reads_after_tail
    put eax
    mov ecx, 1                  ; 61: the same, no carry
    call fb_reads_after_tail
    put eax
    mov ecx, 0xfffffff0         ; 62: a function called directly with nothing read after it ...
    call carry_of_add16
    mov ecx, 0xfffffff0         ;     ... and through a pointer, its carry read after
    call [carry_ptr]
    setc al
    movzx eax, al
    put eax
    mov ecx, 0xfffffff0         ; 63: a callee's carry read at the entry of the function a fallback one jumps to
    call fb_jumps_to_reader
    put eax
    mov ecx, 1                  ; 64: the same, no carry
    call fb_jumps_to_reader
    put eax
    mov ecx, 0xfffffff0         ; 65: the same through a conditional jump
    call fb_cond_jumps_to_reader
    put eax
    mov ecx, 1                  ; 66: the same, no carry
    call fb_cond_jumps_to_reader
    put eax
    call arg_word_rewritten     ; 67: a callee writing 4 below the address: the caller's argument word
    put eax
    call callee_local_reached   ; 68: a callee writing 12 below it: a word of its own frame
    put eax
    run_leave

; ---- callers: esi saved at [esp + 4] above one local word at [esp] ---------------------

%include "frame_caller.inc"

; a caller that hands the address of its local to callee %1
%macro hands_local 1
caller_%1:
    frame_enter
    lea eax, [esp]
    push eax
    call %1
    add esp, 4
    frame_leave
%endmacro

hands_local by_pop
hands_local by_ebp_frame
hands_local by_formed_address
hands_local by_index
hands_local by_xchg
hands_local by_pushed_copy
hands_local by_lodsd
hands_local by_add_chain
hands_local by_double_neg
hands_local by_cmov
hands_local by_own_frame
hands_local by_register
hands_local by_word_store
hands_local by_stosd
hands_local by_movsd
hands_local by_growing_loop

caller_by_overwritten_arg:      ; two arguments: the local's address, then the saved esi's
    frame_enter
    lea eax, [esp + 4]
    push eax
    lea eax, [esp + 4]
    push eax
    call by_overwritten_arg
    add esp, 8
    frame_leave

caller_by_handing_back:         ; writes through what the callee hands back
    frame_enter
    lea eax, [esp]
    push eax
    call by_handing_back
    add esp, 4
    mov dword [eax], 0x75
    frame_leave

; ---- callees: each writes the word 4 past the address it was given ----------------------

by_pop:
    pop ecx
    pop eax
    push eax
    push ecx
    mov dword [eax + 4], 0x61
    ret

by_ebp_frame:
    push ebp
    mov ebp, esp
    mov eax, [ebp + 8]
    mov dword [eax + 4], 0x62
    pop ebp
    ret

by_formed_address:
    lea edx, [esp + 4]
    mov eax, [edx]
    mov dword [eax + 4], 0x63
    ret

by_index:
    xor ecx, ecx
    mov eax, [esp + ecx * 4 + 4]
    mov dword [eax + 4], 0x64
    ret

by_xchg:
    xor eax, eax
    xchg eax, [esp + 4]
    mov dword [eax + 4], 0x65
    ret

by_pushed_copy:
    push dword [esp + 4]
    pop edx
    mov dword [edx + 4], 0x66
    ret

by_lodsd:
    push esi
    lea esi, [esp + 8]
    lodsd
    mov dword [eax + 4], 0x67
    pop esi
    ret

by_overwritten_arg:             ; its first argument replaced by its second, then written through
    mov eax, [esp + 8]
    mov [esp + 4], eax
    mov ecx, [esp + 4]
    mov dword [ecx], 0x68
    ret

by_add_chain:
    mov eax, [esp + 4]
    add eax, 2
    add eax, 2
    mov dword [eax], 0x69
    ret

by_double_neg:
    mov eax, [esp + 4]
    neg eax
    neg eax
    mov dword [eax + 4], 0x6a
    ret

by_cmov:
    mov eax, [esp + 4]
    mov edx, source_word
    test eax, eax
    cmovnz edx, eax
    mov dword [edx + 4], 0x6b
    ret

by_own_frame:                   ; kept in its own frame through ebp, read back through esp
    push ebp
    mov ebp, esp
    sub esp, 4
    mov eax, [ebp + 8]
    mov [ebp - 4], eax
    mov ecx, [esp]
    mov dword [ecx + 4], 0x6c
    leave
    ret

by_register:                    ; handed on in eax to a routine that writes 4 past it
    mov eax, [esp + 4]
    call writes_past_eax
    ret

writes_past_eax:
    mov dword [eax + 4], 0x6d
    ret

by_word_store:                  ; the upper half of the saved esi
    mov eax, [esp + 4]
    mov word [eax + 6], 0x6e6e
    ret

by_stosd:
    push edi
    mov edi, [esp + 8]
    add edi, 4
    mov eax, 0x6f
    stosd
    pop edi
    ret

by_movsd:
    push esi
    push edi
    mov edi, [esp + 12]
    add edi, 4
    mov esi, source_word
    movsd
    pop edi
    pop esi
    ret

by_growing_loop:                ; the local and the saved esi, one word a round
    mov eax, [esp + 4]
    mov ecx, 2
.round:
    mov dword [eax], 0x70
    add eax, 4
    loop .round
    ret

by_handing_back:                ; the address of the word 4 past its argument
    mov edx, [esp + 4]
    lea eax, [edx + 4]
    ret

; ---- flags read after RETs of functions translated as without summaries -------------

; The callee of a fallback function leaves the overflow of ecx + 16; the
; fallback function returns at once, and so does its caller.
flags_level1:
    call flags_fallback_mid
    ret

flags_fallback_mid:             ; hands an address below its top to its callee: no summaries
    lea eax, [esp - 16]
    call flags_add16
    ret

flags_add16:
    mov [eax], ecx              ; into its own frame, below its top
    add ecx, 16
    ret

; A fallback function whose own last instruction sets the carry, its RET
; read two levels up.
flags_fallback_tail:
    call flags_fallback_carry
    ret

flags_fallback_carry:
    lea eax, [esp - 16]
    call flags_store_only
    add ecx, 16
    ret

flags_store_only:
    mov [eax], ecx
    ret

; A fallback function that ends in a jump to another function, whose carry its
; caller's caller reads.
flags_via_tail_jump:
    call flags_fallback_jumps
    ret

flags_fallback_jumps:
    lea eax, [esp - 16]
    call flags_store_only
    jmp flags_add16

; The same with a conditional jump: ecx above 10 goes on to flags_add16.
flags_via_cond_jump:
    call flags_fallback_cond
    ret

flags_fallback_cond:
    lea eax, [esp - 16]
    call flags_store_only
    cmp ecx, 10
    ja flags_add16
    add ecx, 0xfffffffe         ; carry when ecx >= 2
    ret

; ---- words of a frame that hold an address of it, changed in place ----------------------
; Each saves esi, keeps the address of the word above its local ([esp + 4])
; in its local, changes the local in place so that it points 4 higher (the
; saved esi), writes through it and restores esi.

%macro held_enter 0
    push esi
    mov esi, 5
    sub esp, 8
    mov dword [esp + 4], 0
    lea eax, [esp + 4]
    mov [esp], eax
%endmacro

%macro held_leave 1                 ; the register holding the moved address
    mov dword [%1], 0x78
    mov eax, [esp + 4]
    add esp, 8
    pop esi
    ret
%endmacro

caller_held_added:
    held_enter
    add dword [esp], 4
    mov ecx, [esp]
    held_leave ecx

caller_held_incremented:
    held_enter
    inc dword [esp]
    inc dword [esp]
    inc dword [esp]
    inc dword [esp]
    mov ecx, [esp]
    held_leave ecx

caller_held_exchanged:
    held_enter
    add dword [esp], 4
    xor ecx, ecx
    xchg ecx, [esp]
    held_leave ecx

caller_held_low_half:
    held_enter
    mov ecx, [esp]
    add ecx, 4
    mov [esp], cx
    mov ecx, [esp]
    held_leave ecx

caller_held_pushed:
    held_enter
    push dword [esp]
    pop edx
    add edx, 4
    held_leave edx

caller_held_subtracted:
    held_enter
    sub dword [esp], -4
    mov ecx, [esp]
    held_leave ecx

caller_held_negated:
    held_enter
    neg dword [esp]
    sub dword [esp], 4
    neg dword [esp]
    mov ecx, [esp]
    held_leave ecx

caller_held_xadd:
    held_enter
    mov ecx, 4
    xadd [esp], ecx
    mov ecx, [esp]
    held_leave ecx

; ---- flags after calls that the summaries follow differently ---------------------------

; Falls back (an address below its top handed over), then reads the carry
; that its callee's tail jump leaves.
fb_reads_after_tail:
    lea eax, [esp - 16]
    call stores_then_jumps
    mov eax, 0
    adc eax, 0x40
    ret

stores_then_jumps:
    mov [eax], ecx
    jmp flags_add16

carry_of_add16:
    add ecx, 16
    ret

; Falls back, then jumps to a function that reads at its entry the carry its
; callee left.
fb_jumps_to_reader:
    lea eax, [esp - 16]
    call stores_then_jumps
    jmp reads_carry_at_entry

fb_cond_jumps_to_reader:
    lea eax, [esp - 16]
    call stores_then_jumps
    jns reads_carry_at_entry    ; ecx + 16 is not negative here
    ret

reads_carry_at_entry:
    mov eax, 0
    adc eax, 0x50
    ret

; ---- writes below the address handed over ---------------------------------------------

; Hands the address of its local; the callee writes 4 below it, the word of
; the argument itself, which the caller reads before releasing it.
arg_word_rewritten:
    sub esp, 4
    mov dword [esp], 0
    lea eax, [esp]
    push eax
    call writes_below_by_4
    mov eax, [esp]              ; 7bh
    add esp, 8
    ret

writes_below_by_4:
    mov eax, [esp + 4]
    mov dword [eax - 4], 0x7b
    ret

; The callee writes 12 below the address it is handed: its own local.
callee_local_reached:
    sub esp, 4
    mov dword [esp], 0
    lea eax, [esp]
    push eax
    call writes_own_local_through_arg
    add esp, 8
    ret

writes_own_local_through_arg:
    sub esp, 4
    mov dword [esp], 1
    mov eax, [esp + 8]
    mov dword [eax - 12], 0x7c
    mov eax, [esp]              ; 7ch
    add esp, 4
    ret
