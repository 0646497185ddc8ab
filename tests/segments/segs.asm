; Guest routines for the tests of segment registers, memory operands, far
; transfers and computed jumps.  Each routine sits at a fixed offset from the
; load base 400000h so that the tests can name it; data lives from 402000h.
%include "flat.inc"

start:
    ret

; selector stores; no DS load here, so DS operands stay flat
place 0x400100
    mov eax, 0xFFFFFFFF
    mov eax, ds                 ; zero-extended
    mov ebx, 0xFFFFFFFF
    mov bx, es                  ; the upper half stays
    mov dword [0x402000], 0xFFFFFFFF
    mov [0x402000], fs          ; two bytes
    mov dword [esp - 4], 0xFFFFFFFF
    push gs                     ; a u32 with the upper half 0
    pop ecx
    ret

; POP DS of a word whose upper half is not 0
place 0x400200
    push eax
    pop ds
    ret

; DS-base mode: the DS base from the first instruction on, followed after
; every load of DS; EBP operands add none
place 0x400300
    mov eax, [0x10]
    mov ecx, [ebp + 4]
    push ds
    mov ds, dx
    mov ebx, [0x10]
    mov esi, [ebp + 4]
    pop ds
    mov edi, [0x10]
    ret

; ES, FS and GS overrides, the string destination, SS and CS overrides
place 0x400400
    mov edi, 0x20
    mov al, 0x5A
    stosb                       ; ES:EDI
    mov eax, [es:0x10]
    mov ebx, [fs:0x10]
    mov ecx, [gs:0x10]
    mov edx, [0x10]
    mov esi, [ss:0x10]
    mov edi, [es:ebp + 4]
    mov ebp, [cs:0x10]
    push dword 0x6789           ; the stack adds no SS base either
    pop dword [0x402010]
    ret

; effective addresses that wrap past FFFFFFFFh
place 0x400500
    mov byte [ebx + ecx * 4 + 0x402020], 0x77
    mov al, [esi - 0x10]
    mov dl, [es:edi]
    ret

; far call through a pointer whose selector word is never read
place 0x400600
    call far [0x402100]
    mov ebx, eax
    ret
place 0x400680
    mov eax, [esp]              ; the pushed EIP
    mov ecx, [esp + 4]          ; the pushed CS
    retf

; RETF to guest code: a plain host return, the code there does not run
place 0x400700
    push dword 0x10
    push dword 0x400680
    retf

; a mouse event handler in the manner of int 33h: own DS, ends with RETF
place 0x400800
    push ds
    mov ds, [cs:0x402200]
    mov [0x30], bx
    pop ds
    retf

; an interrupt handler: IRETD ignores the popped EIP
place 0x400900
    mov eax, 5
    iretd

; a handler that leaves a word behind on the interrupted stack
place 0x400940
    push eax
    mov eax, 6
    iretd

; a computed JMP to a thunk; the caller goes on and calls again
place 0x400a00
    pushfd
    push cs
    call 0x400a40
    call 0x400a80
    mov ebx, 1
    ret
place 0x400a40
    mov ecx, 3
    jmp [0x402300]
place 0x400a80
    mov edx, 7
    ret

; an indirect CALL of a native
place 0x400b00
    mov eax, 0x400b80
    call eax
    ret
place 0x400b80
    ret

; an indirect CALL of a routine that removes more than its return address
place 0x400bc0
    push dword 0xAAAA
    mov eax, 0x400be0
    call eax
    mov ebx, esp
    ret
place 0x400be0
    ret 4

; a jump table without a bound check: it ends where the code begins
place 0x400c00
    dd jt_0, jt_1, jt_2, jt_3
place 0x400c10
    movzx eax, word [0x402400]
    jmp [0x400c00 + eax * 4]
    mov ebx, 99
    ret
jt_0:
    mov ebx, 40
    ret
jt_1:
    mov ebx, 41
    ret
jt_2:
    mov ebx, 42
    ret
jt_3:
    mov ebx, 43
    ret

; far pointer loads and LSL of a selector that is not present
place 0x400d00
    lsl ecx, ax
    lfs esi, [0x402500]
    lgs edi, [0x402508]
    les edx, [0x402510]
    ret

; a shift whose count the program rewrites before running it
place 0x400e00
    mov [shift_insn + 2], al
    add edx, edx                ; the carry that a count of 0 keeps
shift_insn:
    shl ebx, 4
    setc cl
    ret

; INT n in ordinary code: every register current when the service runs
place 0x400f00
    mov ebx, 0x50484152
    mov ah, 0x30
    mov ecx, 0x77
    int 0x21
    mov esi, eax
    mov edi, ebx
    setc dl
    ret

; string sources and XLAT under segment overrides in a function that loads
; DS: an override moves the source only, the destination stays at ES:EDI
; (an override before STOS changes nothing), a plain source adds the DS base,
; and LEA adds no base at all
place 0x401000
    push ds
    pop ds
    fs movsb                    ; FS:ESI to ES:EDI
    mov al, 0x77
    fs stosb                    ; still ES:EDI
    mov esi, 0x100
    es lodsb                    ; ES:ESI
    mov ah, al
    mov esi, 0x100
    lodsb                       ; DS:ESI with the DS base
    mov esi, 0x110
    mov edi, 0x210
    mov ecx, 2
    gs rep movsd                ; GS:ESI to ES:EDI, two dwords
    mov ebx, 0x300
    mov edx, eax
    mov al, 5
    fs xlatb                    ; FS:EBX + AL
    movzx ebp, al
    lea ebx, [esi + 4]
    ret

; ENTER and LEAVE with a 16-bit operand size push and pop words: they are
; reported as not carried out rather than run as the 32-bit forms
place 0x401100
    mov ecx, esp
    o16 enter 4, 0
    sub ecx, esp
    o16 leave
    ret

; segment registers pushed and popped as words (a 16-bit operand size)
place 0x401200
    mov edx, esp
    o16 push es
    pop ax
    sub edx, esp
    push cx
    mov ebx, esp
    o16 pop fs
    sub ebx, esp
    ret

; far returns with a 16-bit operand size pop IP and CS as words, then the
; immediate's bytes
place 0x401300
    push word 0x10
    push word 0x1234
    o16 retf
place 0x401340
    push dword 0x55
    push word 0x10
    push word 0x1234
    o16 retf 4

; INT3, INTO with OF set, INT1 and BOUND of an index outside its bounds are
; no software interrupts: each is reported and the code after it runs
place 0x401380
    mov al, 0x7F
    add al, 1                   ; OF
    int3
    into
    db 0xF1                     ; INT1
    mov eax, 9
    bound eax, [0x402600]       ; bounds 0 and 3
    mov ebx, 7
    ret
