; A guest program that spends its time in one routine: start calls a
; routine that calls the spin routine through a pointer (an indirect call,
; so the host compiler cannot fold the spin routine into its caller).  The
; spin routine does arithmetic and stores a running counter until the BIOS
; tick count says the seconds of the command tail are over.  Exit code 0
; when the counter ran, 1 when it did not.
        bits 32
        global _start

        section .text
_start:
        mov ah, 0x30                ; any INT starts the 1 ms poll timer
        int 0x21

        movzx ecx, byte [es:0x80]   ; the command tail: its decimal digits
        mov esi, 0x81
        xor ebx, ebx
.digit:
        test ecx, ecx
        jz .parsed
        movzx eax, byte [es:esi]
        inc esi
        dec ecx
        sub eax, '0'
        cmp eax, 9
        ja .digit
        imul ebx, ebx, 10
        add ebx, eax
        jmp .digit
.parsed:
        imul eax, ebx, 182          ; seconds to BIOS ticks (18.2 a second)
        xor edx, edx
        mov ecx, 10
        div ecx
        add eax, [0x46C]
        mov [deadline], eax

call_site:
        call run_spin
        call print_count
        cmp dword [counter], 0
        setz al
        mov ah, 0x4C
        int 0x21

; "count XXXXXXXX" through DOS: the work done, for the benchmark
print_count:
        mov eax, [counter]
        mov edi, count_digits + 7
        mov ecx, 8
.hex:
        mov edx, eax
        and edx, 15
        mov dl, [hex_digits + edx]
        mov [edi], dl
        dec edi
        shr eax, 4
        loop .hex
        mov ah, 0x09
        mov edx, count_text
        int 0x21
        ret

run_spin:
        call [spin_ptr]
        ret

spin:
        mov edx, 12345
.loop:
        imul edx, edx, 1103515245
        add edx, 12345
        mov eax, edx
        shr eax, 16
        xor [mix], eax
        inc dword [counter]
        mov eax, [0x46C]
        cmp eax, [deadline]
        jb .loop
        ret

        section .data
spin_ptr:   dd spin
        align 16
counter:    dd 0
mix:        dd 0
deadline:   dd 0
hex_digits: db "0123456789abcdef"
count_text: db "count "
count_digits: db "00000000", 13, 10, "$"
        align 16
pattern:    db "QUENDAR-DUMP-PATTERN-0123456789", 0
