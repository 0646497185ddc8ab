; Registers, flags, released bytes and stacks in shapes that a summary must
; not take at face value: epilogues shared by functions that saved their
; registers in other orders, jumps into another function's middle, saved
; words rewritten by PUSHAD, XCHG, CMPXCHG and XADD, registers restored on
; one path only or popped into another register, partial writes, flags
; passed through several levels on some paths and set on others, read by
; ADC, RCL, SETcc, CMOVcc, LOOPE and JECXZ, the direction flag set by a
; callee, flags kept across SAHF, POPFD and a loop that polls, RET n of
; several sizes and by path, released argument words read again, and esp
; moved to a private stack by XCHG, CMOV and arithmetic.  Each case leaves
; its words in the result table (the test names the cases by their first
; word); run returns the table's address.
bits 32

section .bss
results: resd 128
other_sp: resd 1
saved_sp: resd 1
index:  resd 1          ; the result index while edi holds a case's value
buf:    resd 4
cstack: resd 64         ; a private stack
ctop:

section .data
xlat_tab: db 10, 11, 12, 13, 14, 15, 16, 17
src_bytes: db 0x21, 0x22, 0x93, 0x24, 0x25, 0x26, 0x27, 0x28
cx_word: dd 0x1111

section .text
global run

%include "results.inc"

; The bytes pushed and not yet released since ebp took esp, into the table.
%macro put_left 0
    mov eax, ebp
    sub eax, esp
    put eax
%endmacro

; Reads CF into eax (0 or 1) and leaves it in the result table.
%macro put_cf 0
    mov eax, 0
    adc eax, 0
    put eax
%endmacro

run:
    run_enter

    ; ---- registers ----
    ; 0: an epilogue shared by two functions that pushed esi and edi in
    ; opposite orders
    mov [index], edi
    mov esi, 0x11
    mov edi, 0x22
    call ep_a
    mov eax, edi
    mov edi, [index]
    put esi
    put eax
    mov [index], edi
    mov edi, 0x22
    call ep_b
    mov eax, edi
    mov edi, [index]
    put esi
    put eax
    ; 4: a jump into another function's middle, where its POP takes
    ; the word the jumper pushed
    mov esi, 0x31
    mov ebx, 0x32
    call mid_host
    put esi
    call mid_jumper
    put esi
    ; 6: esi restored on one path only
    mov esi, 0x41
    mov ecx, 1
    call one_path
    put esi
    mov esi, 0x42
    mov ecx, 0
    call one_path
    put esi
    ; 8: saved words of PUSHAD rewritten before POPAD
    mov [index], edi
    mov esi, 0x51
    mov edi, 0x52
    mov ebx, 0x53
    call pushad_hit
    mov eax, edi
    mov edi, [index]
    put esi
    put eax
    put ebx
    ; 11: the saved word exchanged, compared-and-exchanged and added to
    mov esi, 0x61
    call xchg_slot
    put esi
    mov esi, 0x62
    call cmpxchg_slot
    put esi
    mov esi, 0x63
    call xadd_slot
    put esi
    ; 14: saved registers popped into each other
    mov [index], edi
    mov esi, 0x71
    mov edi, 0x72
    call pop_swapped
    mov eax, edi
    mov edi, [index]
    put esi
    put eax
    ; 16: BSWAP and 8- and 16-bit writes of registers the callee saved
    ; and restored before
    mov esi, 0x01020304
    mov ebx, 0x0A0B0C0D
    call bswap_after
    put esi
    put ebx
    mov esi, 0x81
    mov ebx, 0x82
    call partial_after
    put esi
    put ebx
    ; 20: registers read by a callee only implicitly (XLATB, CDQ, JECXZ)
    mov ebx, xlat_tab
    mov eax, 3
    call reads_implicit
    put eax
    mov eax, -5
    call reads_cdq
    put edx
    mov ecx, 0
    call reads_jecxz
    put eax

    ; ---- flags ----
    ; 23: carry through three levels: set on one path, passed on the other
    mov ecx, 0
    stc
    call fl_a
    put_cf
    mov ecx, 0
    clc
    call fl_a
    put_cf
    mov ecx, 1
    clc
    call fl_a
    put_cf
    ; 26: carry of a callee read by RCL, SBB, SETcc and CMOVcc
    mov eax, 1
    call set_cf
    rcl eax, 1
    put eax
    mov eax, 10
    call set_cf
    sbb eax, 0
    put eax
    call clear_cf
    setnc al
    movzx eax, al
    put eax
    mov eax, 1
    mov edx, 2
    call set_cf
    cmovc eax, edx
    put eax
    ; 30: LOOPE ending when a callee clears ZF
    mov ecx, 10
    mov ebx, 0
