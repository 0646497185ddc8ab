; Guest routines that end in the traps that stop the program: divide errors,
; HLT, a return from a routine taken as never returning, undecodable code.
bits 32
org 0x400000

%macro place 1
    times (%1 - 0x400000) - ($ - $$) db 0x90
%endmacro

start:
    ret

place 0x400100
    xor ecx, ecx
    div ecx
    ret

place 0x400200
    mov edx, 1
    xor eax, eax
    mov ecx, 1
    div ecx
    ret

place 0x400300
    mov eax, 0x80000000
    cdq
    mov ecx, -1
    idiv ecx
    ret

place 0x400400
    hlt

place 0x400500
    call 0x400580
place 0x400580
    ret

place 0x400600
    jmp 0x12345678
