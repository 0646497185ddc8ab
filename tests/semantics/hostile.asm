; Instruction shapes whose meaning is easy to get subtly wrong: shifts and
; rotates by 0, by the width and past it, rotates through the carry by the
; width plus one, SHLD and SHRD of words, bit tests whose register offset
; leaves the addressed word, BSF and BSR of 0, XADD and CMPXCHG of one register
; with itself, multiplies and divisions at the edge of their ranges, POPFD of
; the direction flag ahead of string instructions, string instructions
; backwards, repeated with ECX = 0, stopping on the first and last element,
; overlapping copies and a source segment override, XLAT, LEA with every SIB
; shape, memory operands that wrap past 4 GiB, ENTER with nesting levels,
; PUSH ESP, POP ESP and POP to an ESP operand, LOOP, LOOPE, LOOPNE and JECXZ
; with ECX 0 and 1, LOCK and branch-hint prefixes, and the interrupt flag a
; program starts with.  Each case leaves its words in the table (flags masked
; to the bits IA-32 defines after it); run returns the table's address and the
; test compares it with the reference CPU.
bits 32

%define F_CF 0x001
%define F_PF 0x004
%define F_AF 0x010
%define F_ZF 0x040
%define F_SF 0x080
%define F_DF 0x400
%define F_OF 0x800
%define F_ARITH 0x8D5

section .data
res_ptr: dd results
; a table of byte values that XLAT reads: entry i is i XOR 5Ah
xlat_table:
%assign i 0
%rep 256
    db i ^ 0x5A
%assign i i + 1
%endrep

section .bss
results: resd 163
put_tmp: resd 1
if_at_start: resd 1
buf: resb 256

section .text
global run

%include "put.inc"

; the flags masked to %1
%macro putf 1
    pushfd
    pop dword [put_tmp]
    and dword [put_tmp], %1
    push dword [put_tmp]
    put dword [esp]
    lea esp, [esp + 4]
%endmacro

; flags set to %1 (direction flag included) by POPFD
%macro setf 1
    push dword %1
    popfd
%endmacro

