; Indirect calls in loops whose callee-saved registers change every time
; round, through pointers to callees of many kinds: a leaf that leaves those
; registers alone, one that reads one of them as an input, one that saves
; and restores one on the stack (the word it pushes stays below the caller's
; stack top, where the caller reads it back), one that changes one, one that
; releases its argument (RET 4), directly or through a tail call, one that
; loops, and one that writes through its argument; then a table that mixes
; them at one site, and a callee that releases its argument called from a
; frame that ebp holds.  run returns the address of the result table; the
; test compares it with the reference CPU.
bits 32

section .data
leaf_ptr: dd leaf_triple
reader_ptr: dd reads_ebx
saver_ptr: dd saves_ebx
bumper_ptr: dd bumps_esi
popper_ptr: dd pops_arg
tail_popper_ptr: dd tail_pops_arg
looper_ptr: dd loops_sum
writer_ptr: dd writes_arg
mixed: dd leaf_triple, reads_ebx, bumps_esi, writes_arg, saves_ebx, loops_sum, leaf_triple, bumps_esi

section .bss
results: resd 32
cell: resd 1

section .text
global run

%include "results.inc"

; Each loop below keeps ebx, esi and ebp changing every time round and
; calls through the pointer %1 with the counter as its one argument (the
; caller releases it), adding what comes back in eax into ebp.
%macro call_loop 1
    xor ebx, ebx
    mov esi, 20
    xor ebp, ebp
%%again:
    add ebx, esi
    push esi
    call [%1]
    add esp, 4
    add ebp, eax
    xor ebp, ebx
    dec esi
    jnz %%again
    put ebx
    put ebp
%endmacro

run:
    run_enter
    call case_leaf
    call case_reader
    call case_bumper
    call case_looper
    call case_writer
    call case_saver
    call case_popper
    call case_mixed
    call case_pop_frame
    run_leave

; 0: a leaf that touches no callee-saved register
case_leaf:
    call_loop leaf_ptr
    ret

; 2: a callee that reads ebx without saving it
case_reader:
    call_loop reader_ptr
    ret

; 4: a callee that changes esi, the loop counter
case_bumper:
    call_loop bumper_ptr
    ret

; 6: a callee that loops (and so may meet the periodic service)
case_looper:
    call_loop looper_ptr
    ret

; 8: a callee that writes through its argument
case_writer:
    mov dword [cell], 0
    xor ebx, ebx
    mov esi, 15
    xor ebp, ebp
.again:
    add ebx, esi
    push cell
    call [writer_ptr]
    add esp, 4
    add ebp, eax
    add ebp, ebx
    dec esi
    jnz .again
    put ebp
    mov eax, [cell]
    put eax
    ret

; 10: a callee that saves ebx on the stack: the saved word, below the
; caller's stack top after the return, is the caller's ebx
case_saver:
    xor ebx, ebx
    mov esi, 12
    xor ebp, ebp
.again:
    add ebx, 0x101
    push esi
    call [saver_ptr]
    add esp, 4
    add ebp, eax
    add ebp, [esp - 12]
    dec esi
    jnz .again
    put ebp
    put ebx
    ret

; 12: callees that release their argument, by RET 4 and through a tail
; call of such a callee: the caller does not release it again
case_popper:
    xor ebx, ebx
    mov esi, 10
    xor ebp, ebp
.again:
    add ebx, esi
    push esi
    call [popper_ptr]
    add ebp, eax
    push ebx
    call [tail_popper_ptr]
    add ebp, eax
    xor ebp, ebx
    dec esi
    jnz .again
    put ebp
    put ebx
    ret

; 14: one site, the targets of every kind in turn from a table
case_mixed:
    xor ebx, ebx
    mov esi, 32
    xor ebp, ebp
    mov dword [cell], 0
.again:
    add ebx, esi
    mov eax, esi
    and eax, 7
    push cell
    call [mixed + eax * 4]
    add esp, 4
    add ebp, eax
    rol ebp, 3
    xor ebp, ebx
    add ebp, esi
    dec esi
    jnz .again
    put ebx
    put ebp
    mov eax, [cell]
    put eax
    ret

; 17: a callee that releases its argument, called from a frame that ebp
; holds: the caller goes on at the height the callee leaves
case_pop_frame:
    push ebp
    mov ebp, esp
    xor ebx, ebx
    mov esi, 10
.again:
    add ebx, esi
    push esi
    call [popper_ptr]
    add ebx, eax
    rol ebx, 1
    dec esi
    jnz .again
    mov eax, ebp
    sub eax, esp
    mov esp, ebp
    pop ebp
    put ebx
    put eax
    ret

; eax = 3 * argument + 1
leaf_triple:
    mov eax, [esp + 4]
    lea eax, [eax + eax * 2 + 1]
    ret

; eax = ebx + argument, ebx read as an input
reads_ebx:
    mov eax, [esp + 4]
    add eax, ebx
    ret

; eax = 2 * argument, ebx used and given back
saves_ebx:
    push ebx
    mov ebx, [esp + 8]
    lea eax, [ebx + ebx]
    pop ebx
    ret

; esi one less: eax = esi
bumps_esi:
    dec esi
    mov eax, esi
    ret

; eax = argument ^ 0x55, the argument released
pops_arg:
    mov eax, [esp + 4]
    xor eax, 0x55
    ret 4

tail_pops_arg:
    add eax, 7
    jmp pops_arg

; eax = 1 + 2 + ... + argument (the argument's low 5 bits, at least 1)
loops_sum:
    mov ecx, [esp + 4]
    and ecx, 31
    or ecx, 1
    xor eax, eax
.next:
    add eax, ecx
    dec ecx
    jnz .next
    ret

; the word its argument points at grows by 5; eax = the word
writes_arg:
    mov edx, [esp + 4]
    add dword [edx], 5
    mov eax, [edx]
    ret
