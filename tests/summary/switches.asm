; esp moved to a private stack at a fixed address in one way per build
; (STACK_CASE), while a function called there has its saved esi rewritten
; by a fixed store: the caller must not keep esi across that call.  One way
; per guest, since a function that comes back on a stack at a number makes
; every later call of its callers run on one too.  run leaves what the case
; function saw in esi after the call and esi after it returned.
bits 32

section .bss
results: resd 2
cstack: resd 64         ; a private stack
ctop:

section .text
global run

%include "results.inc"

run:
    run_enter
    mov esi, 0xA0
%if STACK_CASE == 10
    mov eax, ctop           ; handed on by the_case as it came
%endif
    call the_case
    put eax
    put esi
    run_leave

; On the private stack: ctop - 4 holds the return word, ctop - 8 the
; saved esi, rewritten by a fixed store.
priv_saves_esi:
    push esi
    mov esi, 0x100
    mov dword [ctop - 8], 0x200
    pop esi
    ret

; Each case keeps its entry esp in ebp, moves esp to ctop, calls
; priv_saves_esi and goes back by MOV from ebp.
the_case:
    push esi
    push ebx
    push ebp
    mov ebp, esp
%if STACK_CASE == 0
    mov ebx, ctop           ; XCHG with a register
    xchg ebx, esp
%elif STACK_CASE == 1
    mov edx, ctop           ; CMOV
    xor eax, eax
    cmovz esp, edx
%elif STACK_CASE == 2
    mov eax, esp            ; the distance added to esp
    neg eax
    add eax, ctop
    add esp, eax
%elif STACK_CASE == 3
    mov eax, esp            ; MOV of the distance added to esp
    neg eax
    add eax, ctop
    add eax, esp
    mov esp, eax
%elif STACK_CASE == 4
    mov eax, esp            ; MOV of a register that holds esp on one path
    mov ecx, 1
    jecxz .keep
    mov eax, ctop
.keep:
    mov esp, eax
%elif STACK_CASE == 5
    mov eax, esp            ; LEA with the distance as index
    neg eax
    add eax, ctop
    lea esp, [esp + eax]
%elif STACK_CASE == 6
    mov eax, esp            ; LEAVE with ebp at the distance added to esp
    neg eax
    add eax, ctop - 4
    add eax, esp
    mov ebx, ebp
    mov ebp, eax
    leave
    mov ebp, ebx
%elif STACK_CASE == 7
    call give_ctop          ; MOV of a register a callee set
    mov esp, eax
%elif STACK_CASE == 8
    call returns_on_private ; a callee that returns on the private stack
%elif STACK_CASE == 9
    mov eax, ctop           ; a callee that returns on the stack at eax
    call returns_on_eax
%elif STACK_CASE == 10
    call returns_on_eax     ; the same, with eax as the_case was entered
%endif
    call priv_saves_esi
    mov esp, ebp
    mov eax, esi
    pop ebp
    pop ebx
    pop esi
    ret

give_ctop:
    mov eax, ctop
    ret

; Copies its return word to the private stack's top and returns there.
returns_on_private:
    mov eax, [esp]
    mov esp, ctop
    push eax
    ret

; Returns on the stack whose top eax holds.
returns_on_eax:
    pop edx
    mov esp, eax
    push edx
    ret
