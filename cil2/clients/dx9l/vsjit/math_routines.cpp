// The JIT's math routines: sine and cosine over the half-angle polynomials,
// and 2^x, log2 |x|, the power and lit's power, each on four lanes in xmm0
// (the power's second operand in xmm1), result in xmm0. Generated code
// calls them with a near call and treats only the registers each one's
// comment names as clobbered. exp2, log2 and pow come twice: with their
// integer work in MMX registers (processors without SSE2) and in SSE2; both
// give the same bits.
#include "vsjit/math_routines.h"

#include <cstring>
#include "os/os.h"

#if defined(__i386__)
// Computes sine, cosine, 2^x, log2 and powers on four floats at once, in assembly that is copied
// at start-up into an executable block and handed out by address. Sine and cosine are rebuilt from
// polynomials in half the angle; 2^x splits into a power of two, a table entry and a quadratic;
// log2 separates exponent and mantissa; pow chains log2, a multiplication and 2^x.
// jitInstallMathRoutines has to succeed before jitMathRoutines returns a table or
// jitHelperRoutines non-zero addresses. The routines reach each other by relative calls and jumps,
// so they move as one piece, while their constants stay in .rodata.
__asm__(".intel_syntax noprefix\n"
        ".pushsection .rodata\n"
        ".balign 16\n"
        "qxj_half: .long 0x3F000000, 0x3F000000, 0x3F000000, 0x3F000000 /* 0.5 */\n"
        "qxj_mhalf: .long 0xBF000000, 0xBF000000, 0xBF000000, 0xBF000000 /* -0.5 */\n"
        "qxj_one: .long 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000 /* 1.0 */\n"
        "qxj_eight: .long 0x41000000, 0x41000000, 0x41000000, 0x41000000 /* 8.0 */\n"
        "qxj_s3: .long 0xBE2AAAAB, 0xBE2AAAAB, 0xBE2AAAAB, 0xBE2AAAAB /* -1/6 */\n"
        "qxj_s5: .long 0x3C088889, 0x3C088889, 0x3C088889, 0x3C088889 /* 1/120 */\n"
        "qxj_s7: .long 0xB9500D01, 0xB9500D01, 0xB9500D01, 0xB9500D01 /* -1/5040 */\n"
        "qxj_c4: .long 0x3D2AAAAB, 0x3D2AAAAB, 0x3D2AAAAB, 0x3D2AAAAB /* 1/24 */\n"
        "qxj_c6: .long 0xBAB60B61, 0xBAB60B61, 0xBAB60B61, 0xBAB60B61 /* -1/720 */\n"
        "qxj_c8: .long 0x37D00D01, 0x37D00D01, 0x37D00D01, 0x37D00D01 /* 1/40320 */\n"
        "qxj_expmask: .long 0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000 /* exponent field */\n"
        "qxj_mantmask: .long 0x007FFFFF, 0x007FFFFF, 0x007FFFFF, 0x007FFFFF /* mantissa field */\n"
        "qxj_absmask: .long 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF /* all but the sign */\n"
        "qxj_shifter: .long 0x48400000, 0x48400000, 0x48400000, 0x48400000 /* 1.5 * 2^17 */\n"
        "qxj_i63: .long 0x0000003F, 0x0000003F, 0x0000003F, 0x0000003F /* j mask */\n"
        "qxj_i127: .long 0x0000007F, 0x0000007F, 0x0000007F, 0x0000007F /* exponent bias */\n"
        "qxj_f127: .long 0x42FE0000, 0x42FE0000, 0x42FE0000, 0x42FE0000 /* 127.0 */\n"
        "qxj_i3exp: .long 0x01800000, 0x01800000, 0x01800000, 0x01800000 /* three binary orders */\n"
        "qxj_p1: .long 0x4038AA7E, 0x4038AA7E, 0x4038AA7E, 0x4038AA7E /* 2.88540602 */\n"
        "qxj_p0: .long 0x40853536, 0x40853536, 0x40853536, 0x40853536 /* 4.16274548 */\n"
        "qxj_fast: .long 0x42FBFC00, 0x42FBFC00, 0x42FBFC00, 0x42FBFC00 /* 125.992188 */\n"
        "qxj_f128: .long 0x43000000, 0x43000000, 0x43000000, 0x43000000 /* 128.0 */\n"
        "qxj_m126: .long 0xC2FC0000, 0xC2FC0000, 0xC2FC0000, 0xC2FC0000 /* -126.0 */\n"
        "qxj_fltmax: .long 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF /* 3.40282347e+38 */\n"
        "qxj_mfltmax: .long 0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF /* -3.40282347e+38 */\n"
        "qxj_l8: .long 0xBBC4D30E, 0xBBC4D30E, 0xBBC4D30E, 0xBBC4D30E /* log coefficients, highest first */\n"
        "qxj_l7: .long 0x3D0C5909, 0x3D0C5909, 0x3D0C5909, 0x3D0C5909\n"
        "qxj_l6: .long 0xBDBD02C2, 0xBDBD02C2, 0xBDBD02C2, 0xBDBD02C2\n"
        "qxj_l5: .long 0x3E28F545, 0x3E28F545, 0x3E28F545, 0x3E28F545\n"
        "qxj_l4: .long 0xBE752E06, 0xBE752E06, 0xBE752E06, 0xBE752E06\n"
        "qxj_l3: .long 0x3EA9B360, 0x3EA9B360, 0x3EA9B360, 0x3EA9B360\n"
        "qxj_l2: .long 0xBEFFE921, 0xBEFFE921, 0xBEFFE921, 0xBEFFE921\n"
        "qxj_l1: .long 0x3F7FFF95, 0x3F7FFF95, 0x3F7FFF95, 0x3F7FFF95\n"
        "qxj_l0: .long 0x3327F8DD, 0x3327F8DD, 0x3327F8DD, 0x3327F8DD\n"
        "qxj_invln2: .long 0x3FB8AA3B, 0x3FB8AA3B, 0x3FB8AA3B, 0x3FB8AA3B /* 1 / ln 2 */\n"
        "qxj_two: .long 0x40000000, 0x40000000, 0x40000000, 0x40000000 /* 2.0 */\n"
        "qxj_signmant: .long 0x807FFFFF, 0x807FFFFF, 0x807FFFFF, 0x807FFFFF /* sign and mantissa */\n"
        "qxj_lp2: .long 0xBF4A21EF, 0xBF4A21EF, 0xBF4A21EF, 0xBF4A21EF /* lit ln P */\n"
        "qxj_lp1: .long 0x418317E4, 0x418317E4, 0x418317E4, 0x418317E4\n"
        "qxj_lp0: .long 0xC2804831, 0xC2804831, 0xC2804831, 0xC2804831\n"
        "qxj_lq1: .long 0xC20EB06A, 0xC20EB06A, 0xC20EB06A, 0xC20EB06A /* lit ln Q */\n"
        "qxj_lq0: .long 0x439C0C01, 0x439C0C01, 0x439C0C01, 0x439C0C01\n"
        "qxj_lqc: .long 0xC4406C49, 0xC4406C49, 0xC4406C49, 0xC4406C49\n"
        "qxj_ep2: .long 0x3CBD2E43, 0x3CBD2E43, 0x3CBD2E43, 0x3CBD2E43 /* lit 2^f P' */\n"
        "qxj_ep1: .long 0x41A19DD5, 0x41A19DD5, 0x41A19DD5, 0x41A19DD5\n"
        "qxj_ep0: .long 0x44BD3D05, 0x44BD3D05, 0x44BD3D05, 0x44BD3D05\n"
        "qxj_eq1: .long 0x43692F28, 0x43692F28, 0x43692F28, 0x43692F28 /* lit 2^f Q' */\n"
        "qxj_eq0: .long 0x458881B1, 0x458881B1, 0x458881B1, 0x458881B1\n"
        "qxj_p256: .long 0x43800000, 0x43800000, 0x43800000, 0x43800000 /* lit range */\n"
        "qxj_m256: .long 0xC3800000, 0xC3800000, 0xC3800000, 0xC3800000\n"
        "qxj_t4:\n" /* (ln^2 2 / 2) 2^(j/64) as the routines tune it, one float per j */
        ".long 0x3E75FDD2, 0x3E78AB8F, 0x3E7B60C4, 0x3E7E1D86\n"
        ".long 0x3E8070F4, 0x3E81D701, 0x3E8340F4, 0x3E84AED8\n"
        ".long 0x3E8620B8, 0x3E87969F, 0x3E891098, 0x3E8A8EAF\n"
        ".long 0x3E8C10EF, 0x3E8D9764, 0x3E8F221A, 0x3E90B11B\n"
        ".long 0x3E924475, 0x3E93DC33, 0x3E957862, 0x3E97190E\n"
        ".long 0x3E98BE44, 0x3E9A6810, 0x3E9C167E, 0x3E9DC99D\n"
        ".long 0x3E9F8178, 0x3EA13E1E, 0x3EA2FF9B, 0x3EA4C5FE\n"
        ".long 0x3EA69153, 0x3EA861A8, 0x3EAA370C, 0x3EAC118C\n"
        ".long 0x3EADF137, 0x3EAFD61B, 0x3EB1C047, 0x3EB3AFCA\n"
        ".long 0x3EB5A4B1, 0x3EB79F0D, 0x3EB99EED, 0x3EBBA45F\n"
        ".long 0x3EBDAF74, 0x3EBFC03B, 0x3EC1D6C4, 0x3EC3F320\n"
        ".long 0x3EC6155D, 0x3EC83D8E, 0x3ECA6BC1, 0x3ECCA009\n"
        ".long 0x3ECEDA76, 0x3ED11B19, 0x3ED36203, 0x3ED5AF46\n"
        ".long 0x3ED802F4, 0x3EDA5D1F, 0x3EDCBDD8, 0x3EDF2532\n"
        ".long 0x3EE1933F, 0x3EE40813, 0x3EE683BF, 0x3EE90658\n"
        ".long 0x3EEB8FF0, 0x3EEE209B, 0x3EF0B86C, 0x3EF35778\n"
        "qxj_t8:\n" /* the same in 8-byte slots (value, 0) */
        ".long 0x3E75FDD2, 0, 0x3E78AB8F, 0\n"
        ".long 0x3E7B60C4, 0, 0x3E7E1D86, 0\n"
        ".long 0x3E8070F4, 0, 0x3E81D701, 0\n"
        ".long 0x3E8340F4, 0, 0x3E84AED8, 0\n"
        ".long 0x3E8620B8, 0, 0x3E87969F, 0\n"
        ".long 0x3E891098, 0, 0x3E8A8EAF, 0\n"
        ".long 0x3E8C10EF, 0, 0x3E8D9764, 0\n"
        ".long 0x3E8F221A, 0, 0x3E90B11B, 0\n"
        ".long 0x3E924475, 0, 0x3E93DC33, 0\n"
        ".long 0x3E957862, 0, 0x3E97190E, 0\n"
        ".long 0x3E98BE44, 0, 0x3E9A6810, 0\n"
        ".long 0x3E9C167E, 0, 0x3E9DC99D, 0\n"
        ".long 0x3E9F8178, 0, 0x3EA13E1E, 0\n"
        ".long 0x3EA2FF9B, 0, 0x3EA4C5FE, 0\n"
        ".long 0x3EA69153, 0, 0x3EA861A8, 0\n"
        ".long 0x3EAA370C, 0, 0x3EAC118C, 0\n"
        ".long 0x3EADF137, 0, 0x3EAFD61B, 0\n"
        ".long 0x3EB1C047, 0, 0x3EB3AFCA, 0\n"
        ".long 0x3EB5A4B1, 0, 0x3EB79F0D, 0\n"
        ".long 0x3EB99EED, 0, 0x3EBBA45F, 0\n"
        ".long 0x3EBDAF74, 0, 0x3EBFC03B, 0\n"
        ".long 0x3EC1D6C4, 0, 0x3EC3F320, 0\n"
        ".long 0x3EC6155D, 0, 0x3EC83D8E, 0\n"
        ".long 0x3ECA6BC1, 0, 0x3ECCA009, 0\n"
        ".long 0x3ECEDA76, 0, 0x3ED11B19, 0\n"
        ".long 0x3ED36203, 0, 0x3ED5AF46, 0\n"
        ".long 0x3ED802F4, 0, 0x3EDA5D1F, 0\n"
        ".long 0x3EDCBDD8, 0, 0x3EDF2532, 0\n"
        ".long 0x3EE1933F, 0, 0x3EE40813, 0\n"
        ".long 0x3EE683BF, 0, 0x3EE90658, 0\n"
        ".long 0x3EEB8FF0, 0, 0x3EEE209B, 0\n"
        ".long 0x3EF0B86C, 0, 0x3EF35778, 0\n"
        /* The routines are assembled into read-only data that the loader
           relocates, and copied into a sealed code block at start-up: no text
           relocations, and no page that is writable and executable. */
        ".popsection\n"
        ".pushsection .data.rel.ro.qxjit,\"aw\"\n"
        ".balign 16\n"
        ".globl qxjRoutinesStart\n"
        ".hidden qxjRoutinesStart\n"
        "qxjRoutinesStart:\n"

        /* SseSinPoly: x in xmm0 -> ((x + c3 x q) + c5 x q^2) + c7 x q^3, q = x^2; xmm1-xmm3. */
        ".balign 16\n"
        ".globl qxj_SseSinPoly\n"
        ".hidden qxj_SseSinPoly\n"
        "qxj_SseSinPoly:\n"
        "    movaps xmm1, xmm0\n"
        "    mulps xmm1, xmm0\n"
        "    movaps xmm2, xmm0\n"
        "    mulps xmm2, xmm1\n"
        "    movaps xmm3, xmm2\n"
        "    mulps xmm3, [qxj_s3]\n"
        "    addps xmm0, xmm3\n"
        "    mulps xmm2, xmm1\n"
        "    movaps xmm3, xmm2\n"
        "    mulps xmm3, [qxj_s5]\n"
        "    addps xmm0, xmm3\n"
        "    mulps xmm2, xmm1\n"
        "    mulps xmm2, [qxj_s7]\n"
        "    addps xmm0, xmm2\n"
        "    ret\n"

        /* SseCosPoly: x in xmm0 -> ((-0.5 q + c4 q^2) + c6 q q^2) + c8 (q^2)^2 + 1; xmm1-xmm3. */
        ".balign 16\n"
        ".globl qxj_SseCosPoly\n"
        ".hidden qxj_SseCosPoly\n"
        "qxj_SseCosPoly:\n"
        "    mulps xmm0, xmm0\n"
        "    movaps xmm1, xmm0\n"
        "    mulps xmm1, xmm0\n"
        "    movaps xmm2, xmm0\n"
        "    mulps xmm2, [qxj_mhalf]\n"
        "    movaps xmm3, xmm1\n"
        "    mulps xmm3, [qxj_c4]\n"
        "    addps xmm2, xmm3\n"
        "    movaps xmm3, xmm0\n"
        "    mulps xmm3, xmm1\n"
        "    mulps xmm3, [qxj_c6]\n"
        "    addps xmm2, xmm3\n"
        "    mulps xmm1, xmm1\n"
        "    mulps xmm1, [qxj_c8]\n"
        "    addps xmm2, xmm1\n"
        "    addps xmm2, [qxj_one]\n"
        "    movaps xmm0, xmm2\n"
        "    ret\n"

        /* jitSin: 2 S(x/2) C(x/2); xmm0-xmm3, xmm6, xmm7. */
        ".balign 16\n"
        ".globl qxj_jitSin\n"
        ".hidden qxj_jitSin\n"
        "qxj_jitSin:\n"
        "    mulps xmm0, [qxj_half]\n"
        "    movaps xmm6, xmm0\n"
        "    call qxj_SseSinPoly\n"
        "    movaps xmm7, xmm0\n"
        "    movaps xmm0, xmm6\n"
        "    call qxj_SseCosPoly\n"
        "    mulps xmm0, xmm7\n"
        "    addps xmm0, xmm0\n"
        "    ret\n"

        /* jitCos: 1 - 2 S(x/2)^2; xmm0-xmm3. */
        ".balign 16\n"
        ".globl qxj_jitCos\n"
        ".hidden qxj_jitCos\n"
        "qxj_jitCos:\n"
        "    mulps xmm0, [qxj_half]\n"
        "    call qxj_SseSinPoly\n"
        "    mulps xmm0, xmm0\n"
        "    addps xmm0, xmm0\n"
        "    movaps xmm1, [qxj_one]\n"
        "    subps xmm1, xmm0\n"
        "    movaps xmm0, xmm1\n"
        "    ret\n"

        /* The lanes 2^x leaves to the slow path: xmm0 the fast result, xmm1
           T[j] p(r), xmm6 2^(n-3), xmm7 x. 125.992188 <= x < 128 scales 2^(n-3)
           by 8; x >= 128 gives the largest float, x < -126 zero, NaN all ones. */
        ".balign 16\n"
        "qxj_exp2_special:\n"
        "    mulps xmm6, xmm1\n"
        "    mulps xmm6, [qxj_eight]\n"
        "    movaps xmm3, [qxj_fast]\n"
        "    cmpleps xmm3, xmm7\n"
        "    andps xmm6, xmm3\n"
        "    andnps xmm3, xmm0\n"
        "    orps xmm3, xmm6\n"
        "    movaps xmm0, xmm3\n"
        "    movaps xmm3, [qxj_f128]\n"
        "    cmpleps xmm3, xmm7\n"
        "    movaps xmm4, xmm3\n"
        "    andps xmm4, [qxj_fltmax]\n"
        "    andnps xmm3, xmm0\n"
        "    orps xmm3, xmm4\n"
        "    movaps xmm0, xmm3\n"
        "    movaps xmm3, xmm7\n"
        "    cmpltps xmm3, [qxj_m126]\n"
        "    andnps xmm3, xmm0\n"
        "    movaps xmm0, xmm3\n"
        "    movaps xmm3, xmm7\n"
        "    cmpunordps xmm3, xmm7\n"
        "    orps xmm0, xmm3\n"
        "    ret\n"

        /* jitExp2Sse2: 2^x = 2^n T[j] (4.16274548 + 2.88540602 r + r^2), k =
           round(64 x) = 64 n + j, r = x - k/64; xmm0-xmm7, eax, ecx. */
        ".balign 16\n"
        ".globl qxj_jitExp2Sse2\n"
        ".hidden qxj_jitExp2Sse2\n"
        "qxj_jitExp2Sse2:\n"
        "    movaps xmm1, xmm0\n"
        "    andps xmm1, [qxj_expmask]\n"
        "    xorps xmm2, xmm2\n"
        "    pcmpeqd xmm1, xmm2\n"
        "    andnps xmm1, xmm0\n" /* zeros and denormals count as 0 */
        "    movaps xmm0, xmm1\n"
        "    movaps xmm7, xmm0\n"
        "    addps xmm1, [qxj_shifter]\n" /* s: round(64 x) in the low mantissa bits */
        "    movdqa xmm2, xmm1\n"
        "    psubd xmm2, [qxj_shifter]\n" /* k */
        "    subps xmm1, [qxj_shifter]\n" /* k / 64 */
        "    subps xmm0, xmm1\n"          /* r */
        "    movdqa xmm3, xmm2\n"
        "    pand xmm3, [qxj_i63]\n" /* j */
        "    psrad xmm2, 6\n"
        "    paddd xmm2, [qxj_i127]\n"
        "    pslld xmm2, 23\n" /* 2^n */
        "    movd eax, xmm3\n"
        "    pshufd xmm4, xmm3, 2\n"
        "    movd ecx, xmm4\n"
        "    movq xmm5, QWORD PTR [qxj_t8+eax*8]\n"
        "    movhps xmm5, QWORD PTR [qxj_t8+ecx*8]\n"
        "    pshufd xmm4, xmm3, 1\n"
        "    movd eax, xmm4\n"
        "    pshufd xmm4, xmm3, 3\n"
        "    movd ecx, xmm4\n"
        "    movq xmm6, QWORD PTR [qxj_t8+eax*8]\n"
        "    movhps xmm6, QWORD PTR [qxj_t8+ecx*8]\n"
        "    pslldq xmm6, 4\n"
        "    orps xmm5, xmm6\n" /* T[j] */
        "    movaps xmm1, xmm0\n"
        "    addps xmm1, [qxj_p1]\n"
        "    mulps xmm1, xmm0\n"
        "    addps xmm1, [qxj_p0]\n"
        "    mulps xmm1, xmm5\n"
        "    movaps xmm0, xmm1\n"
        "    mulps xmm0, xmm2\n"
        "    movdqa xmm6, xmm2\n"
        "    psubd xmm6, [qxj_i3exp]\n" /* 2^(n-3) */
        "    movaps xmm3, xmm7\n"
        "    andps xmm3, [qxj_absmask]\n"
        "    pcmpgtd xmm3, [qxj_fast]\n" /* |x| > 125.992188, NaN too */
        "    movmskps eax, xmm3\n"
        "    test eax, eax\n"
        "    jnz qxj_exp2_special\n"
        "    ret\n"

        /* jitExp2Mmx: the same with the integer work in MMX registers; xmm0-xmm7,
           mm0-mm3 (ends with EMMS), eax, ecx, edx. */
        ".balign 16\n"
        ".globl qxj_jitExp2Mmx\n"
        ".hidden qxj_jitExp2Mmx\n"
        "qxj_jitExp2Mmx:\n"
        "    movaps xmm1, xmm0\n"
        "    andps xmm1, [qxj_expmask]\n"
        "    xorps xmm2, xmm2\n"
        "    cmpeqps xmm1, xmm2\n"
        "    andnps xmm1, xmm0\n"
        "    movaps xmm0, xmm1\n"
        "    movaps xmm7, xmm0\n"
        "    addps xmm1, [qxj_shifter]\n"
        "    mov edx, esp\n"
        "    sub esp, 16\n"
        "    and esp, -16\n"
        "    movaps [esp], xmm1\n"
        "    movq mm0, [esp]\n"
        "    movq mm1, [esp+8]\n"
        "    psubd mm0, [qxj_shifter]\n"
        "    psubd mm1, [qxj_shifter]\n" /* k */
        "    subps xmm1, [qxj_shifter]\n"
        "    subps xmm0, xmm1\n" /* r */
        "    movq mm2, mm0\n"
        "    movq mm3, mm1\n"
        "    pand mm2, [qxj_i63]\n"
        "    pand mm3, [qxj_i63]\n" /* j */
        "    psrad mm0, 6\n"
        "    psrad mm1, 6\n"
        "    paddd mm0, [qxj_i127]\n"
        "    paddd mm1, [qxj_i127]\n"
        "    pslld mm0, 23\n"
        "    pslld mm1, 23\n"
        "    movq [esp], mm0\n"
        "    movq [esp+8], mm1\n"
        "    movaps xmm2, [esp]\n" /* 2^n */
        "    psubd mm0, [qxj_i3exp]\n"
        "    psubd mm1, [qxj_i3exp]\n"
        "    movq [esp], mm0\n"
        "    movq [esp+8], mm1\n"
        "    movaps xmm6, [esp]\n" /* 2^(n-3) */
        "    movd eax, mm2\n"
        "    movss xmm5, [qxj_t4+eax*4]\n"
        "    psrlq mm2, 32\n"
        "    movd eax, mm2\n"
        "    movss xmm4, [qxj_t4+eax*4]\n"
        "    unpcklps xmm5, xmm4\n"
        "    movd eax, mm3\n"
        "    movss xmm4, [qxj_t4+eax*4]\n"
        "    psrlq mm3, 32\n"
        "    movd ecx, mm3\n"
        "    movss xmm3, [qxj_t4+ecx*4]\n"
        "    unpcklps xmm4, xmm3\n"
        "    movlhps xmm5, xmm4\n" /* T[j] */
        "    mov esp, edx\n"
        "    emms\n"
        "    movaps xmm1, xmm0\n"
        "    addps xmm1, [qxj_p1]\n"
        "    mulps xmm1, xmm0\n"
        "    addps xmm1, [qxj_p0]\n"
        "    mulps xmm1, xmm5\n"
        "    movaps xmm0, xmm1\n"
        "    mulps xmm0, xmm2\n"
        "    movaps xmm3, xmm7\n"
        "    andps xmm3, [qxj_absmask]\n"
        "    cmpnleps xmm3, [qxj_fast]\n" /* |x| > 125.992188, NaN too */
        "    movmskps eax, xmm3\n"
        "    test eax, eax\n"
        "    jnz qxj_exp2_special\n"
        "    ret\n"

        /* The log tail: from e in xmm1 and f in xmm2, p(f) / ln 2 + e, with
           -3.40282347e+38 added where x (xmm0) is 0; xmm0-xmm2, xmm5. */
        ".balign 16\n"
        "qxj_log2_tail:\n"
        "    movaps xmm5, [qxj_l8]\n"
        "    mulps xmm5, xmm2\n"
        "    addps xmm5, [qxj_l7]\n"
        "    mulps xmm5, xmm2\n"
        "    addps xmm5, [qxj_l6]\n"
        "    mulps xmm5, xmm2\n"
        "    addps xmm5, [qxj_l5]\n"
        "    mulps xmm5, xmm2\n"
        "    addps xmm5, [qxj_l4]\n"
        "    mulps xmm5, xmm2\n"
        "    addps xmm5, [qxj_l3]\n"
        "    mulps xmm5, xmm2\n"
        "    addps xmm5, [qxj_l2]\n"
        "    mulps xmm5, xmm2\n"
        "    addps xmm5, [qxj_l1]\n"
        "    mulps xmm5, xmm2\n"
        "    addps xmm5, [qxj_l0]\n"
        "    mulps xmm5, [qxj_invln2]\n"
        "    addps xmm5, xmm1\n"
        "    xorps xmm2, xmm2\n"
        "    cmpeqps xmm0, xmm2\n"
        "    andps xmm0, [qxj_mfltmax]\n"
        "    addps xmm0, xmm5\n"
        "    emms\n"
        "    ret\n"

        /* jitLog2Sse2: log2 |x| with e = exponent - 127, f = mantissa as [0, 1);
           xmm0-xmm2, xmm5. */
        ".balign 16\n"
        ".globl qxj_jitLog2Sse2\n"
        ".hidden qxj_jitLog2Sse2\n"
        "qxj_jitLog2Sse2:\n"
        "    movaps xmm1, xmm0\n"
        "    andps xmm1, [qxj_expmask]\n"
        "    psrld xmm1, 23\n"
        "    psubd xmm1, [qxj_i127]\n"
        "    cvtdq2ps xmm1, xmm1\n"
        "    movaps xmm2, xmm0\n"
        "    andps xmm2, [qxj_mantmask]\n"
        "    orps xmm2, [qxj_one]\n"
        "    subps xmm2, [qxj_one]\n"
        "    jmp qxj_log2_tail\n"

        /* jitLog2Mmx: the exponent shifted and converted in MMX registers, then
           127.0 subtracted; xmm0-xmm2, xmm5, mm0-mm1 (ends with EMMS), edx. */
        ".balign 16\n"
        ".globl qxj_jitLog2Mmx\n"
        ".hidden qxj_jitLog2Mmx\n"
        "qxj_jitLog2Mmx:\n"
        "    mov edx, esp\n"
        "    sub esp, 16\n"
        "    and esp, -16\n"
        "    movaps xmm1, xmm0\n"
        "    andps xmm1, [qxj_expmask]\n"
        "    movaps [esp], xmm1\n"
        "    movq mm0, [esp]\n"
        "    movq mm1, [esp+8]\n"
        "    psrld mm0, 23\n"
        "    psrld mm1, 23\n"
        "    cvtpi2ps xmm1, mm1\n"
        "    movlhps xmm1, xmm1\n"
        "    cvtpi2ps xmm1, mm0\n"
        "    subps xmm1, [qxj_f127]\n"
        "    mov esp, edx\n"
        "    movaps xmm2, xmm0\n"
        "    andps xmm2, [qxj_mantmask]\n"
        "    orps xmm2, [qxj_one]\n"
        "    subps xmm2, [qxj_one]\n"
        "    jmp qxj_log2_tail\n"

        /* jitPowSse2, jitPowMmx: 2^(b log2 |a|), b kept in an aligned stack slot
           across the log; the registers of that form's log and exp. */
        ".balign 16\n"
        ".globl qxj_jitPowSse2\n"
        ".hidden qxj_jitPowSse2\n"
        "qxj_jitPowSse2:\n"
        "    mov eax, esp\n"
        "    sub esp, 32\n"
        "    and esp, -16\n"
        "    mov [esp+16], eax\n"
        "    movaps [esp], xmm1\n"
        "    call qxj_jitLog2Sse2\n"
        "    mulps xmm0, [esp]\n"
        "    call qxj_jitExp2Sse2\n"
        "    mov esp, [esp+16]\n"
        "    ret\n"

        ".balign 16\n"
        ".globl qxj_jitPowMmx\n"
        ".hidden qxj_jitPowMmx\n"
        "qxj_jitPowMmx:\n"
        "    mov eax, esp\n"
        "    sub esp, 32\n"
        "    and esp, -16\n"
        "    mov [esp+16], eax\n"
        "    movaps [esp], xmm1\n"
        "    call qxj_jitLog2Mmx\n"
        "    mulps xmm0, [esp]\n"
        "    call qxj_jitExp2Mmx\n"
        "    mov esp, [esp+16]\n"
        "    ret\n"

        /* jitLitPow (x, w): lit's power; x <= 0 gives 0. log2 x through a
           rational ln of the mantissa, 2^(w log2 x) through a rational 2^f;
           xmm0-xmm7, mm0-mm4 (ends with EMMS), ecx. */
        ".balign 16\n"
        ".globl qxj_jitLitPow\n"
        ".hidden qxj_jitLitPow\n"
        "qxj_jitLitPow:\n"
        "    movaps xmm5, xmm1\n" /* w */
        "    xorps xmm2, xmm2\n"
        "    maxps xmm0, xmm2\n"
        "    movaps xmm7, xmm0\n"
        "    cmpneqps xmm7, xmm2\n" /* lanes where x > 0 */
        "    movmskps ecx, xmm7\n"
        "    test ecx, ecx\n"
        "    jnz 1f\n"
        "    xorps xmm0, xmm0\n"
        "    emms\n"
        "    ret\n"
        "1:\n"
        "    mov ecx, esp\n"
        "    sub esp, 16\n"
        "    and esp, -16\n"
        "    movaps [esp], xmm0\n"
        "    movq mm0, [esp]\n"
        "    movq mm1, [esp+8]\n"
        "    psrld mm0, 23\n"
        "    psrld mm1, 23\n"
        "    psubd mm0, [qxj_i127]\n"
        "    psubd mm1, [qxj_i127]\n"
        "    cvtpi2ps xmm6, mm1\n"
        "    movlhps xmm6, xmm6\n"
        "    cvtpi2ps xmm6, mm0\n" /* e */
        "    movaps xmm1, xmm0\n"
        "    andps xmm1, [qxj_signmant]\n"
        "    orps xmm1, [qxj_one]\n" /* m in [1, 2) */
        "    movaps xmm2, xmm1\n"
        "    addps xmm2, [qxj_one]\n" /* m + 1 */
        "    rcpps xmm3, xmm2\n"
        "    mulps xmm2, xmm3\n"
        "    movaps xmm4, [qxj_two]\n"
        "    subps xmm4, xmm2\n"
        "    mulps xmm3, xmm4\n" /* 1 / (m + 1), one Newton step */
        "    subps xmm1, [qxj_one]\n"
        "    addps xmm1, xmm1\n"
        "    mulps xmm1, xmm3\n" /* z = 2 (m - 1) / (m + 1) */
        "    movaps xmm2, xmm1\n"
        "    mulps xmm2, xmm1\n" /* u = z^2 */
        "    movaps xmm3, [qxj_lp2]\n"
        "    mulps xmm3, xmm2\n"
        "    addps xmm3, [qxj_lp1]\n"
        "    mulps xmm3, xmm2\n"
        "    addps xmm3, [qxj_lp0]\n"
        "    mulps xmm3, xmm2\n" /* P(u) */
        "    movaps xmm4, [qxj_lq1]\n"
        "    mulps xmm4, xmm2\n"
        "    addps xmm4, [qxj_lq0]\n"
        "    mulps xmm4, xmm2\n"
        "    addps xmm4, [qxj_lqc]\n" /* Q(u) */
        "    rcpps xmm4, xmm4\n"
        "    mulps xmm3, xmm4\n"
        "    mulps xmm3, xmm1\n"
        "    addps xmm3, xmm1\n" /* ln m */
        "    mulps xmm3, [qxj_invln2]\n"
        "    addps xmm3, xmm6\n" /* log2 x */
        "    mulps xmm3, xmm5\n" /* t = w log2 x */
        "    movaps xmm2, xmm3\n"
        "    addps xmm2, [qxj_half]\n"
        "    minps xmm2, [qxj_p256]\n"
        "    maxps xmm2, [qxj_m256]\n" /* t + 0.5 within the exponent's reach */
        "    xorps xmm6, xmm6\n"
        "    movaps xmm4, xmm2\n"
        "    cmpltps xmm4, xmm6\n"
        "    movaps [esp], xmm4\n"
        "    movq mm2, [esp]\n"
        "    movq mm3, [esp+8]\n" /* -1 where t + 0.5 < 0 */
        "    cvttps2pi mm0, xmm2\n"
        "    movhlps xmm4, xmm2\n"
        "    cvttps2pi mm1, xmm4\n"
        "    paddd mm0, mm2\n"
        "    paddd mm1, mm3\n" /* n */
        "    cvtpi2ps xmm4, mm1\n"
        "    movlhps xmm4, xmm4\n"
        "    cvtpi2ps xmm4, mm0\n"
        "    subps xmm3, xmm4\n"
        "    minps xmm3, [qxj_half]\n"
        "    maxps xmm3, [qxj_mhalf]\n" /* f = t - n in [-0.5, 0.5] */
        "    paddd mm0, [qxj_i127]\n"
        "    paddd mm1, [qxj_i127]\n"
        "    packssdw mm0, mm1\n"
        "    packuswb mm0, mm0\n" /* n + 127 clamped to 0..255 */
        "    pxor mm4, mm4\n"
        "    punpcklbw mm0, mm4\n"
        "    movq mm1, mm0\n"
        "    punpcklwd mm0, mm4\n"
        "    punpckhwd mm1, mm4\n"
        "    pslld mm0, 23\n"
        "    pslld mm1, 23\n"
        "    movq [esp], mm0\n"
        "    movq [esp+8], mm1\n"
        "    movaps xmm6, [esp]\n" /* 2^n */
        "    movaps xmm2, xmm3\n"
        "    mulps xmm2, xmm3\n" /* f^2 */
        "    movaps xmm4, [qxj_ep2]\n"
        "    mulps xmm4, xmm2\n"
        "    addps xmm4, [qxj_ep1]\n"
        "    mulps xmm4, xmm2\n"
        "    addps xmm4, [qxj_ep0]\n"
        "    mulps xmm4, xmm3\n" /* P' */
        "    movaps xmm1, [qxj_eq1]\n"
        "    mulps xmm1, xmm2\n"
        "    addps xmm1, [qxj_eq0]\n" /* Q' */
        "    subps xmm1, xmm4\n"
        "    rcpps xmm1, xmm1\n"
        "    mulps xmm4, xmm1\n"
        "    addps xmm4, xmm4\n"
        "    addps xmm4, [qxj_one]\n" /* 2^f */
        "    mulps xmm4, xmm6\n"
        "    andps xmm4, xmm7\n" /* x = 0 gives 0 */
        "    movaps xmm0, xmm4\n"
        "    mov esp, ecx\n"
        "    emms\n"
        "    ret\n"
        ".globl qxjRoutinesEnd\n"
        ".hidden qxjRoutinesEnd\n"
        "qxjRoutinesEnd:\n"
        ".popsection\n"
        ".att_syntax prefix\n");
