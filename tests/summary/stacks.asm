; Stack addresses that leave a function in every way esp itself can (stored,
; copied and stored, pushed, passed in a register, stored at a callee's
; entry), saved words written with a byte or a word, flags that pass
; untouched through callees, registers written by a LOOP that polls, and
; code on a private stack at a fixed address that fixed stores hit.  Each
; case leaves its words in the result table (the test names the cases by
; their first word); run returns the table's address and the test compares
; it with the reference CPU, translated with and without summaries.
bits 32

section .bss
results: resd 64
fp:     resd 1          ; a stack address kept in a global
out_a:  resd 1
saved_esp: resd 1
pstack: resd 256        ; a private stack
ptop:

section .text
global run

%include "results.inc"

; A function that calls a wrapper of a ring function: the ring returns to
; the wrapper, whose return word now leads to ring_landing, which returns to
; .back pushed here; eax is what ring_landing left.
%macro ring_case 2
%1:
    mov dword [out_a], 0
    mov ebp, esp
    push %%back
    call %2
%%back:
    mov esp, ebp
    mov eax, [out_a]
    ret
%endmacro

; A wrapper: an argument word pushed, the ring entered at one of its members.
%macro ring_wrapper 2
%1:
    push 0
    mov ecx, 7
    call %2
    add esp, 4
    ret
%endmacro

; A member of the ring: on to the next until ecx runs out.
%macro ring_member 2
%1:
    dec ecx
    jz %%done
    jmp %2
%%done:
    ret
%endmacro

run:
    run_enter

    ; 0: LOOP, LOOPE and LOOPNE decrement ecx before their poll, with ecx
    ; stored for the call in the loop body (first: the poll requested before
    ; the run comes at the first LOOP)
    call sum_by_loop
    put eax
    call sum_by_loope
    put eax
    call sum_by_loopne
    put eax
    ; 3: a LOOP into another function's entry stores the decremented ecx
    xor eax, eax
    call loop_into_entry
    put ecx
    put eax
    call count_up           ; makes count_up an entry of its own

    ; 5: esp stored by mov; a callee writes the saved ebx through it
    mov ebx, 1
    call esp_by_mov
    put ebx
    ; 6: esp copied to ecx, then stored
    mov ebx, 1
    call esp_copied
    put ebx
    ; 7: esp pushed as an argument that the callee stores
    mov ebx, 1
    call esp_pushed
    put ebx
    ; 8: esp passed in eax to a callee that stores it
    mov ebx, 1
    call esp_in_register
    put ebx
    ; 9: a callee stores its entry esp; another writes the word above it
    mov ebx, 1
    call entry_esp_kept
    put ebx

    ; 10: the upper half of a saved esi written with a word, then a byte
    mov esi, 0x12345678
    call slot_word_high
    put esi
    mov esi, 0x12345678
    call slot_byte_high
    put esi

    ; 12: the carry passes untouched through a direct callee that only
    ; moves, below 5 and then not
    mov ecx, 3
    call carry_past_direct
    put eax
    mov ecx, 9
    call carry_past_direct
    put eax
    ; 14: and through an indirect call of a routine that leaves it alone
    mov ecx, 3
    call carry_past_indirect
    put eax
    mov ecx, 9
    call carry_past_indirect
    put eax
    ; 16: the carry set by a routine reached only by call eax
    mov ecx, 3
    call carry_from_indirect
    put eax
    mov ecx, 9
    call carry_from_indirect
    put eax

    ; 18: a ring of five functions that enter each other, and 23: code on a
    ; private stack, each in a function of its own, whose stack use run need
    ; not follow
    call ring_cases
    call private_cases

    run_leave

; A ring of five functions that enter each other; one of them replaces the
; return word of its callers' caller, two words above its own (each ring
; member's callers trust it no more than that one).
ring_cases:
    call ring_case_1
    put eax
    call ring_case_2
    put eax
    call ring_case_3
    put eax
    call ring_case_4
    put eax
    call ring_case_5
    put eax
    ret

ring_case ring_case_1, ring_w1
ring_case ring_case_2, ring_w2
ring_case ring_case_3, ring_w3
ring_case ring_case_4, ring_w4
ring_case ring_case_5, ring_w5

; On a private stack at a fixed address: a fixed store hits the saved ebx
; of a callee.
private_cases:
    mov [saved_esp], esp
    mov esp, ptop
    mov ebx, 1
    call priv_saves_ebx
    mov esp, [saved_esp]
    put ebx
    ; 24: two calls deep: the caller in between keeps ebx in a register
    mov esp, ptop
    call priv_keeps_ebx
    mov esp, [saved_esp]
    mov eax, [out_a]
    put eax
    ; 25: a fixed store replaces the return word of a routine that writes
    ; nothing else, which then goes to priv_landing; that one returns to the
    ; address under priv_swapped's return word, which is the same .back
    mov dword [out_a], 0
    mov esp, ptop
    push .back
    call priv_swapped
