; Words of a frame kept in host variables: routines whose frames may live in
; host variables next to ones whose frames must stay in guest memory (a byte
; or 16-bit access to a word, an address of the frame formed, a word also
; reached by PUSH and POP, a write below esp, an index, an address of the
; callee's frame handed over by its caller, a callee that hands back an
; address of its caller's frame, a computed jump, a tail jump), routines that
; leave a frame behind for the next one to read, callees that read and write
; their caller's words, and one entry inside another routine.  Each case leaves its results in the table; run returns
; the table's address and the test compares it with the reference CPU,
; translated with and without frame slots.  The native translator tests
; (frameslots_test.cpp) check which words each routine keeps.
bits 32

section .data
before: dd 0x77, 0x88
table:  dd 3, 1, 4, 1, 5, 9, 2, 6
jumps:  dd sw_case0, sw_case1, sw_case2

section .bss
results: resd 64

section .text
global run
global esp_frame, ebp_frame, narrow_access, address_formed, leave_behind, read_behind
global write_below, outer_entry, inner_entry, jump_entry, push_pop_word, victim, below_top_caller
global computed_jump, aliased_bases, mixed_uses, foreign_ebp, calls_out, aligned_frame, shifted_word
global indexed_word, divides, calls_reader, calls_writer, calls_leaker, calls_ebp_changer

%include "results.inc"

run:
    run_enter
    mov eax, 10
    call esp_frame              ; 0: a sum and a product in three words, a poll each round
    put eax
    mov eax, 7
    call ebp_frame              ; 1: ebp frame, leave
    put eax
    call narrow_access          ; 2: byte and word writes into words
    put eax
    put ecx
    put edx
    call address_formed         ; 5: lea of a word, written through
    put eax
    call leave_behind           ; 6: words left below the top ...
    call read_behind            ;    ... read before written by the next
    put eax
    put ecx
    call write_below            ; 8: a word written below esp, then allocated
    put eax
    mov eax, 5
    call outer_entry            ; 9: runs on into another entry's code
    put eax
    call inner_entry            ; 10: that entry called itself: reads what the last left
    put eax
    mov eax, 6
    call jump_entry             ; 11: jumps to that entry
    put eax
    mov ecx, 0x1234
    call push_pop_word          ; 12: a word pushed, written, popped
    put eax
    call below_top_caller       ; 13: hands the callee an address of its frame
    put eax
    mov ecx, 1
    call computed_jump          ; 14: a computed jump inside
    put eax
    mov ecx, 2
    call computed_jump          ; 15
    put eax
    call aliased_bases          ; 16: one word through esp and ebp
    put eax
    mov eax, 0x10203
    call mixed_uses             ; 17: xchg, cmov, imul, push of a word
    put eax
    put ecx
    call foreign_ebp            ; 19: ebp pointing at a table
    put eax
    call calls_out              ; 20: a CALL of an ebp frame inside
    put eax
    call aligned_frame          ; 21: esp aligned, height not known
    put eax
    mov eax, 7
    call ebp_frame              ; 22: the sum ebp_frame left below the top
    mov eax, [esp - 12]
    put eax
    call shifted_word           ; 23: a word shifted in place
    put eax
    call indexed_word           ; 24: a word read through an index
    put eax
    mov ecx, 7
    call divides                ; 25: a divide whose error path writes the words back
    put eax
    call calls_reader           ; 26: a callee reads its argument word
    put eax
    call calls_writer           ; 27: a callee writes its argument word
    put eax
    call calls_leaker           ; 28: a callee hands back an address of its caller's frame
    put eax
    call calls_ebp_changer      ; 29: a callee changes ebp under an ebp frame
    put eax
    run_leave

; ---- frames that may live in host variables --------------------------------------------

esp_frame:                      ; sum of eax, eax - 1, .., 1 and a product, kept in [esp], [esp+4]
    sub esp, 12
    mov dword [esp], 0
    mov [esp + 4], eax
    mov dword [esp + 8], 1
.round:
    mov eax, [esp + 4]
    add [esp], eax
    imul eax, [esp + 8]
    and eax, 0xffff
    inc eax
    mov [esp + 8], eax
    dec dword [esp + 4]
    jnz .round
    mov eax, [esp]
    shl eax, 16
    add eax, [esp + 8]
    add esp, 12
    ret

ebp_frame:
    push ebp
    mov ebp, esp
    sub esp, 8
    mov [ebp - 4], eax
    mov dword [ebp - 8], 3
.round:
    mov ecx, [ebp - 8]
    add [ebp - 4], ecx
    sub dword [ebp - 8], 1
    jnz .round
    mov eax, [ebp - 4]
    leave
    ret

leave_behind:                   ; leaves 0x5150 and 0x6160 below its caller's top
    sub esp, 12
    mov dword [esp + 4], 0x5150
    mov dword [esp], 0x6160
    add esp, 12
    ret

read_behind:                    ; reads the same words before writing them
    sub esp, 12
    mov eax, [esp + 4]
    mov ecx, [esp]
    mov dword [esp + 4], 0
    add esp, 12
    ret

outer_entry:                    ; eax = n: (n + 100) * 2, running on into inner_entry
    sub esp, 8
    mov dword [esp], 100
    add [esp], eax
    add esp, 8
inner_entry:                    ; twice the word below its entry esp minus 8
    sub esp, 8
    mov eax, [esp]
    add eax, eax
    mov [esp], eax
    add esp, 8
    ret

aliased_bases:                  ; the word at esp + 4 through esp and through ebp
    push ebp
    sub esp, 8
    mov ebp, esp
    mov dword [esp + 4], 3
    add dword [ebp + 4], 4
    mov eax, [esp + 4]
    add [ebp + 4], eax
    add eax, [esp + 4]
    add esp, 8
    pop ebp
    ret

mixed_uses:                     ; eax = x
    mov ecx, 0x99
    sub esp, 8
    mov [esp], eax
    mov dword [esp + 4], 2
    xchg eax, [esp + 4]         ; [esp + 4] = x, eax = 2
    imul eax, [esp + 4]         ; 2x
    cmp eax, 0x20000
    cmova ecx, [esp]            ; ecx = x when 2x > 20000h
    push dword [esp + 4]        ; a word pushed: its new word is no slot
    pop edx
    add eax, edx                ; 3x
    neg dword [esp]
    sub eax, [esp]              ; 4x
    not dword [esp + 4]
    xor ecx, [esp + 4]
    add esp, 8
    ret

foreign_ebp:
    push ebp
    sub esp, 4
    mov ebp, table
    mov eax, [ebp + 4]
    mov [esp], eax
    mov eax, [ebp + 16]
    add eax, [esp]
    mov [ebp + 28], eax         ; not the frame
    add esp, 4
    pop ebp
    ret

divides:                        ; 100 / ecx
    sub esp, 4
    mov [esp], ecx
    xor edx, edx
    mov eax, 100
    div dword [esp]
    add esp, 4
    ret

; ---- frames around CALLs: written back before, loaded after

arg_reader:                     ; its argument + 1
    mov eax, [esp + 4]
    inc eax
    ret

arg_writer:                     ; writes its argument word
    mov dword [esp + 4], 0x4444
    ret

frame_leaker:                   ; hands back the address of its argument word
    lea eax, [esp + 4]
    ret

ebp_changer:                    ; leaves ebp pointing at the table
    mov ebp, table
    ret

calls_reader:
    sub esp, 8
    mov dword [esp], 0x30       ; the callee's argument
    mov dword [esp + 4], 5
    call arg_reader             ; 31h
    add eax, [esp + 4]          ; 36h
    add esp, 8
    ret

calls_writer:
    sub esp, 8
    mov dword [esp], 1
    mov dword [esp + 4], 2
    call arg_writer
    mov eax, [esp]              ; 4444h
    add eax, [esp + 4]
    add esp, 8
    ret

calls_ebp_changer:
    push ebp
    mov ebp, esp
    sub esp, 8
    mov dword [ebp - 4], 3
    mov dword [ebp - 8], 4
    call ebp_changer            ; ebp: the table, no longer the frame
    mov eax, [ebp - 8]          ; 77h, before the table
    add eax, [esp + 4]          ; the word at ebp - 4 before the call
    add esp, 8
    pop ebp
    ret

; ---- frames that stay in guest memory -------------------------------------------------

narrow_access:                  ; byte and word writes at a word's own height and inside it
    sub esp, 12
    mov dword [esp], 0x11223344
    mov byte [esp], 0x55        ; the low byte of the first word
    mov dword [esp + 4], 0x66778899
    mov word [esp + 6], 0xaabb  ; the upper half of the second
    mov dword [esp + 8], 0x12345678
    mov word [esp + 8], 0xccdd  ; the lower half of the third
    mov eax, [esp]
    mov ecx, [esp + 4]
    mov edx, [esp + 8]
    add esp, 12
    ret

address_formed:
    sub esp, 8
    mov dword [esp + 4], 5
    lea eax, [esp + 4]
    mov dword [eax], 7          ; through the address formed
    mov eax, [esp + 4]
    add esp, 8
    ret

write_below:                    ; a word written below esp, then allocated and read
    mov dword [esp - 8], 0x77
    sub esp, 8
    mov eax, [esp]
    add eax, 1
    mov [esp], eax
    add esp, 8
    ret

jump_entry:                     ; eax = n: a tail jump into inner_entry
    sub esp, 8
    mov [esp], eax
    add dword [esp], 1
    add esp, 8
    jmp inner_entry

push_pop_word:                  ; ecx: the pushed word is written in place, then popped
    push ecx
    mov dword [esp], 5
    add dword [esp], 2
    pop eax
    ret

below_top_caller:               ; eax: an address below its top, the victim's own word
    lea eax, [esp - 12]
    call victim
    ret

victim:                         ; its word [esp] after sub esp, 8 is where eax points
    sub esp, 8
    mov dword [esp], 1
    mov dword [eax], 2
    mov eax, [esp]
    add esp, 8
    ret

computed_jump:                  ; ecx = case
    sub esp, 8
    mov dword [esp], 10
    jmp [jumps + ecx * 4]
sw_case0:
    add dword [esp], 1
    jmp sw_done
sw_case1:
    add dword [esp], 2
    jmp sw_done
sw_case2:
    add dword [esp], 3
sw_done:
    mov eax, [esp]
    add esp, 8
    ret

calls_leaker:                   ; writes its word through the address the callee hands back
    sub esp, 8
    mov dword [esp], 1
    call frame_leaker
    mov dword [eax], 9
    mov eax, [esp]              ; 9
    add esp, 8
    ret

calls_out:
    sub esp, 8
    mov dword [esp + 4], 40
    mov eax, 2
    call ebp_frame              ; 2 + 3 + 2 + 1
    add eax, [esp + 4]
    add esp, 8
    ret

indexed_word:                   ; the second word through an index
    sub esp, 8
    mov dword [esp], 1
    mov dword [esp + 4], 2
    mov ecx, 1
    mov eax, [esp + ecx * 4 - 4]
    add eax, [esp + ecx * 4]
    add esp, 8
    ret

shifted_word:                   ; a shift is not one of the plain forms: the word stays in memory
    sub esp, 4
    mov dword [esp], 3
    shl dword [esp], 2
    mov eax, [esp]
    add esp, 4
    ret

aligned_frame:
    push ebp
    mov ebp, esp
    and esp, -16
    sub esp, 16
    mov dword [esp], 0xabc
    mov eax, [esp]
    mov esp, ebp
    pop ebp
    ret
