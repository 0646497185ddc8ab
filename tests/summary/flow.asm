; INT 21h calls whose AH is 4Ch on the path the instructions first show but
; something else when they run: AH written by an instruction that names it
; only implicitly or in part, AH changed by a callee, paths that join through
; a jump table, an INT reached both ways, routines that look as if they never
; returned, and entries met in the middle of other code.  Every INT 21h here
; runs with AH = 49h (the service clears the carry and returns), so the code
; after it must be translated.  Each case leaves its words in the result
; table (the test names the cases by their first word); run returns the
; table's address and the test compares it with the reference CPU,
; translated with and without summaries.
bits 32

section .bss
results: resd 64

section .data
word_49: dw 0x4900
jump_ah: dd ah_table_int, ah_table_set
; entries that only these words make
entry_refs: dd next_routine, other_routine
exit_table: dd exit_unless_table.exit, exit_unless_table.back
mid_ref: dd mid_by_reference.in + 1

section .text
global run

%include "results.inc"

; A routine that sets AH to 4Ch with an immediate, then has AH written by
; the instructions between ah_writer and ah_int (each leaves 49h there), then
; calls INT 21h with the carry set; it returns the marker plus the carry.
%macro ah_writer 1
%1:
    mov ah, 0x4C
%endmacro

%macro ah_int 1
    stc
    int 0x21
    setc dl
    movzx edx, dl
    mov eax, %1
    add eax, edx
    ret
%endmacro

run:
    run_enter
    ; 0..16: AH from 4Ch to 49h by an instruction that writes it implicitly
    ; or in part: the marker of the case plus the carry the service cleared
    call by_mul8
    put eax
    call by_div8
    put eax
    call by_imul16
    put eax
    call by_lodsw
    put eax
    call by_cmpxchg16
    put eax
    call by_xadd
    put eax
    call by_xchg_ah_al
    put eax
    call by_xchg_eax
    put eax
    call by_pop_ax
    put eax
    call by_pop_eax
    put eax
    call by_popad
    put eax
    call by_rol_ax
    put eax
    call by_bswap
    put eax
    call by_movzx
    put eax
    call by_shr_eax
    put eax
    call by_shrd
    put eax
    call by_sub_ah
    put eax
    ; 17: AH set to 4Ch before a call that changes it
    call ah_changed_by_callee
    put eax
    ; 18: an INT 21h reached with 4Ch on one path and 49h on another
    mov ecx, 1
    call int_both_ways
    put eax
    ; 19: an INT 21h that a jump table reaches from a path that set 49h
    mov ecx, 1
    call int_through_table
    put eax
    ; 20: a routine that ends in the terminate call on one path and returns
    ; on another through a computed jump
    mov ecx, 1
    call exit_or_table
    put eax
    ; 21: a routine whose only way on is a tail jump into one that returns
    call tail_to_returning
    put eax
    ; 22: two routines calling each other, one of them ending in the
    ; terminate call only when the count runs out
    mov ecx, 3
    call ping
    put eax
    ; 23: an entry at data placed between routines that reads as mov ah, 4Ch
    ; and runs on into the INT of the routine after it
    mov ebx, data_before_int
    call after_data
    put eax
    ; 24: a routine that falls off its end into the next one
    call falls_into_next
    put eax
    ; 25: an instruction that is also the target of a jump in another routine
    call shares_target
    put eax
    ; 26: a routine that ends in the terminate call unless a jump table,
    ; loaded into a register further up, takes it to its RET
    mov ecx, 1
    call exit_unless_table
    put eax
    ; 27: a code reference into the middle of an instruction, whose bytes
    ; from there set AH to 49h, jumped to through it with AH 4Ch
    call mid_by_reference
    put eax
    run_leave

ah_writer by_mul8
    mov al, 0x92
    mov cl, 0x80
    mul cl
    ah_int 0x100

ah_writer by_div8
    mov al, 0x11
    mov cl, 200
    div cl
    ah_int 0x200

ah_writer by_imul16
    mov al, 0x02
    mov cx, 0xA6
    imul cx
    ah_int 0x300

ah_writer by_lodsw
    mov esi, word_49
    cld
    lodsw
    ah_int 0x400

