; Instructions whose operand bytes the program rewrites before they run, where
; the bytes in the image decide the control flow: the immediate that sets AH
; for an INT 21h (4Ch, the terminate call, in the image; 49h when it runs),
; the vector of an INT, a routine that ends in such a patched terminate call
; (so it returns after all), and the displacements of a JMP, a Jcc and a CALL.
; Each case leaves its words in the result table (the test names the cases by
; their first word); run returns the table's address and the test compares it
; with the reference CPU, translated with and without summaries.
bits 32

section .bss
results: resd 16

section .text
global run

%include "results.inc"

run:
    run_enter
    call ret_two            ; a direct call makes it an entry
    ; 0: mov ah, 4Ch whose immediate is rewritten to 49h
    call patched_mov_ah
    put eax
    ; 1: the same with mov ax
    call patched_mov_ax
    put eax
    ; 2: the same with mov eax
    call patched_mov_eax
    put eax
    ; 3: an INT whose vector is rewritten from 20h to 21h: the carry it clears
    call patched_vector
    put eax
    ; 4: a routine whose every path ends in a terminate call that is patched
    call patched_exit
    put eax
    ; 5: a JMP whose displacement is rewritten
    call patched_jmp
    put eax
    ; 6: a Jcc whose displacement is rewritten by a constant store
    call patched_jcc
    put eax
    ; 7: the same stored from a register
    call patched_jcc_reg
    put eax
    ; 8: a loop whose backward Jcc is rewritten to jump back less far
    call patched_loop
    put eax
    ; 9: a CALL whose displacement is rewritten by a constant store
    call patched_call
    put eax
    ; 10: the same stored from a register
    call patched_call_reg
    put eax
    run_leave

; the store names the MOV itself, so its address is an entry reached with AH
; unknown, and from there the MOV sets 4Ch as the image reads
patched_mov_ah:
    mov word [.m], 0x49B4   ; the opcode as it was, the immediate 49h
.m: mov ah, 0x4C
    int 0x21
    mov eax, 0x100
    ret

patched_mov_ax:
    mov dword [.m], 0x4900B866
.m: mov ax, 0x4C00
    int 0x21
    mov eax, 0x200
    ret

; the store names the immediate, whose bytes read from there as an ADD that
; runs over the INT
patched_mov_eax:
    mov dword [.m + 1], 0x4905
.m: mov eax, 0x4C05
    int 0x21
    mov eax, 0x300
    ret

patched_vector:
    mov byte [.i + 1], 0x21
    mov ah, 0x49
    stc
.i: int 0x20
    setc al
    movzx eax, al
    add eax, 0x400
    ret

patched_exit:
    mov word [exit_like], 0x49B4
    call exit_like
    mov eax, 0x500
    ret

exit_like:
    mov ah, 0x4C
    int 0x21
    ret

patched_jmp:
    mov byte [.j + 1], .b - (.j + 2)
.j: jmp short .a
.a: mov eax, 0x6A
    ret
.b: mov eax, 0x6B
    ret

patched_jcc:
    mov byte [.j + 1], .b - (.j + 2)
    xor eax, eax
.j: jz .a
    mov eax, 0x7C
    ret
.a: mov eax, 0x7A
    ret
.b: mov eax, 0x7B
    ret

; the new target is code of the routine that another path reaches (the
; JECXZ, never taken), as the code a patched branch picks usually is
patched_jcc_reg:
    xor ecx, ecx
    mov cl, .b - (.j + 2)
    jecxz .b
    mov [.j + 1], cl
    xor eax, eax
.j: jz .a
    mov eax, 0x8C
    ret
.a: mov eax, 0x8A
    ret
.b: mov eax, 0x8B
    ret

patched_loop:
    mov byte [.j + 1], .top2 - (.j + 2)
    mov ecx, 5
    xor eax, eax
.top:
    add eax, 100
.top2:
    inc eax
    dec ecx
.j: jnz .top
    ret

patched_call_reg:
    mov eax, ret_two - (.c + 5)
    mov [.c + 1], eax
.c: call ret_one
    add eax, 0xA00
    ret

patched_call:
    mov dword [.c + 1], ret_two - (.c + 5)
.c: call ret_one
    add eax, 0x800
    ret

ret_one:
    mov eax, 1
    ret

ret_two:
    mov eax, 2
    ret
