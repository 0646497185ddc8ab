; Guest routines for the translated-function frame tests.  Each routine sits
; at a fixed offset from the load base 400000h so that the tests can name it.
%include "flat.inc"

start:
    ret

; matching RET: a host return
place 0x400100
    mov eax, 0x1234
    ret

; PUSH + RET: the RET pops another address and goes on there
place 0x400200
    push 0x400300
    ret
place 0x400300
    mov ebx, 77
    ret

; RET to a runtime thunk
place 0x400400
    push 0xFFF00021
    ret

; RET imm16
place 0x400500
    push 5
    push 6
    call 0x400580
    mov esi, eax
    ret
place 0x400580
    mov eax, [esp + 4]
    add eax, [esp + 8]
    ret 8

; JMP into another entry
place 0x400600
    call 0x400640
    inc esi
    ret
place 0x400640
    mov ah, 1
    jmp 0x400680
place 0x400680
    add edi, 1
    ret

; shared epilogue entered by a tail call
place 0x400700
    push ebp
    mov ebp, 0x11111111
    mov eax, 5
    jmp 0x400780
place 0x400780
    pop ebp
    ret

; a loop whose back-edge polls
place 0x400800
    mov ecx, 10000
    xor ebx, ebx
    mov esi, 0x5151
.again:
    inc ebx
    mov edx, ebx
    dec ecx
    jnz .again
    ret

; an 'int n; ret' stub called like a DOS service
place 0x400900
    clc
    call 0x400980
    setc bl
    mov edi, eax
    ret
place 0x400980
    int 0x21
    ret

; an instruction that is not carried out
place 0x400a00
    mov al, 9
    aas
    ret

; an indirect call through a register and through memory
place 0x400b00
    mov eax, 0x400100
    call eax
    mov ebx, eax
    mov dword [0x401000], 0x400300
    call [0x401000]
    ret

; far call through a pointer, and the RETF of the far-called routine
place 0x400c00
    mov dword [0x401010], 0x400c80
    mov word [0x401014], 0x10
    call far [0x401010]
    mov ebx, eax
    ret
place 0x400c80
    mov eax, 0x99
    retf

; RETF whose EIP is a runtime thunk
place 0x400d00
    push dword 0x10
    push dword 0xFFF000FB
    retf

; an interrupt handler that ends with IRETD
place 0x400e00
    mov eax, 5
    iretd

; segment register loads, stores and LSL
place 0x400f00
    mov ax, 0x18
    mov es, ax
    push es
    pop fs
    lsl ecx, eax
    mov dx, fs
    ret

place 0x401000
    dd 0

; a computed JMP through a bounded jump table; one case lies below the JMP
place 0x401100
    jmp jt_start
jt_back:
    mov ebx, 10
    ret
jt_start:
    cmp eax, 3
    ja jt_default
    jmp [0x401180 + eax * 4]
jt_c1:
    mov ebx, 11
    ret
jt_c2:
    mov ebx, 12
    ret
jt_c3:
    mov ebx, 13
    ret
jt_default:
    mov ebx, 99
    ret
place 0x401180
    dd jt_back, jt_c1, jt_c2, jt_c3

; code that rewrites the operands of its own instructions before running them
place 0x401200
    mov [smc_imm + 1], eax
    mov byte [smc_disp + 2], 8
    mov byte [smc_add + 2], 0xFE
smc_imm:
    mov ebx, 0x11111111
smc_disp:
    mov ecx, [esi + 4]
smc_add:
    add edx, byte 5
    ret

; JMP through a register loaded from a bounded table
place 0x401300
    cmp eax, 2
    ja jr_default
    mov ecx, [0x401380 + eax * 4]
    jmp ecx
jr_0:
    mov ebx, 20
    ret
jr_1:
    mov ebx, 21
    ret
jr_2:
    mov ebx, 22
    ret
jr_default:
    mov ebx, 98
    ret
place 0x401380
    dd jr_0, jr_1, jr_2

; JMP through a variable: every instruction of the function is a case
place 0x401400
    test ecx, ecx
    jnz 0x401420
    mov [0x4014f0], eax
    jmp [0x4014f0]
    mov ebx, 1
place 0x401420
    mov ebx, 30
    ret


; port access: each port routine gets the port, the value and the address of
; its own instruction
place 0x401500
    mov dx, 0x3ce
    mov ax, 0xff08
    out dx, ax
    in al, dx
    out 0x43, al
    in al, 0x40
    mov ebx, eax
    mov edx, 0x47
    in eax, dx
    out dx, eax
    out dx, al
    ret

; flags that only a call-out reads: a software interrupt, and a direct call of
; a routine that hands them to one
place 0x401600
    cmp eax, ecx
    int 0x22
    xor eax, eax
    ret
place 0x401640
    sub eax, ecx
    call 0x401680
    ret
place 0x401680
    int 0x22
    ret

; branches that do not poll: a forward jump, an element loop, a tail call to a
; lower entry
place 0x4016c0
    mov ebx, 0x55
    ret
place 0x401700
    cld
    mov esi, 0x403100
    mov edi, 0x403101
    mov ecx, 8
    rep movsb
    jmp .forward
    nop
.forward:
    jmp 0x4016c0

; two routines that hand control to each other through computed JMPs (the
; default path each time) until ECX runs out
place 0x401780
    dec ecx
    jz .done
    mov eax, 0x4017c0
    jmp eax
.done:
    mov ebx, 0x77
    ret
place 0x4017c0
    mov eax, 0x401780
    jmp eax
