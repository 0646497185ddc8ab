; A jump table without a bound check, placed right before the routine that
; jumps through it, in a code object with fixups: the JMP's displacement
; (the table's address) and every table slot are relocated.
bits 32
global _start
section .text
_start:
    call dispatch
    ret
    align 16
table:
    dd case0, case1, case2, case3
dispatch:
    movzx eax, word [index]
    jmp [table + eax*4]
case0:
    mov dword [result], 10
    ret
case1:
    mov dword [result], 11
    ret
case2:
    mov dword [result], 12
    ret
case3:
    mov dword [result], 13
    ret
section .data
index: dw 2
result: dd 0
section .note.GNU-stack noalloc noexec nowrite progbits