.back:
    mov esp, [saved_esp]
    mov eax, [out_a]
    put eax
    ret

; ---- esp leaves the function ------------------------------------------------------

esp_by_mov:
    push ebx
    mov [fp], esp
    call write_at_fp
    pop ebx
    ret

esp_copied:
    push ebx
    mov ecx, esp
    mov [fp], ecx
    call write_at_fp
    pop ebx
    ret

esp_pushed:
    push ebx
    push esp
    call keep_argument
    add esp, 4
    call write_at_fp
    pop ebx
    ret

esp_in_register:
    push ebx
    mov eax, esp
    call keep_eax
    call write_at_fp
    pop ebx
    ret

entry_esp_kept:
    push ebx
    call keep_entry_esp     ; [fp] + 4 is the saved ebx
    call write_above_fp
    pop ebx
    ret

keep_argument:
    mov eax, [esp + 4]
    mov [fp], eax
    ret

keep_eax:
    mov [fp], eax
    ret

keep_entry_esp:
    mov [fp], esp
    ret

write_at_fp:
    mov eax, [fp]
    mov dword [eax], 0x999
    ret

write_above_fp:
    mov eax, [fp]
    mov dword [eax + 4], 0x998
    ret

; ---- saved words written in part ----------------------------------------------------

slot_word_high:
    push esi
    mov word [esp + 2], 0
    pop esi
    ret

slot_byte_high:
    push esi
    mov byte [esp + 3], 0
    pop esi
    ret

; ---- flags through callees --------------------------------------------------------

carry_past_direct:
    cmp ecx, 5              ; CF = ecx < 5
    call only_moves
    setc al
    movzx eax, al
    ret

carry_past_indirect:
    mov eax, moves_too
    cmp ecx, 5
    call eax
    setc al
    movzx eax, al
    ret

carry_from_indirect:
    mov eax, sets_carry
    clc                     ; no flag is read at entry: only the map passes it
    call eax
    setc al
    movzx eax, al
    ret

only_moves:
    mov edx, 3
    ret

moves_too:
    mov edx, 4
    ret

sets_carry:
    cmp ecx, 5
    ret

; ---- LOOP with a poll ---------------------------------------------------------------

add_ecx:
    add eax, ecx
    ret

; edx bounds each loop, so that a lost decrement cannot make it endless
sum_by_loop:
    xor eax, eax
    mov ecx, 5
    mov edx, 6
.l: call add_ecx
    dec edx
    jz .out
    loop .l
.out:
    ret

sum_by_loope:
    xor eax, eax
    mov ecx, 5
    mov edx, 6
.l: call add_ecx
    dec edx
    jz .out
    cmp eax, eax            ; ZF = 1
    loope .l
.out:
    ret

sum_by_loopne:
    xor eax, eax
    mov ecx, 5
    mov edx, 6
.l: call add_ecx
    dec edx
    jz .out
    cmp eax, -1             ; ZF = 0
    loopne .l
.out:
    ret

count_up:
    inc eax
    ret

loop_into_entry:
    mov ecx, 3
    call add_ecx
    loop count_up           ; ecx = 2: on into count_up, which returns to our caller
    ret

; ---- a ring of functions that enter each other ---------------------------------------

ring_wrapper ring_w1, ring_1
ring_wrapper ring_w2, ring_2
ring_wrapper ring_w3, ring_3
ring_wrapper ring_w4, ring_4
ring_wrapper ring_w5, ring_5

ring_member ring_1, ring_2
ring_member ring_2, ring_3
ring_3:
    mov dword [esp + 8], ring_landing ; the wrapper's return word
    dec ecx
    jz .done
    jmp ring_4
.done:
    ret
ring_member ring_4, ring_5
ring_member ring_5, ring_1

ring_landing:
    mov dword [out_a], 0x55
    ret

; ---- a private stack at a fixed address ------------------------------------------------

; ptop - 4: the return word of run's call, ptop - 8: the saved ebx
priv_saves_ebx:
    push ebx
    call priv_store_8
    pop ebx
    ret

priv_store_8:
    mov dword [ptop - 8], 0x777
    ret

; ptop - 4, - 8: return words, ptop - 12: the saved ebx
priv_keeps_ebx:
    mov ebx, 1
    call priv_saves_ebx_deeper
    mov [out_a], ebx
    ret

priv_saves_ebx_deeper:
    push ebx
    call priv_store_12
    pop ebx
    ret

priv_store_12:
    mov dword [ptop - 12], 0x776
    ret

; ptop - 4: .back, ptop - 8: run's return word, ptop - 12: the return word
; of the call of priv_swap, replaced by priv_landing
priv_swapped:
    call priv_swap
    ret

priv_swap:
    mov dword [ptop - 12], priv_landing
    ret

priv_landing:
    mov dword [out_a], 0x52
    ret
