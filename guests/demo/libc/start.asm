; start.asm: entry of a demo guest program.  The runtime enters here with
; the stack from the LE header, DS = SS = flat data, ES = the PSP selector.
; The command tail (length byte at PSP 80h) is copied into a flat buffer for
; main, and main's result becomes the DOS exit code.
        bits 32
        global _start
        global dos_int21
        global dpmi_int31
        global bios_int10
        global bios_int16
        global mux_int2f
        global mouse_int33
        extern main
        extern psp_tail

        section .text
_start:
        cld
        xor ecx, ecx
        mov cl, [es:0x80]           ; tail length, including the leading blank
        cmp ecx, 126
        jbe .len_ok
        mov ecx, 126
.len_ok:
        mov esi, 0x81
        mov edi, psp_tail
.copy:
        jecxz .copied
        mov al, [es:esi]
        cmp al, 13
        je .copied
        mov [edi], al
        inc esi
        inc edi
        dec ecx
        jmp .copy
.copied:
        mov byte [edi], 0
        push ds
        pop es                      ; flat ES from here on, as C code expects
        call main
        mov ah, 0x4C
        int 0x21
        hlt

; Loads eax, ebx, ecx, edx, esi, edi from the struct dos_regs at [esp + 4],
; raises interrupt %1 and goes on at %2, which stores them back.
%macro regs_call 2
        push ebp
        mov ebp, esp
        push ebx
        push esi
        push edi
        mov ebp, [ebp + 8]
        mov eax, [ebp + 0]
        mov ebx, [ebp + 4]
        mov ecx, [ebp + 8]
        mov edx, [ebp + 12]
        mov esi, [ebp + 16]
        mov edi, [ebp + 20]
        int %1
        jmp %2
%endmacro

; int dos_int21(struct dos_regs *r) and int dpmi_int31(struct dos_regs *r):
; the service with the registers of *r, which get its results; returns the
; carry flag.
%macro service_call 1
        regs_call %1, store_regs
%endmacro

dos_int21:
        service_call 0x21

dpmi_int31:
        service_call 0x31

; u32 bios_int10(struct dos_regs *r) and the others: the same, but they
; return the whole EFLAGS (carry in bit 0, zero in bit 6).
%macro flags_call 1
        regs_call %1, store_flags
%endmacro

bios_int10:
        flags_call 0x10

bios_int16:
        flags_call 0x16

mux_int2f:
        flags_call 0x2F

mouse_int33:
        flags_call 0x33

; Stores eax, ebx, ecx, edx, esi, edi back into the struct dos_regs at ebp.
%macro store_results 0
        mov [ebp + 0], eax
        mov [ebp + 4], ebx
        mov [ebp + 8], ecx
        mov [ebp + 12], edx
        mov [ebp + 16], esi
        mov [ebp + 20], edi
%endmacro

store_flags:
        store_results
        pushfd
        pop eax
        pop edi
        pop esi
        pop ebx
        pop ebp
        ret

store_regs:
        store_results
        sbb eax, eax
        neg eax
        pop edi
        pop esi
        pop ebx
        pop ebp
        ret
