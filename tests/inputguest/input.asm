; A guest program that reads input the way a DOS game does: its own
; keyboard interrupt handler reads port 60h, int 16h polls and takes BIOS
; keystrokes, and an int 33h event handler (entered with a far call and left
; with RETF) records what the mouse driver reports.  It ends when it takes
; the Esc key.
        bits 32
        global _start

        section .text
_start:
        mov ax, 0x0205              ; our keyboard interrupt handler
        mov bl, 9
        mov cx, cs
        mov edx, kbd_handler
        int 0x31

        xor eax, eax                ; mouse reset
        int 0x33
        mov [reset_ax], eax
        mov [reset_bx], ebx

        push ds
        pop es
        mov ax, 0x0C                ; the event handler for every event
        mov cx, 0x7F
        mov edx, mouse_handler
        int 0x33

        fldz                        ; the handler's x87 work stays on this stack
        mov esi, 0xCAFEBABE         ; registers the handler must not change
        mov edi, 0x600DF00D
        mov ebp, 0x0BADBEEF

.loop:
        mov ah, 0x01
        int 0x16
        jz .loop
        mov ah, 0x00
        int 0x16
        mov ebx, [key_count]
        cmp ebx, 64
        jae .stored
        mov [keys + ebx*2], ax
        inc dword [key_count]
.stored:
        push eax
        mov edx, key_line
        call print_word
        pop eax
        cmp ah, 0x11                ; w: mode 13h, pointer to the middle
        jne .not_w
        mov ax, 0x0013
        int 0x10
        mov ecx, 320
        mov edx, 240
        call warp
        jmp .loop
.not_w:
        cmp ah, 0x10                ; q: pointer to the top-left corner
        jne .not_q
        xor ecx, ecx
        xor edx, edx
        call warp
        jmp .loop
.not_q:
        cmp ah, 0x01                ; Esc
        jne .loop

        mov [kept_esi], esi
        mov [kept_edi], edi
        mov [kept_ebp], ebp
        fstp dword [x87_top]
        mov ax, 3                   ; where the pointer is now
        int 0x33
        mov [pos_buttons], ebx
        mov [pos_x], ecx
        mov [pos_y], edx
        mov ax, 0x4C00
        int 0x21

kbd_handler:
        push eax
        push ebx
        push ds
        mov ax, 0x18
        mov ds, ax
        in al, 0x60
        push eax
        push edx
        movzx eax, al
        mov edx, scan_line
        call print_word
        pop edx
        pop eax
        mov ebx, [code_count]
        cmp ebx, 64
        jae .full
        mov [codes + ebx], al
        inc dword [code_count]
.full:
        pop ds
        pop ebx
        pop eax
        iretd

mouse_handler:
        push ds
        push eax
        mov ax, 0x18
        mov ds, ax
        pop eax
        mov ebp, [mouse_calls]
        cmp ebp, 16
        jae .full
        mov [m_ax + ebp*4], eax
        mov [m_bx + ebp*4], ebx
        mov [m_cx + ebp*4], ecx
        mov [m_dx + ebp*4], edx
        mov [m_si + ebp*4], esi
        inc dword [mouse_calls]
.full:
        push edx
        mov edx, mouse_line
        call print_word
        pop edx
        mov eax, 0x5A5A5A5A         ; the driver puts every register back
        mov ebx, eax
        mov ecx, eax
        mov edx, eax
        mov esi, eax
        mov edi, eax
        mov ebp, eax
        fld1                        ; but not the x87 registers
        pop ds
        retf

; Sets the pointer to (ecx, edx) with int 33h function 04h and logs
; "warp" with the x.
warp:
        push eax
        push edx
        mov ax, 4
        int 0x33
        mov eax, ecx
        mov edx, warp_line
        call print_word
        pop edx
        pop eax
        ret

; Prints the line at edx ("name 0000" and a line feed) with the low 16 bits
; of eax in hexadecimal in place of the zeros, through DOS function 09h.
print_word:
        push eax
        push ebx
        push ecx
        push edi
        lea edi, [edx + 8]
        mov ecx, 4
.digit:
        mov ebx, eax
        and ebx, 0x0F
        mov bl, [hex_digits + ebx]
        mov [edi], bl
        dec edi
        shr eax, 4
        loop .digit
        mov ah, 0x09
        int 0x21
        pop edi
        pop ecx
        pop ebx
        pop eax
        ret

        section .data
hex_digits:     db "0123456789abcdef"
key_line:       db "key  0000", 10, "$"
scan_line:      db "scan 0000", 10, "$"
mouse_line:     db "mous 0000", 10, "$"
warp_line:      db "warp 0000", 10, "$"
        global reset_ax, reset_bx, key_count, keys, code_count, codes, mouse_calls
        global m_ax, m_bx, m_cx, m_dx, m_si, kept_esi, kept_edi, kept_ebp, x87_top
        global pos_buttons, pos_x, pos_y
reset_ax:       dd 0
reset_bx:       dd 0
key_count:      dd 0
keys:           times 64 dw 0
code_count:     dd 0
codes:          times 64 db 0
mouse_calls:    dd 0
m_ax:           times 16 dd 0
m_bx:           times 16 dd 0
m_cx:           times 16 dd 0
m_dx:           times 16 dd 0
m_si:           times 16 dd 0
kept_esi:       dd 0
kept_edi:       dd 0
kept_ebp:       dd 0
x87_top:        dd 0
pos_buttons:    dd 0
pos_x:          dd 0
pos_y:          dd 0
