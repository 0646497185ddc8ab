; Frames that try to see a word kept in a host variable some way the routine
; does not show: an address of a word its caller published while above the
; top and then released, an address a callee handed back below the top, a
; callee that sets ebp or stores an address into its caller's frame, a leak
; two calls down, callees reading and writing words past their arguments,
; ENTER, ebp set from esp twice, esp and ebp exchanged, reads and writes that
; straddle two words, byte and word accesses, a callee writing below its own
; return address, a callee releasing a different number of bytes on each
; path and a recursion.  Each case leaves its result in the table; run
; returns the table's address and the test compares it with the reference
; CPU, translated with and without frame slots.
bits 32

section .data
rec_sum_ptr: dd rec_sum

section .bss
results: resd 64
published: resd 1       ; an address a routine publishes for another
kept: resd 1            ; an address a callee keeps for its caller
scratch: resd 1         ; a word published when no frame's word is

section .text
global run

%include "results.inc"

run:
    run_enter
    call stale_global_caller    ; 0: address published above the top, released, used by the next callee
    put eax
    call returned_below_caller  ; 1: an address below the top handed back, used by the next callee
    put eax
    call released_reg_caller    ; 2: an address formed from esp, released, handed in eax
    put eax
    call pushed_esp_caller      ; 3: esp pushed and popped into eax, released, handed in eax
    put eax
    call callee_ebp_caller      ; 4: a callee sets ebp to a word of its caller's frame
    put eax
    call stored_by_callee       ; 5: a callee stores an address of its caller's word in its caller's frame
    put eax
    call leak_two_levels        ; 6: an address of the frame kept in a global two calls down
    put eax
    call beyond_args_caller     ; 7: a callee reads and writes words past its argument
    put eax
    call pushed_copy            ; 8: a word pushed, the copy written through esp
    put eax
    call enter_frame            ; 9: enter 8, 0
    put eax
    call two_bases              ; 10: ebp set from esp twice
    put eax
    call swapped_bases          ; 11: esp and ebp exchanged
    put eax
    call straddle               ; 12: a read and a write across two words
    put eax
    put ecx
    call byte_flags             ; 14: setc into a byte of a word, movzx of its upper half
    put eax
    call released_word          ; 15: a callee writes below its return address, the caller allocates it again
    put eax
    call varying_pop            ; 16: a callee releasing 0 or 4 bytes by path
    put eax
    mov eax, 20
    call rec_sum                ; 17: a recursion keeping words at every level
    put eax
    call kept_to_global_caller  ; 18: a callee hands a word's address on through a global the caller reads
    put eax
    call ebp_back_caller        ; 19: a callee hands its caller's ebp back in eax
    put eax
    call ebp_published_caller   ; 20: a callee publishes its caller's ebp in a global
    put eax
    call ebp_saved_caller       ; 21: a callee saves ebp, reads the saved word back into eax
    put eax
    call unknown_top_caller     ; 22: address published, esp's height lost over an imprecise callee, released
    put eax
    call held_arg_reader_caller ; 23: an address kept in a word, released, read through by the callee it is handed to
    put eax
    call held_arg_writer_caller ; 24: the same, written through
    put eax
    mov eax, 9
    call [rec_sum_ptr]          ; 25: a routine keeping words entered through the map, calling itself
    put eax
    call stale_global_tail      ; 26: address published above the top, released, used by the routine jumped to
    put eax
    mov dword [published], scratch
    call writes_published_jumped ; 27: the routine jumped to, called (which makes the jump a tail call)
    put eax
    run_leave

; ---- addresses of a caller's released words ------------------------------------------

; Publishes the address of a word of its frame, releases it, then calls a
; routine whose frame lies over the released word.
stale_global_caller:
    sub esp, 16
    lea eax, [esp + 4]
    mov [published], eax
    add esp, 16
    call writes_published
    ret

; Keeps 1 in a word of its frame, writes 2 through the published address
; (which may be that very word) and returns the word: 2 on the processor.
; Each caller shape below gets a routine of its own, since what a routine's
; callers do changes how it is translated.
%macro writes_published_body 0
    sub esp, 12
    mov dword [esp + 4], 1
    mov eax, [published]
    mov dword [eax], 2
    mov eax, [esp + 4]          ; 2
    add esp, 12
    ret
%endmacro

; [esp + 4] after sub esp, 12 is where its caller published its word
writes_published:
    writes_published_body

