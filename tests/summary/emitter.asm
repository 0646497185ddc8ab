; The emitter's shortcuts in shapes that must not fool them: runs of
; multiply steps whose registers another instruction rewrites in the middle
; (XCHG, partial writes, MOVZX, BSWAP, CDQ, MUL, LODSD, LOOP, REP MOVSB, POP,
; XADD, CMPXCHG), whose flags a later instruction reads (ADC, SBB, SETcc after
; a label, CMOVcc, LAHF, PUSHFD in a callee), that overflow, that are entered
; at a label in their middle or whose immediates the program rewrites;
; divides whose high half is the extension of the low one on some paths
; only; flags left by a callee for a reader after an indirect call or a RET
; that goes elsewhere; callees that overwrite a saved register through a
; copy of esp that no MOV, LEA or constant formed (NOT twice, rebuilt bit by
; bit from the carry or by comparisons); and computed jumps that are almost
; a return.  Each case
; leaves its words in the result table (the test names the cases by their
; first word); run returns the table's address.
bits 32

section .bss
results: resd 128
out_a:  resd 1
tmp:    resd 4
dst_bytes: resb 16

section .data
seed:   dd 0x9E3779B9
seed2:  dd 0x7F4A7C15
key:    dd 0x00012345
one:    dd 1
zero:   dd 0
big:    dd 0x89ABCDEF
src_dwords: dd 0x01020304, 0x05060708
src_bytes: db 1, 2, 3, 4, 5, 6, 7, 8
chain_tab: dd chain_in_0, chain_in_1

section .text
global run

%include "results.inc"

; The flags a reader sees, without the ones the instruction leaves open.
%define FLAG_MASK 0x8D5

run:
    run_enter

    ; ---- saved registers reached through esp copies ----
    ; 0: saved esi overwritten through copies of esp: NOT twice, rebuilt bit by
    ; bit from the carry and by comparisons
    mov esi, 0x1111
    call slot_not_not
    put esi
    mov esi, 0x1111
    call slot_carry_bits
    put esi
    mov esi, 0x1111
    call slot_compare_bits
    put esi

    ; ---- multiply chains ----
    ; 3: the captured register exchanged in the middle of a run
    mov ebx, [seed]
    mov edx, [seed2]
    lea eax, [ebx + ebx * 2]
    shl eax, 2
    xchg ebx, edx
    add eax, ebx
    lea eax, [eax + eax * 4]
    put eax
    put ebx
    ; 5: partial writes of a register of the run
    mov ebx, [seed]
    lea ecx, [ebx * 8]
    mov cl, 0x5A
    add ecx, ebx
    shl ecx, 3
    put ecx
    mov ecx, ebx
    shl ecx, 4
    mov ch, 0x33
    sub ecx, ebx
    put ecx
    lea ecx, [ebx + ebx * 4]
    mov cx, 0x1234
    inc ecx
    put ecx
    lea ecx, [ebx + ebx * 2]
    movzx ecx, cl
    add ecx, ecx
    put ecx
    lea ecx, [ebx + ebx * 2]
    bswap ecx
    add ecx, ebx
    put ecx
    lea ecx, [ebx + ebx * 2]
    inc cl
    lea ecx, [ecx + ecx * 2]
    put ecx
    ; 11: implicit writers: CDQ, MUL, LODSD, LOOP, REP MOVSB, POP, XADD, CMPXCHG
    mov ebx, [seed]
    mov eax, ebx
    shl eax, 3
    lea edx, [eax + ebx]
    cdq
    add edx, eax
    put edx
    mov eax, ebx
    add eax, eax
    lea edx, [eax + 1]
    mul ebx
    add eax, edx
    add edx, ebx
    put eax
    put edx
    mov eax, ebx
    shl eax, 2
    mov esi, src_dwords
    lodsd
    add eax, eax
    put eax
    mov ecx, 1
    add ecx, 0
    loop .loop_taken
    add ecx, ecx
    lea ecx, [ecx + ecx * 4 + 3]
    put ecx
