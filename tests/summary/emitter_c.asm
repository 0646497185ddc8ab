; The entry of the compiled emitter guest: the C half fills the table.
bits 32

section .bss
results: resd 80

section .text
extern emit_c
global run

run:
    push results
    call emit_c
    add esp, 4
    mov eax, results
    ret
