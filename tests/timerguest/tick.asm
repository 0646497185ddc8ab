; A guest program that counts timer interrupts the way the game's run-time
; library does: it hooks vector 8 through DPMI, programs the interval timer
; to 60 Hz, switches to a private stack inside its handler, chains to the
; previous handler through the library's chain routine, and finally puts
; the vector and the timer back and exits through DOS.
        bits 32
        global _start

        section .text
; The library's chain routine: entered inside an interrupt handler with the
; handler's frame in ebp and the previous handler in eax.  The runtime binds
; a native to this address, so this body never runs translated.
chain_intr:
        ret

_start:
        mov ax, 0x0204              ; get the protected-mode vector 8
        mov bl, 8
        int 0x31
        mov [old_sel], cx
        mov [old_off], edx

        mov ax, 0x0205              ; install our handler
        mov bl, 8
        mov cx, cs
        mov edx, timer_handler
        int 0x31

        mov al, 0x36                ; channel 0, low then high byte
        out 0x43, al
        mov al, 0xAE                ; divisor 4DAEh: 60 Hz
        out 0x40, al
        mov al, 0x4D
        out 0x40, al

.wait:
        cmp dword [ticks], 120
        jb .wait

        mov ax, 0x0205              ; the previous handler back
        mov bl, 8
        mov cx, [old_sel]
        mov edx, [old_off]
        int 0x31

        mov al, 0x36                ; divisor 0: the default 18.2 Hz
        out 0x43, al
        xor al, al
        out 0x40, al
        out 0x40, al

        mov ax, 0x4C00
        int 0x21

timer_handler:
        pushad
        push ds
        push es
        mov ax, 0x18
        mov ds, ax
        mov ecx, ss                 ; the interrupted stack
        mov ebx, esp
        mov ss, ax
        mov esp, private_stack_top
        call count_tick
        mov ss, cx
        mov esp, ebx
        mov ebp, esp
        mov eax, [old_off]
        call chain_intr             ; runs the previous handler
        pop es
        pop ds
        popad
        iretd

count_tick:
        push esi                    ; some use of the private stack
        mov esi, esp
        inc dword [ticks]
        mov [deepest], esi
        pop esi
        ret

        section .data
        global ticks
ticks:          dd 0
deepest:        dd 0
old_off:        dd 0
old_sel:        dw 0

        section .bss
private_stack:  resb 4080
private_stack_top:
