; x87 routines for the translated-code tests.  Results go to the words at
; 402000h; routine k sits at 400000h + 100h * k.
%include "flat.inc"
%define OUT 0x402000

start:
    ret

; FNINIT, then the control and status words
place 0x400100
    fninit
    fnstcw [OUT]
    fnstsw [OUT + 4]
    ret

; the library's coprocessor check: 1/0 = +inf, -inf < +inf
place 0x400200
    fninit
    fld1
    fldz
    fdivp st1, st0
    fld st0
    fchs
    fcompp
    fnstsw ax
    fninit
    fldcw [OUT + 0x20]
    ret

; FTST of the double at OUT + 8
place 0x400300
    fld qword [OUT + 8]
    ftst
    fnstsw ax
    fstp st0
    ret

; 1/3 after FLDCW 0C7Fh (round toward zero, 24 bits): still nearest, 64 bits
place 0x400400
    fninit
    fldcw [OUT + 0x20]
    fld1
    fld dword [three]
    fdivp st1, st0
    fst qword [OUT]
    fstp st0
    ret
three: dd 3.0

; integer stores under the rounding field: 2.7 truncated and rounded
place 0x400500
    fninit
    fld qword [OUT + 8]
    fnstcw [OUT + 0x10]
    mov ax, [OUT + 0x10]
    or ah, 0x0C
    mov [OUT + 0x12], ax
    fldcw [OUT + 0x12]
    fist dword [OUT]
    fldcw [OUT + 0x10]
    fistp dword [OUT + 4]
    ret

; arithmetic: sqrt(a*a + b*b) - 1, integer and reversed forms
place 0x400600
    fninit
    fld qword [OUT + 8]
    fmul st0, st0
    fld qword [OUT + 0x10]
    fmul st0, st0
    faddp st1, st0
    fsqrt
    fld1
    fsubp st1, st0
    fidiv word [two]
    fld1
    fsubr st0, st1
    fstp qword [OUT + 0x18]
    fstp qword [OUT]
    ret
two: dw 2

; nine pushes without a pop: TOP wraps and the ninth overwrites the first slot
place 0x400700
    fninit
    fld1
    fldz
    fldz
    fldz
    fldz
    fldz
    fldz
    fldz
    fldpi
    ret
