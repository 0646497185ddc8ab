; Software interrupts of vectors the guest set itself (DPMI 0205h): an INT
; in a loop of string instructions whose handler reads and changes the
; memory the loop works on, handlers that change the flags and leave by IRETD
; or by RETF 4, a handler that loads DS of its own, a handler that rewrites
; a jump table its caller jumps through next, a handler that installs
; another handler for its own vector, nested INTs, and a handler that chains
; to the previous one (DPMI 0204h) by PUSHFD and a far CALL; then IRETD
; through frames built by hand.  The words 18 to 20 and 23 are where the
; runtime differs from the processor on purpose: it restores every register
; and flag of the interrupted code after a guest handler, whatever the handler
; changed or left in its frame, and IRETD takes no flags from the frame.  run returns
; the table's address and the test compares it with the reference CPU.
bits 32

%define F_ARITH 0x8D5

section .data
res_ptr: dd results
jump_table: dd case_a, case_b
spare_targets: dd case_c           ; an entry the handler writes into the table
src: db 1, 2, 3, 4, 5, 6, 7, 8
prev_ptr: dd 0
          dw 0

section .bss
alignb 4
results: resd 64
put_tmp: resd 1
count: resd 1
order: resd 1
chain_esp: resd 1
dst: resb 8

section .text
global run

; results[k++] = %1; no flag changes
%macro put 1
    push dword %1
    pop dword [put_tmp]
    push eax
    mov eax, [res_ptr]
    push dword [put_tmp]
    pop dword [eax]
    lea eax, [eax + 4]
    mov [res_ptr], eax
    pop eax
%endmacro

; the flags masked to the arithmetic ones
%macro putf 0
    pushfd
    and dword [esp], F_ARITH
    put dword [esp]
    lea esp, [esp + 4]
%endmacro

; vector %1 gets the handler %2
%macro set_vector 2
    mov ebx, %1
    mov ecx, 0x10
    mov edx, %2
    mov eax, 0x205
    int 0x31
%endmacro

run:
    push ebx
    push esi
    push edi
    push ebp
    cld
    set_vector 0x60, count_handler
    set_vector 0x61, flag_handler
    set_vector 0x62, table_handler
    set_vector 0x63, retf_handler
    set_vector 0x65, ds_handler
    set_vector 0x66, nesting_handler
    set_vector 0x67, replacing_handler
    set_vector 0x68, frame_cf_handler
    set_vector 0x69, register_handler
    set_vector 0x6A, retf2_handler

    ; 0 to 4: INT in a loop of MOVSB; the handler adds its count to the byte just copied
    mov esi, src
    mov edi, dst
    mov ecx, 5