ah_writer by_cmpxchg16
    mov cx, 0x1234
    cmpxchg [word_49], cx
    ah_int 0x500

ah_writer by_xadd
    mov al, 0
    mov cx, 0xFD00
    xadd ax, cx
    ah_int 0x600

ah_writer by_xchg_ah_al
    mov al, 0x49
    xchg ah, al
    ah_int 0x700

ah_writer by_xchg_eax
    mov edx, 0x4900
    xchg eax, edx
    ah_int 0x800

ah_writer by_pop_ax
    push word 0x4900
    pop ax
    ah_int 0x900

ah_writer by_pop_eax
    push dword 0x4900
    pop eax
    ah_int 0xA00

ah_writer by_popad
    mov eax, 0x4900
    pushad
    mov ah, 0x4C
    popad
    ah_int 0xB00

ah_writer by_rol_ax
    mov al, 0x49
    rol ax, 8
    ah_int 0xC00

ah_writer by_bswap
    mov eax, 0x00494C00
    bswap eax
    ah_int 0xD00

ah_writer by_movzx
    movzx eax, word [word_49]
    ah_int 0xE00

ah_writer by_shr_eax
    mov eax, 0x00494C00
    shr eax, 8
    ah_int 0xF00

ah_writer by_shrd
    mov eax, 0x00494C00
    xor ecx, ecx
    shrd eax, ecx, 8
    ah_int 0x1000

ah_writer by_sub_ah
    sub ah, 3
    ah_int 0x1100

set_ah_49:
    mov ah, 0x49
    ret

ah_changed_by_callee:
    mov ah, 0x4C
    call set_ah_49
    int 0x21
    mov eax, 0x0F00
    ret

int_both_ways:
    mov ah, 0x4C
    jecxz .int
    mov ah, 0x49
.int:
    int 0x21
    mov eax, 0x1000
    ret

; ecx 0 jumps to the INT with 4Ch, 1 to code that sets 49h and jumps there
int_through_table:
    mov ah, 0x4C
    jmp [jump_ah + ecx * 4]
ah_table_set:
    mov ah, 0x49
    jmp [jump_ah]
ah_table_int:
    int 0x21
    mov eax, 0x1100
    ret

; every path the instructions show ends in the terminate call or a computed
; jump, and the one the jump takes returns
exit_or_table:
    jecxz .exit
    mov eax, .back
    jmp eax
.exit:
    mov ax, 0x4C00
    int 0x21
.back:
    mov eax, 0x1200
    ret

tail_to_returning:
    mov ah, 0x4C
    jmp set_ah_and_int

set_ah_and_int:
    mov ah, 0x49
    int 0x21
    mov eax, 0x1300
    ret

; ping calls pong while ecx counts down; pong ends the program only when
; ecx has reached 0 with AH 4Ch, which it never has
ping:
    dec ecx
    jz .done
    call pong
.done:
    mov eax, 0x1400
    ret

pong:
    mov ah, 0x4C
    test ecx, ecx
    jz .exit
    call ping
    ret
.exit:
    mov ah, 0x4C
    int 0x21
    jmp pong

after_data:
    mov ah, 0x49
    jmp data_int
data_before_int:
    db 0xB4, 0x4C           ; mov ah, 4Ch if decoded
data_int:
    int 0x21
    mov eax, 0x1500
    ret

falls_into_next:
    mov ah, 0x49
    nop
next_routine:
    int 0x21
    mov eax, 0x1600
    ret

shares_target:
    mov ah, 0x49
    jmp shared_int

other_routine:
    mov ah, 0x4C
shared_int:
    int 0x21
    mov eax, 0x1700
    ret

exit_unless_table:
    mov edx, [exit_table + ecx * 4]
    mov ah, 0x4C
    jmp edx
.exit:
    int 0x21
.back:
    mov eax, 0x1A00
    ret

mid_by_reference:
    mov ah, 0x4C
    jmp [mid_ref]
.in:
    mov ecx, 0x909049B4     ; from its second byte: mov ah, 49h; nop; nop
    int 0x21
    mov eax, 0x1B00
    ret
