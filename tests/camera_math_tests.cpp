// The matrix math, bit for bit. Portable: runs under Wine in the Windows
// build and natively under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "camera/matrix_math.h"

namespace {

using Words = std::array<uint32_t, 4>;

// The bit pattern of a float, copied with memcpy because reading it through a cast pointer would
// break the aliasing rules. Comparing words tells +0 from -0 and lets a NaN equal itself, neither
// of which float comparison does.
uint32_t WordOf(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

float FloatOf(uint32_t w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

Words WordsOf(Vector4 v)
{
    // _mm_store_ps requires a 16-byte aligned address. The lowest lane, x, lands at index 0.
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return {WordOf(lanes[0]), WordOf(lanes[1]), WordOf(lanes[2]), WordOf(lanes[3])};
}

// For checks by float value, where zeros of either sign are equal and a NaN equals nothing, itself
// included.
std::array<float, 4> LanesOf(Vector4 v)
{
    alignas(16) std::array<float, 4> lanes;
    _mm_store_ps(lanes.data(), v);
    return lanes;
}

Vector4 V(float x, float y, float z, float w)
{
    // The "r" form takes the lanes lowest first, so x is lane 0; _mm_set_ps would reverse them.
    return _mm_setr_ps(x, y, z, w);
}

Vector4 FromWords(const Words& w)
{
    return V(FloatOf(w[0]), FloatOf(w[1]), FloatOf(w[2]), FloatOf(w[3]));
}

std::array<Words, 4> WordsOf(const Matrix4& m)
{
    return {WordsOf(m.rows[0]), WordsOf(m.rows[1]), WordsOf(m.rows[2]), WordsOf(m.rows[3])};
}

Matrix4 M(const std::array<std::array<float, 4>, 4>& rows)
{
    Matrix4 m;
    for (int i = 0; i < 4; ++i)
        m.rows[i] = V(rows[i][0], rows[i][1], rows[i][2], rows[i][3]);
    return m;
}

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();
const uint32_t one = 0x3F800000;
const uint32_t quietNaN = 0x7FC00000;

// The host build runs these tests once on each lane path; a build that asked
// for the plain shuffles must really be on them, or the MSVC path goes
// untested while both runs pass.
TEST(MatrixMath, IsBuiltOnTheLanePathTheBuildAskedFor)
{
#if defined(TESSOLV_MATH_PLAIN_SHUFFLES) || !defined(__GNUC__)
    EXPECT_EQ(TESSOLV_MATH_VECTOR_EXTENSIONS, 0);
#else
    EXPECT_EQ(TESSOLV_MATH_VECTOR_EXTENSIONS, 1);
#endif
}

TEST(MatrixMath, TheWorkedExampleViewIsExactWithEveryZeroPositive)
{
    // Traced: the direction normalizes to (0, 0, 1), up cross that is (1, 0, 0), and the third
    // axis is (0, 1, 0). Row 3 holds their dots with the negated eye, hence -10. Negating the eye
    // by flipping signs would turn its zeros into -0 and leave -0 in row 3, which the word
    // comparison would catch.
    const Matrix4 view = BuildLookToMatrix(V(0, 0, 10, 0), V(0, 0, 10, 0), V(0, 1, 0, 0));
    const std::array<Words, 4> expected = {
        Words{one, 0, 0, 0}, Words{0, one, 0, 0}, Words{0, 0, one, 0}, Words{0, 0, WordOf(-10.0f), one}};
    EXPECT_EQ(WordsOf(view), expected);
}

TEST(MatrixMath, NormalizeXyzDividesEveryLaneAndGuardsWithMasks)
{
    struct Case {
        const char* name;
        Vector4 input;
        Words expected;
    };
    // The first case has length 5, so 3, 4 and 10 become 0.6, 0.8 and 2. Squaring 1e-30 gives 0,
    // and squaring 1e20 passes the float maximum of about 3.4e38. The square of 1e-20 is a
    // denormal with few bits left, so the quotient is 22 steps above 1; flushing denormals to zero
    // would give 0 instead.
    const Case cases[] = {
        {"w divided by the xyz length", V(3, 0, 4, 10), {0x3F19999A, 0, 0x3F4CCCCD, 0x40000000}},
        {"signs kept", V(-3, -0.0f, 4, -10), {0xBF19999A, 0x80000000, 0x3F4CCCCD, 0xC0000000}},
        {"zero vector gives +0", V(0, 0, 0, 7), {0, 0, 0, 0}},
        {"squares underflow to 0 gives +0", V(1e-30f, 0, 0, 0), {0, 0, 0, 0}},
        {"negative tiny gives +0", V(-1e-30f, -1e-30f, 0, -5), {0, 0, 0, 0}},
        {"denormal squares are kept", V(1e-20f, 0, 0, 0), {0x3F800016, 0, 0, 0}},
        {"overflow gives the quiet NaN", V(1e20f, 0, 0, 0), {quietNaN, quietNaN, quietNaN, quietNaN}},
        {"infinite component", V(0, -inf, 0, 1), {quietNaN, quietNaN, quietNaN, quietNaN}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WordsOf(NormalizeXyz(c.input)), c.expected) << c.name;

    // A NaN component: neither guard applies, every lane is a NaN of the
    // division.
    for (float lane : LanesOf(NormalizeXyz(V(nan, 1, 2, 3))))
        EXPECT_TRUE(std::isnan(lane));
}

TEST(MatrixMath, CrossXyzHasLaneWPositiveZeroWhateverTheInputsHold)
{
    // Lane x is 2*6 - 3*5 = -3, y is 3*4 - 1*6 = 6 and z is 1*5 - 2*4 = -3. Lane w has to be
    // cleared explicitly: computed like the others, an infinite or NaN input there would leave a
    // NaN.
    const Words expected = {WordOf(-3.0f), WordOf(6.0f), WordOf(-3.0f), 0};
    for (float aw : {0.0f, -0.0f, 1.0f, inf, -inf, nan})
        for (float bw : {0.0f, 2.0f, inf, nan})
            EXPECT_EQ(WordsOf(CrossXyz(V(1, 2, 3, aw), V(4, 5, 6, bw))), expected) << aw << " " << bw;
}

TEST(MatrixMath, EachStepIsRoundedInTheDefinedOrder)
{
    // Dot: (x + y) + z. Any other association loses the 1.
    EXPECT_EQ(DotXyz(V(1e8f, -1e8f, 1, 0), V(1, 1, 1, 5)), 1.0f);
    // Neighbouring floats near 1e8 are 8 apart, so adding 1 changes nothing.
    EXPECT_EQ(DotXyz(V(1, 1e8f, -1e8f, 0), V(1, 1, 1, 5)), 0.0f) << "(1 + 1e8) rounds before the -1e8";

    // Cross: each lane one rounded product minus another. Fusing the
    // multiply into the subtraction would keep 2^-24 here.
    const float a = 1.0f + 1.0f / 4096;
    // Lane x is a*a minus 1 + 2^-11. The exact square is 1 + 2^-11 + 2^-24, and its last term is
    // lost when the product is rounded, so the difference is exactly 0.
    EXPECT_EQ(WordsOf(CrossXyz(V(0, a, 1, 0), V(0, 1.0f + 1.0f / 2048, a, 0)))[0], 0u);

    // Product: (x*b0 + z*b2) + (y*b1 + w*b3). In order or paired otherwise
    // the sum is 1 or 0, not 2.
    const Matrix4 ones = M({{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}});
    // Only column 0 matters: (1e8 - 1e8) + (1 + 1) = 2. Adding in order loses the first 1 and
    // gives 1; pairing neighbours loses both and gives 0.
    const Matrix4 b = M({{{1e8f, 0, 0, 0}, {1, 0, 0, 0}, {-1e8f, 0, 0, 0}, {1, 0, 0, 0}}});
    const Matrix4 product = MultiplyMatrices(ones, b);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(LanesOf(product.rows[i])[0], 2.0f) << "row " << i;
}

TEST(MatrixMath, LookToIgnoresTheWLanesOfItsInputs)
{
    const Vector4 eye = V(1.5f, -2, 7, 0);
    const Vector4 direction = V(0.25f, 0.5f, 3, 0);
    const Vector4 up = V(0, 1, 0.125f, 0);
    const std::array<Words, 4> reference = WordsOf(BuildLookToMatrix(eye, direction, up));
    for (float w : {1.0f, -0.0f, inf, -inf, nan, 1e30f}) {
        const Vector4 wLane = V(0, 0, 0, w);
        // All bits set in x, y and z and none in w, so withW swaps lane w alone and keeps every
        // other bit, signs of zeros included.
        const Vector4 mask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        auto withW = [&](Vector4 v) { return _mm_or_ps(_mm_and_ps(mask, v), _mm_andnot_ps(mask, wLane)); };
        EXPECT_EQ(WordsOf(BuildLookToMatrix(withW(eye), direction, up)), reference) << w;
        EXPECT_EQ(WordsOf(BuildLookToMatrix(eye, withW(direction), up)), reference) << w;
        EXPECT_EQ(WordsOf(BuildLookToMatrix(eye, direction, withW(up))), reference) << w;
    }
}

TEST(MatrixMath, DegenerateDirectionsGiveTheValuesTheStepsGive)
{
    // Masks off the sign bit, so 0x80000000, which is -0, counts as zero too.
    auto isZero = [](uint32_t word) { return (word & 0x7FFFFFFF) == 0; };

    // No direction: rows 0 to 2 zero, row 3 (0, 0, 0, 1) with zeros of
    // either sign.
    const std::array<Words, 4> none = WordsOf(BuildLookToMatrix(V(1, 2, 3, 0), V(0, 0, 0, 0), V(0, 1, 0, 0)));
    // Each word is classed as 1, as 0, or as -1 for anything else, so a stray value can match
    // neither expectation.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(none[i][j] == one ? 1 : isZero(none[i][j]) ? 0 : -1, i == 3 && j == 3 ? 1 : 0) << i << j;

    // Up along the direction: lanes x and y of every row are zero.
    const std::array<Words, 4> parallel = WordsOf(BuildLookToMatrix(V(1, 2, 3, 0), V(0, 4, 0, 0), V(0, 1, 0, 0)));
    // Up and direction are parallel, so their cross product is zero, and so is the third axis
    // built from it. Those two axes fill columns x and y, and their dots with the eye in row 3
    // vanish as well.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(isZero(parallel[i][0])) << i;
        EXPECT_TRUE(isZero(parallel[i][1])) << i;
    }

    // An overflowing direction: NaN everywhere but column w, (0, 0, 0, 1).
    const Matrix4 overflow = BuildLookToMatrix(V(1, 2, 3, 0), V(1e20f, 0, 0, 0), V(0, 1, 0, 0));
    // The normalized direction is NaN, and both cross products built on it carry that into their
    // x, y and z. Column w stays exact because it takes nothing from the axes.
    for (int i = 0; i < 4; ++i) {
        const std::array<float, 4> row = LanesOf(overflow.rows[i]);
        for (int j = 0; j < 3; ++j)
            EXPECT_TRUE(std::isnan(row[j])) << i << j;
        EXPECT_EQ(WordOf(row[3]), i == 3 ? one : 0u) << i;
    }
}

TEST(MatrixMath, TheIdentityOnEitherSideGivesTheOtherOperand)
{
    const Matrix4 identity = M({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
    const Matrix4 m = M({{{1.5f, -2, 3.25f, 0}, {0, 7, -0.125f, 9}, {1e-3f, 2e5f, -6, 1}, {4, 0, -8, 1}}});
    // Compared as floats, not words: the products with 0 that are added in may change the sign of
    // a zero.
    for (const Matrix4& product : {MultiplyMatrices(identity, m), MultiplyMatrices(m, identity)})
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(LanesOf(product.rows[i]), LanesOf(m.rows[i])) << "row " << i;

    // Stored over either operand, the product is the same.
    Matrix4 a = m;
    Matrix4 b = M({{{2, 1, 0, 0}, {0, 3, 1, 0}, {1, 0, 4, 0}, {5, 6, 7, 1}}});
    const std::array<Words, 4> expected = WordsOf(MultiplyMatrices(a, b));
    // A multiplication that wrote result rows over an operand it was still reading would show
    // here.
    Matrix4 overA = a;
    overA = MultiplyMatrices(overA, b);
    Matrix4 overB = b;
    overB = MultiplyMatrices(a, overB);
    EXPECT_EQ(WordsOf(overA), expected);
    EXPECT_EQ(WordsOf(overB), expected);
}

TEST(MatrixMath, TheCameraIsViewTimesProjectionNotTheReverse)
{
    const Matrix4 projection = {{FromWords({0x3B4CCCCD, 0, 0, 0}), FromWords({0, 0x3B888889, 0, 0}),
                                 FromWords({0, 0, 0xBC240106, 0}), FromWords({0, 0, 0xBA833405, one})}};
    const Vector4 eye = V(0, 0, 10, 0);
    const Matrix4 view = BuildLookToMatrix(eye, _mm_sub_ps(eye, V(0, 0, 0, 0)), V(0, 1, 0, 0));

    // c = (-10 * r) + r * n, each step rounded: 0.0990991.
    const std::array<Words, 4> camera = {Words{0x3B4CCCCD, 0, 0, 0}, Words{0, 0x3B888889, 0, 0},
                                         Words{0, 0, 0xBC240106, 0}, Words{0, 0, 0x3DCAF478, one}};
    EXPECT_EQ(WordsOf(MultiplyMatrices(view, projection)), camera);
    // In the reverse order, row 3 of the projection meets column z of the view, (0, 0, 1, -10):
    // its small z term is added to -10 instead of to 0.1001.
    EXPECT_EQ(LanesOf(MultiplyMatrices(projection, view).rows[3])[2], FloatOf(0xC120041A)) << "-10.001001";
}

// The definitions, one rounded scalar step at a time, to compare every
// operation with on many inputs.
struct Scalar {
    static std::array<float, 4> Normalize(std::array<float, 4> v)
    {
        const float lengthSq = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
        const float length = std::sqrt(lengthSq);
        // Tested before dividing, because a finite lane over an infinite length would give 0, not
        // NaN. A NaN sum equals neither inf nor 0, so it passes both guards and reaches the
        // division.
        if (lengthSq == inf)
            return {FloatOf(quietNaN), FloatOf(quietNaN), FloatOf(quietNaN), FloatOf(quietNaN)};
        if (length == 0)
            return {0, 0, 0, 0};
        return {v[0] / length, v[1] / length, v[2] / length, v[3] / length};
    }
    static std::array<float, 4> Cross(std::array<float, 4> a, std::array<float, 4> b)
    {
        return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0};
    }
    static float Dot(std::array<float, 4> a, std::array<float, 4> b)
    {
        // The parentheses fix the order of rounding. The bit-for-bit match also needs a compiler
        // that neither reorders these sums nor fuses a multiply with an add.
        return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
    }
};

TEST(MatrixMath, AgreesBitForBitWithTheStepwiseDefinitionOnManyInputs)
{
    // The fixed seed repeats the same inputs on every run of a build. The standard fixes the
    // generator's sequence but not the distribution's algorithm, so another standard library may
    // draw other values.
    std::mt19937 random(20261222);
    // Squares stay at or below 10000, far from overflow, so the infinity guard is not reached
    // here; the tests above cover it with chosen inputs.
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    auto draw = [&] { return std::array<float, 4>{value(random), value(random), value(random), value(random)}; };
    auto vec = [](const std::array<float, 4>& l) { return V(l[0], l[1], l[2], l[3]); };
    auto words = [](const std::array<float, 4>& l) {
        return Words{WordOf(l[0]), WordOf(l[1]), WordOf(l[2]), WordOf(l[3])};
    };
    for (int n = 0; n < 2000; ++n) {
        const std::array<float, 4> a = draw(), b = draw(), c = draw();
        // ASSERT rather than EXPECT, so the first mismatch ends the test instead of being repeated
        // for up to 2000 inputs.
        ASSERT_EQ(WordsOf(NormalizeXyz(vec(a))), words(Scalar::Normalize(a)));
        ASSERT_EQ(WordsOf(CrossXyz(vec(a), vec(b))), words(Scalar::Cross(a, b)));
        ASSERT_EQ(WordOf(DotXyz(vec(a), vec(b))), WordOf(Scalar::Dot(a, b)));

        // Here a is the eye, b the direction and c the up vector. The axes depend on each other in
        // this order, and r1 is not normalized again: doing so could change its last bits.
        const std::array<float, 4> r2 = Scalar::Normalize(b);
        const std::array<float, 4> r0 = Scalar::Normalize(Scalar::Cross(c, r2));
        const std::array<float, 4> r1 = Scalar::Cross(r2, r0);
        // Subtracting from 0 turns a zero lane into +0, where a unary minus would give -0. Lane w
        // is not used, as Dot reads three lanes.
        const std::array<float, 4> negEye = {0 - a[0], 0 - a[1], 0 - a[2], 0 - a[3]};
        // The axes stand in the columns, so each row takes one lane from r0, r1 and r2 in turn.
        const std::array<float, 4> expectedRows[4] = {{r0[0], r1[0], r2[0], 0},
                                                      {r0[1], r1[1], r2[1], 0},
                                                      {r0[2], r1[2], r2[2], 0},
                                                      {Scalar::Dot(r0, negEye), Scalar::Dot(r1, negEye),
                                                       Scalar::Dot(r2, negEye), 1}};
        const Matrix4 view = BuildLookToMatrix(vec(a), vec(b), vec(c));
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(WordsOf(view.rows[i]), words(expectedRows[i])) << "input " << n << ", row " << i;

        const std::array<float, 4> ma[4] = {draw(), draw(), draw(), draw()};
        const std::array<float, 4> mb[4] = {draw(), draw(), draw(), draw()};
        const Matrix4 product = MultiplyMatrices(M({ma[0], ma[1], ma[2], ma[3]}), M({mb[0], mb[1], mb[2], mb[3]}));
        for (int i = 0; i < 4; ++i) {
            std::array<float, 4> row;
            // Terms 0 and 2 are paired, then 1 and 3, as in the product test above; summing j's
            // four terms in sequence would round differently.
            for (int j = 0; j < 4; ++j)
                row[j] = (ma[i][0] * mb[0][j] + ma[i][2] * mb[2][j]) + (ma[i][1] * mb[1][j] + ma[i][3] * mb[3][j]);
            ASSERT_EQ(WordsOf(product.rows[i]), words(row)) << "input " << n << ", row " << i;
        }
    }
}

} // namespace
