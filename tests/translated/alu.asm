; One instruction per routine, followed by the flags image in EBP: the tests
; set the inputs in cpu, run the routine and compare.  Routine k sits at
; 400000h + 40h * k.
bits 32
org 0x400000

%macro case 1
    times (%1 * 0x40) - ($ - $$) db 0x90
%endmacro
%macro flags_out 0
    pushfd
    pop ebp
    ret
%endmacro

case 1
    add eax, ecx
    flags_out
case 2
    sub eax, ecx
    flags_out
case 3
    adc eax, ecx
    flags_out
case 4
    sbb eax, ecx
    flags_out
case 5
    neg eax
    flags_out
case 6
    inc eax
    flags_out
case 7
    dec eax
    flags_out
case 8
    xor eax, eax
    flags_out
case 9
    shl ecx, 16
    mov eax, ecx
    flags_out
case 10
    shr al, cl
    flags_out
case 11
    shl eax, cl
    flags_out
case 12
    imul eax, ecx, 2
    flags_out
case 13
    flags_out
case 14
    push dword 0xFFFFFFFF
    popfd
    ret
case 15
    div ecx
    flags_out
case 16
    cdq
    idiv ecx
    flags_out
case 17
    add ah, ah
    flags_out
case 18
    mul ecx
    flags_out
case 19
    div cx
    flags_out
case 20
    sar eax, cl
    flags_out
case 21
    rol eax, cl
    flags_out
case 22
    rcr eax, 1
    flags_out
case 23
    bsr eax, ecx
    flags_out
case 24
    bt eax, ecx
    flags_out
case 25
    lahf
    ret
case 26
    sahf
    flags_out
case 27
    cmp eax, ecx
    setl al
    setb ah
    cmovg ecx, edx
    ret
case 28
    shld eax, ecx, 4
    flags_out
case 29
    movsx eax, cl
    movzx edx, cx
    ret
case 30
    sub al, cl
    flags_out
case 31
    imul cx
    flags_out
case 32
    idiv cl
    flags_out
case 33
    test eax, ecx
    flags_out
case 34
    xchg eax, ecx
    bswap eax
    ret
case 35
    inc word [edx]
    flags_out
case 36
    shl byte [edx], 1
    flags_out
case 37
    lea eax, [ecx + edx * 4 - 8]
    ret
case 38
    xlatb
    ret
case 39
    mov eax, 0x13F
    mov ecx, [0x403200]
    ret

; string instructions (registers set by the test)
case 48
    cld
    rep movsb
    ret
case 49
    std
    rep movsb
    cld
    ret
case 50
    cld
    repne scasb
    flags_out
case 51
    cld
    rep stosb
    ret
case 52
    cld
    rep stosd
    ret
case 53
    cld
    repe cmpsb
    flags_out
case 54
    cld
    lodsd
    movsw
    ret
case 55
    rep movsd
    ret
case 56
    rep stosb
    ret
case 57
    mov dx, 0x3C8
    mov ax, 0x1108
    out dx, ax                  ; write index 8, then the first component
    inc dx
    mov al, 0x22
    out dx, al
    mov al, 0x33
    out dx, al
    mov al, 8
    mov dx, 0x3C7
    out dx, al                  ; read index 8
    mov dx, 0x3C9
    in al, dx
    shl eax, 8
    in al, dx
    shl eax, 8
    in al, dx
    mov ebx, eax
    mov al, 0x20
    out 0x20, al                ; end of interrupt: taken and ignored
    in al, 0x61
    ret
case 58
    mov byte [port_insn_58 + 1], 0x61
port_insn_58:
    in al, 0x60                 ; port 61h when it runs
    ret
