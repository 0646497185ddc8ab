; Computed jumps through a register loaded from a table of labels a few
; instructions before the jump, as compilers schedule a threaded
; interpreter's dispatch (also one JMP that several handlers share after each
; loads the register, as gcc -Os writes it), and the shapes that must not be
; trusted: a table entry below the routine and one behind the next routine,
; one in the middle of an instruction, one that is also the entry of a
; function called directly, a table the program rewrites while it runs (with
; a label of the routine and with a function outside it), and a load whose
; register is changed again before the jump.  Each program leaves its result
; in the table; run returns the table's address and the test compares it with
; the reference CPU.
bits 32

section .bss
results: resd 40

section .data
; the opcode table: writable, the program rewrites entry 2 while it runs
ops: dd op_inc, op_dbl, op_xor, op_end, below_fn, after_fn, mid_host + 1, also_called, op_keep, op_share

; programs: opcode bytes
p_plain:  db 0, 1, 9, 2, 0, 1, 9, 1, 8, 0, 3
p_below:  db 0, 1, 4
p_after:  db 1, 0, 5
p_mid:    db 0, 6
p_entry:  db 0, 0, 7
p_xor:    db 0, 2, 1, 3

section .text
global run

%macro put 1
    mov [results + edi * 4], %1
    inc edi
%endmacro

; the next opcode's handler: the load and the jump apart, as gcc schedules them
%macro dispatch 0
    movzx ecx, byte [esi]
    mov ecx, [ops + ecx * 4]
    lea esi, [esi + 1]
    jmp ecx
%endmacro

; eax * 7: a table entry below the routine
below_fn:
    lea eax, [eax * 8]
    sub eax, [esp + 0]          ; nothing: the return word is not touched
    add eax, [esp + 0]
    ret

; interp: runs the opcode bytes at esi with the accumulator eax (edx counts
; the carries of the doublings) and returns it in eax
interp:
    xor edx, edx
    movzx ecx, byte [esi]
    mov ecx, [ops + ecx * 4]
    inc esi
shared_jmp:
    jmp ecx                     ; also the jump of op_share, as gcc -Os shares it
op_share:
    add eax, 7
    movzx ecx, byte [esi]
    mov ecx, [ops + ecx * 4]
    inc esi
    jmp shared_jmp
op_inc:
    add eax, 3
    dispatch
op_dbl:
    add eax, eax
    adc edx, 0
    dispatch
op_xor:
    ; the immediate's bytes 31 C0 40 C3 are xor eax, eax; inc eax; ret
    mov ecx, 0xC340C031
    xor eax, ecx
    dispatch
op_keep:
    ; the loaded register is changed before the jump: no case is trusted
    movzx ecx, byte [esi]
    mov ecx, [ops + ecx * 4]
    inc esi
    add ecx, 0
    jmp ecx
also_called:
    ; a table entry that is also a function of its own, called directly
    lea eax, [eax + 100]
    ret
op_end:
    shl edx, 16
    add eax, edx
    ret
mid_host equ op_xor

; a routine between: the table's next entry lies behind it
helper:
    lea eax, [eax + eax * 2]
    ret

; eax + 1000: a table entry behind the next routine
after_fn:
    add eax, 1000
    ret

; eax - 77: written into the table while the program runs
rewritten_fn:
    sub eax, 77
    ret

%macro program 2 ; program, first accumulator
    mov esi, %1
    mov eax, %2
    add eax, ebp
    call interp
    put eax
%endmacro

run:
    push ebx
    push esi
    push edi
    push ebp
    xor edi, edi
    mov ebp, 3                  ; three rounds: a backward branch that polls
.round:
    program p_plain, 5
    program p_below, 6
    program p_after, 7
    program p_mid, 8
    program p_entry, 9
    mov dword [ops + 8], op_dbl ; op 2 doubles now
    program p_xor, 10
    mov dword [ops + 8], rewritten_fn
    program p_xor, 11
    mov dword [ops + 8], op_xor
    program p_xor, 12
    mov eax, 13
    call also_called
    put eax
    mov eax, 14
    call helper
    put eax
    mov eax, 15
    call rewritten_fn
    put eax
    dec ebp
    jnz .round
    mov eax, results
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
