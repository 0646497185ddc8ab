; Byte registers written and read again, each right after something else
; wrote the register or its byte: a write of the whole register, of its
; 16-bit half or of its high byte, a shift by a count of 0 that leaves the
; byte alone, XCHG, XADD, CMOV, SETcc, the one-operand multiplies and
; divisions, CDQ, CBW, XLAT, LODSB, LAHF, POP, a call, MOVZX, LEA, BSWAP, a
; chain of byte arithmetic, a byte-copy loop that keeps its byte on the stack
; and is entered at its middle, and a byte summed in a loop and read after
; it.  Each case leaves its words in the table; run returns the table's
; address and the test compares it with the reference CPU.
bits 32

section .data
res_ptr: dd results
src: db 0x11, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77
bufa: db 0xA1, 0xA2, 0xA3, 0xA4
bufb: db 0xB1, 0xB2, 0xB3, 0xB4

section .bss
results: resd 64
put_tmp: resd 1
byte_tmp: resd 1

section .text
global run

%include "put.inc"

; results[k++] = the byte register %1, stored to memory by a byte MOV
%macro putb 1
    mov dword [byte_tmp], 0
    mov [byte_tmp], %1
    put dword [byte_tmp]
%endmacro

set_ecx:
    mov ecx, 0xCAFEBABE
    ret

run:
    run_enter

    ; 0, 1: a byte load, then the whole register written
    mov cl, [src]
    mov ecx, 0x12345678
    putb cl
    put ecx
    ; 2: a byte written, then the 16-bit half
    mov dl, 0x21
    mov dx, 0xABCD
    putb dl
    ; 3, 4: a byte written, then the high byte
    mov bl, 0x31
    mov bh, 0x32
    putb bl
    put ebx
    ; 5: a shift by CL = 0 of a byte whose register was written whole
    mov ebx, 0x11223344
    xor ecx, ecx
    shl bl, cl
    putb bl
    ; 6: a shift by CL = 0 of a byte just written
    mov bl, 0x55
    shl bl, cl
    putb bl
    ; 7: a shift by CL = 3
    mov cl, 3
    mov bl, 0x11
    shl bl, cl
    putb bl
    ; 8, 9: XCHG of two byte registers
    mov al, 0x61
    mov dl, 0x62
    xchg al, dl
    putb al
    putb dl
    ; 10: XCHG of a byte register with itself
    mov cl, 0x71
    xchg cl, cl
    putb cl
    ; 11, 12: XCHG of the whole registers after byte writes
    mov al, 0x81
    mov cl, 0x82
    xchg eax, ecx
    putb al
    putb cl
    ; 13, 14: XADD of byte registers
    mov al, 0x10
    mov dl, 0x05
    xadd al, dl
    putb al
    putb dl
    ; 15: CMOV of the whole register, taken, after a byte write
    mov edx, 0xDEADBE91
    mov cl, 0x93
    cmp ecx, ecx
    cmovz ecx, edx
    putb cl
    ; 16: CMOV not taken
    mov cl, 0x94
    test edx, edx
    cmovz ecx, edx
    putb cl
    ; 17: SETC, then an ADD to the whole register
    mov ecx, 0x100
    stc
    setc cl
    add ecx, 0x10
    putb cl
    ; 18, 19: IMUL of bytes writes AX
    mov al, 7
    mov cl, 9
    imul cl
    putb al
    put eax
    ; 20: MUL by a memory byte
    mov al, 0x20
    mul byte [src + 1]
    putb al
    ; 21, 22: DIV of AX by a byte register
    mov eax, 100
    mov cl, 7
    div cl
    putb al
    putb ah
    ; 23: CDQ after a byte write to DL
    mov dl, 0x5A
    mov eax, -1
    cdq
    putb dl
    ; 24, 25: CBW after a byte write to AL
    mov al, 0x80
    cbw
    putb al
    put eax
    ; 26: XLAT after a byte write to AL, through the source bytes
    mov ebx, src
    mov al, 3
    xlat
    putb al
    ; 27: LODSB after a byte write to AL
    mov esi, src
    mov al, 0x77
    lodsb
    putb al
    ; 28: POP of the whole register after a byte write
    mov cl, 0x99
    push dword 0x12345677
    pop ecx
    putb cl
    ; 29: a call that writes the whole register
    mov cl, 0x9A
    call set_ecx
    putb cl
    ; 30: MOVZX after a byte write
    mov cl, 0x9B
    movzx ecx, byte [src + 2]
    putb cl
    ; 31: LEA after a byte write
    mov dl, 0x9C
    lea edx, [ecx + 0x101]
    putb dl
    ; 32: BSWAP after a byte write
    mov cl, 0x9D
    bswap ecx
    putb cl
    ; 33: INC, NOT, NEG, SUB, SBB, AND, OR and XOR of a byte, each reading the last
    mov al, 0xFE
    inc al
    not al
    neg al
    sub al, 1
    sbb al, al
    and al, 0x3C
    or al, 0x41
    xor al, 0x0F
    putb al
    ; 34: LAHF after a byte write to AL
    mov al, 0x5D
    lahf
    putb al
    ; 35, 36: a byte copied between registers and to the high byte
    mov al, 0x33
    mov ah, al
    mov cl, al
    putb cl
    put eax
    ; 37, 38: 16-bit and 32-bit arithmetic after a byte write
    mov cl, 0xF0
    add cx, 0x20
    putb cl
    mov dl, 0x10
    inc edx
    putb dl
    ; 39, 40: bytes swapped through a byte on the stack, the loop entered at
    ; its middle first from a path that wrote the whole register
    sub esp, 4
    mov esi, bufa
    mov edi, bufb
    mov ecx, 0x4321
    mov edx, 4
    jmp .mid
.top:
    mov cl, [esi]
    mov [esp], cl
    mov cl, [edi]
    mov [esi], cl
    mov cl, [esp]
.mid:
    mov [edi], cl
    inc esi
    inc edi
    dec edx
    jnz .top
    add esp, 4
    put dword [bufa]
    put dword [bufb]
    ; 41: a byte summed in a loop, read after it
    mov ecx, 3
    mov al, 0
.sum:
    add al, 5
    dec ecx
    jnz .sum
    putb al
    ; 42: a byte written on one path of a branch and whole on the other
    mov ecx, 0x5566
    test ecx, ecx
    jz .whole
    mov cl, 0x42
    jmp .joined
.whole:
    mov ecx, 0x77
.joined:
    putb cl

    ; 43: end mark
    put 0xB17E5
    run_leave