#endif

extern "C" {
// The two labels bracket everything that is copied. The shared pieces qxj_exp2_special and
// qxj_log2_tail are not declared here, but they are reached by jumps and so must also stay between
// the labels. Declaring the labels as byte arrays makes each name an address and their difference
// a count of bytes. The originals lie in a data section, so they serve as a source for copying and
// for measuring offsets, not as something to call.
extern const uint8_t qxjRoutinesStart[], qxjRoutinesEnd[];
// Adding 1.5 * 2^17 leaves a float whose last bit is worth 1/64, which is how 2^x gets k =
// round(64 x). For x = 1.5, k is 96, so n = 1, j = 32 and r = 0; T[32] * 4.16274548 is 1.41421,
// and doubling gives 2.82843. For x = -0.25, k is -16: the arithmetic shift gives n = -1 and the
// mask j = 48, so the table index never goes negative. The table carries a scale that makes T[0] *
// 4.16274548 come to 1, so table and polynomial must change together.
extern const uint8_t qxj_SseSinPoly[], qxj_SseCosPoly[], qxj_jitSin[], qxj_jitCos[], qxj_jitExp2Sse2[],
    qxj_jitExp2Mmx[], qxj_jitLog2Sse2[], qxj_jitLog2Mmx[], qxj_jitPowSse2[], qxj_jitPowMmx[], qxj_jitLitPow[];
}

