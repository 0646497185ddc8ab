; x87 routines for the translated-code tests.  Routine k sits at 400000h +
; 200h * k.  Every routine reads its inputs from IN and leaves its results in
; OUT: status words (FNSTSW) in the first 20h bytes, 80-bit values from
; OUT + 20h on (slot n at OUT + 20h + 10 * n), other results where noted.
; The same bytes run on the reference CPU and through the translator.
bits 32
org 0x400000

%define IN 0x500000
%define OUT 0x500100
%define SLOT(n) (OUT + 0x20 + 10 * (n))
%define SW(n) (OUT + 2 * (n))

%macro case 1
    times (%1 * 0x200) - ($ - $$) db 0x90
%endmacro
; keep ST(0): a copy goes to slot n
%macro save 1
    fld st0
    fstp tword [SLOT(%1)]
%endmacro
%macro save1 1
    fld st1
    fstp tword [SLOT(%1)]
%endmacro
; ST(1) = b, ST(0) = a from the doubles at IN and IN + 8
%macro ab 0
    fninit
    fld qword [IN + 8]
    fld qword [IN]
%endmacro

; ---- 0: integer results under the guest's rounding mode ------------------------------------
; IN: x (m64); IN + 3ch: the control word the routine loads
case 0
    fninit
    fldcw [IN + 0x3c]
    fld qword [IN]
    fist word [OUT + 0x100]
    fist dword [OUT + 0x104]
    fld st0
    fistp qword [OUT + 0x108]
    fld st0
    fbstp tword [OUT + 0x110]
    fld st0
    frndint
    fstp tword [SLOT(0)]
    fld st0
    fadd qword [IN]         ; arithmetic stays at 64 bits, to nearest
    fstp tword [SLOT(1)]
    fnstsw [SW(0)]
    fstp st0
    ; the truncating conversion that compilers emit: save, set round toward zero, store, restore
    fld qword [IN]
    fnstcw [OUT + 0x120]
    mov ax, [OUT + 0x120]
    or ax, 0x0c00
    mov [OUT + 0x122], ax
    fldcw [OUT + 0x122]
    fistp dword [OUT + 0x124]
    fldcw [OUT + 0x120]
    fld qword [IN]
    fistp dword [OUT + 0x128]
    fnstsw [SW(1)]
    ret

; ---- 1: arithmetic with memory operands ------------------------------------
; IN: a (m64), b (m32 at +8), c (m64 at +12), i (m16 at +20), j (m32 at +22)
case 1
    fninit
    fld qword [IN]
    fadd dword [IN + 8]
    fstp tword [SLOT(0)]
    fld qword [IN]
    fadd qword [IN + 12]
    fstp tword [SLOT(1)]
    fld qword [IN]
    fsub qword [IN + 12]
    fstp tword [SLOT(2)]
    fld qword [IN]
    fsub dword [IN + 8]
    fstp tword [SLOT(3)]
    fld qword [IN]
    fsubr qword [IN + 12]
    fstp tword [SLOT(4)]
    fld qword [IN]
    fmul dword [IN + 8]
    fstp tword [SLOT(5)]
    fld qword [IN]
    fmul qword [IN + 12]
    fstp tword [SLOT(6)]
    fld qword [IN]
    fdiv qword [IN + 12]
    fstp tword [SLOT(7)]
    fld qword [IN]
    fdivr dword [IN + 8]
    fstp tword [SLOT(8)]
    fld qword [IN]
    fiadd word [IN + 20]
    fstp tword [SLOT(9)]
    fld qword [IN]
    fiadd dword [IN + 22]
    fstp tword [SLOT(10)]
    fld qword [IN]
    fisub dword [IN + 22]
    fstp tword [SLOT(11)]
    fld qword [IN]
    fisubr word [IN + 20]
    fstp tword [SLOT(12)]
    fld qword [IN]
    fimul dword [IN + 22]
    fstp tword [SLOT(13)]
    fld qword [IN]
    fidiv word [IN + 20]
    fstp tword [SLOT(14)]
    fld qword [IN]
    fidivr dword [IN + 22]
    fstp tword [SLOT(15)]
    fld qword [IN]
    fcom dword [IN + 8]
    fnstsw [SW(1)]
    fcom qword [IN + 12]
    fnstsw [SW(2)]
    ficom word [IN + 20]
    fnstsw [SW(3)]
    ficomp dword [IN + 22]
    fnstsw [SW(4)]
    fld qword [IN]
    fcomp qword [IN + 12]
    fnstsw [SW(5)]
    fnstsw [SW(0)]
    ret