run:
    run_enter
    ; the interrupt flag as the program starts, before any POPFD
    pushfd
    pop dword [if_at_start]
    and dword [if_at_start], 0x200
    cld

    ; ---- shifts and rotates ------------------------------------------------
    ; 0: a count in CL masked to 0 (CL = 32) keeps every flag of the SUB before
    ; it, on an 8-bit rotate through the carry; 1: the register
    mov ebx, 0x81
    mov ecx, 32
    mov eax, 0
    sub eax, 1
    rcr bl, cl
    putf F_ARITH
    put ebx
    ; 2: RCL of a byte by 9 (masked count 9, rotation by 0 through 9 bits):
    ; the byte and the carry a CMP left both stay; 3: the register
    mov ecx, 9
    mov edx, 0x12345681
    cmp ecx, 10             ; carry 1
    rcl dl, cl
    setc al
    movzx eax, al
    put eax
    put edx
    ; 4, 5: RCR of a word by 17 (the width plus one): the word and the carry stay
    mov ecx, 17
    mov esi, 0xABCD8001
    stc
    rcr si, cl
    setc al
    movzx eax, al
    put eax
    put esi
    ; 6, 7: RCL of a dword by 33 (masked to 1) from a carry of 1
    mov ecx, 33
    mov edx, 0x40000000
    stc
    rcl edx, cl
    putf F_CF | F_OF
    put edx
    ; 8, 9: RCL of a byte by 10 by immediate: a rotation by 1 through 9 bits
    mov eax, 0x80
    clc
    rcl al, 10
    setc cl
    movzx ecx, cl
    put eax
    put ecx
    ; 10, 11: ROR of a byte by 8 (a whole turn): CF is the top bit of the result
    mov ecx, 0x8100
    clc
    ror ch, 8
    setc al
    movzx eax, al
    put eax
    put ecx
    ; 12, 13: ROL of a word by 16 through CL: CF is bit 0 of the result
    mov ecx, 16
    mov edx, 0x55558001
    clc
    rol dx, cl
    setc al
    movzx eax, al
    put eax
    put edx
    ; 14: SHL of a word by 16 through CL: 0, SF/ZF/PF from it
    mov ecx, 16
    mov edx, 0x1234FFFF
    shl dx, cl
    putf F_ZF | F_SF | F_PF
    put edx                 ; 15
    ; 16, 17: SAR of a byte by 20: the sign everywhere
    mov ecx, 20
    mov ebx, 0x7F80
    sar bl, cl
    putf F_ZF | F_SF | F_PF
    put ebx
    ; 18, 19: SHR of a dword by 31 and SHL by 31: the last bits out
    mov ecx, 31
    mov eax, 0x80000001
    mov edx, 0x00000003
    shr eax, cl
    setc bl
    shl edx, cl
    setc bh
    movzx ebx, bx
    put ebx
    add eax, edx
    put eax
    ; 20: a shift by an immediate count of 0 (masked from 32) keeps the ADD's
    ; flags, also under a SHL by 1 that follows on another register
    mov eax, 0x7FFFFFFF
    add eax, 1
    shl eax, 32
    sar ebx, 32
    putf F_ARITH
    ; 21: a count of 0 in CL keeps the flags of the INC, whose carry the
    ; instruction before it (a SUB) set
    mov ecx, 0
    mov eax, 0x7F
    sub eax, 0x80           ; CF 1
    inc al                  ; CF stays 1
    shr eax, cl
    putf F_ARITH

    ; ---- SHLD and SHRD -----------------------------------------------------
    ; 22, 23: SHLD of a word by 16: the source word, CF bit 0 of the destination
    mov ecx, 16
    mov eax, 0x11118001
    mov ebx, 0x2222ABCD
    shld ax, bx, cl
    putf F_CF | F_ZF | F_SF | F_PF
    put eax
    ; 24, 25: SHRD of a word by 32 (masked 0): nothing changes, the flags of the
    ; NEG before it stay
    mov ecx, 32
    mov eax, 0x11118001
    mov edx, 5
    neg edx
    shrd ax, bx, cl
    putf F_ARITH
    put eax
    ; 26, 27: SHRD of a dword by 1 by immediate, OF from the sign change
    mov eax, 0x80000000
    mov edx, 0
    shrd eax, edx, 1
    putf F_CF | F_OF | F_ZF | F_SF | F_PF
    put eax
    ; 28, 29: SHLD of a memory word by CL = 15
    mov dword [buf], 0x00018421
    mov ecx, 15
    mov ebx, 0xFFFF0003
    shld word [buf], bx, cl
    putf F_CF | F_ZF | F_SF | F_PF
    put dword [buf]

    ; ---- bit tests ---------------------------------------------------------
    ; 30, 31: BT of a dword with a register offset of -1: bit 31 of the dword
    ; below; then BTS with 200: bit 8 of the dword 24 bytes up
    mov dword [buf + 60], 0x80000000
    mov dword [buf + 64], 0
    mov dword [buf + 88], 0x00000001
    mov ecx, -1
    bt dword [buf + 64], ecx
    setc al
    mov ecx, 200
    bts dword [buf + 64], ecx
    setc ah
    movzx eax, ax
    put eax
    put dword [buf + 88]
    ; 32, 33: BTR and BTC of words with offsets in CX only (the upper half of
    ; ECX is ignored): -17 is bit 15 of the word 4 bytes below, 33 bit 1 of the
    ; word 4 bytes up
    mov dword [buf + 100], 0xFFFFFFFF
    mov dword [buf + 104], 0x00000000
    mov dword [buf + 108], 0x00000000
    mov ecx, 0x1234FFEF
    btr word [buf + 104], cx
    setc al
    mov ecx, 0x80000021
    btc word [buf + 104], cx
    setc ah
    movzx eax, ax
    put eax
    mov eax, [buf + 100]
    xor eax, [buf + 108]
    put eax
    ; 34, 35: BTC of a word by immediate 17 (masked to bit 1 of the word itself)
    ; and BT of a register by 33 (bit 1)
    mov dword [buf + 120], 0x00000000
    btc word [buf + 120], 17
    mov eax, 2
    mov ecx, 33
    bt eax, ecx
    setc al
    movzx eax, al
    put eax
    put dword [buf + 120]
    ; 36, 37: LOCK BTS of a dword through an index that wraps past 4 GiB
    mov dword [buf + 128], 0
    mov ebx, buf + 0x80000080
    mov edx, 0x80000000
    mov ecx, 37
    lock bts dword [ebx + edx], ecx
    setc al
    movzx eax, al
    put eax
    put dword [buf + 132]

    ; ---- BSF, BSR, BSWAP ---------------------------------------------------
    ; 38, 39, 40: BSF and BSR of 0 leave the destination, ZF 1; of a word in memory
    mov word [buf], 0
    mov word [buf + 2], 0x0810
    mov ecx, 0xCAFEBABE
    mov edx, 0x12345678
    bsf cx, word [buf]
    putf F_ZF
    bsr dx, word [buf + 2]
    put ecx
    put edx
    ; 41: BSWAP twice into the upper byte of another register
    mov eax, 0x11223344
    bswap eax
    mov ebx, eax
    bswap ebx
    sub ebx, eax
    put ebx

    ; ---- XADD and CMPXCHG of a register with itself ------------------------
    ; 42, 43: XADD ECX, ECX doubles it; XADD AH, AH
    mov ecx, 0x80000001
    xadd ecx, ecx
    putf F_ARITH
    put ecx
    mov eax, 0x12348811
    xadd ah, ah
    put eax                 ; 44
    ; 45, 46: CMPXCHG ECX, ECX with EAX different: EAX takes ECX, ZF 0
    mov eax, 5
    mov ecx, 7
    cmpxchg ecx, ecx
    putf F_ARITH
    put eax
    ; 47, 48: CMPXCHG AH, AL: AL equal to AH, AH takes AL (itself); then BL from a
    ; LOCK CMPXCHG of memory that differs
    mov eax, 0x00004242
    cmpxchg ah, al
    putf F_ZF | F_CF
    mov dword [buf], 0x99
    mov ebx, 0x11
    lock cmpxchg byte [buf], bl
    put eax                 ; 49

    ; ---- multiplies ---------------------------------------------------------
    ; 50, 51: IMUL of words, three operands: -16384 * -2 overflows, 16384 * -2 does not
    mov ebx, 0xC000
    imul ax, bx, -2
    setc cl
    mov ebx, 0x4000
    imul dx, bx, -2
    setc ch
    movzx ecx, cx
    put ecx
    shl edx, 16
    mov dx, ax
    put edx
    ; 52, 53: IMUL of a dword from memory by 10000h
    mov dword [buf], 0x00008000
    imul eax, dword [buf], 0x10000
    putf F_CF | F_OF
    put eax
    ; 54, 55: MUL of bytes from memory, and of AH
    mov byte [buf], 0xFF
    mov eax, 0x5555AAFF
    mul byte [buf]
    putf F_CF | F_OF
    put eax
    mov eax, 0x00000210
    mul ah
    put eax                 ; 56
    ; 57, 58: IMUL of words, one operand: DX:AX, only its own halves
    mov eax, 0xAAAA8000
    mov edx, 0x12345678
    mov ecx, 0xFFFF8000
    imul cx
    putf F_CF | F_OF
    put eax
    put edx                 ; 59

    ; ---- divisions at the edge of their ranges ------------------------------
    ; 60: IDIV of bytes: 128 / -1 is -128 (fits)
    mov eax, 0xDEAD0080
    mov ebx, 0xFF
    idiv bl
    put eax
    ; 61: IDIV of bytes from memory: -255 / 2
    mov byte [buf], 2
    mov eax, 0xBEEFFF01
    idiv byte [buf]
    put eax
    ; 62, 63: IDIV of words: 0000:8000 / -1 is -8000h (fits)
    mov eax, 0x11118000
    mov edx, 0x22220000
    mov ecx, 0xFFFF
    idiv cx
    put eax
    put edx
    ; 64, 65: DIV of words: FFFE:FFFF / FFFF
    mov eax, 0x1111FFFF
    mov edx, 0x2222FFFE
    mov word [buf], 0xFFFF
    div word [buf]
    put eax
    put edx
    ; 66, 67: IDIV of dwords: 0:80000000 / -1 is -80000000h (fits)
    mov eax, 0x80000000
    xor edx, edx
    mov ecx, -1
    idiv ecx
    put eax
    put edx
    ; 68, 69: IDIV of dwords: FFFFFFFF:80000000 / 1, -7 / -2 through memory
    mov eax, 0x80000000
    cdq
    mov ecx, 1
    idiv ecx
    put eax
    mov eax, -7
    cdq
    mov dword [buf], -2
    idiv dword [buf]
    add eax, edx
    put eax
    ; 70: DIV of AX by AL, the divisor read before AX changes
    mov eax, 0x0000_0310
    div al
    put eax

    ; ---- sign and zero extension from memory ---------------------------------
    ; 72, 73, 74
    mov dword [buf], 0x8081FF80
    mov ecx, 0x55555555
    movsx cx, byte [buf]
    put ecx
    movsx edx, word [buf + 2]
    put edx
    movzx esi, word [buf + 1]
    put esi

    ; ---- POPFD of the direction flag, string instructions backwards ---------
    ; 75, 76, 77: POPFD sets DF (and ignores TF's neighbours AC and ID); LODSW
    ; and LODSB walk down; PUSHFD shows DF
    mov dword [buf + 16], 0x44332211
    mov dword [buf + 20], 0x88776655
    lea esi, [buf + 22]
    setf 0x240C00 | F_CF    ; DF, OF, AC, ID
    lodsw
    mov ebx, eax
    lodsb
    putf F_DF | F_CF | F_OF
    cld
    shl ebx, 8
    mov bl, al
    put ebx
    lea eax, [buf + 22]
    sub eax, esi
    put eax
    ; 78, 79, 80: REP STOSW with DF from POPFD, 3 words down from buf+40
    mov dword [buf + 32], 0
    mov dword [buf + 36], 0
    mov dword [buf + 40], 0
    lea edi, [buf + 40]
    mov ecx, 3
    mov eax, 0xBEEF
    setf F_DF
    rep stosw
    cld
    put dword [buf + 36]
    put dword [buf + 40]
    lea eax, [buf + 40]
    sub eax, edi
    put eax
    ; 81, 82: REP MOVSD backwards, overlapping upward by one dword
    mov dword [buf + 48], 1
    mov dword [buf + 52], 2
    mov dword [buf + 56], 3
    mov dword [buf + 60], 4
    lea esi, [buf + 56]
    lea edi, [buf + 60]
    mov ecx, 3
    std
    rep movsd
    cld
    mov eax, [buf + 52]
    shl eax, 8
    or eax, [buf + 56]
    shl eax, 8
    or eax, [buf + 60]
    put eax
    lea eax, [buf + 48]
    sub eax, edi
    put eax

    ; ---- repeated string instructions ----------------------------------------
    ; 83, 84: REP MOVSB forward with the destination 3 above the source: the
    ; first three bytes repeat
    mov dword [buf + 64], 0x04030201
    mov dword [buf + 68], 0x08070605
    mov dword [buf + 72], 0x0C0B0A09
    lea esi, [buf + 64]
    lea edi, [buf + 67]
    mov ecx, 8
    rep movsb
    put dword [buf + 68]
    put dword [buf + 72]
    ; 85, 86: REP MOVSW and REPE CMPSD with ECX = 0 keep the flags of the ADD
    ; before them, and the registers
    mov eax, 0x7FFFFFFF
    mov ecx, 0
    lea esi, [buf]
    lea edi, [buf + 4]
    add eax, 1
    rep movsw
    repe cmpsd
    putf F_ARITH
    lea eax, [buf + 4]
    sub eax, edi
    add eax, ecx
    put eax
    ; 87, 88, 89: REPE CMPSB stopping on the first element
    mov dword [buf + 80], 0x04030201
    mov dword [buf + 84], 0x04030209
    lea esi, [buf + 80]
    lea edi, [buf + 84]
    mov ecx, 4
    repe cmpsb
    putf F_ARITH
    put ecx
    lea eax, [buf + 81]
    sub eax, esi
    put eax
    ; 90, 91, 92: REPE CMPSW equal to the end: ZF 1, ECX 0
    mov dword [buf + 84], 0x04030201
    lea esi, [buf + 80]
    lea edi, [buf + 84]
    mov ecx, 2
    repe cmpsw
    putf F_ARITH
    put ecx
    lea eax, [buf + 88]
    sub eax, edi
    put eax
    ; 93, 94, 95: REPNE SCASW finding AX at the last element
    mov dword [buf + 96], 0x00020001
    mov dword [buf + 100], 0x00040003
    lea edi, [buf + 96]
    mov ecx, 4
    mov eax, 0xFFFF0004
    repne scasw
    putf F_ARITH
    put ecx
    lea eax, [buf + 104]
    sub eax, edi
    put eax
    ; 96, 97: REPNE SCASB not finding AL: ECX 0, ZF 0, and the flags of the last
    ; comparison
    lea edi, [buf + 96]
    mov ecx, 3
    mov al, 0xF0
    repne scasb
    putf F_ARITH
    add ecx, edi
    lea eax, [buf + 99]
    sub ecx, eax
    put ecx
    ; 98, 99: REP LODSB leaves the last byte; REP STOSD with ECX 1
    lea esi, [buf + 96]
    mov ecx, 3
    mov eax, 0xAAAAAAAA
    rep lodsb
    put eax
    lea edi, [buf + 112]
    mov ecx, 1
    mov eax, 0x12345678
    rep stosd
    put dword [buf + 112]
    ; 100, 101: MOVSD and LODSD with an FS or GS override on the source
    mov dword [buf + 120], 0xFEEDFACE
    lea esi, [buf + 120]
    lea edi, [buf + 124]
    fs movsd
    put dword [buf + 124]
    lea esi, [buf + 124]
    gs lodsd
    put eax
    ; 102, 103: CMPSB with an SS override on the source (the destination stays ES)
    mov byte [buf + 128], 5
    mov byte [buf + 129], 7
    lea esi, [buf + 128]
    lea edi, [buf + 129]
    ss cmpsb
    putf F_ARITH
    lea eax, [buf + 130]
    sub eax, edi
    put eax
    ; 104, 105: XLAT at the top of the table (AL 0FFh unsigned) and XLAT with
    ; a segment override
    mov ebx, xlat_table
    mov eax, 0x123456FF
    xlatb
    put eax
    mov eax, 0x80
    fs xlatb
    put eax

    ; ---- LEA: every SIB shape -------------------------------------------------
    ; 106: [esp] and [esp + index * 8 + disp32] relative to ESP
    lea eax, [esp]
    sub eax, esp
    mov ecx, 3
    lea edx, [esp + ecx * 8 + 0x7FFFFFF0]
    sub edx, esp
    add eax, edx
    put eax
    ; 107, 108: no base: [index * 8 + disp32] wrapping, [index * 1]
    mov ecx, 0x30000000
    lea eax, [ecx * 8 + 0x90000000]
    put eax
    lea edx, [nosplit ecx * 1]
    put edx
    ; 109: [ebp] (a disp8 of 0), [ebp + ebp * 4 - 80000000h]
    mov ebp, 0x10000001
    lea eax, [ebp]
    lea edx, [ebp + ebp * 4 - 0x80000000]
    add eax, edx
    put eax
    ; 110: a 16-bit destination keeps the upper half
    mov ebx, 0x0000FFFF
    mov ecx, 0x00010002
    mov eax, 0xABCD0000
    lea ax, [ebx + ecx * 2 + 0x12345]
    put eax
    ; 111: a chain of LEAs that multiplies, through a no-base form
    mov ecx, 0x01234567
    lea eax, [ecx * 8]
    lea eax, [eax + eax * 2]
    lea eax, [eax + ecx * 4 + 1]
    put eax

    ; ---- memory operands that wrap past 4 GiB -------------------------------
    ; 112: [ebx + disp32] and [index * 4 + disp32] wrapping into buf
    mov dword [buf + 136], 0x11111111
    mov dword [buf + 140], 0x22222222
    mov ebx, buf + 136 + 0x80000000
    mov eax, [ebx + 0x80000000]
    mov ecx, 0x40000001
    add eax, [ecx * 4 + buf + 136]
    put eax
    ; 113: a byte store through [esi + edi * 2 - 4] wrapping
    mov esi, buf + 148
    mov edi, 0x80000000
    mov dword [buf + 144], 0
    mov byte [esi + edi * 2 - 4], 0x5C
    put dword [buf + 144]

    ; ---- ENTER, LEAVE, PUSH ESP, POP ESP, POP to an ESP operand ---------------
    ; 114 to 118: ENTER 8, 3 under a frame whose display holds two pointers
    call enter_nested
    ; 119: ENTER 4, 33 is level 1 (the level is masked to 5 bits)
    call enter_masked
    ; 120: PUSH ESP pushes the value before the push
    push esp
    pop eax
    sub eax, esp
    put eax
    ; 121: PUSH of [esp + 4] reads the word before ESP moves
    push dword 0x1111
    push dword 0x2222
    push dword [esp + 4]
    pop eax
    pop ecx
    pop ecx
    put eax
    ; 122, 123: POP [esp + 4] forms its address after ESP moved
    push dword 1
    push dword 2
    push dword 3
    pop dword [esp + 4]
    pop eax
    pop ecx
    put eax
    put ecx
    ; 124: POP ESP takes the popped value
    mov edx, esp
    lea eax, [esp - 12]
    push eax
    pop esp
    sub edx, esp
    add esp, 12
    put edx
    ; 125, 126: PUSH of words (operand size 16) moves ESP by 2 each; a POP of a
    ; dword takes both
    mov ecx, esp
    push word 0x7788
    push word 0x99AA
    sub ecx, esp
    pop eax
    put eax
    put ecx
    ; 126: a pushed segment register has a zero upper half
    push dword 0xFFFFFFFF
    pop eax
    push ds
    pop eax
    shr eax, 16
    put eax

    ; ---- LOOP, LOOPE, LOOPNE, JECXZ, JCXZ ------------------------------------
    ; 127: LOOP with ECX 0 goes round (ECX becomes FFFFFFFFh); with ECX 1 falls through
    xor eax, eax
    xor ecx, ecx
    loop .l1
    or eax, 1
.l1:
    put ecx
    mov ecx, 1
    loop .l2
    or eax, 2
.l2:
    ; 128: LOOPE with ECX 1 and ZF 1 ends; LOOPNE with ECX 2 and ZF 0 goes
    mov ecx, 1
    cmp ecx, ecx
    loope .l3
    or eax, 4
.l3:
    mov ecx, 2
    test ecx, ecx
    loopne .l4
    or eax, 8
.l4:
    ; LOOPNE with ECX 0 and ZF 1 ends (ECX wraps)
    xor ecx, ecx
    loopne .l5
    or eax, 16
.l5:
    ; JECXZ with ECX 10000h is not taken; JCXZ (16-bit address size) is
    mov ecx, 0x10000
    jecxz .l6
    or eax, 32
.l6:
    jcxz .l7
    or eax, 64
.l7:
    ; a branch with a taken hint (3Eh) and one with a not-taken hint (2Eh)
    cmp ecx, 0x10000
    db 0x3E
    jz .l8
    or eax, 128
.l8:
    db 0x2E
    jnz .l9
    or eax, 256
.l9:
    add eax, ecx
    put eax

    ; ---- LAHF and SAHF around an OF they do not touch ----------------------
    ; 129: SAHF of AH = D5h with OF set by an ADD before it, then LAHF
    mov eax, 0x7FFFFFFF
    add eax, 1              ; OF 1
    mov eax, 0xD500
    sahf
    mov eax, 0
    lahf
    putf F_ARITH
    put eax                 ; 130

    ; ---- a 16-bit address size -------------------------------------------------
    ; 131, 132: [bx + si + disp] wraps at 64 KiB, the upper halves of EBX and
    ; ESI take no part; LEA of it is zero-extended
    mov dword [0x1230], 0x600DF00D
    mov ebx, 0x1234FFF0
    mov esi, 0xABCD1200
    mov eax, [bx + si + 0x40]
    put eax
    lea edx, [bx + si + 0x40]
    put edx

    ; ---- an F2 prefix on MOVS, STOS and LODS -------------------------------------
    ; 133, 134, 135: it repeats them as REP does: ZF 1 does not end the loop
    ; (an overlapping copy and a backward fill, which run element by element)
    mov dword [buf + 150], 0x44332211
    lea esi, [buf + 150]
    lea edi, [buf + 151]
    mov ecx, 3
    cmp ecx, ecx
    repne movsb
    add ecx, [buf + 150]
    put ecx
    lea edi, [buf + 163]
    mov ecx, 4
    mov eax, 0x5A
    std
    cmp ecx, ecx
    repne stosb
    cld
    add ecx, [buf + 160]
    put ecx
    lea esi, [buf + 160]
    mov ecx, 3
    xor eax, eax
    repne lodsb
    add eax, ecx
    put eax

    ; ---- a segment register pushed as a word ----------------------------------
    ; 136, 137: with a 16-bit operand size PUSH DS moves ESP by 2, and a POP of
    ; a word takes it
    mov ecx, esp
    o16 push ds
    mov edx, esp
    o16 pop ax
    sub ecx, edx
    sub edx, esp
    put ecx
    put edx

    ; ---- flags defined in part, read further on -------------------------------
    ; 138: ZF from BSF survives BT (which sets CF alone), and CF from BT survives
    ; INC (which sets all but CF)
    mov ecx, 0
    mov edx, 6
    bsf eax, ecx            ; ZF 1
    bt edx, 2               ; CF 1
    setz bh
    inc ecx
    setc bl
    movzx ebx, bx
    put ebx
    ; 139: SAHF's flags under a ROL by 1 (CF and OF only), then LAHF
    mov eax, 0x9400         ; SF, AF, PF
    sahf
    mov edx, 0x80000000
    rol edx, 1              ; CF 1
    lahf
    shr eax, 8
    put eax
    ; 140, 141, 142, 143: a three-dword add through ADC in a loop counted by DEC,
    ; the carry crossing the back edge
    mov dword [buf + 168], 0xFFFFFFFF
    mov dword [buf + 172], 0xFFFFFFFF
    mov dword [buf + 176], 0x00000001
    mov dword [buf + 180], 0x00000001
    mov dword [buf + 184], 0x00000000
    mov dword [buf + 188], 0x80000000
    lea esi, [buf + 180]
    lea edi, [buf + 168]
    mov ecx, 3
    clc
.adc_loop:
    mov eax, [esi]
    adc [edi], eax
    lea esi, [esi + 4]
    lea edi, [edi + 4]
    dec ecx
    jnz .adc_loop
    setc al
    movzx eax, al
    put eax
    put dword [buf + 168]
    put dword [buf + 172]
    put dword [buf + 176]
    ; 144, 145, 146: a three-dword shift right by 1 through RCR
    mov dword [buf + 168], 0x00000003
    mov dword [buf + 172], 0x00000001
    mov dword [buf + 176], 0x00000001
    shr dword [buf + 176], 1
    rcr dword [buf + 172], 1
    rcr dword [buf + 168], 1
    put dword [buf + 168]
    put dword [buf + 172]
    setc al
    movzx eax, al
    put eax
    ; 147: NEG then SBB of a register with itself: -1 for a non-zero value;
    ; the CMC after it reads the carry
    mov edx, 5
    neg edx
    sbb edx, edx
    cmc
    adc edx, 0
    put edx
    ; 148: a carry kept by LOOP across its back edge
    mov ecx, 4
    xor eax, eax
    stc
.loop_carry:
    adc eax, eax
    loop .loop_carry
    put eax

    ; ---- high byte registers as divisors and memory partners --------------------
    ; 157: IDIV of AX by AH (-1 / -1), the divisor read before AX changes
    mov eax, 0x1234FFFF
    idiv ah
    put eax
    ; 158: IDIV of AX by AL (254 / -2)
    mov eax, 0x000000FE
    idiv al
    put eax
    ; 159, 160: XCHG of AH with a byte, CMPXCHG of a byte with BH equal to AL
    mov dword [buf + 212], 0x000000C3
    mov eax, 0x00005500
    xchg ah, [buf + 212]
    put eax
    mov eax, 0x00000055
    mov ebx, 0x00007700
    cmpxchg [buf + 212], bh
    putf F_ZF
    put dword [buf + 212]

    ; ---- operand bytes the program rewrites before they run -------------------
    ; 149 to 156: a sign-extended immediate, a displacement, the high byte of a
    ; 16-bit immediate, IMUL's immediate, PUSH's, BT's bit number, a rotate
    ; count that becomes a whole turn and a MOV's dword immediate
    call rewritten

    ; 161: IF as the program started: set, as the runtime runs every program
    put dword [if_at_start]

    ; end mark
    put dword 0x5E11D
    run_leave

; ENTER 8, 3 with EBP at a frame whose two words below hold display pointers:
; the two copied, the new frame's pointer pushed, 8 bytes reserved
enter_nested:
    push ebp
    mov ebp, esp
    push dword 0xD1D1D1D1
    push dword 0xD2D2D2D2
    mov ecx, esp
    enter 8, 3
    mov eax, [ebp - 4]
    put eax                 ; 114: display word 1
    mov eax, [ebp - 8]
    put eax                 ; 115: display word 2
    mov eax, [ebp - 12]
    sub eax, ebp
    put eax                 ; 116: the new frame's own pointer is ebp
    mov eax, ebp
    sub eax, esp
    put eax                 ; 117: 12 + 8
    mov eax, ecx
    sub eax, ebp
    put eax                 ; 118: the old ebp pushed just below ecx
    leave
    mov esp, ebp
    pop ebp
    ret

enter_masked:
    mov ecx, esp
    enter 4, 33
    mov eax, ecx
    sub eax, esp
    shl eax, 8
    mov edx, [ebp - 4]
    sub edx, ebp
    or eax, edx
    put eax                 ; 119: (4 + 4 + 4) << 8 | 0
    leave
    ret

; Each instruction below runs with operand bytes that differ from the image:
; the stores before it write them.
rewritten:
    mov byte [.add_imm + 2], 0x80
    mov byte [.disp + 2], 0xFC
    mov byte [.imm16 + 3], 0xBE
    mov byte [.imul_imm + 2], 0xFF
    mov byte [.push_imm + 1], 0x90
    mov byte [.bt_imm + 3], 0x21
    mov byte [.rcr_imm + 2], 9
    mov dword [.movd + 6], 0xA5A5A5A5
    mov eax, 0x100
.add_imm:
    add eax, byte 0x10      ; -80h when it runs
    put eax
    lea esi, [buf + 200]
    mov dword [buf + 196], 0x13579BDF
    mov dword [buf + 204], 0x2468ACE0
.disp:
    mov ecx, [esi + 4]      ; [esi - 4] when it runs
    put ecx
    mov eax, 0xFFFFFFFF
.imm16:
    mov ax, 0x1234          ; BE34h when it runs
    put eax
    mov ebx, 7
.imul_imm:
    imul edx, ebx, byte 3   ; by -1 when it runs
    put edx
.push_imm:
    push byte 0x10          ; -70h when it runs
    pop eax
    put eax
    mov eax, 2
.bt_imm:
    bt eax, 5               ; bit 33, that is 1, when it runs
    setc al
    movzx eax, al
    put eax
    mov edx, 0x81
    stc
.rcr_imm:
    rcr dl, 2               ; by 9 when it runs: the byte and CF stay
    setc dh
    put edx
.movd:
    mov dword [buf + 208], 0x11111111
    put dword [buf + 208]
    ret