.copy:
    movsb
    int 0x60
    loop .copy
    put dword [dst]                     ; 0
    put dword [dst + 4]                 ; 1
    put dword [count]                   ; 2: 5
    put ecx                             ; 3: 0
    mov eax, edi
    sub eax, dst
    put eax                             ; 4: 5

    ; 5, 6: a handler that changes the flags, leaving by IRETD: the caller's stay
    mov al, 0x7F
    add al, 1                           ; OF, SF, AF
    int 0x61
    putf                                ; 5
    stc
    mov eax, 0
    int 0x61                            ; ZF and CF from before
    putf                                ; 6

    ; 7: the same through RETF 4 after the handler put its flags back
    mov ebp, esp
    mov al, 0xFF
    add al, 1                           ; ZF, CF, AF, PF
    int 0x63
    putf                                ; 7
    mov ecx, ebp
    sub ecx, esp
    put ecx                             ; 8: 0

    ; 9: a handler that rewrites the jump table its caller jumps through next
    mov eax, 1
    call dispatch
    put eax                             ; 9: Ch, the target the handler wrote
    mov eax, 0
    call dispatch
    put eax                             ; 10: Ah

    ; 11: a handler that loads DS of its own
    mov dword [order], 0
    int 0x65
    put dword [order]                   ; 11: 65h

    ; 12, 13: nested INTs: the handler of 66h runs INT 60h twice
    mov dword [count], 0
    int 0x66
    put dword [count]                   ; 12: 2
    put dword [order]                   ; 13: 6566h

    ; 14, 15: a handler that installs another for its own vector
    mov dword [order], 0
    int 0x67
    int 0x67
    int 0x67
    put dword [order]                   ; 14: 677070h: the second INT reached the handler the first installed
    put dword [count]                   ; 15: 4

    ; 16, 17: chaining: the handler set for 64h first runs after the second
    mov dword [order], 0
    set_vector 0x64, first_handler
    mov ebx, 0x64
    mov eax, 0x204
    int 0x31
    mov [prev_ptr], edx
    mov [prev_ptr + 4], cx
    set_vector 0x64, second_handler
    mov ebp, esp
    int 0x64
    put dword [order]                   ; 16: 212h: second, first, second
    mov ecx, ebp
    sub ecx, esp
    put ecx                             ; 17: 0

    ; 18 to 20: the runtime restores what these handlers change (see the test)
    clc
    int 0x68                            ; sets CF in the pushed EFLAGS
    setc al
    movzx eax, al
    put eax                             ; 18: CF after IRETD
    mov ebx, 0x1111
    int 0x69                            ; changes EBX
    put ebx                             ; 19
    mov ebp, esp
    int 0x6A                            ; RETF 2 leaves two bytes of EFLAGS
    mov ecx, ebp
    sub ecx, esp
    mov esp, ebp
    put ecx                             ; 20

    put dword [chain_esp]               ; 21: ESP across the far CALL in the chaining handler: 0
    ; 22: IRETD through a frame built by hand that returns to the caller, whose
    ; return word stays on the stack
    mov ebp, esp
    call iret_return
    mov ecx, ebp
    sub ecx, esp
    mov esp, ebp
    put ecx                             ; 22: 4
    ; 23: the same with CF set in the frame's EFLAGS (see the test)
    clc
    mov ebp, esp
    call iret_cf_return
    setc al
    movzx eax, al
    mov esp, ebp
    put eax                             ; 23
    put dword 0x1A7E                    ; 24: end mark
    mov eax, results
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

; a computed JMP right after an INT whose handler rewrites the table
dispatch:
    int 0x62
    jmp [jump_table + eax * 4]
case_a:
    mov eax, 0xA
    ret
case_b:
    mov eax, 0xB
    ret
case_c:
    mov eax, 0xC
    ret

; IRETD as a return, through frames built by hand
iret_return:
    pushfd
    push cs
    push dword [esp + 8]
    iretd

iret_cf_return:
    pushfd
    or dword [esp], 1
    push cs
    push dword [esp + 8]
    iretd

; ---- handlers ---------------------------------------------------------------
count_handler:
    push eax
    mov eax, [count]
    inc eax
    mov [count], eax
    add [edi - 1], al
    pop eax
    iretd

flag_handler:
    push eax
    xor eax, eax                        ; ZF, PF; CF, OF, SF, AF clear
    sub eax, 1                          ; CF, SF, AF, PF
    pop eax
    iretd

retf_handler:
    pushfd
    push eax
    xor eax, eax
    pop eax
    popfd
    retf 4

table_handler:
    push ecx
    mov ecx, [spare_targets]
    mov [jump_table + 4], ecx
    pop ecx
    iretd

ds_handler:
    push ds
    push dword 0x18
    pop ds
    shl dword [order], 8
    or dword [order], 0x65
    pop ds
    iretd

nesting_handler:
    int 0x60
    shl dword [order], 8
    or dword [order], 0x66
    int 0x60
    iretd

; the first run puts replaced_handler in its place
replacing_handler:
    push eax
    push ebx
    push ecx
    push edx
    shl dword [order], 8
    or dword [order], 0x67
    mov ebx, 0x67
    mov ecx, 0x10
    mov edx, replaced_handler
    mov eax, 0x205
    int 0x31
    pop edx
    pop ecx
    pop ebx
    pop eax
    iretd

replaced_handler:
    shl dword [order], 8
    or dword [order], 0x70
    inc dword [count]
    iretd

first_handler:
    shl dword [order], 4
    or dword [order], 1
    iretd

second_handler:
    shl dword [order], 4
    or dword [order], 2
    mov [chain_esp], esp
    pushfd
    call far [prev_ptr]
    sub [chain_esp], esp
    shl dword [order], 4
    or dword [order], 2
    iretd

frame_cf_handler:
    or dword [esp + 8], 1
    iretd

register_handler:
    mov ebx, 0x2222
    iretd

retf2_handler:
    retf 2
