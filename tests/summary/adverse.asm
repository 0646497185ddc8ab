; Callees whose stack use the call summaries must not trust: the return word
; replaced unseen, saved registers whose stack words are overwritten, a
; function reached through a computed address whose caller reads its flags,
; a chain of 100 direct calls and a long mutual recursion.  Each case leaves
; its words in the result table (the test names the cases by their first
; word); run returns the table's address and the test compares it with the
; reference CPU, translated with and without summaries.
bits 32

section .bss
results: resd 64
out_a:  resd 1          ; what a landing pad saw
out_b:  resd 1
saved_esp: resd 1
saved_edi: resd 1

section .data
; offsets from base_fn: no code address is stored here as such
offsets: dd carry_below_5 - base_fn, base_fn - base_fn, overflow_at_entry - base_fn

section .text
global run

%include "results.inc"

; Calls a wrapper whose callee returns to a landing pad instead of to the
; wrapper: the pad records what it sees in out_a / out_b and returns to the
; address under the wrapper's return address, which is the same .back; esp
; is taken back from saved_esp, since the two ways differ there.
%macro diverted_saved 1
    mov dword [out_a], 0
    mov dword [out_b], 0
    mov [saved_esp], esp
    push %%back
    call %1
%%back:
    mov esp, [saved_esp]
    landing_words
%endmacro

%include "landing.inc"

run:
    run_enter

    ; 0: the return word replaced by a push above the entry height
    diverted_saved wrap_push_above
    ; 2: by pop dword [esp]
    diverted_saved wrap_pop_to_top
    ; 4: by a store through a copy of esp
    diverted_saved wrap_copy_of_esp

    ; 6: saved esi whose stack word is overwritten, in each way
    mov esi, 0x1111
    call slot_copy_of_esp
    put esi
    mov esi, 0x1111
    call slot_indexed
    put esi
    mov esi, 0x1111
    call slot_stosd
    put esi
    mov esi, 0x1111
    call slot_rep_stosd
    put esi
    mov esi, 0x1111
    call slot_ebp_lea
    put esi
    mov esi, 0x1111
    call slot_pop_esp
    put esi
    ; 12: a callee that writes above its own return address
    mov esi, 0x1111
    call saves_esi_around_call
    put esi

    ; 13: a function reached through a table of offsets reads out its carry
    mov eax, [offsets]
    add eax, base_fn
    mov ecx, 3
    call eax
    setc al
    movzx eax, al
    put eax
    mov eax, [offsets]
    add eax, base_fn
    mov ecx, 9
    call eax
    setc al
    movzx eax, al
    put eax
    mov ecx, 9
    call carry_below_5
    xor eax, eax            ; the direct caller reads no flag
    put ecx

    ; 16: a pointer below the caller's stack top reaches the callee's saved esi
    call below_top
    mov eax, [out_a]
    put eax

    ; 17: the return word replaced through a pointer that the caller handed over
    diverted_saved wrap_handed_pointer

    ; 19: a function reached through the table reads the overflow flag its
    ; caller left, set and then clear (the direct call makes it an entry)
    call overflow_at_entry
    mov edx, [offsets + 8]
    add edx, base_fn
    mov eax, 0x7FFFFFFF
    add eax, 1              ; OF = 1
    call edx
    put eax
    mov edx, [offsets + 8]
    add edx, base_fn
    xor eax, eax
    add eax, 1              ; OF = 0
    call edx
    put eax

    ; 21: a direct callee leaves through a RET to another function, whose
    ; parity the direct caller reads, even and then odd
    mov ecx, 4
    call leave_by_ret
    setpe al
    movzx eax, al
    put eax
    mov ecx, 9
    call leave_by_ret
    setpe al
    movzx eax, al
    put eax

    ; 23: a function translated as without summaries reads at its entry the
    ; carry that its caller left, set and then clear
    mov ecx, 3
    call carry_to_fallback
    mov eax, [out_b]
    put eax
    mov ecx, 9
    call carry_to_fallback
    mov eax, [out_b]
    put eax

    ; 25: a callee hands its caller's overflow flag on through a RET to a
    ; function that reads it, set and then clear
    mov eax, 0x7FFFFFFF
    call overflow_to_ret
    mov eax, [out_a]
    put eax
    xor eax, eax
    call overflow_to_ret
    mov eax, [out_a]
    put eax

    ; 27: a computed JMP hands its overflow flag to the function it enters,
    ; set and then clear
    mov eax, 0x7FFFFFFF
    call jump_to_overflow
    put eax
    xor eax, eax
    call jump_to_overflow
    put eax

    run_leave

