; Code whose instructions overlap or whose return words are rewritten in
; place: a jump into the middle of an instruction, two paths through the same
; bytes, a tail call by PUSH and RET, the return word exchanged with XCHG or
; CMPXCHG while the caller keeps registers and flags in its variables, and a
; RET with a REP prefix.  Each case leaves its words in the result table; run
; returns the table's address and the test compares it with the reference CPU.
bits 32

section .bss
results: resd 64
out_a:  resd 1
out_b:  resd 1
saved_esp: resd 1

section .text
global run

%include "results.inc"

; The return word replaced by the callee, which then returns to the landing
; pad; the pad returns to the address pushed before the call.
%macro diverted 1
    mov dword [out_a], 0
    mov dword [out_b], 0
    mov [saved_esp], esp
    push %%back
    call %1
%%back:
    mov esp, [saved_esp]
    mov eax, [out_a]
    put eax
    mov eax, [out_b]
    put eax
%endmacro

run:
    run_enter

    ; 0: a jump onto its own second byte, which starts inc eax
    xor eax, eax
    db 0xEB, 0xFF, 0xC0     ; jmp $+1 / inc eax
    put eax
    ; 1: the same bytes on two paths: a MOV, or from its second byte xor / inc
    xor ecx, ecx
    call two_paths
    put eax
    mov ecx, 1
    call two_paths
    put eax
    ; 3: a tail call by push / ret, the target returning to our caller
    mov esi, 5
    call push_ret
    put eax
    put esi
    ; 5: the return word exchanged with the landing pad's address
    diverted xchg_ret
    ; 7: replaced by cmpxchg, the pad reading ZF
    diverted cmpxchg_ret
    ; 9: a cmpxchg that fails leaves the return word: an ordinary return
    mov ebx, 0x0C0C
    call cmpxchg_kept
    setz al
    movzx eax, al
    put eax
    put ebx
    ; 11: a RET with a REP prefix (the two-byte return of some compilers)
    mov eax, 5
    stc
    call rep_ret
    setc cl
    movzx ecx, cl
    put eax
    put ecx

    run_leave

two_paths:
    test ecx, ecx
    jnz .x + 1
.x:
    mov eax, 0x9040C031     ; from its second byte: xor eax, eax; inc eax; nop
    ret

push_ret:
    add esi, 1
    push push_target
    ret

push_target:
    lea eax, [esi + 0x30]
    ret

; The pad: the ebx and carry that the wrapper left, as the pad finds them.
landing:
    mov [out_a], ebx
    setz al
    movzx eax, al
    mov [out_b], eax
    ret

xchg_ret:
    mov ebx, 0x0B0B
    mov eax, landing
    xchg eax, [esp]
    cmp eax, eax            ; ZF = 1
    ret

cmpxchg_ret:
    mov ebx, 0x0D0D
    mov eax, [esp]
    mov ecx, landing
    cmpxchg [esp], ecx      ; equal: the word becomes landing, ZF = 1
    ret

cmpxchg_kept:
    mov eax, 1              ; no return address is 1
    mov ecx, landing
    mov ebx, 0x0E0E
    cmpxchg [esp], ecx      ; differs: eax gets the word, ZF = 0
    ret

rep_ret:
    inc eax                 ; keeps CF
    rep ret