; ---- 2: arithmetic between registers ------------------------------------------
case 2
    ab
    fadd st0, st1
    save 0
    ab
    fsub st0, st1
    save 1
    ab
    fsubr st0, st1
    save 2
    ab
    fmul st0, st1
    save 3
    ab
    fdiv st0, st1
    save 4
    ab
    fdivr st0, st1
    save 5
    ab
    fadd st1, st0
    save1 6
    ab
    fsub st1, st0
    save1 7
    ab
    fsubr st1, st0
    save1 8
    ab
    fmul st1, st0
    save1 9
    ab
    fdiv st1, st0
    save1 10
    ab
    fdivr st1, st0
    save1 11
    ab
    faddp st1, st0
    save 12
    ab
    fsubp st1, st0
    save 13
    ab
    fsubrp st1, st0
    save 14
    ab
    fmulp st1, st0
    save 15
    ab
    fdivp st1, st0
    save 16
    ab
    fdivrp st1, st0
    save 17
    fnstsw [SW(0)]
    ret

; ---- 3: compares ------------------------------------------------------------------
; status words after each compare; EFLAGS (CF, PF, ZF, OF, SF, AF) after the
; FCOMI forms as dwords at OUT + 100h
%macro comi_flags 1
    pushfd
    pop eax
    and eax, 0x8d5
    mov [OUT + 0x100 + 4 * %1], eax
%endmacro
case 3
    ab
    fcom st1
    fnstsw [SW(1)]
    fucom st1
    fnstsw [SW(2)]
    ftst
    fnstsw [SW(3)]
    fcomp st1
    fnstsw [SW(4)]
    ab
    fucomp st1
    fnstsw [SW(5)]
    ab
    fcompp
    fnstsw [SW(6)]
    ab
    fucompp
    fnstsw [SW(7)]
    ab
    xor eax, eax            ; all flags known before
    fcomi st0, st1
    comi_flags 0
    fucomi st0, st1
    comi_flags 1
    fcomip st0, st1
    comi_flags 2
    ab
    stc
    fucomip st0, st1
    comi_flags 3
    ab
    ; FCMOVcc after FCOMI: ST(0) = b when a < b (CF), when equal (ZF), when unordered (PF)
    fcomi st0, st1
    fld st0
    fcmovb st0, st2
    fstp tword [SLOT(0)]
    fld st0
    fcmove st0, st2
    fstp tword [SLOT(1)]
    fld st0
    fcmovu st0, st2
    fstp tword [SLOT(2)]
    fld st0
    fcmovnbe st0, st2
    fstp tword [SLOT(3)]
    fnstsw [SW(0)]
    ret

; ---- 4: loads, stores and conversions ------------------------------------------------
; IN: x (m64), y (m80 at +8), f (m32 at +18h), w (m16 at +1ch), d (m32 at +20h),
;     q (m64 at +24h), bcd (m80 at +2ch)
; OUT + 100h: stores of x and y in every width
case 4
    fninit
    fld qword [IN]
    fst dword [OUT + 0x100]
    fst qword [OUT + 0x104]
    fist word [OUT + 0x10c]
    fist dword [OUT + 0x10e]
    fld st0
    fistp qword [OUT + 0x112]
    fld st0
    fistp word [OUT + 0x11a]
    fld st0
    fistp dword [OUT + 0x11c]
    fld st0
    fbstp tword [OUT + 0x120]
    fld st0
    frndint
    fstp tword [SLOT(0)]
    fstp st0
    fld tword [IN + 8]
    fst dword [OUT + 0x130]
    fst qword [OUT + 0x134]
    fld st0
    fistp qword [OUT + 0x13c]
    fstp tword [SLOT(1)]
    fld dword [IN + 0x18]
    fstp tword [SLOT(2)]
    fild word [IN + 0x1c]
    fstp tword [SLOT(3)]
    fild dword [IN + 0x20]
    fstp tword [SLOT(4)]
    fild qword [IN + 0x24]
    fstp tword [SLOT(5)]
    fbld tword [IN + 0x2c]
    fstp tword [SLOT(6)]
    fld dword [IN + 0x18]
    fstp dword [OUT + 0x144]
    fld qword [IN]
    fstp qword [OUT + 0x148]
    fnstsw [SW(0)]
    ret