.loop_taken:
    mov ecx, ebx
    and ecx, 7
    lea ecx, [ecx + 1]
    shl ecx, 0
    mov esi, src_bytes
    push edi
    mov edi, dst_bytes
    rep movsb
    pop edi
    add ecx, ecx
    lea ecx, [ecx + 5]
    put ecx
    push dword 0x777
    lea ecx, [ebx + ebx * 8]
    pop ecx
    add ecx, ecx
    put ecx
    mov ecx, ebx
    lea edx, [ebx * 4]
    xadd edx, ecx
    add ecx, ecx
    add edx, edx
    put ecx
    put edx
    mov eax, ebx
    lea ecx, [ebx * 2]
    mov edx, 0x5555
    cmpxchg ecx, edx
    add ecx, ecx
    add eax, eax
    put ecx
    put eax
    ; 22: flags of a run's step read later: ADC, SBB, SETcc after a label,
    ; CMOVcc, LAHF, PUSHFD in a callee, after a call that passes them on
    mov ebx, [seed]
    mov eax, ebx
    shl eax, 31
    mov edx, 0
    adc edx, 0
    put edx
    lea eax, [ebx + ebx * 2]
    add eax, ebx
    sbb edx, edx
    put edx
    put eax
    lea eax, [ebx + ebx * 4]
    neg eax
    jmp .flag_label
.flag_label:
    setc dl
    setz dh
    movzx edx, dx
    put edx
    lea eax, [ebx + ebx * 2]
    add eax, eax
    mov ecx, 0x31
    mov edx, 0x32
    cmovs ecx, edx
    put ecx
    lea eax, [ebx + ebx * 2]
    sub eax, ebx
    lahf
    shr eax, 8
    and eax, 0xD5
    put eax
    lea eax, [ebx + ebx * 2]
    imul eax, eax, 0x7FFFFFFF
    call flags_by_pushfd
    and eax, 0x801          ; IMUL defines only CF and OF
    put eax
    lea eax, [ebx * 4]
    add eax, ebx
    call passes_flags
    setc al
    seto ah
    movzx eax, ax
    put eax
    ; 30: overflowing steps: IMUL, SHL by 31, NEG of 2^31, SHL by 32
    mov ebx, 0x80000000
    mov eax, ebx
    neg eax
    seto cl
    movzx ecx, cl
    put eax
    put ecx
    mov ebx, [seed]
    imul eax, ebx, 0x7FFFFFFF
    imul eax, eax, -3
    put eax
    mov eax, ebx
    shl eax, 31
    lea eax, [eax + eax * 2]
    put eax
    mov eax, ebx
    add eax, 3
    db 0xC1, 0xE0, 0x20     ; shl eax, 32: the count masks to 0, flags kept
    setc cl
    lea eax, [eax + eax * 8]
    movzx ecx, cl
    put eax
    put ecx
    ; 36: a run entered at a label in its middle, through a table
    mov ebx, [seed]
    mov ecx, 0
    call chain_entered
    put eax
    mov ecx, 1
    call chain_entered
    put eax
    ; 38: a run whose immediate the program rewrites
    mov ebx, [seed]
    mov dword [smc_add + 1], 0x00001000
    call chain_rewritten
    put eax
    mov dword [smc_add + 1], 0x00300000
    call chain_rewritten
    put eax
    ; 40: a conditional jump in a run whose taken path reads the register
    mov ebx, [seed]
    mov ecx, [one]
    lea eax, [ebx + ebx * 2]
    shl eax, 2
    test ecx, ecx
    jnz .taken
    add eax, eax
.taken:
    put eax
    ; 41: a store in the run that the run reads back
    lea eax, [ebx * 4]
    mov [tmp], eax
    add eax, ebx
    mov ecx, [tmp]
    add ecx, eax
    put ecx
    lea eax, [ebx + ebx * 2 + tmp]
    sub eax, ebx
    sub eax, ebx
    sub eax, ebx
    mov dword [eax + 4], 0x4444
    mov ecx, [tmp + 4]
    put ecx

    ; ---- divides ----
    ; 43: the high half cleared far before, changed on one path
    mov eax, [big]
    xor edx, edx
    mov ecx, [one]
    test ecx, ecx
    jz .div_a
    mov dl, 3
.div_a:
    mov ecx, 7
    div ecx
    put eax
    put edx
    ; 45: CDQ, then EAX changed
    mov eax, -100
    cdq
    mov eax, 50
    mov ecx, 7
    idiv ecx
    put eax
    put edx
    ; 47: EDX changed in part after CDQ
    mov eax, 0x10
    cdq
    mov dx, 0xFFFF
    mov ecx, 0x40000000
    idiv ecx
    put eax
    put edx
    mov eax, -16
    cdq
    mov dl, 0xFE
    mov ecx, 0x40000000
    idiv ecx
    put eax
    put edx
    ; 51: a label between CDQ and IDIV, reached with another EDX
    mov eax, -77
    mov edx, 1
    mov ecx, [one]
    test ecx, ecx
    jnz .div_b
    cdq