.loope:
    inc ebx
    call zf_below_4
    loope .loope
    put ebx
    put ecx
    ; 32: JECXZ on ecx a callee set
    call zero_ecx
    mov eax, 1
    jecxz .ecx_zero
    mov eax, 2
.ecx_zero:
    put eax
    ; 33: the direction flag set by a callee, used by the caller's
    ; string stores, then cleared by a callee on one path
    mov dword [buf], 0
    mov dword [buf + 4], 0
    push edi                ; the result index
    call set_df
    lea edi, [buf + 7]
    mov ecx, 3
    mov al, 0x5A
    rep stosb
    cld
    mov ebx, edi
    pop edi
    put ebx
    mov eax, [buf + 4]
    put eax
    push edi
    std
    mov ecx, 1
    call df_by_path
    lea edi, [buf]
    mov eax, 0x99
    stosd
    mov ebx, edi
    std
    mov ecx, 0
    call df_by_path
    lea edi, [buf + 8]
    mov eax, 0x98
    stosd
    cld
    mov edx, edi
    pop edi
    put ebx
    put edx
    ; 37: overflow set before a callee that loads the other flags by SAHF
    mov al, 0x7F
    add al, 1
    call sahf_cz
    seto bl
    setz bh
    setc cl
    movzx eax, bl
    put eax
    movzx eax, bh
    put eax
    movzx eax, cl
    put eax
    ; 40: carry given back by POPFD, and POPFD putting the caller's back
    clc
    call popfd_sets_cf
    put_cf
    stc
    call popfd_restores
    put_cf
    ; 42: LAHF in a callee reading the caller's carry and zero flag
    xor eax, eax
    stc
    call lahf_reads
    put eax
    ; 43: carry left by a CMP before a loop that polls (LOOP keeps flags)
    mov eax, 1
    mov edx, 2
    call cmp_then_loop
    put_cf
    mov eax, 3
    mov edx, 2
    call cmp_then_loop
    put_cf
    ; 45: carry through a shift by a count of 0 in a callee
    mov cl, 0
    stc
    call shift_by_cl
    put_cf
    mov cl, 1
    stc
    call shift_by_cl
    put_cf

    ; ---- bytes released by RET ----
    ; 47: RET 2, 4, 8 and 12
    mov ebp, esp
    push 0x10203040
    call ret_2
    put_left
    mov esp, ebp
    push 1
    call ret_4
    put_left
    push 1
    push 2
    call ret_8
    put_left
    push 1
    push 2
    push 3
    call ret_12
    put_left
    mov esp, ebp
    ; 51: a callee that releases 8 or 4 bytes by path
    push 1
    push 2
    mov ecx, 1
    call ret_by_path
    put_left
    mov esp, ebp
    push 1
    push 2
    mov ecx, 0
    call ret_by_path
    put_left
    mov esp, ebp
    ; 53: argument words the callee released and wrote, read again
    push 0x11
    push 0x22
    call ret_8_writes
    mov eax, [esp - 8]
    put eax
    mov eax, [esp - 4]
    put eax
    mov esp, ebp
    ; 55: RET 4 used as a jump inside a callee
    mov esi, 0x91
    call ret_as_jump
    put eax
    put esi
    put_left
    mov esp, ebp

    ; ---- esp moved to a private stack ----
    ; 58: by XCHG with a register
    mov esi, 0xA2
    call on_stack_xchg_reg
    put eax
    ; 59: by CMOV
    mov esi, 0xA3
    call on_stack_cmov
    put eax
    ; 60: by adding the distance to esp
    mov esi, 0xA4
    call on_stack_add
    put eax
    ; 61: by MOV from a register that holds the distance added to esp
    mov esi, 0xA5
    call on_stack_mov_sum
    put eax
    ; 62: by MOV from a register that holds esp on one path, the private
    ; stack's top on the other
    mov esi, 0xA6
    mov ecx, 1
    call on_stack_mov_joined
    put eax
    ; 63: by LEA with the distance as index
    mov esi, 0xA7
    call on_stack_lea_index
    put eax
    ; 64: by LEAVE with ebp set to the distance added to esp
    mov esi, 0xA8
    call on_stack_leave
    put eax

    ; ---- registers and flags a callee reads only implicitly ----
    ; 65: REP MOVSB, DIV, SHL by CL, MUL, ENTER, PUSHAD, LOOP, LODSB,
    ; MOVSX of BH, CWDE and CMPXCHG's comparison with eax
    mov [index], edi
    mov esi, src_bytes
    lea edi, [buf]
    mov ecx, 5
    call reads_movsb
    mov eax, edi
    mov edi, [index]
    sub eax, buf
    put eax
    put ecx
    mov eax, [buf]
    put eax
    mov edx, 1
    mov eax, 2
    mov ecx, 16
    call reads_div
    put eax
    put edx
    mov eax, 3
    mov cl, 5
    call reads_shl_cl
    put eax
    mov eax, 7
    mov ebx, 6
    call reads_mul
    put eax
    mov ebp, 0x1357
    call reads_ebp_by_enter
    put eax
    mov esi, 0x300
    mov ebx, 0x40
    call reads_by_pushad
    put eax
    mov ecx, 6
    mov eax, 0
    call reads_loop
    put eax
    mov esi, src_bytes + 2
    call reads_lodsb
    put eax
    mov ebx, 0x8100
    call reads_bh
    put eax
    mov eax, 0xFFFF8001
    call reads_cwde
    put eax
    mov eax, [cx_word]
    call reads_cmpxchg
    put eax
    mov eax, 0
    call reads_cmpxchg
    put eax
    ; 80: flags read at a callee's entry: CMC, PUSHFD, LAHF's AF, SETO,
    ; SETP, and ADC two calls down and through a tail jump
    stc
    call reads_cmc
    put_cf
    mov al, 0x7F
    add al, 1           ; OF, SF, AF set; ZF, CF clear
    call reads_pushfd
    put eax
    mov al, 0x0F
    add al, 1           ; AF set
    call reads_af
    put eax
    mov al, 0x7F
    add al, 1
    call reads_of
    put eax
    mov al, 3
    or al, al           ; PF set (two bits)
    call reads_pf
    put eax
    mov eax, 0
    stc
    call reads_cf_deeper
    put eax
    mov eax, 0
    stc
    call reads_cf_by_tail
    put eax
    ; 87: carry of a conditional tail call or of the caller's own path,
    ; read on one path of the caller only
    mov ecx, 1
    call cf_by_cond_tail
    mov eax, 2
    jecxz .no_read
    mov eax, 0
    adc eax, 0