; ---- 5: functions of one and two values -------------------------------------------------
case 5
    ab
    fsqrt
    save 0
    fabs
    save 1
    fchs
    save 2
    frndint
    save 3
    ab
    fscale
    save 4
    ab
    fxtract
    save 5
    save1 6
    ; F2XM1 and FYL2XP1 want small arguments: r = b rem 1, within 0.5
    fninit
    fld1
    fld qword [IN + 8]
    fprem1
    fstp st1
    fld st0
    f2xm1
    save 7
    fstp st0
    fmul dword [quarter]    ; r / 4
    fld qword [IN]
    fxch                    ; r / 4, a
    fyl2xp1                 ; a * log2(1 + r / 4)
    save 9
    ab
    fabs
    fyl2x
    save 8
    ab
    fpatan
    save 10
    ab
    fsin
    save 11
    fnstsw [SW(1)]
    ab
    fcos
    save 12
    ab
    fptan
    save 13
    save1 14
    fnstsw [SW(2)]
    ab
    fsincos
    save 15
    save1 16
    fnstsw [SW(3)]
    fninit
    fld1
    fstp tword [SLOT(17)]
    fldz
    fstp tword [SLOT(18)]
    fldpi
    fstp tword [SLOT(19)]
    fldl2t
    fstp tword [SLOT(20)]
    fldl2e
    fstp tword [SLOT(21)]
    fldlg2
    fstp tword [SLOT(22)]
    fldln2
    fstp tword [SLOT(23)]
    fnstsw [SW(0)]
    ret
quarter: dd 0.25

; ---- 6: partial remainders and the class of a value (C1 counts here) ----------------------
; IN: a, b (m64), v (m80 at +10h)
case 6
    ab
    fprem
    fnstsw [SW(1)]
    save 0
    ab
    fprem1
    fnstsw [SW(2)]
    save 1
    fninit
    fld tword [IN + 0x10]
    fxam
    fnstsw [SW(3)]
    fstp st0
    fnstsw [SW(0)]
    ret

; ---- 7: the register stack -----------------------------------------------------------------
; IN: a, b (m64)
case 7
    fninit
    fld qword [IN + 8]      ; b
    fld qword [IN]          ; a
    fld1                    ; 1 a b
    fld st2                 ; b 1 a b
    save 0
    fxch st2                ; a 1 b b
    save 1
    fxch                    ; 1 a b b
    save 2
    fst st3                 ; 1 a b 1
    save1 3
    fstp st1                ; 1 b 1
    save 4
    fnstsw ax
    mov [OUT + 0x100], ax
    fdecstp
    fincstp
    fnstsw [SW(1)]
    ffree st2
    fldz
    fnstcw [OUT + 0x104]
    fnclex
    fnstsw [SW(2)]
    fstp tword [SLOT(5)]
    fstp tword [SLOT(6)]
    fstp tword [SLOT(7)]
    fstp tword [SLOT(8)]
    fnstsw [SW(0)]
    ret

; ---- 8: the guest's control word does not take part ------------------------------------------
; IN + 3ch: the control word the routine loads (0C7Fh: 24 bits, toward zero)
case 8
    fninit
    fldcw [IN + 0x3c]
    fld1
    fld dword [IN]          ; 3.0
    fdivp st1, st0
    fst qword [OUT + 0x100]
    fstp tword [SLOT(0)]
    fld qword [IN + 8]      ; 3.5
    fistp dword [OUT + 0x108]
    fld qword [IN + 16]     ; -3.5
    fistp dword [OUT + 0x10c]
    fld qword [IN + 24]     ; 0.1
    fmul st0, st0
    fstp tword [SLOT(1)]
    fnstcw [OUT + 0x110]
    fnstsw [SW(0)]
    ret

; ---- model cases: the values the tests expect are stated, not measured -------------------------
case 9                      ; nine pushes without a pop
    fld1
    fld1
    fld1
    fld1
    fld1
    fld1
    fld1
    fld1
    fldz
    ret
case 10                     ; the coprocessor check of the guests' run-time library
    fninit
    fld1
    fldz
    fdivp st1, st0
    fld st0
    fchs
    fcompp
    fnstsw ax
    mov [OUT + 0x100], ax
    fninit
    push word [IN + 0x3c]
    fldcw [esp]
    add esp, 2
    ret
case 11
    fninit
    fnstcw [OUT]
    fnstsw [OUT + 2]
    ret
case 12
    ftst
    fnstsw ax
    ret
case 13
    fnstsw [OUT]
    fnstsw ax
    ret
case 14
    fsave [eax]
    ret
case 15
    frstor [eax]
    ret
case 16                     ; not carried out: each leaves registers and flags alone
    fnstenv [ebp]
    db 0xdb, 0xe1           ; fdisi
    fisttp word [esi - 0x711cffbd]
    aas
    ret
case 17
    hlt
case 18                     ; calls a routine that ends in the DOS terminate function
    call terminate
    ret
case 19
terminate:
    mov ah, 0x4c
    int 0x21
case 20                     ; taken as never returning by the profile, but returns
    ret
case 21
    call 0x402800
    ret
case 22                     ; AH is 4Ch on one path only: the INT is no block end
    mov ah, 0x4c
    cmp al, 0
    je .t
    mov ah, 9
.t: int 0x21
    ret
case 23                     ; the last instruction of the image
    inc eax