.div_b:
    mov ecx, 0x40000000
    idiv ecx
    put eax
    put edx
    ; 53: the extremes that fit: -2^31 / 1, (2^31 + 1) / -1, DIV of 2^64 - 1 by 2^32 - 1
    mov eax, 0x80000000
    cdq
    mov ecx, 1
    idiv ecx
    put eax
    put edx
    mov eax, 0x80000001
    cdq
    mov ecx, -1
    idiv ecx
    put eax
    put edx
    mov eax, 0xFFFFFFFE
    mov edx, 0xFFFFFFFE
    mov ecx, 0xFFFFFFFF
    div ecx
    put eax
    put edx
    ; 59: a divisor in memory, EDX the sign of EAX after a call that sets EDX
    mov eax, -1000
    cdq
    call sets_edx
    idiv dword [key]
    put eax
    put edx

    ; ---- flags left for readers a list of callers does not name ----
    ; 61: after an indirect call
    mov ebx, [seed]
    mov eax, leaves_flags
    call eax
    pushfd
    pop eax
    and eax, FLAG_MASK
    put eax
    ; 62: after a RET that goes to a landing pad reading them by PUSHFD
    push .back_flags
    call diverts_with_flags
.back_flags:
    mov eax, [out_a]
    put eax

    ; ---- computed jumps that are almost a return ----
    ; 63: the popped address changed and changed back
    mov eax, 0x10
    call almost_ret
    put eax
    ; 64: two pops, then a jump through the first
    push dword 0x99
    call two_pops
    put eax
    ; 65: a register popped, then reloaded from the stack, and jumped through
    push dword thunk_target
    call jump_reloaded
    put eax
    put ecx
    ; 67: a jump to the return word left on the stack, through memory and
    ; through a register, and flags of a multiply step read after such a jump
    call jump_top
    pop ecx
    put eax
    call jump_top_reg
    pop ecx
    put eax
    mov ebx, [seed]
    call jump_flags
    setc dl
    seto dh
    setz cl
    sets ch
    shl edx, 16
    mov dx, cx
    put edx

    run_leave

; ---- callees -------------------------------------------------------------

flags_by_pushfd:
    pushfd
    pop eax
    and eax, FLAG_MASK
    ret

; Calls on without touching the flags: the caller's reader sees the flags of
; the step before the call.
passes_flags:
    mov ecx, 5
    call no_flags
    ret

no_flags:
    lea ecx, [ecx + ecx * 2]
    ret

; A run of multiply steps with a label in its middle that a table jump enters.
chain_entered:
    lea eax, [ebx + ebx * 2]
    mov edx, ebx
    shl edx, 3
    jmp [chain_tab + ecx * 4]
chain_in_0:
    add eax, edx
    lea edx, [eax + eax * 4]
chain_in_1:
    add eax, ebx
    sub eax, edx
    lea eax, [eax + eax * 2]
    ret

chain_rewritten:
    mov eax, ebx
    shl eax, 2
smc_add:
    add eax, 0x11111111
    lea eax, [eax + eax * 4]
    ret

sets_edx:
    mov edx, 0
    ret

leaves_flags:
    lea ecx, [ebx * 8]
    add ecx, ebx
    ret

; Replaces its return word by a pad that reads every flag.
diverts_with_flags:
    mov ebx, [seed]
    imul ecx, ebx, 0x7FFFFFFF
    mov dword [esp], flags_pad
    lea eax, [ebx * 2]
    add eax, ebx
    ret

flags_pad:
    pushfd
    pop eax
    and eax, FLAG_MASK
    mov [out_a], eax
    ret

%include "esp_rebuild.inc"

slot_not_not:
    push esi
    mov eax, esp
    not eax
    not eax
    mov dword [eax], 0x2222
    pop esi
    ret

slot_carry_bits:
    push esi
    esp_by_carry
    mov dword [eax], 0x3333
    pop esi
    ret

slot_compare_bits:
    push esi
    esp_by_compares
    mov dword [eax], 0x4444
    pop esi
    ret

almost_ret:
    pop ecx
    xor ecx, 0x00C0FFEE
    add eax, ecx
    xor ecx, 0x00C0FFEE
    sub eax, ecx
    jmp ecx

two_pops:
    pop ecx
    pop eax
    add eax, 1
    jmp ecx

; The return address goes where the handed word was, and the jump goes to
; that word: the target returns to the caller.
jump_reloaded:
    pop ecx
    xchg ecx, [esp]
    mov eax, 0x55
    jmp ecx

thunk_target:
    mov ecx, 0x66
    ret

jump_top:
    mov eax, 0x71
    jmp dword [esp]

jump_top_reg:
    mov ecx, [esp]
    mov eax, 0x72
    jmp ecx

jump_flags:
    pop ecx
    lea eax, [ebx + ebx * 2]
    add eax, ebx
    jmp ecx
