#pragma once
// 4 x 4 matrix math on 128-bit SSE values.
//
// Convention, for everything here: row vectors, row-major. A point
// (x, y, z, 1) is transformed as the row vector times the matrix, so a
// translation stands in row 3 and a x b applies a first, then b. Rows are
// stored one after another, row 0 first, and go to the shaders that way.
//
// Every product, sum, quotient and square root is rounded to 32 bits before
// the next step, in the order written below, so the results are exact bit
// patterns; that is why no step may be reassociated or fused (the build turns
// floating-point contraction off). Guards are bit masks, never branches.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

// Every operation is a handful of instructions meant to sit inside its
// caller's code, where the compiler can interleave it with what is around
// it; an inline hint alone lets the compiler make a call of it once it is
// used in a few places.
#if defined(_MSC_VER)
#define TESSOLV_MATH_INLINE __forceinline
#else
#define TESSOLV_MATH_INLINE inline __attribute__((always_inline))
#endif

// Four 32-bit float lanes x, y, z, w, on a 16-byte boundary.
using Vector4 = __m128;

struct alignas(16) Matrix4 {
    Vector4 rows[4];
};

namespace matrix_math {

// Lane selectors for shuffles, named as the lanes they take.
#define TESSOLV_LANES(x, y, z, w) _MM_SHUFFLE(w, z, y, x)

TESSOLV_MATH_INLINE Vector4 Bits(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
    return _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z),
                                           static_cast<int>(w)));
}

TESSOLV_MATH_INLINE Vector4 PositiveInfinity() { return Bits(0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000); }
TESSOLV_MATH_INLINE Vector4 QuietNaN() { return Bits(0x7FC00000, 0x7FC00000, 0x7FC00000, 0x7FC00000); }
TESSOLV_MATH_INLINE Vector4 XyzMask() { return Bits(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0); }

template <int x, int y, int z, int w>
TESSOLV_MATH_INLINE Vector4 Shuffle(Vector4 v)
{
    return _mm_shuffle_ps(v, v, TESSOLV_LANES(x, y, z, w));
}

// Lane reads and whole-row builds. With GCC and Clang they are written with
// the compiler's vector extensions, so that it sees which lane each result
// takes: a broadcast of a lane of a transposed row then depends only on the
// vector that lane came from, and a product with that row can start before
// the row's other sources exist. Elsewhere (MSVC), or where
// TESSOLV_MATH_PLAIN_SHUFFLES is defined, they are plain shuffles. The
// values are the same either way.
#if defined(__GNUC__) && !defined(TESSOLV_MATH_PLAIN_SHUFFLES)
#define TESSOLV_MATH_VECTOR_EXTENSIONS 1
#else
#define TESSOLV_MATH_VECTOR_EXTENSIONS 0
#endif

template <int lane>
TESSOLV_MATH_INLINE float Lane(Vector4 v)
{
#if TESSOLV_MATH_VECTOR_EXTENSIONS
    return v[lane];
#else
    return _mm_cvtss_f32(Shuffle<lane, lane, lane, lane>(v));
#endif
}

template <int lane>
TESSOLV_MATH_INLINE Vector4 Broadcast(Vector4 v)
{
#if TESSOLV_MATH_VECTOR_EXTENSIONS
    return _mm_set1_ps(v[lane]);
#else
    return Shuffle<lane, lane, lane, lane>(v);
#endif
}

// Lane `lane` of v in lane 0, the other lanes unspecified: no move for lane 0.
template <int lane>
TESSOLV_MATH_INLINE Vector4 InLane0(Vector4 v)
{
    if constexpr (lane == 0)
        return v;
    else
        return Shuffle<lane, lane, lane, lane>(v);
}

// Lanes of `whereSet` where the mask is all ones, of `whereClear` elsewhere.
TESSOLV_MATH_INLINE Vector4 Select(Vector4 mask, Vector4 whereSet, Vector4 whereClear)
{
    return _mm_or_ps(_mm_and_ps(mask, whereSet), _mm_andnot_ps(mask, whereClear));
}

