; Round-trip guest, assembly half: code that refers to data absolutely and
; relatively, a data table of absolute pointers into code, data and bss, a
; data word relative to code, far pointers and selector words, and the
; stack in bss.
bits 32
global _start, __stack_top, asm_table, asm_counter
extern c_main, c_table, c_bss_array, c_counter

section .text
_start:
    mov esp, __stack_top
    call c_main
    mov [asm_counter], eax
    mov eax, [c_table + 4]
    mov ebx, c_bss_array
    lea ecx, [asm_table + 8]
    mov edx, [code_rel]
.halt:
    hlt
    jmp .halt
align 4
code_rel: dd asm_counter - $           ; code -> data, relative

section .data
asm_table:
    dd _start, c_main, c_table, c_bss_array, asm_table, __stack_top, _start.halt
asm_rel:
    dd c_main - $ - 4                  ; data -> code, relative
asm_counter:
    dd 12345678h
    db "asm data", 0
align 2
; far pointers and selector words, marked for the LE writer; each selector
; word holds what the loader writes (10h for code, 18h for data)
__lefar_code:
    dd _start.halt
    dw 10h
__lefar_data:
    dd asm_counter
    dw 18h
__lesel__start:
    dw 10h
__lesel_c_counter:
    dw 18h

section .bss
alignb 16
asm_scratch: resb 100
alignb 16
stack: resb 8192
__stack_top:

section .note.GNU-stack noalloc noexec nowrite progbits