; ---- the return word replaced ------------------------------------------------

wrapper wrap_push_above, push_above
wrapper wrap_pop_to_top, pop_to_top
wrapper wrap_copy_of_esp, copy_of_esp

; The callee's own stack use is plain: the write goes through a pointer it
; did not form, which its caller made from its stack top.
wrap_handed_pointer:
    mov ebx, 0x0B0B0B0B
    stc
    mov eax, esp
    call writes_below_eax
    ret

push_above:
    pop eax
    push landing
    ret

pop_to_top:
    push landing
    pop dword [esp]
    ret

copy_of_esp:
    mov eax, esp
    mov dword [eax], landing
    ret

writes_below_eax:
    mov dword [eax - 4], landing
    ret

; ---- saved registers overwritten -------------------------------------------------

slot_copy_of_esp:
    push esi
    mov esi, 5
    mov eax, esp
    mov dword [eax], 0x77
    pop esi
    ret

slot_indexed:
    push esi
    mov esi, 5
    xor ecx, ecx
    mov dword [esp + ecx], 0x78
    pop esi
    ret

slot_stosd:
    push esi
    mov [saved_edi], edi
    mov esi, 5
    mov edi, esp
    mov eax, 0x79
    cld
    stosd
    mov edi, [saved_edi]
    pop esi
    ret

slot_rep_stosd:
    push esi
    mov [saved_edi], edi
    mov esi, 5
    mov edi, esp
    mov eax, 0x7A
    mov ecx, 1
    cld
    rep stosd
    mov edi, [saved_edi]
    pop esi
    ret

slot_ebp_lea:
    push ebp
    push esi
    mov esi, 5
    lea ebp, [esp]
    mov dword [ebp], 0x7B
    pop esi
    pop ebp
    ret

slot_pop_esp:
    push ebp
    mov ebp, esp
    push esi
    mov esi, 5
    lea eax, [esp + 4]
    mov [esp - 4], eax
    sub esp, 4
    pop esp                 ; esp just above the saved esi
    mov dword [esp - 4], 0x7C
    lea esp, [ebp - 4]
    pop esi
    pop ebp
    ret

saves_esi_around_call:
    push esi
    call bumps_its_argument ; the saved esi is its argument word
    pop esi
    ret

bumps_its_argument:
    mov eax, [esp + 4]
    add eax, 0x100
    mov [esp + 4], eax
    ret

below_top:
    mov esi, 0x1111
    lea eax, [esp - 8]      ; where the callee will save esi
    call saves_esi_writes_eax
    mov [out_a], esi
    ret

overflow_to_ret:
    add eax, 1              ; OF = eax was 7FFFFFFFh
    call leave_to_overflow
    mov [out_a], eax
    xor ecx, ecx            ; no flag of the call is read after it
    ret

; Returns to overflow_at_entry, which then returns to this one's caller; no
; flag changes on the way.
leave_to_overflow:
    mov edx, [offsets + 8]
    lea edx, [edx + base_fn]
    push edx
    ret

jump_to_overflow:
    mov edx, [offsets + 8]
    lea edx, [edx + base_fn]
    add eax, 1              ; OF = eax was 7FFFFFFFh
    jmp edx

carry_to_fallback:
    cmp ecx, 5              ; CF = ecx < 5
    call fallback_reads_carry
    ret

; Hands a pointer below its stack top to a callee: translated as without
; summaries.
fallback_reads_carry:
    setc al
    movzx eax, al
    mov [out_b], eax
    lea eax, [esp - 8]
    call saves_esi_writes_eax
    ret

saves_esi_writes_eax:
    push esi
    mov esi, 5
    mov dword [eax], 0x7D
    pop esi
    ret

; ---- a function reached through a computed address ---------------------------------

base_fn:
    ret

carry_below_5:
    cmp ecx, 5              ; CF = ecx < 5
    ret

overflow_at_entry:
    seto al
    movzx eax, al
    ret

; Pushes the address of carry_below_5 and returns to it: that function's RET
; then comes back to this one's caller.
leave_by_ret:
    mov eax, [offsets]
    add eax, base_fn
    push eax
    ret