// (a.x*b.x + a.y*b.y) + a.z*b.z in every lane, for vectors that hold their
// x, y and z in lanes x, y and z.
template <int x = 0, int y = 1, int z = 2>
TESSOLV_MATH_INLINE Vector4 DotXyzInAllLanes(Vector4 a, Vector4 b)
{
    Vector4 p = _mm_mul_ps(a, b);
    return _mm_add_ps(_mm_add_ps(Broadcast<x>(p), Broadcast<y>(p)), Broadcast<z>(p));
}

// The same sum in lane 0 alone, as a scalar: two lane moves, not three.
template <int x = 0, int y = 1, int z = 2>
TESSOLV_MATH_INLINE float DotXyzOfLanes(Vector4 a, Vector4 b)
{
    const Vector4 p = _mm_mul_ps(a, b);
    return _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(InLane0<x>(p), InLane0<y>(p)), InLane0<z>(p)));
}

// a x b with its z, x and y in lanes 0, 1 and 2: lane by lane
// a * b.yzx - a.yzx * b, which takes each lane's two products exactly as the
// cross product's definition takes them. Lane w holds a.w * b.w - a.w * b.w,
// whatever that is.
TESSOLV_MATH_INLINE Vector4 CrossZxy(Vector4 a, Vector4 b)
{
    return _mm_sub_ps(_mm_mul_ps(a, Shuffle<1, 2, 0, 3>(b)), _mm_mul_ps(Shuffle<1, 2, 0, 3>(a), b));
}

// NormalizeXyz of a vector that holds its x, y and z in lanes x, y and z;
// the result keeps them there.
template <int x = 0, int y = 1, int z = 2>
TESSOLV_MATH_INLINE Vector4 NormalizeLanes(Vector4 v)
{
    const Vector4 lengthSq = DotXyzInAllLanes<x, y, z>(v, v);
    // Both guards come from the squared length, so they are ready before its
    // square root: the length is 0 exactly when its square is (a sum of
    // squares is never -0), and inequality is true for NaN, so a NaN length
    // passes both. Where the square overflows the quiet NaN is divided
    // instead of v, and stays itself; every other lane is v / length.
    const Vector4 nonZero = _mm_cmpneq_ps(lengthSq, _mm_setzero_ps());
    const Vector4 finite = _mm_cmpneq_ps(lengthSq, PositiveInfinity());
    const Vector4 dividend = Select(finite, v, QuietNaN());
    return _mm_and_ps(_mm_div_ps(dividend, _mm_sqrt_ps(lengthSq)), nonZero);
}

} // namespace matrix_math

TESSOLV_MATH_INLINE float DotXyz(Vector4 a, Vector4 b) { return matrix_math::DotXyzOfLanes(a, b); }

// a x b in x, y and z; lane w always +0.
TESSOLV_MATH_INLINE Vector4 CrossXyz(Vector4 a, Vector4 b)
{
    using namespace matrix_math;
    return _mm_and_ps(Shuffle<1, 2, 0, 3>(CrossZxy(a, b)), XyzMask());
}

// v divided in all four lanes (w too) by the length of its x, y and z;
// +0 everywhere for a length of 0, the quiet NaN everywhere when the squared
// length overflows.
TESSOLV_MATH_INLINE Vector4 NormalizeXyz(Vector4 v) { return matrix_math::NormalizeLanes(v); }

