; A guest program that runs the movie player twice through DOS exec, with
; the tails "14" and "15", and keeps both exit codes.
        bits 32
        global _start

        section .text
_start:
        push ds
        pop es
        mov ebx, block
        mov dword [ebx + 6], tail14
        mov word [ebx + 10], ds
        call run_movie
        mov [first_code], eax
        mov ebx, block
        mov dword [ebx + 6], tail15
        call run_movie
        mov [second_code], eax
        mov ax, 0x4C00
        int 0x21

run_movie:
        mov eax, 0x4B00
        mov edx, movie_path
        int 0x21
        mov eax, 0x4D00             ; the child's exit code
        int 0x21
        and eax, 0xFFFF
        ret

        section .data
        global first_code, second_code
first_code:     dd 0xFFFFFFFF
second_code:    dd 0xFFFFFFFF
movie_path:     db "C:\PLAVEK.EXE", 0
tail14:         db 3, " 14", 13
tail15:         db 3, " 15", 13
block:          times 14 db 0