.no_read:
    put eax
    mov ecx, 0
    call cf_by_cond_tail
    mov eax, 0
    adc eax, 0
    put eax
    ; 89: a function that runs on into the next one's entry
    mov esi, 0x51
    mov ebx, 0x52
    call falls_through
    put esi
    put ebx
    call fall_target
    put esi
    ; 92: a register changed by a callee of a callee, and by a tail jump
    mov esi, 0x61
    call changes_by_callee
    put esi
    mov esi, 0x62
    call changes_by_tail
    put esi

    ; ---- bytes released through tail jumps ----
    ; 94: a tail jump to RET 8; a path to RET 8 and one to RET 4 through a
    ; tail jump; a conditional tail jump to RET 4 beside a RET
    mov ebp, esp
    push 1
    push 2
    call tail_to_ret_8
    put_left
    mov esp, ebp
    push 1
    push 2
    mov ecx, 0
    call tail_ret_by_path
    put_left
    mov esp, ebp
    push 1
    push 2
    mov ecx, 1
    call tail_ret_by_path
    put_left
    mov esp, ebp
    push 1
    mov ecx, 0
    call cond_tail_ret_4
    put_left
    mov esp, ebp
    push 1
    mov ecx, 1
    call cond_tail_ret_4
    put_left
    mov esp, ebp

    ; 99: esp set from a register a callee changed: the private stack's top
    mov esi, 0xA9
    call on_stack_from_callee
    put eax
    ; 100: a callee that returns with esp on the private stack
    mov esi, 0xAA
    call on_stack_after_return
    put eax
    ; 101: by XCHG with a word in memory, a callee's saved esi hit there
    ; by a fixed store, and back by XCHG: run is on a stack at a number
    ; from here on
    mov esi, 0xA1
    call on_stack_xchg_mem
    put eax
    put esi

    run_leave

; ---- registers ---------------------------------------------------------------

ep_a:
    push esi
    push edi
    mov esi, 3
    mov edi, 4
    jmp ep_tail

ep_b:
    push edi
    push esi
    mov esi, 5
    mov edi, 6
    jmp ep_tail

ep_tail:
    pop edi
    pop esi
    ret

mid_host:
    push esi
    mov esi, 7
mid_in:
    pop esi
    ret