; The same after a callee whose RET the summaries cannot prove returns
; (it compares its return word and may leave through another address).
unknown_top_caller:
    sub esp, 16
    lea eax, [esp + 4]
    mov [published], eax
    call may_return_elsewhere
    add esp, 16
    call writes_published_too
    ret

; The same, leaving by a tail jump: the routine jumped to runs on the words
; released, its [esp + 4] where the published word lay.
stale_global_tail:
    sub esp, 16
    lea eax, [esp + 8]
    mov [published], eax
    add esp, 16
    jmp writes_published_jumped

writes_published_jumped:        ; as writes_published, for this jump alone
    writes_published_body

writes_published_too:           ; as writes_published, for this caller alone
    writes_published_body

may_return_elsewhere:
    cmp dword [esp], 0
    jne .back
    mov dword [esp], below_returner
.back:
    ret

; Keeps the address of a word of its frame in another word, releases the
; first word and hands the second to a callee as its argument: the address
; points into the callee's frame.
%macro held_arg_caller 1
    sub esp, 32
    lea eax, [esp + 4]
    mov [esp + 28], eax
    add esp, 28                 ; the word holding the address is the argument
    call %1
    add esp, 4
    ret
%endmacro

held_arg_reader_caller:
    held_arg_caller reads_through_arg
held_arg_writer_caller:
    held_arg_caller writes_through_arg

; [esp] after sub esp, 20 is where its argument points
reads_through_arg:
    sub esp, 20
    mov dword [esp], 1
    mov dword [esp], 5
    mov eax, [esp + 24]
    mov eax, [eax]              ; 5
    add esp, 20
    ret

writes_through_arg:
    sub esp, 20
    mov dword [esp], 1
    mov eax, [esp + 24]
    mov dword [eax], 6
    mov eax, [esp]              ; 6
    add esp, 20
    ret

below_returner:                 ; an address 12 bytes below its entry esp
    lea eax, [esp - 12]
    ret

; [esp] after sub esp, 12 is where eax points
writes_own_word_via_eax:
    sub esp, 12
    mov dword [esp], 1
    mov dword [eax], 2
    mov eax, [esp]              ; 2
    add esp, 12
    ret

returned_below_caller:
    call below_returner
    call writes_own_word_via_eax
    ret

released_reg_caller:
    sub esp, 16
    mov eax, esp
    add esp, 16
    call writes_own_word_via_eax
    ret

pushed_esp_caller:
    sub esp, 16
    push esp
    pop eax
    add esp, 16
    call writes_own_word_via_eax
    ret

; ---- callees handing their caller an address of its frame -----------------------------

ebp_to_caller_word:             ; ebp: the caller's [esp + 4]
    lea ebp, [esp + 8]
    ret

callee_ebp_caller:
    push ebp
    sub esp, 8
    mov dword [esp + 4], 1
    call ebp_to_caller_word
    mov dword [ebp], 3
    mov eax, [esp + 4]          ; 3
    add esp, 8
    pop ebp
    ret

store_addr_in_caller:           ; the caller's [esp] = the address of its [esp + 4]
    lea eax, [esp + 8]
    mov [esp + 4], eax
    xor eax, eax
    ret

stored_by_callee:
    sub esp, 8
    mov dword [esp + 4], 1
    call store_addr_in_caller
    mov eax, [esp]
    mov dword [eax], 4
    mov eax, [esp + 4]          ; 4
    add esp, 8
    ret

keep_arg_global:
    mov eax, [esp + 4]
    mov [kept], eax
    ret

pass_frame_down:                ; hands the address of its caller's [esp + 4] on
    lea eax, [esp + 8]
    push eax
    call keep_arg_global
    add esp, 4
    ret

leak_two_levels:
    sub esp, 8
    mov dword [esp + 4], 1
    call pass_frame_down
    mov eax, [kept]
    mov dword [eax], 5
    mov eax, [esp + 4]          ; 5
    add esp, 8
    ret

keeps_its_argument:             ; the address it was given, kept for its caller
    mov eax, [esp + 4]
    mov [kept], eax
    ret

kept_to_global_caller:
    sub esp, 12
    mov dword [esp + 8], 1
    lea eax, [esp + 8]
    mov [esp], eax
    call keeps_its_argument
    mov eax, [kept]
    mov dword [eax], 6
    mov eax, [esp + 8]          ; 6
    add esp, 12
    ret

; ---- callees handed an ebp frame: the frame pointer is an address of the caller's frame -----

ebp_in_eax:
    mov eax, ebp
    ret