namespace
{

// Addresses inside the copied block, filled once by jitInstallMathRoutines. Sine and cosine do no
// range reduction: their series stop at the seventh and eighth power of x/2, so the caller first
// brings the angle near zero, for instance into -pi to pi. jitSin keeps x/2 in xmm6 and the sine
// in xmm7 across its calls, which works because both polynomials stay within xmm0-xmm3. A
// polynomial that used more registers would break it, and would also break generated code that
// relies on the listed clobbers.
JitMathRoutines g_routines = {};
// Non-null means that the block is filled and sealed, and the functions below use it as their
// installed flag. Nothing here frees the block after that, because its addresses are passed on to
// callers and, through jitInitGlobals, patched into precompiled code.
uint8_t *g_block = nullptr;

} // namespace

// Copies the routines into a code block, seals it and then publishes the addresses. Returns 0 on
// success, also when the work was done before, and 3 when the block can be neither had nor sealed.
// g_block is set only after the seal, so a failed call leaves the state as it was and a later call
// starts again.
uint32_t jitInstallMathRoutines()
{
    // A second copy would give new addresses, while code patched earlier would go on calling the
    // first block.
    if (g_block)
        return 0;
    // Takes in the alignment padding between routines too, so each label keeps its distance from
    // the start when the bytes are copied.
    const uint32_t size = uint32_t(qxjRoutinesEnd - qxjRoutinesStart);
    void *block = nullptr;
    if (osAllocCode(size, &block) != kOsOk)
        return 3;
    // A plain byte copy is enough. Calls and jumps between the routines are relative, and both
    // ends move by the same distance; jitSin still finds the polynomials and both log2 forms still
    // find their common tail. References to the constants are absolute addresses, which the loader
    // has already fixed up in the source bytes, and the constants do not move. A new routine must
    // keep to this pattern: a relative call to anything outside the two labels would miss its
    // target after the copy.
    std::memcpy(block, qxjRoutinesStart, size);
    // Sealing comes after the copy because the block has to be written first. If it fails, the
    // block is released and no address has been given out yet.
    if (osSealCode(block, size) != kOsOk) {
        osFreeCode(block);
        return 3;
    }
    // Must be set before the table below is built, because the lambda reads g_block rather than
    // the local pointer.
    g_block = static_cast<uint8_t *>(block);
    // Translates a label in the source bytes into the matching address in the block: a label 0x40
    // bytes after qxjRoutinesStart becomes g_block + 0x40. Taking the label's own address instead
    // would give a pointer into the data section.
    auto at = [](const uint8_t *label) {
        return reinterpret_cast<JitRoutine>(g_block + (label - qxjRoutinesStart));
    };
    // The values are matched to the fields by position and share one type, so the compiler cannot
    // notice two that are swapped; the order must follow the declaration of JitMathRoutines. For
    // 2^x, log2 and pow the MMX form comes before the SSE2 form. litPow has a single form, which
    // does its integer work in MMX registers. The common tail of log2 runs EMMS in both forms, so
    // the SSE2 versions of log2 and pow empty the x87 tags as well, and a caller cannot hold MMX
    // values across them.
    g_routines = {at(qxj_SseSinPoly), at(qxj_SseCosPoly),  at(qxj_jitSin),     at(qxj_jitCos),
                  at(qxj_jitExp2Mmx), at(qxj_jitExp2Sse2), at(qxj_jitLog2Mmx), at(qxj_jitLog2Sse2),
                  at(qxj_jitPowMmx),  at(qxj_jitPowSse2),  at(qxj_jitLitPow)};
    return 0;
}

