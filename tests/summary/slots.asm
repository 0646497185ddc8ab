; Addresses of a caller's frame handed to callees (C half in slots.c).  Each case calls a routine
; that saves esi, sets it, hands out an address of a word of its frame (next
; to the saved esi, or the saved esi's own word) and restores esi; a callee
; that writes the saved word changes what the restore gives back.  The case
; leaves esi and the routine's eax (a word of its frame read back) in the
; result table; run returns the table's address and the test compares it
; with the reference CPU, translated with and without summaries.
bits 32

section .bss
results: resd 64
kept_ptr: resd 1        ; an address a callee keeps for a later one

section .text
global run
extern by_pointer

%include "results.inc"

%macro case 1
    mov esi, 0x1111
    call %1
    put esi
    put eax
%endmacro

run:
    run_enter
    case writes_its_word        ; 0: the callee writes the word it was given
    case writes_next_word       ; 2: at another offset: the saved esi
    case writes_past_width      ; 4: four bytes from offset 2
    case passes_it_on           ; 6: to a third routine that writes offset 4
    case keeps_it_global        ; 8: kept in a global, written by a later callee
    case reads_beyond_args      ; 10: the callee takes a word past its argument
    case hands_it_back          ; 12: returned in eax, the caller writes at 4
    case stale_address          ; 14: read by a later callee below the top
    case reads_through_it       ; 16: the callee reads an address through it
    case word_held_in_frame     ; 18: mov [esp], eax style, the callee writes its word
    push 9                      ; 20: gcc code handing out its locals
    call by_pointer
    add esp, 4
    put eax
    run_leave

; ---- callees -------------------------------------------------------------------------

write_at_0:
    mov eax, [esp + 4]
    mov dword [eax], 0x22
    ret

write_at_4:
    mov eax, [esp + 4]
    mov dword [eax + 4], 0x33
    ret

write_past:
    mov eax, [esp + 4]
    mov dword [eax + 2], 0x44444444
    ret

pass_on:
    mov eax, [esp + 4]
    push eax
    call write_at_4
    add esp, 4
    ret

keep_ptr:
    mov eax, [esp + 4]
    mov [kept_ptr], eax
    ret

write_kept:
    mov eax, [kept_ptr]
    mov dword [eax + 4], 0x55
    ret

; one argument at [esp + 4]; the word past it holds an address
write_beyond:
    mov eax, [esp + 8]
    mov dword [eax], 0x66
    mov eax, [esp + 4]
    ret

identity:
    mov eax, [esp + 4]
    ret

nothing:
    ret

; reads a word of its frame that it has not written
stale_user:
    sub esp, 4
    mov eax, [esp]
    mov dword [eax], 0x88
    add esp, 4
    ret

; the word it was given holds an address: it writes through that one
write_through_loaded:
    mov eax, [esp + 4]
    mov eax, [eax]
    mov dword [eax], 0x99
    ret

; ---- callers: esi saved at [esp + 4] above one local word at [esp] ---------------------

%include "frame_caller.inc"

%macro hand_local 1
    lea eax, [esp]
    push eax
    call %1
    add esp, 4
%endmacro

writes_its_word:
    frame_enter
    hand_local write_at_0
    frame_leave

writes_next_word:
    frame_enter
    hand_local write_at_4
    frame_leave

writes_past_width:
    frame_enter
    hand_local write_past
    frame_leave

passes_it_on:
    frame_enter
    hand_local pass_on
    frame_leave

keeps_it_global:
    frame_enter
    hand_local keep_ptr
    call write_kept
    frame_leave

reads_beyond_args:
    frame_enter
    lea eax, [esp + 4]      ; the saved esi's word
    push eax                ; the word past the argument
    push 7                  ; the argument
    call write_beyond
    add esp, 8
    mov [esp], eax
    frame_leave

hands_it_back:
    frame_enter
    hand_local identity
    mov dword [eax + 4], 0x77
    frame_leave

stale_address:
    frame_enter
    lea eax, [esp + 4]      ; the saved esi's word
    push 0
    push eax                ; left below the top once popped
    call nothing
    add esp, 8
    call stale_user         ; its local is the word that held the address
    frame_leave

reads_through_it:
    frame_enter
    lea eax, [esp + 4]
    mov [esp], eax          ; the local holds the saved esi's address
    hand_local write_through_loaded
    mov dword [esp], 0x12
    frame_leave

word_held_in_frame:
    push esi
    mov esi, 5
    sub esp, 8              ; [esp]: outgoing argument, [esp + 4]: local
    mov dword [esp + 4], 0
    lea eax, [esp + 4]
    mov [esp], eax
    call write_at_4         ; writes 4 past the local: the saved esi
    mov eax, [esp + 4]
    add esp, 8
    pop esi
    ret