mid_jumper:
    mov esi, 0x77
    push ebx
    jmp mid_in

one_path:
    push esi
    mov esi, 9
    test ecx, ecx
    jz .skip
    pop esi
    ret
.skip:
    add esp, 4
    ret

; edi at [esp], esi at [esp + 4], ebx at [esp + 16]
pushad_hit:
    pushad
    mov dword [esp + 4], 0x55
    mov byte [esp + 1], 0x66
    mov word [esp + 18], 0x77
    popad
    ret

xchg_slot:
    push esi
    mov eax, 0x31
    xchg [esp], eax
    pop esi
    ret

cmpxchg_slot:
    push esi
    mov eax, [esp]
    mov ecx, 0x41
    lock cmpxchg [esp], ecx
    pop esi
    ret

xadd_slot:
    push esi
    mov ecx, 5
    xadd [esp], ecx
    pop esi
    ret

pop_swapped:
    push esi
    push edi
    pop esi
    pop edi
    ret

bswap_after:
    push esi
    pop esi
    bswap esi
    push ebx
    pop ebx
    xchg bl, bh
    ret

partial_after:
    push esi
    push ebx
    pop ebx
    pop esi
    mov si, 0x1234
    mov bh, 0x56
    ret

reads_implicit:
    xlatb
    movzx eax, al
    ret

reads_cdq:
    cdq
    ret

reads_jecxz:
    mov eax, 1
    jecxz .zero
    mov eax, 2
.zero:
    ret

; ---- flags --------------------------------------------------------------------

fl_a:
    call fl_b
    ret

fl_b:
    push ebx
    call fl_c
    pop ebx
    ret

fl_c:
    jecxz .keep
    stc
.keep:
    ret

set_cf:
    stc
    ret

clear_cf:
    clc
    ret

zf_below_4:
    cmp ebx, 4
    setae al
    test al, al
    ret

zero_ecx:
    xor ecx, ecx
    ret

set_df:
    std
    ret

df_by_path:
    test ecx, ecx
    jz .keep
    cld
.keep:
    ret

; CF and ZF set, SF, PF and AF clear; OF is kept
sahf_cz:
    mov ah, 0x41
    sahf
    ret

popfd_sets_cf:
    pushfd
    or dword [esp], 1
    popfd
    ret

popfd_restores:
    pushfd
    xor eax, eax        ; CF cleared
    popfd
    ret

lahf_reads:
    lahf
    movzx eax, ah
    and eax, 0x41
    ret

cmp_then_loop:
    cmp eax, edx
    mov ecx, 4
.again:
    nop
    loop .again
    ret

shift_by_cl:
    mov eax, 0x40000000
    shl eax, cl
    ret

; ---- bytes released by RET --------------------------------------------------------

ret_2:
    ret 2

ret_4:
    ret 4

ret_8:
    ret 8

ret_12:
    ret 12

ret_by_path:
    test ecx, ecx
    jz .four
    ret 8
.four:
    ret 4

ret_8_writes:
    mov eax, [esp + 4]
    add eax, [esp + 8]
    mov [esp + 4], eax
    mov dword [esp + 8], 0x44
    ret 8

; pushes a word and a landing address, then RET 4 jumps there with the word
; released
ret_as_jump:
    push 0x1234
    push .land
    ret 4
.land:
    mov esi, 0x95
    mov eax, 0x96
    ret

; ---- esp on a private stack ---------------------------------------------------------

; On the private stack: ctop - 4 holds the return word, ctop - 8 the
; saved esi, rewritten by a fixed store.  One for each case, since a
; function called on a stack at a number is trusted by none of its callers.
%macro priv_saves_esi 1
%1:
    push esi
    mov esi, 0x100
    mov dword [ctop - 8], 0x200
    pop esi
    ret
%endmacro

; The end of a case: esp back from the private stack, esi (0x200 when the
; fixed store hit the saved word) returned.
%macro back_from_private 0
    mov esp, ebp
    mov eax, esi
    pop ebp
    pop esi
    ret
%endmacro

priv_saves_esi priv_0

on_stack_xchg_mem:
    mov dword [other_sp], ctop
    xchg esp, [other_sp]
    call priv_0
    xchg esp, [other_sp]
    mov eax, esi
    ret

priv_saves_esi priv_1

; The old esp kept in a register that nothing else reads, never stored;
; each case goes back by MOV from it.

on_stack_xchg_reg:
    push esi
    push ebx
    push ebp
    mov ebp, esp
    mov ebx, ctop
    xchg ebx, esp
    call priv_1
    mov esp, ebp
    mov eax, esi
    pop ebp
    pop ebx
    pop esi
    ret

