; A chain of 100 direct calls whose last link sets the carry that the first
; caller reads, and a mutual recursion 1000 deep that returns the parity of
; its count in the carry: the call summaries must settle on both.  run
; returns the address of the result table.
bits 32

section .bss
results: resd 8

section .text
global run

%include "results.inc"

%macro put_carry 0
    setc al
    movzx eax, al
    put eax
%endmacro

run:
    push edi
    xor edi, edi
    mov eax, 2
    call chain_1
    put_carry
    mov eax, 200
    call chain_1
    put_carry
    mov ecx, 1001
    call is_odd
    put_carry
    mov ecx, 1000
    call is_odd
    put_carry
    mov eax, results
    pop edi
    ret

%assign i 1
%rep 99
%assign j i + 1
chain_%[i]:
    call chain_%[j]
    ret
%assign i i + 1
%endrep
chain_100:
    cmp eax, 100            ; CF = eax < 100
    ret

is_odd:                     ; CF = ecx odd
    test ecx, ecx
    jz .no
    dec ecx
    call is_even
    ret
.no:
    clc
    ret

is_even:                    ; CF = ecx even
    test ecx, ecx
    jz .yes
    dec ecx
    call is_odd
    ret
.yes:
    stc
    ret
