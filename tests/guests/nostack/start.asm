; A guest without __stack_top: the LE writer adds a stack object after the
; last object and points the initial esp at its end.
bits 32
global _start
section .text
_start:
    mov eax, [value]
    hlt
section .data
value: dd _start
section .note.GNU-stack noalloc noexec nowrite progbits
