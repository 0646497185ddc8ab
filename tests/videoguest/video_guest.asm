; A guest program that draws the way the game does: mode 13h with a palette
; loaded through the DAC ports and through int 10h, then the 640 x 480
; direct-colour VESA mode with pixels on both sides of a bank switch.  After
; each picture it waits a few BIOS ticks so that frames are built.
        bits 32
        global _start

        section .text
_start:
        push ds
        pop es

        mov ax, 0x0013              ; VGA 320 x 200 x 8
        int 0x10

        mov dx, 0x3C8               ; entry 1 red through the ports
        mov al, 1
        out dx, al
        inc dx
        mov al, 0x3F
        out dx, al
        xor al, al
        out dx, al
        out dx, al

        mov ax, 0x1012              ; entries 2 and 3 through the BIOS
        mov bx, 2
        mov cx, 2
        mov edx, palette
        int 0x10

        mov byte [0xA0000], 1
        mov byte [0xA0001], 2
        mov byte [0xA0000 + 320 * 199 + 319], 3
        call wait_ticks

        mov ax, 0x4F02              ; VESA 640 x 480 x 16
        mov bx, 0x111
        int 0x10
        mov word [0xA0000], 0xF800  ; bank 0, pixel 0: red
        mov word [0xAFFFE], 0x001F  ; bank 0, pixel 32767: blue
        mov ax, 0x4F05
        xor bx, bx
        mov dx, 1
        int 0x10
        mov word [0xA0000], 0x07E0  ; bank 1, pixel 32768: green
        call wait_ticks

        mov ax, 0x4C00
        int 0x21

; Waits until the BIOS tick count has moved on by three.
wait_ticks:
        mov ebx, [0x46C]
        add ebx, 3
.wait:
        cmp [0x46C], ebx
        jb .wait
        ret

        section .data
palette:        db 0, 0x3F, 0, 0, 0, 0x3F