ebp_to_global:
    mov [published], ebp
    ret

ebp_saved_in_eax:
    push ebp
    mov eax, [esp]
    pop ebp
    ret

; %1: the callee; %2: how the caller then finds the frame pointer in eax
%macro ebp_caller 2
    push ebp
    mov ebp, esp
    sub esp, 8
    mov dword [ebp - 4], 1
    call %1
    mov dword [ebp - 4], 7
    %2
    mov eax, [eax - 4]          ; 7: the word just written
    add esp, 8
    pop ebp
    ret
%endmacro

ebp_back_caller:
    ebp_caller ebp_in_eax, nop
ebp_published_caller:
    ebp_caller ebp_to_global, {mov eax, [published]}
ebp_saved_caller:
    ebp_caller ebp_saved_in_eax, nop

; ---- callees reading and writing their caller's words --------------------------------

beyond_args:                    ; the caller's [esp + 8] = its [esp + 4] + 10
    mov eax, [esp + 8]
    add eax, 10
    mov [esp + 12], eax
    ret

beyond_args_caller:
    sub esp, 12
    mov dword [esp], 0          ; the argument
    mov dword [esp + 4], 7
    mov dword [esp + 8], 1
    call beyond_args
    mov eax, [esp + 8]          ; 17
    add eax, [esp + 4]          ; 24
    add esp, 12
    ret

writes_below_own:               ; the word below its return address
    mov dword [esp - 4], 0x99
    ret

released_word:
    sub esp, 8
    mov dword [esp], 5
    add esp, 8
    call writes_below_own
    sub esp, 8
    mov eax, [esp]              ; 99h
    add esp, 8
    ret

pops_maybe:                     ; ecx nonzero: releases its argument
    test ecx, ecx
    jz .plain
    ret 4
.plain:
    ret

varying_pop:
    sub esp, 8
    mov dword [esp + 4], 3
    mov dword [esp], 0x20
    push 0x40
    xor ecx, ecx
    call pops_maybe             ; the argument stays
    add esp, 4
    push 0x41
    mov ecx, 1
    call pops_maybe             ; the argument released
    mov eax, [esp]              ; 20h
    add eax, [esp + 4]          ; 23h
    add esp, 8
    ret

rec_sum:                        ; eax = n: n + (n - 1) + .. + 0, a word per level
    sub esp, 8
    mov [esp], eax
    mov dword [esp + 4], 0
    test eax, eax
    jz .done
    dec eax
    call rec_sum
    mov [esp + 4], eax
.done:
    mov eax, [esp]
    add eax, [esp + 4]
    add esp, 8
    ret

; ---- frames reached in unusual ways ---------------------------------------------------

pushed_copy:
    sub esp, 8
    mov dword [esp + 4], 5
    push dword [esp + 4]
    add dword [esp], 1
    mov eax, [esp]              ; 6
    add eax, [esp + 8]          ; 11
    add esp, 12
    ret

enter_frame:
    enter 8, 0
    mov dword [ebp - 4], 3
    mov dword [ebp - 8], 4
    mov eax, [esp]              ; [ebp - 8]
    add eax, [ebp - 4]          ; 7
    leave
    ret

two_bases:
    push ebp
    mov ebp, esp
    sub esp, 8
    mov dword [ebp - 4], 2
    mov ebp, esp
    mov dword [ebp], 5
    mov eax, [ebp + 4]          ; 2
    add eax, [esp]              ; 7
    add esp, 8
    pop ebp
    ret

swapped_bases:
    push ebp
    mov ebp, esp
    sub esp, 8
    mov dword [ebp - 8], 7
    mov dword [ebp - 4], 2
    xchg ebp, esp
    mov eax, [ebp]              ; 7
    add dword [ebp + 4], 1
    xchg ebp, esp
    add eax, [esp]              ; 14
    add eax, [esp + 4]
    mov esp, ebp
    pop ebp
    ret

straddle:
    sub esp, 8
    mov dword [esp], 0x11223344
    mov dword [esp + 4], 0x55667788
    mov ecx, [esp + 2]          ; 77881122h
    mov dword [esp + 2], 0xaabbccdd
    mov eax, [esp]
    add eax, [esp + 4]
    add esp, 8
    ret

byte_flags:
    sub esp, 4
    mov dword [esp], 0x01020304
    stc
    setc byte [esp + 1]
    movzx eax, word [esp + 2]
    add eax, [esp]
    add esp, 4
    ret