// Null until the install has succeeded, so callers must check. The two kinds of power in the table
// are not interchangeable. pow works on |a|: for a = 0 its log is the most negative finite float,
// so 0 to the 2 gives 0, while 0 to the 0 gives 1, where minus infinity times 0 would have made a
// NaN. litPow returns 0 in each lane whose x is zero, negative or NaN, whatever w is, so its 0 to
// the 0 is 0.
const JitMathRoutines *jitMathRoutines()
{
    return g_block ? &g_routines : nullptr;
}

// Returns the nine addresses for jitPatchPrecompiledHelpers. Unlike jitMathRoutines it never
// returns null: before the install the entries are zeros, so patching at that stage would write
// null call targets. The array is static, which keeps the returned pointer valid and makes later
// calls refresh the same storage.
const uint32_t *jitHelperRoutines()
{
    // In the order of the helper markers 0xF4F4F411-19; zeros until installed.
    static uint32_t helpers[9];
    // Filled again on each call once the block exists; the routines do not move, so the values
    // stay the same.
    if (g_block) {
        // The index is the marker's distance from 0xF4F4F411: powMmx is 0, sin is 6 for marker
        // 0xF4F4F417, and litPow is 8. This order differs from that of JitMathRoutines, so the
        // table cannot be copied across as it is. The two bare polynomials have no marker. Code
        // that calls 2^x through these addresses gets finite ends: 128 and above give the largest
        // float, below -126 gives 0, and NaN stays NaN. Near 128 the plain path fails: 127.995
        // rounds to k = 8192, so n = 128 would encode infinity, and the slow path uses 2^(n-3)
        // times 8.
        const JitRoutine order[9] = {g_routines.powMmx,   g_routines.powSse2, g_routines.exp2Mmx,
                                     g_routines.exp2Sse2, g_routines.log2Mmx, g_routines.log2Sse2,
                                     g_routines.sin,      g_routines.cos,     g_routines.litPow};
        // Each entry is a full 32-bit address, matching the 4-byte markers it replaces; the
        // assembly above is built for i386 alone.
        for (int i = 0; i < 9; i++)
            helpers[i] = uint32_t(reinterpret_cast<uintptr_t>(order[i]));
    }
    return helpers;
}
