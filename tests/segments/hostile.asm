; Segment registers, far transfers and memory operands a guest could trip
; the translation over: ES, FS and GS overrides with selectors of nonzero
; bases (one that wraps past 4 GiB, one placed so that an ESP operand lands in
; the guest's data), the ESP and EBP bases under overrides, the default
; segment that the base register picks (SS for EBP and ESP, DS for any other
; base and for an index without a base), a DS loaded with selectors of
; different bases between accesses, LDS, LES, LFS, LGS and LSS, PUSH and POP
; of segment registers at both operand sizes, MOV to and from them, far CALLs
; through pointers in based memory and on the stack, RETF with an immediate,
; a far callee that changes its caller's frame, a near one that writes its
; caller's frame words through ES and FS bases set from ESP, XLAT and string
; instructions with overrides, and 16-bit addressing that wraps at 64 KiB.
; The selectors come from DPMI (functions 0000h and 0007h).  Every word
; written to the table goes through SS: operands, which add no base, so the
; table is reached the same way whatever DS holds.  run returns the table's
; address and the test compares it with the reference CPU.
bits 32

section .data
res_ptr: dd results
; far pointers: offset, selector (the code selector, 10h)
fptr_plain: dd far_plain
            dw 0x10
fptr_args:  dd far_args
            dw 0x10
fptr_frame: dd far_frame
            dw 0x10
fptr_nested: dd far_nested
             dw 0x10
; offset and selector pairs for the L?S loads; the selectors are stored at run time
lptr_a: dd 0x600
        dw 0
lptr_b: dd 0
        dw 0
lptr_ss: dd 0
         dw 0x18

section .bss
alignb 16
results: resd 128
put_tmp: resd 1
sel_a: resd 1           ; base mid + 1000h
sel_b: resd 1           ; base FFFFF000h: an address 1000h lower, wrapping
sel_c: resd 1           ; base mid + 2000h
sel_d: resd 1           ; base mid - ESP, set where it is used
scratch: resd 8
alignb 4096
area: resb 0x8000       ; every dword holds its own address
mid equ area + 0x3000

section .text
global run

; results[k++] = %1 (any 32-bit register or memory word); no flag changes,
; and through SS: so that a DS of another base does not move the table
%macro put 1
    push dword %1
    pop dword [ss:put_tmp]
    push eax
    mov eax, [ss:res_ptr]
    push dword [ss:put_tmp]
    pop dword [ss:eax]
    lea eax, [eax + 4]
    mov [ss:res_ptr], eax
    pop eax
%endmacro

; %1 = mid - its value (how far below mid a read went: 0 for mid itself)
%macro put_from_mid 1
    push dword mid
    push eax
    mov eax, %1
    sub [ss:esp + 4], eax
    pop eax
    put dword [ss:esp]
    lea esp, [esp + 4]
%endmacro

run:
    push ebx
    push esi
    push edi
    push ebp
    cld
    ; every dword of the area holds its own address
    mov edi, area
    mov ecx, 0x8000 / 4
.fill:
    mov [edi], edi
    add edi, 4
    dec ecx
    jnz .fill
    ; four descriptors, bases mid + 1000h, FFFFF000h and mid + 2000h
    mov eax, 0
    mov ecx, 4
    int 0x31
    movzx eax, ax
    mov [sel_a], eax
    lea edx, [eax + 8]
    mov [sel_b], edx
    lea edx, [eax + 16]
    mov [sel_c], edx
    lea edx, [eax + 24]
    mov [sel_d], edx
    mov ebx, [sel_a]
    mov eax, mid + 0x1000
    call set_base
    mov ebx, [sel_b]
    mov ecx, 0xFFFF
    mov edx, 0xF000
    mov eax, 7
    int 0x31
    mov ebx, [sel_c]
    mov eax, mid + 0x2000
    call set_base

    call overrides
    call loads
    call pushes
    call ds_bases
    call far_calls
    call frame_far
    call addr16
    ; 69, 70: a callee that writes its caller's frame words through ES and
    ; FS, whose bases were set so that a small offset lands there: the caller
    ; at ESP - 4 keeps EBP at ESP - 8, its words at ESP - 12 and ESP - 16
    push es
    mov ebx, [sel_c]
    lea eax, [esp - 12 - 0x100]
    call set_base
    mov ebx, [sel_d]
    lea eax, [esp - 16 - 0x200]
    call set_base
    mov es, [sel_c]
    mov fs, [sel_d]
    call frame_alias
    pop es
    put eax                                     ; 69: 99h
    put ecx                                     ; 70: 7 + 10h
    xor eax, eax
    mov fs, ax
    put dword 0x5E6E1D      ; 71: end mark
    mov eax, results
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

; the base of selector BX becomes EAX (DPMI function 0007h)
set_base:
    mov edx, eax
    shr eax, 16
    mov ecx, eax
    and edx, 0xFFFF
    mov eax, 7
    int 0x31
    ret

; ---- ES, FS and GS overrides with based selectors ---------------------------
overrides:
    push es
    mov fs, [sel_a]
    mov gs, [sel_b]
    mov es, [sel_c]
    mov ebx, 0x10
    mov esi, 2
    put dword [fs:ebx + esi * 4 + 8]            ; 0: mid + 1020h
    put dword [gs:mid + 0x1100]                 ; 1: mid + 100h, wrapping
    put dword [es:ebx * 8]                      ; 2: an index without a base: mid + 2080h
    mov ebp, 0x40
    put dword [fs:ebp + 4]                      ; 3: EBP base under FS: mid + 1044h
    mov ebx, 0x10
    put dword [fs:ebx + 0xFFFFF800]             ; 4: the offset wraps: mid + 810h
    ; the ESP base under GS (1000h lower) reaches the stack: two pushed words
    push dword 0x11111111
    push dword 0x22222222
    put dword [gs:esp + 0x1004]                 ; 5: 11111111h
    mov ecx, 0x800
    put dword [gs:esp + ecx * 2]                ; 6: 22222222h
    add esp, 8
    ; a store through ES, read flat
    mov dword [es:0x300], 0xC0FFEE00
    put dword [mid + 0x2300]                    ; 7
    ; XLAT through ES and through the wrapping GS
    mov ebx, 0x400
    mov eax, 0xFFFFFF11
    es xlatb
    put eax                                     ; 8: byte 1 of the dword at mid + 2410h
    mov ebx, mid + 0x1400
    mov eax, 0x12345601
    gs xlatb
    put eax                                     ; 9: byte 1 of the dword at mid + 400h
    ; MOVSD from FS to ES, LODSD and CMPSD through GS
    mov esi, 0x20
    mov edi, 0x500
    fs movsd
    put dword [mid + 0x2500]                    ; 10: mid + 1020h
    put esi                                     ; 11
    put edi                                     ; 12
    mov esi, mid + 0x1200
    gs lodsd
    put eax                                     ; 13: mid + 200h
    mov esi, mid + 0x1000 + 0x2600
    mov edi, 0x600
    gs cmpsd                                    ; mid + 2600h with itself through ES
    setz al
    movzx eax, al
    put eax                                     ; 14: 1
    ; a read-modify-write through FS with an EBP and index form
    mov ebp, 0x700
    mov ecx, 3
    add dword [fs:ebp + ecx * 4], 0x10
    put dword [mid + 0x170C]                    ; 15: mid + 171Ch
    xor eax, eax
    mov fs, ax
    mov gs, ax
    pop es
    ret

; ---- LES, LFS, LGS, LSS; MOV and POP of SS ----------------------------------
loads:
    push es
    mov eax, [sel_c]
    mov [lptr_a + 4], ax
    les edi, [lptr_a]
    put edi                                     ; 16: 600h
    put dword [es:edi]                          ; 17: mid + 2600h
    ; a pointer on the stack, taken through ESP
    sub esp, 8
    mov dword [esp], 0x30
    mov eax, [sel_a]
    mov [esp + 4], ax
    lfs esi, [esp]
    add esp, 8
    put esi                                     ; 18
    put dword [fs:esi]                          ; 19: mid + 1030h
    ; LGS into the register that addresses the pointer
    mov eax, [sel_b]
    mov dword [lptr_b], mid + 0x1040
    mov [lptr_b + 4], ax
    mov ebx, lptr_b
    lgs ebx, [ebx]
    put dword [gs:ebx]                          ; 20: mid + 40h
    ; LSS of the stack a little lower, then back
    lea eax, [esp - 16]
    mov [lptr_ss], eax
    mov ecx, esp
    lss esp, [lptr_ss]
    sub ecx, esp
    mov esp, [lptr_ss]
    add esp, 16
    put ecx                                     ; 21: 16
    ; MOV SS and the ESP load it shields; POP SS of a dword with an upper half
    mov ax, ss
    mov ecx, esp
    mov ss, ax
    mov esp, ecx
    push dword 0xABCD0018
    pop ss
    mov eax, 0xFFFFFFFF
    mov ax, ss
    put eax                                     ; 22: FFFF0018h
    xor eax, eax
    mov fs, ax
    mov gs, ax
    pop es
    ret

; ---- PUSH and POP of segment registers, MOV to and from them ----------------
pushes:
    mov fs, [sel_a]
    mov ecx, esp
    o16 push fs
    sub ecx, esp
    put ecx                                     ; 23: 2
    o16 pop gs
    put dword [gs:0x40]                         ; 24: mid + 1040h
    push dword 0xFFFFFFFF
    pop eax
    push fs
    pop eax
    sub eax, [sel_a]
    put eax                                     ; 25: 0, the upper half 0
    push dword 0x7
    o16 push fs
    o16 push word 0
    pop ebx                                     ; the selector in the upper half
    shr ebx, 16
    sub ebx, [sel_a]
    put ebx                                     ; 26: 0
    pop eax
    put eax                                     ; 27: 7
    mov eax, 0xFFFF1234
    mov ax, gs
    shr eax, 16
    put eax                                     ; 28: FFFFh
    mov eax, 0xFFFF1234
    mov eax, gs
    sub eax, [sel_a]
    put eax                                     ; 29: 0
    mov dword [scratch], 0xFFFFFFFF
    mov [scratch], fs
    mov eax, [scratch]
    sub eax, [sel_a]
    put eax                                     ; 30: FFFF0000h
    mov dword [scratch], 0xFFFFFFFF
    o16 mov [scratch + 1], gs
    mov eax, [scratch]
    mov ecx, [sel_a]
    shl ecx, 8
    sub eax, ecx
    put eax                                     ; 31: FF0000FFh once the selector is taken out
    ; a POP of a memory word through GS, a PUSH of a word through FS
    push dword 0x31415926
    pop dword [gs:0x80]
    put dword [mid + 0x1080]                    ; 32: 31415926h
    push dword [fs:0x84]
    pop eax
    put eax                                     ; 33: mid + 1084h
    xor eax, eax
    mov fs, ax
    mov gs, ax
    ret

; ---- DS of other bases: the base register picks the segment -----------------
ds_bases:
    push ds
    mov edx, [sel_b]
    mov eax, [sel_a]
    mov esi, mid + 0x100
    mov ecx, [esi]                              ; flat while DS is 0
    mov ds, ax
    mov ebx, [0x20]                             ; mid + 1020h
    mov ds, dx
    mov edi, [esi]                              ; mid + 100h - 1000h
    pop ds
    push ds
    put ecx                                     ; 34: mid + 100h
    put ebx                                     ; 35: mid + 1020h
    put edi                                     ; 36: mid - F00h
    ; with DS 1000h lower: ESI + EBP is DS, EBP + ESI is SS, an index alone is DS
    mov ds, dx
    mov esi, 0x10
    mov ebp, mid + 0x100
    mov eax, [esi + ebp * 1]                    ; mid + 110h - 1000h
    mov ebx, [ebp + esi * 1]                    ; mid + 110h
    mov ebp, 0x100
    db 0x8B, 0x0C, 0x6D                         ; mov ecx, [ebp * 2 + disp32], no base:
    dd mid + 0x1000                             ; mid + 200h (the assembler would make it EBP + EBP)
    pop ds
    push ds
    put_from_mid eax                            ; 37: F00h - 110h
    put_from_mid ebx                            ; 38: -110h
    put_from_mid ecx                            ; 39: -200h
    ; DS based so that ESP + 8 is mid + 8: an explicit DS: on ESP adds it, SS: and the default do not
    mov eax, mid
    sub eax, esp
    mov ebx, [sel_d]
    call set_base
    mov eax, [sel_d]
    push dword 0x600DF00D
    push dword 0x0BADF00D
    mov ds, ax
    mov ebx, [ds:esp + 8]                       ; mid: ESP is 8 lower after the pushes
    mov ecx, [esp + 4]
    mov edx, [ss:esp]
    mov ebp, esp
    mov edi, [ds:ebp + 4]                       ; mid - 4
    mov esi, [ebp + 4]
    add esp, 8
    pop ds
    push ds
    put_from_mid ebx                            ; 40: 0
    put ecx                                     ; 41: 600DF00Dh
    put edx                                     ; 42: 0BADF00Dh
    put_from_mid edi                            ; 43: 4
    put esi                                     ; 44: 600DF00Dh
    ; LDS, string and XLAT sources, PUSH and POP of memory, an indirect CALL
    ; and a far CALL through DS of base mid + 1000h
    mov eax, [sel_a]
    mov [lptr_b + 4], ax
    mov dword [lptr_b], 0x200
    mov dword [mid + 0x1090], ds_callee
    mov dword [mid + 0x10A0], far_args
    mov word [mid + 0x10A4], 0x10
    lds esi, [lptr_b]
    mov edi, scratch
    mov ecx, 2
    rep movsd                                   ; DS:ESI to flat ES:EDI
    mov ebx, 0x300
    mov eax, 0x11
    xlatb                                       ; byte 1 of the dword at mid + 1310h
    mov edx, eax
    push dword [0x400]
    pop dword [0x404]
    mov ebp, [0x404]
    call [0x90]
    mov edi, eax
    push dword 0x40
    push dword 0x2
    call far [0xA0]
    pop ds
    push ds
    put dword [scratch]                         ; 45: mid + 1200h
    put dword [scratch + 4]                     ; 46: mid + 1204h
    put esi                                     ; 47: 208h
    put edx                                     ; 48: byte 1 of mid + 1310h
    put ebp                                     ; 49: mid + 1400h
    put edi                                     ; 50: where ds_callee returns in ds_bases
    put eax                                     ; 51: 42h from far_args
    ; DS changed between two reads of one operand
    mov eax, [sel_a]
    mov edx, [sel_c]
    mov ds, ax
    mov ebx, [0x500]
    mov ds, dx
    mov ecx, [0x500]
    pop ds
    put ebx                                     ; 52: mid + 1500h
    put ecx                                     ; 53: mid + 2500h
    ret

; a callee reached through a DS-based pointer; it reads its stack only, since
; DS operands of code that loads no DS are flat
ds_callee:
    mov eax, [esp]
    sub eax, ds_bases
    ret

; ---- far CALLs and RETF -----------------------------------------------------
far_calls:
    push es
    mov ecx, esp
    call far [fptr_plain]
.after_plain:
    sub ecx, esp
    put ecx                                     ; 54: esp unchanged: 0
    mov ebx, [scratch + 12]
    sub ebx, .after_plain
    put ebx                                     ; 55: the pushed EIP: 0
    put dword [scratch + 16]                    ; 56: the pushed CS word: 10h
    ; RETF 8 drops two arguments
    mov ecx, esp
    push dword 0x1111
    push dword 0x2222
    call far [fptr_args]
    sub ecx, esp
    put ecx                                     ; 57: 0
    put eax                                     ; 58: 3333h
    ; the pointer on the stack, read before the frame is pushed
    sub esp, 12
    mov dword [esp + 4], far_plain
    mov dword [esp + 8], 0x10
    mov ecx, esp
    call far [esp + 4]
    sub ecx, esp
    add esp, 12
    put ecx                                     ; 59: 0
    ; the pointer in memory of an ES with base mid + 2000h
    mov es, [sel_c]
    mov dword [mid + 0x2040], far_nested
    mov dword [mid + 0x2044], 0x10
    mov ebx, 0x20
    call far [es:ebx * 2]
    put eax                                     ; 60: the CS word far_nested read
    put edx                                     ; 61: 33h from its inner far call
    pop es
    ret

far_plain:
    mov eax, [esp]
    mov [scratch + 12], eax
    mov eax, [esp + 4]
    mov [scratch + 16], eax
    retf

far_args:
    mov eax, [esp + 8]
    add eax, [esp + 12]
    retf 8

; a near call inside a far-called routine that makes a far call of its own
far_nested:
    call .near
    mov edx, eax
    mov eax, [esp + 4]
    retf
.near:
    push dword 0x11
    push dword 0x22
    call far [fptr_args]
    ret

; ---- a far callee that changes its caller's frame ---------------------------
frame_far:
    push ebp
    mov ebp, esp
    sub esp, 8
    mov dword [ebp - 4], 5
    mov dword [ebp - 8], 6
    mov eax, [ebp - 4]
    add eax, [ebp - 8]
    call far [fptr_frame]
    add eax, [ebp - 4]
    mov ecx, [ebp - 8]
    put eax                                     ; 62: 11 + 55h
    put ecx                                     ; 63: 7
    mov esp, ebp
    pop ebp
    ret

far_frame:
    mov dword [ebp - 4], 0x55
    add dword [ebp - 8], 1
    retf

; ---- a callee that reaches its caller's frame through based segments -------
frame_alias:
    push ebp
    mov ebp, esp
    sub esp, 8
    mov dword [ebp - 4], 5
    mov dword [ebp - 8], 7
    call alias_writer
    mov eax, [ebp - 4]
    mov ecx, [ebp - 8]
    mov esp, ebp
    pop ebp
    ret

alias_writer:
    mov dword [es:0x100], 0x99
    add dword [fs:0x200], 0x10
    ret

; ---- 16-bit addressing ------------------------------------------------------
addr16:
    push es
    mov fs, [sel_a]
    mov gs, [sel_b]
    mov ebx, 0x1234FFF0
    mov esi, 0x00000008
    mov eax, [fs:bx + si + 0x10]                ; (10008h) & FFFFh = 8: mid + 1008h
    put eax                                     ; 64
    mov edi, 0xABCD0004
    mov ebp, 0x00010000
    mov dword [0xFFF8], 0x5EED
    mov eax, [bp + di - 0x0C]                   ; SS, FFF8h
    put eax                                     ; 65: 5EEDh
    mov dword [gs:bp + di - 0x1004], 0xFACE     ; F000h, 1000h lower and wrapping: E000h
    put dword [0xE000]                          ; 66: FACEh
    mov es, [sel_c]
    mov ebx, 0xFFFF
    mov dword [es:bx + 0x20], 0xD00D
    put dword [mid + 0x2000 + 0x1F]             ; 67: D00Dh at (FFFFh + 20h) & FFFFh = 1Fh
    lea ecx, [bx + si + 0x7FF8]
    put ecx                                     ; 68: 8006h, upper half 0
    xor eax, eax
    mov fs, ax
    mov gs, ax
    pop es
    ret
