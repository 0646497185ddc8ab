; A guest program that finds, reads and plays its CD the way the game does:
; every CD-ROM call is a real-mode int 2Fh simulated through DPMI 0300h, with
; the buffers in DOS memory.  It checks each answer and exits with the number
; of the first step that went wrong (0 when all went right).  The sector it
; read, the label and the polls are left in its data for the test to see.
        bits 32
        global _start

        section .text
_start:
        mov ax, ds
        mov es, ax
        mov ax, 0x0100              ; DOS memory: 1000h paragraphs
        mov bx, 0x1000
        int 0x31
        mov byte [step], 1
        jc fail
        mov [dos_seg], ax
        movzx eax, ax
        shl eax, 4
        mov [dos_flat], eax

        ; 1500h: one drive, D:
        mov byte [step], 2
        call clear_rmcs
        mov dword [rm_eax], 0x1500
        call int2f
        cmp word [rm_ebx], 1
        jne fail
        cmp word [rm_ecx], 3
        jne fail

        ; 150Bh: D: is a CD drive
        mov byte [step], 3
        call clear_rmcs
        mov dword [rm_eax], 0x150B
        mov dword [rm_ecx], 3
        call int2f
        cmp word [rm_eax], 0x5AD8
        jne fail
        cmp word [rm_ebx], 0xADAD
        jne fail

        ; 1505h: the primary volume descriptor at seg:0000h; keep its label
        mov byte [step], 4
        call clear_rmcs
        mov dword [rm_eax], 0x1505
        mov dword [rm_ecx], 3
        mov ax, [dos_seg]
        mov [rm_es], ax
        call int2f
        cmp word [rm_eax], 1
        jne fail
        mov esi, [dos_flat]
        cmp byte [esi], 1
        jne fail
        add esi, 40
        mov edi, cd_label
        mov ecx, 32
        rep movsb

        ; 150Fh: the record of \A.B at SI:DI = seg:0900h, path at seg:0800h
        mov byte [step], 5
        mov esi, path
        mov edi, [dos_flat]
        add edi, 0x800
        mov ecx, path_len
        rep movsb
        call clear_rmcs
        mov dword [rm_eax], 0x150F
        mov dword [rm_ecx], 3
        mov ax, [dos_seg]
        mov [rm_es], ax
        mov dword [rm_ebx], 0x800
        movzx eax, ax
        mov [rm_esi], eax
        mov dword [rm_edi], 0x900
        call int2f
        test word [rm_flags], 1
        jnz fail
        cmp word [rm_eax], 1
        jne fail
        mov esi, [dos_flat]
        mov eax, [esi + 0x900 + 2]
        mov [file_lba], eax
        mov eax, [esi + 0x900 + 10]
        mov [file_size], eax

        ; READ LONG of the file's first two sectors into seg:1000h
        mov byte [step], 6
        mov edi, [dos_flat]
        add edi, 0xA00
        call clear_request
        mov byte [edi + 2], 0x80
        mov ax, [dos_seg]
        mov word [edi + 14], 0x1000
        mov [edi + 16], ax
        mov word [edi + 18], 2
        mov eax, [file_lba]
        mov [edi + 20], eax
        call request
        cmp word [edi + 3], 0x0100
        jne fail

        ; IOCTL input 11: where track 2 starts (Red Book), from the block at seg:0B00h
        mov byte [step], 7
        mov esi, [dos_flat]
        mov byte [esi + 0xB00], 11
        mov byte [esi + 0xB01], 2
        call ioctl_input
        mov eax, [esi + 0xB02]
        mov [track_start], eax

        ; PLAY AUDIO of track 2 in Red Book addressing
        mov byte [step], 8
        call clear_request
        mov byte [edi + 2], 0x84
        mov byte [edi + 13], 1
        mov eax, [track_start]
        mov [edi + 14], eax
        mov eax, [track_sectors]
        mov [edi + 18], eax
        call request
        test word [edi + 3], 0x0200
        jz fail

        ; the Q-channel, polled until the play ends
        mov byte [step], 9
.poll:
        mov esi, [dos_flat]
        mov byte [esi + 0xB00], 12
        call ioctl_input
        inc dword [polls]
        cmp dword [polls], 200000000
        ja fail
        movzx eax, byte [esi + 0xB02]
        cmp eax, 2
        jne .not_track2
        inc dword [polls_in_track2]
.not_track2:
        test word [edi + 3], 0x0200
        jnz .poll
        ; idle: absolute 0:2:0
        cmp byte [esi + 0xB08], 0
        jne fail
        cmp byte [esi + 0xB09], 2
        jne fail

        mov byte [step], 0
fail:
        mov al, [step]
        mov ah, 0x4C
        int 0x21

; the IOCTL input request with the block at seg:0B00h
ioctl_input:
        call clear_request
        mov byte [edi + 2], 3
        mov ax, [dos_seg]
        mov word [edi + 14], 0xB00
        mov [edi + 16], ax
        mov word [edi + 18], 16
        jmp request

; clears the request header at seg:0A00h (edi)
clear_request:
        mov edi, [dos_flat]
        add edi, 0xA00
        push edi
        xor eax, eax
        mov ecx, 8
        rep stosd
        pop edi
        mov byte [edi], 26
        ret

; int 2Fh 1510h with ES:BX = seg:0A00h
request:
        call clear_rmcs
        mov dword [rm_eax], 0x1510
        mov dword [rm_ecx], 3
        mov ax, [dos_seg]
        mov [rm_es], ax
        mov dword [rm_ebx], 0xA00
        call int2f
        mov edi, [dos_flat]
        add edi, 0xA00
        ret

clear_rmcs:
        push edi
        mov edi, rmcs
        xor eax, eax
        mov ecx, 0x34 / 4
        rep stosd
        pop edi
        ret

; DPMI 0300h: simulate real-mode int 2Fh with the structure at rmcs
int2f:
        push edi
        mov ax, ds
        mov es, ax
        mov edi, rmcs
        mov ax, 0x0300
        mov bx, 0x2F
        xor ecx, ecx
        int 0x31
        pop edi
        ret

        section .data
path:           db "\A.B", 0
path_len        equ $ - path
        global track_sectors
track_sectors:  dd 20
        global step, dos_seg, dos_flat, cd_label, file_lba, file_size, track_start, polls, polls_in_track2
step:           db 0
        align 4
dos_seg:        dw 0, 0
dos_flat:       dd 0
file_lba:       dd 0
file_size:      dd 0
track_start:    dd 0
polls:          dd 0
polls_in_track2: dd 0
cd_label:          times 32 db 0
        align 4
rmcs:
rm_edi:         dd 0
rm_esi:         dd 0
rm_ebp:         dd 0
                dd 0
rm_ebx:         dd 0
rm_edx:         dd 0
rm_ecx:         dd 0
rm_eax:         dd 0
rm_flags:       dw 0
rm_es:          dw 0
rm_ds:          dw 0
rm_fs:          dw 0
rm_gs:          dw 0
rm_ip:          dw 0
rm_cs:          dw 0
rm_sp:          dw 0
rm_ss:          dw 0
                dw 0