// The look-to view matrix of a left-handed system: eyeDirection along +z,
// up x direction along +x. Only the x, y and z lanes of the inputs count.
TESSOLV_MATH_INLINE Matrix4 BuildLookToMatrix(Vector4 eye, Vector4 eyeDirection, Vector4 up)
{
    using namespace matrix_math;
    // The axes' w lanes never reach the result (see the transpose below), so
    // the cross products are left unmasked.
    const Vector4 r2 = NormalizeXyz(eyeDirection);
    const Vector4 r2yzx = Shuffle<1, 2, 0, 3>(r2);
    const Vector4 r2zxy = Shuffle<2, 0, 1, 3>(r2);
    // R0 stays in the lane order its cross product leaves, (z, x, y), and R1
    // is built from that order as R2.yzx * R0.zxy - R2.zxy * R0.yzx, whose
    // lanes come out in place with each lane's products taken as the
    // definition takes them. Neither cross product rotates its lanes back,
    // which keeps two lane moves off the longest path in the matrix: from R2
    // through R0's square root and division to R1 and D1.
    const Vector4 r0zxy = NormalizeLanes<1, 2, 0>(CrossZxy(up, r2));
    const Vector4 r1 = _mm_sub_ps(_mm_mul_ps(r2yzx, r0zxy), _mm_mul_ps(r2zxy, Shuffle<2, 0, 1, 3>(r0zxy)));
    // From +0, so a zero component gives +0 rather than -0.
    const Vector4 negEye = _mm_sub_ps(_mm_setzero_ps(), eye);

    // The rows (R0, D0), (R1, D1), (R2, D2) and (0, 0, 0, 1), transposed:
    // the axes become the columns, so row j takes lane j of each axis (of R0,
    // lane j + 1 of r0zxy, wrapping) and a w of 0.
    Matrix4 result;
    result.rows[0] = _mm_setr_ps(Lane<1>(r0zxy), Lane<0>(r1), Lane<0>(r2), 0.0f);
    result.rows[1] = _mm_setr_ps(Lane<2>(r0zxy), Lane<1>(r1), Lane<1>(r2), 0.0f);
    result.rows[2] = _mm_setr_ps(Lane<0>(r0zxy), Lane<2>(r1), Lane<2>(r2), 0.0f);

    // Row 3 is (D0, D1, D2, 1), each Dj = DotXyz(Rj, negEye) taken from its
    // own axis, so D0 and D2 are ready while R1 is still being made; D0 pairs
    // r0zxy with negEye in the same lane order.
    const float d0 = DotXyzOfLanes<1, 2, 0>(r0zxy, Shuffle<2, 0, 1, 3>(negEye));
    const float d1 = DotXyz(r1, negEye);
    const float d2 = DotXyz(r2, negEye);
    result.rows[3] = _mm_setr_ps(d0, d1, d2, 1.0f);
    return result;
}

// a x b: row i of the result is row i of a, as a row vector, times b, each
// lane summed as (x*b0 + z*b2) + (y*b1 + w*b3). All of b is read before
// anything is written, so the result may overwrite either operand.
TESSOLV_MATH_INLINE Matrix4 MultiplyMatrices(const Matrix4& a, const Matrix4& b)
{
    using namespace matrix_math;
    const Vector4 b0 = b.rows[0];
    const Vector4 b1 = b.rows[1];
    const Vector4 b2 = b.rows[2];
    const Vector4 b3 = b.rows[3];
    auto rowTimesB = [&](Vector4 row) {
        const Vector4 xz = _mm_add_ps(_mm_mul_ps(Broadcast<0>(row), b0), _mm_mul_ps(Broadcast<2>(row), b2));
        const Vector4 yw = _mm_add_ps(_mm_mul_ps(Broadcast<1>(row), b1), _mm_mul_ps(Broadcast<3>(row), b3));
        return _mm_add_ps(xz, yw);
    };
    const Vector4 row0 = rowTimesB(a.rows[0]);
    const Vector4 row1 = rowTimesB(a.rows[1]);
    const Vector4 row2 = rowTimesB(a.rows[2]);
    const Vector4 row3 = rowTimesB(a.rows[3]);
    return Matrix4{{row0, row1, row2, row3}};
}

#undef TESSOLV_LANES
