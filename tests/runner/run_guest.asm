; A guest program with an entry, code and data; the runner tests bind host
; functions at its entry address.
        bits 32
        global _start
        section .text
_start:
        mov eax, [value]
        ret
        section .data
value:  dd 0x12345678
