; Assembly half of the mixed guest: routines that keep a register across a
; call of gcc -O2 code by pushing it where the C function finds its argument,
; and the calls of the C functions whose results go to the table.  run
; returns the table's address.
bits 32

extern twice, bump_then_twice, pick, sorted_sum, pair_sum, via_varargs

section .bss
results: resd 16

section .text
global run

%include "results.inc"

run:
    run_enter

    ; 0: the saved esi is the argument word that the sibling call rewrites
    mov esi, 7
    call pass_esi
    put eax
    put esi
    ; 2: the same through two sibling calls
    mov esi, 40
    call pass_esi_pick
    put eax
    put esi
    ; 4: a saved register above the argument that the callee rewrites
    mov ebx, 0x5151
    call keeps_ebx
    put eax
    put ebx

    ; 6: callbacks through a table, a struct result, recursion, varargs
    push 0
    call sorted_sum
    add esp, 4
    put eax
    push 1
    call sorted_sum
    add esp, 4
    put eax
    push 0x30005
    call pair_sum
    add esp, 4
    put eax
    push 9
    call via_varargs
    add esp, 4
    put eax
    ; 10: the target of the sibling calls is also called directly
    push 21
    call twice
    add esp, 4
    put eax

    run_leave

pass_esi:
    push esi
    call bump_then_twice
    pop esi
    ret

pass_esi_pick:
    push dword 3
    push esi
    call pick
    pop esi                 ; pick's first argument word, rewritten
    add esp, 4
    ret

keeps_ebx:
    push ebx
    push dword 10
    call pick
    add esp, 4
    pop ebx
    ret