priv_saves_esi priv_2

on_stack_cmov:
    push esi
    push ebp
    mov ebp, esp
    mov edx, ctop
    xor eax, eax
    cmovz esp, edx
    call priv_2
    back_from_private

priv_saves_esi priv_3

on_stack_add:
    push esi
    push ebp
    mov ebp, esp
    mov eax, esp
    neg eax
    add eax, ctop
    add esp, eax
    call priv_3
    back_from_private

priv_saves_esi priv_4

on_stack_mov_sum:
    push esi
    push ebp
    mov ebp, esp
    mov eax, esp
    neg eax
    add eax, ctop
    add eax, esp
    mov esp, eax
    call priv_4
    back_from_private

priv_saves_esi priv_5

on_stack_mov_joined:
    push esi
    push ebp
    mov ebp, esp
    mov eax, esp
    jecxz .keep
    mov eax, ctop
.keep:
    mov esp, eax
    call priv_5
    back_from_private

priv_saves_esi priv_6

on_stack_lea_index:
    push esi
    push ebp
    mov ebp, esp
    mov eax, esp
    neg eax
    add eax, ctop
    lea esp, [esp + eax]
    call priv_6
    back_from_private

priv_saves_esi priv_7

; LEAVE pops a word: esp ends at ctop
on_stack_leave:
    push esi
    push ebx
    push ebp
    mov ebx, esp
    mov eax, esp
    neg eax
    add eax, ctop - 4
    add eax, esp
    mov ebp, eax
    leave
    call priv_7
    mov esp, ebx
    mov eax, esi
    pop ebp
    pop ebx
    pop esi
    ret

; ---- implicit readers ------------------------------------------------------------------

reads_movsb:
    rep movsb
    ret

reads_div:
    div ecx
    ret

reads_shl_cl:
    shl eax, cl
    ret

reads_mul:
    mul ebx
    ret

reads_ebp_by_enter:
    enter 8, 0
    mov eax, [ebp]
    leave
    ret

reads_by_pushad:
    pushad
    mov eax, [esp + 4]      ; esi
    add eax, [esp + 16]     ; ebx
    mov [esp + 28], eax     ; eax
    popad
    ret

reads_loop:
.again:
    add eax, 3
    loop .again
    ret

reads_lodsb:
    lodsb
    movsx eax, al
    ret

reads_bh:
    movsx eax, bh
    ret

reads_cwde:
    cwde
    ret

; cx_word becomes 0x2222 when eax held what it held
reads_cmpxchg:
    mov ecx, 0x2222
    cmpxchg [cx_word], ecx
    mov eax, [cx_word]
    ret

reads_cmc:
    cmc
    ret

reads_pushfd:
    pushfd
    pop eax
    and eax, 0x8D5
    ret

reads_af:
    lahf
    movzx eax, ah
    and eax, 0x10
    ret

reads_of:
    seto al
    movzx eax, al
    ret

reads_pf:
    setp al
    movzx eax, al
    ret

reads_cf_deeper:
    call reads_cf_here
    ret

reads_cf_here:
    adc eax, 0
    ret

reads_cf_by_tail:
    jmp reads_cf_here

cf_by_cond_tail:
    test ecx, ecx           ; CF cleared
    jnz cf_flip
    stc
    ret

cf_flip:
    cmc
    ret

falls_through:
    mov ebx, 0x57
fall_target:
    mov esi, 0x58
    ret

changes_by_callee:
    call set_esi
    ret

set_esi:
    mov esi, 0x65
    ret

changes_by_tail:
    test esi, esi
    jnz set_esi
    ret

tail_to_ret_8:
    jmp ret_8

tail_ret_by_path:
    jecxz .four
    jmp ret_8
.four:
    jmp ret_4

cond_tail_ret_4:
    test ecx, ecx
    jz ret_4
    ret

priv_saves_esi priv_8

give_ctop:
    mov eax, ctop
    ret

on_stack_from_callee:
    push esi
    push ebp
    mov ebp, esp
    call give_ctop
    mov esp, eax
    call priv_8
    back_from_private

priv_saves_esi priv_9

; Copies its return word to the private stack's top and returns there.
returns_on_private:
    mov eax, [esp]
    mov [saved_sp], esp
    mov esp, ctop
    push eax
    ret

on_stack_after_return:
    push esi
    push ebp
    mov ebp, esp
    call returns_on_private
    call priv_9
    back_from_private
