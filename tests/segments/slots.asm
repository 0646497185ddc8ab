; Stores through ES and FS whose bases were set from ESP so that a small
; offset lands in a word of the storing function's own frame.  The address of
; the stack goes to the DPMI call in a register, which the call summaries see:
; the program's functions then keep their frame words in guest memory, and
; the stores reach them.  run returns the table's address and the test
; compares it with the reference CPU.
bits 32

section .data
res_ptr: dd results

section .bss
alignb 4
results: resd 8
sel: resd 1

section .text
global run

%macro put 1
    mov edx, [res_ptr]
    mov [edx], %1
    add dword [res_ptr], 4
%endmacro

run:
    push ebx
    push esi
    push edi
    push ebp
    ; two descriptors, 100h and 200h below the word at ESP - 12 (the callee's
    ; return address at ESP - 4, its EBP at ESP - 8, its first word below)
    mov eax, 0
    mov ecx, 2
    int 0x31
    movzx eax, ax
    mov [sel], eax
    mov ebx, eax
    lea eax, [esp - 12 - 0x100]
    mov edx, eax
    shr eax, 16
    mov ecx, eax
    and edx, 0xFFFF
    mov eax, 7
    int 0x31
    mov ebx, [sel]
    add ebx, 8
    lea eax, [esp - 12 - 0x200]
    mov edx, eax
    shr eax, 16
    mov ecx, eax
    and edx, 0xFFFF
    mov eax, 7
    int 0x31
    mov es, [sel]
    mov eax, [sel]
    add eax, 8
    mov fs, ax
    call alias_es
    put eax                     ; 0: 99h, the word the ES store wrote
    put ecx                     ; 1: 7, the word below it
    call alias_fs
    put eax                     ; 2: 5 + 10h, the word the FS add changed
    xor eax, eax
    mov es, ax
    mov fs, ax
    put dword 0x5107            ; 3: end mark
    mov eax, results
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

alias_es:
    push ebp
    mov ebp, esp
    sub esp, 8
    mov dword [ebp - 4], 5
    mov dword [ebp - 8], 7
    mov dword [es:0x100], 0x99
    mov eax, [ebp - 4]
    mov ecx, [ebp - 8]
    mov esp, ebp
    pop ebp
    ret

alias_fs:
    push ebp
    mov ebp, esp
    sub esp, 4
    mov dword [ebp - 4], 5
    add dword [fs:0x200], 0x10
    mov eax, [ebp - 4]
    mov esp, ebp
    pop ebp
    ret
