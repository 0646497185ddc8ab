; irq.asm: the demo programs' interrupt and event handlers.  The timer
; handler counts ticks, the keyboard handler queues the scan codes it reads
; from port 60h, the mouse event handler (entered with a far call) keeps
; the pointer and counts left-button presses.  The C code reads the counts.
        bits 32
        global timer_isr
        global kbd_isr
        global mouse_event_handler
        global irq_ticks
        global scan_ring
        global scan_head
        global mouse_px
        global mouse_py
        global mouse_buttons_now
        global mouse_presses
        global mouse_events

        section .text
timer_isr:
        push ds
        push eax
        mov ax, 0x18
        mov ds, ax
        inc dword [irq_ticks]
        mov al, 0x20                ; end of interrupt
        out 0x20, al
        pop eax
        pop ds
        iretd

kbd_isr:
        push ds
        push eax
        push ebx
        mov ax, 0x18
        mov ds, ax
        in al, 0x60
        mov ebx, [scan_head]
        and ebx, 63
        mov [scan_ring + ebx], al
        inc dword [scan_head]
        mov al, 0x20
        out 0x20, al
        pop ebx
        pop eax
        pop ds
        iretd

; AX = condition mask, BX = buttons, CX = x, DX = y.
mouse_event_handler:
        push ds
        push eax
        mov ax, 0x18
        mov ds, ax
        pop eax
        inc dword [mouse_events]
        movzx ecx, cx
        movzx edx, dx
        mov [mouse_px], ecx
        mov [mouse_py], edx
        movzx ebx, bx
        mov [mouse_buttons_now], ebx
        test al, 2                  ; left button pressed
        jz .done
        inc dword [mouse_presses]
.done:
        pop ds
        retf

        section .data
        align 4
irq_ticks:          dd 0
scan_head:          dd 0
mouse_px:           dd 160
mouse_py:           dd 100
mouse_buttons_now:  dd 0
mouse_presses:      dd 0
mouse_events:       dd 0
scan_ring:          times 64 db 0
