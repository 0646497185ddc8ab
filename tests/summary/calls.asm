; Callers that read registers and flags after direct calls in every pattern
; the call summaries tell apart: a register kept dirty across a callee that
; never touches it, callees that read the caller's registers (also through
; their own callees), that write a register or a flag on some paths only,
; that save and restore a register, that write part of a register, that read
; a flag at entry, that leave flags alone, that release arguments (RET n),
; that return through a tail call, that loop, that are also called through a
; pointer, and one that returns through a pushed address.  run returns the
; address of the result table; the test compares it with the reference CPU.
bits 32

section .bss
results: resd 64

section .text
global run

%include "results.inc"

%macro put_flags 0      ; all six arithmetic flags as one word
    pushfd
    pop eax
    and eax, 0x8D5
    put eax
%endmacro

run:
    run_enter

    ; 0: a dirty register across a callee that neither reads nor writes it
    mov ebx, 0x1111
    push 5
    push 6
    call leaf_add
    add esp, 8
    put eax
    put ebx

    ; a flag read after the call: set by the callee, then not
    push 1
    call set_cf
    add esp, 4
    setc al
    movzx eax, al
    put eax
    push 0
    call set_cf
    add esp, 4
    setc al
    movzx eax, al
    put eax
    ; the same callee where the caller ignores its flags
    push 1
    call set_cf
    add esp, 4
    mov eax, 3
    add eax, 4
    put_flags

    ; a register the callee writes on one path only
    mov edx, 99
    push 0
    call cond_write
    add esp, 4
    put edx
    mov edx, 98
    push 1
    call cond_write
    add esp, 4
    put edx

    ; a saved and restored register, dirty in the caller
    mov ebx, 0x2222
    call saves_ebx
    put ebx
    put eax

    ; the callee reads the caller's register, directly and two calls down
    mov esi, 21
    call reads_esi
    put eax
    mov ebp, 0x333
    call chain_a
    put eax

    ; a flag read at entry
    stc
    mov eax, 10
    call adc_entry
    put eax
    clc
    mov eax, 10
    call adc_entry
    put eax

    ; flags the callee never touches survive it
    mov eax, 0x7fffffff
    add eax, 1              ; OF, SF, PF, AF set
    call no_flags
    put_flags
    put ecx

    ; a flag written on some paths only (ZF from the caller or from the callee)
    xor eax, eax            ; ZF = 1
    xor ecx, ecx
    call maybe_flags
    setz al
    movzx eax, al
    put eax
    xor eax, eax
    mov ecx, 1
    call maybe_flags        ; inc eax: ZF = 0
    setz dl
    movzx edx, dl
    put edx
    put eax

    ; part of a register written by the callee
    mov eax, 0xAABBCCDD
    call write_al
    put eax

    ; arguments released by the callee
    mov esi, esp
    push 7
    push 8
    call stdcall_sub
    sub esi, esp
    put esi
    put eax

    ; a tail call: the target's flags and registers reach this caller
    mov ecx, 0
    call tail_entry
    setz al
    movzx eax, al
    put eax
    put ecx

    ; a callee with a loop
    mov ebx, 0x4444
    mov ecx, 5
    call loops
    put eax
    put ebx
    put ecx

    ; recursion that returns a flag
    push 7
    call odd_depth
    add esp, 4
    setc cl
    movzx ecx, cl
    put ecx
    put eax

    ; a callee that is also called through a pointer: its flags matter there
    mov eax, flag_by_pointer
    push 3
    call eax
    add esp, 4
    setc al
    movzx eax, al
    put eax
    push 4
    call flag_by_pointer
    add esp, 4
    put eax

    ; a callee that returns through a pushed address
    mov ebx, 0x5555
    call push_ret
    put eax
    put ebx

    run_leave

leaf_add:
    mov eax, [esp + 4]
    add eax, [esp + 8]
    ret

set_cf:
    cmp dword [esp + 4], 1
    cmc                     ; CF = (arg >= 1)
    mov eax, 0
    ret

cond_write:
    cmp dword [esp + 4], 0
    je .done
    mov edx, 5
.done:
    ret

saves_ebx:
    push ebx
    mov ebx, 0x1234
    lea eax, [ebx + 1]
    pop ebx
    ret

reads_esi:
    lea eax, [esi + esi]
    ret

chain_a:
    call chain_b
    add eax, 1
    ret

chain_b:
    call chain_c
    add eax, 2
    ret

chain_c:
    mov eax, ebp
    ret

adc_entry:
    adc eax, 0
    ret

no_flags:
    mov ecx, 0x77
    lea ecx, [ecx + 1]
    ret

maybe_flags:
    jecxz .skip
    inc eax
.skip:
    ret

write_al:
    mov al, 0x11
    ret

stdcall_sub:
    mov eax, [esp + 8]
    sub eax, [esp + 4]
    ret 8

tail_entry:
    mov ecx, 3
    jmp tail_target

tail_target:
    cmp ecx, 3
    lea ecx, [ecx + 10]
    ret

loops:
    xor eax, eax
.again:
    add eax, ecx
    dec ecx
    jnz .again
    mov ebx, 9
    ret

odd_depth:
    mov eax, [esp + 4]
    test eax, eax
    jz .zero
    dec eax
    push eax
    call odd_depth
    lea esp, [esp + 4]      ; keeps the callee's CF
    cmc
    inc eax
    ret
.zero:
    clc
    ret

flag_by_pointer:
    mov eax, [esp + 4]
    shr eax, 1              ; CF = low bit
    ret

push_ret:
    push pushed_target
    ret

pushed_target:
    lea eax, [ebx + 1]
    mov ebx, 0x6666
    ret
