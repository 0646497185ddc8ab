; Callees that replace their return word through a copy of esp that no MOV,
; LEA or constant formed: a global the caller stored esp in, NOT twice, XOR
; with a key twice, subtracted from 0 and negated, a register added and
; taken away, rebuilt bit by bit from the carry or by comparisons, and at the
; end of a chain of tail jumps.  The callee's RET goes to a landing pad,
; which must see what the wrapper around the callee left.  Each case leaves
; its words in the result table; run returns the table's address.
bits 32

section .bss
results: resd 32
g_esp:  resd 1
out_a:  resd 1
out_b:  resd 1

section .data
key:    dd 0x00012345

section .text
global run

%include "results.inc"

%include "landing.inc"

run:
    run_enter

%ifdef GLOBAL_CASE
    ; one way of keeping esp in a global alone, so that no other case's
    ; wrapper changes how its victim is judged
%if GLOBAL_CASE == 0
    diverted wrap_global_esp
%elif GLOBAL_CASE == 1
    diverted wrap_global_copy
%elif GLOBAL_CASE == 2
    diverted wrap_global_pushed
%else
    ; a local of the callee, which it may keep in a host variable, written
    ; through the global
    mov [g_esp], esp
    call local_via_global
    put eax
    put ecx
%endif
%else

    ; 0: the return word through a global the caller stored esp in, itself,
    ; through a register or through a pushed word
    diverted wrap_global_esp
    diverted wrap_global_copy
    diverted wrap_global_pushed
    ; 6: through NOT twice, XOR with a key twice, 0 - esp negated, a register added and taken away
    diverted wrap_not_not
    diverted wrap_xor_xor
    diverted wrap_sub_neg
    diverted wrap_add_sub
    ; 14: esp rebuilt bit by bit from the carry, and by comparisons
    diverted wrap_carry_bits
    diverted wrap_compare_bits
    ; 18: a tail call chain ending in a function that replaces its return word
    diverted wrap_tail_chain
%endif

    run_leave

%include "esp_rebuild.inc"

wrapper wrap_global_esp_inner, via_global
wrap_global_esp:
    mov [g_esp], esp
    jmp wrap_global_esp_inner

; the same, esp copied into a register first, or pushed and popped there
wrapper wrap_global_copy_inner, via_global_copy
wrap_global_copy:
    mov eax, esp
    mov [g_esp], eax
    jmp wrap_global_copy_inner

wrapper wrap_global_pushed_inner, via_global_pushed
wrap_global_pushed:
    push esp
    pop dword [g_esp]
    jmp wrap_global_pushed_inner

; Writes its own local through the global its caller kept esp in, then
; reads the local back.
local_via_global:
    sub esp, 4
    mov dword [esp], 5
    mov ecx, [esp]
    mov eax, [g_esp]
    mov dword [eax - 8], 9
    mov eax, [esp]
    add esp, 4
    ret

; one victim for each wrapper: what one wrapper does must not change how
; another wrapper's victim is judged
via_global:
    mov eax, [g_esp]
    mov dword [eax - 4], landing
    ret

via_global_copy:
    mov eax, [g_esp]
    mov dword [eax - 4], landing
    ret

via_global_pushed:
    mov eax, [g_esp]
    mov dword [eax - 4], landing
    ret

wrapper wrap_not_not, not_not
not_not:
    mov eax, esp
    not eax
    not eax
    mov dword [eax], landing
    ret

wrapper wrap_xor_xor, xor_xor
xor_xor:
    mov eax, esp
    xor eax, 0x5A5A5A5A
    xor eax, 0x5A5A5A5A
    mov dword [eax], landing
    ret

wrapper wrap_sub_neg, sub_neg
sub_neg:
    xor eax, eax
    sub eax, esp
    neg eax
    mov dword [eax], landing
    ret

wrapper wrap_add_sub, add_sub
add_sub:
    mov ecx, [key]
    mov eax, esp
    add eax, ecx
    sub eax, ecx
    mov dword [eax], landing
    ret

wrapper wrap_carry_bits, carry_bits
carry_bits:
    esp_by_carry
    mov dword [eax], landing
    ret

wrapper wrap_compare_bits, compare_bits
compare_bits:
    esp_by_compares
    mov dword [eax], landing
    ret

wrapper wrap_tail_chain, tail_a
tail_a:
    add ebx, 0
    jmp tail_b
tail_b:
    jmp not_not

