; Guest routines that end in the traps that stop the program: divide errors,
; HLT, a return from a routine taken as never returning, undecodable code.
%include "flat.inc"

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

; a computed JMP through a variable to an address without code
place 0x400700
    mov dword [0x400800], 0x12345678
    jmp [0x400800]

; a far call through a pointer and an indirect call to addresses without code
place 0x400740
    mov dword [0x400810], 0x12345678
    call far [0x400810]
place 0x400760
    mov eax, 0x12345678
    call eax

; byte and word divisions whose quotient does not fit
place 0x400900
    mov ax, 0x1000
    mov cl, 0x10
    div cl
    ret
place 0x400a00
    mov dx, 0xffff
    mov ax, 0x8000
    mov cx, -1
    idiv cx
    ret

; the registers are not stored before the divide error: the report shows
; cpu as the routine found it
place 0x400b00
    mov eax, 0x12345678
    xor ebx, ebx
    div ebx
    ret

; 32-bit IDIVs whose quotient does not fit although no CDQ precedes them, or
; EDX was changed in part after it: the high half is not the sign of EAX
place 0x400c00
    mov edx, 1
    xor eax, eax
    mov ecx, 1
    idiv ecx
    ret
place 0x400d00
    xor edx, edx
    mov eax, 0x80000000
    mov ecx, 1
    idiv ecx
    ret
place 0x400e00
    mov eax, 0x80000000
    cdq
    mov dl, 0xFE
    mov ecx, -1
    idiv ecx
    ret

; divisions just past the edge of their range: a byte quotient of 128 and of
; -129, a word quotient of 10000h from the stack, a byte divisor of 0 on the
; stack (the divisions that just fit are compared with the reference CPU)
place 0x400f00
    mov eax, 0x0080
    mov cl, 1
    idiv cl
    ret
place 0x401000
    mov eax, 0xFF7F
    mov cl, 1
    idiv cl
    ret
place 0x401100
    push dword 0xFFFF
    mov edx, 0xFFFF
    xor eax, eax
    div word [esp]
    ret
place 0x401200
    mov eax, 0x1234
    push byte 0
    div byte [esp]
    ret
