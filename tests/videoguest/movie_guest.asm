; The movie player's stand-in: it ends at once with exit code 5.
        bits 32
        global _start

        section .text
_start:
        mov ax, 0x4C05
        int 0x21
