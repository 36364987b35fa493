// The camera math against glm doing the same work, with inputs that vary
// from call to call so that nothing is folded away. Built twice, once for
// each of glm's builds: its intrinsics build (TESSOLV_GLM_INTRINSICS: SIMD
// code and aligned types) and its default one.
//
//   camera_benchmark                        time each operation (Google Benchmark's flags apply)
//   camera_benchmark --calls <op> <n>       run one operation n times, a call each (for callgrind)
//   camera_benchmark --inlined <op> <n>     run one operation n times inlined in a loop (for callgrind)
//
// Each operation is measured two ways: through an out-of-line call per
// operation, and the way the program uses the math, inlined in a loop with
// the inputs already in place (ours in 16-byte rows). The camera matrix is
// also measured chained: inlined, each matrix waiting for the one before,
// which shows the length of its chain of dependent steps; an inlined loop
// runs faster than that only as far as the processor overlaps successive
// matrices.
//
// Ours is row-vector, row-major; glm is column-vector, column-major. The
// same transform has the same 16 floats in memory in both, and our a x b is
// glm's b * a.
#if defined(TESSOLV_GLM_INTRINSICS)
#define GLM_FORCE_INTRINSICS
#define GLM_FORCE_DEFAULT_ALIGNED_GENTYPES
#endif
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "camera/matrix_math.h"

namespace {

constexpr int inputCount = 1024; // a power of two

struct Inputs {
    Matrix4 a[inputCount];
    Matrix4 b[inputCount];
    Vector4 eye[inputCount];
    Vector4 focus[inputCount];
    Vector4 up[inputCount];
    glm::mat4 glmA[inputCount];
    glm::mat4 glmB[inputCount];
    glm::vec3 glmEye[inputCount];
    glm::vec3 glmFocus[inputCount];
    glm::vec3 glmUp[inputCount];
    Matrix4 projection;
    glm::mat4 glmProjection;
    float zero; // 0, a value the compiler cannot see
};

Inputs* MakeInputs()
{
    auto* in = new Inputs;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    for (int i = 0; i < inputCount; ++i) {
        alignas(16) float a[16], b[16];
        for (int k = 0; k < 16; ++k) {
            a[k] = value(random);
            b[k] = value(random);
        }
        for (int r = 0; r < 4; ++r) {
            in->a[i].rows[r] = _mm_load_ps(a + 4 * r);
            in->b[i].rows[r] = _mm_load_ps(b + 4 * r);
        }
        in->glmA[i] = glm::make_mat4(a);
        in->glmB[i] = glm::make_mat4(b);
        const float e[3] = {value(random), value(random), value(random) + 120.0f};
        const float f[3] = {value(random), value(random), value(random)};
        const float u[3] = {value(random) * 0.01f, 1.0f, value(random) * 0.01f};
        in->eye[i] = _mm_setr_ps(e[0], e[1], e[2], 0);
        in->focus[i] = _mm_setr_ps(f[0], f[1], f[2], 0);
        in->up[i] = _mm_setr_ps(u[0], u[1], u[2], 0);
        in->glmEye[i] = glm::vec3(e[0], e[1], e[2]);
        in->glmFocus[i] = glm::vec3(f[0], f[1], f[2]);
        in->glmUp[i] = glm::vec3(u[0], u[1], u[2]);
    }
    in->projection.rows[0] = _mm_setr_ps(2.0f / 640, 0, 0, 0);
    in->projection.rows[1] = _mm_setr_ps(0, 2.0f / 480, 0, 0);
    in->projection.rows[2] = _mm_setr_ps(0, 0, 1.0f / (0.1f - 100.0f), 0);
    in->projection.rows[3] = _mm_setr_ps(0, 0, 0.1f / (0.1f - 100.0f), 1);
    alignas(16) float projection[16];
    for (int r = 0; r < 4; ++r)
        _mm_store_ps(projection + 4 * r, in->projection.rows[r]);
    in->glmProjection = glm::make_mat4(projection);
    in->zero = 0.0f;
    return in;
}

const Inputs& TheInputs()
{
    static const Inputs* inputs = MakeInputs();
    return *inputs;
}

} // namespace

// One call of each operation, out of line on both sides alike, so that a
// call is the unit that is timed and counted.
extern "C" {
__attribute__((noinline)) void OursMultiply(const Matrix4* a, const Matrix4* b, Matrix4* out)
{
    *out = MultiplyMatrices(*a, *b);
}
__attribute__((noinline)) void GlmMultiply(const glm::mat4* a, const glm::mat4* b, glm::mat4* out)
{
    *out = *b * *a;
}
__attribute__((noinline)) void OursLookTo(const Vector4* eye, const Vector4* focus, const Vector4* up, Matrix4* out)
{
    *out = BuildLookToMatrix(*eye, _mm_sub_ps(*eye, *focus), *up);
}
__attribute__((noinline)) void GlmLookAt(const glm::vec3* eye, const glm::vec3* focus, const glm::vec3* up,
                                         glm::mat4* out)
{
    *out = glm::lookAtRH(*eye, *focus, *up);
}
__attribute__((noinline)) void OursCamera(const Vector4* eye, const Vector4* focus, const Vector4* up,
                                          const Matrix4* projection, Matrix4* out)
{
    *out = MultiplyMatrices(BuildLookToMatrix(*eye, _mm_sub_ps(*eye, *focus), *up), *projection);
}
__attribute__((noinline)) void GlmCamera(const glm::vec3* eye, const glm::vec3* focus, const glm::vec3* up,
                                         const glm::mat4* projection, glm::mat4* out)
{
    *out = *projection * glm::lookAtRH(*eye, *focus, *up);
}

// The same work inlined, over the first n inputs; one call per loop.
__attribute__((noinline)) void OursMultiplyLoop(const Matrix4* a, const Matrix4* b, Matrix4* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = MultiplyMatrices(a[i], b[i]);
}
__attribute__((noinline)) void GlmMultiplyLoop(const glm::mat4* a, const glm::mat4* b, glm::mat4* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = b[i] * a[i];
}
__attribute__((noinline)) void OursCameraLoop(const Vector4* eye, const Vector4* focus, const Vector4* up,
                                              const Matrix4* projection, Matrix4* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = MultiplyMatrices(BuildLookToMatrix(eye[i], _mm_sub_ps(eye[i], focus[i]), up[i]), *projection);
}
__attribute__((noinline)) void GlmCameraLoop(const glm::vec3* eye, const glm::vec3* focus, const glm::vec3* up,
                                             const glm::mat4* projection, glm::mat4* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = *projection * glm::lookAtRH(eye[i], focus[i], up[i]);
}

// The same, each eye made to wait for the last row of the matrix before by
// adding that row times zero: one product and one sum more on either side.
__attribute__((noinline)) void OursCameraChain(const Vector4* eye, const Vector4* focus, const Vector4* up,
                                               const Matrix4* projection, Matrix4* out, int n, float zero)
{
    const Vector4 zeros = _mm_set1_ps(zero);
    Vector4 previous = _mm_setzero_ps();
    for (int i = 0; i < n; ++i) {
        const Vector4 e = _mm_add_ps(eye[i], _mm_mul_ps(previous, zeros));
        out[i] = MultiplyMatrices(BuildLookToMatrix(e, _mm_sub_ps(e, focus[i]), up[i]), *projection);
        previous = out[i].rows[3];
    }
}
__attribute__((noinline)) void GlmCameraChain(const glm::vec3* eye, const glm::vec3* focus, const glm::vec3* up,
                                              const glm::mat4* projection, glm::mat4* out, int n, float zero)
{
    glm::vec3 previous(0.0f);
    for (int i = 0; i < n; ++i) {
        const glm::vec3 e = eye[i] + previous * zero;
        out[i] = *projection * glm::lookAtRH(e, focus[i], up[i]);
        previous = glm::vec3(out[i][3]);
    }
}
}

namespace {

// Runs operation `name` on input i.
bool RunOnce(const std::string& name, int i, void* out)
{
    const Inputs& in = TheInputs();
    const int k = i & (inputCount - 1);
    if (name == "MultiplyMatrices")
        OursMultiply(&in.a[k], &in.b[k], static_cast<Matrix4*>(out));
    else if (name == "glm::operator*")
        GlmMultiply(&in.glmA[k], &in.glmB[k], static_cast<glm::mat4*>(out));
    else if (name == "BuildLookToMatrix")
        OursLookTo(&in.eye[k], &in.focus[k], &in.up[k], static_cast<Matrix4*>(out));
    else if (name == "glm::lookAtRH")
        GlmLookAt(&in.glmEye[k], &in.glmFocus[k], &in.glmUp[k], static_cast<glm::mat4*>(out));
    else if (name == "CameraMatrix")
        OursCamera(&in.eye[k], &in.focus[k], &in.up[k], &in.projection, static_cast<Matrix4*>(out));
    else if (name == "glm::CameraMatrix")
        GlmCamera(&in.glmEye[k], &in.glmFocus[k], &in.glmUp[k], &in.glmProjection, static_cast<glm::mat4*>(out));
    else
        return false;
    return true;
}

// Runs operation `name` inlined over every input, into `out`.
bool RunInlined(const std::string& name, void* out)
{
    const Inputs& in = TheInputs();
    if (name == "MultiplyMatrices")
        OursMultiplyLoop(in.a, in.b, static_cast<Matrix4*>(out), inputCount);
    else if (name == "glm::operator*")
        GlmMultiplyLoop(in.glmA, in.glmB, static_cast<glm::mat4*>(out), inputCount);
    else if (name == "CameraMatrix")
        OursCameraLoop(in.eye, in.focus, in.up, &in.projection, static_cast<Matrix4*>(out), inputCount);
    else if (name == "glm::CameraMatrix")
        GlmCameraLoop(in.glmEye, in.glmFocus, in.glmUp, &in.glmProjection, static_cast<glm::mat4*>(out), inputCount);
    else if (name == "CameraMatrixChained")
        OursCameraChain(in.eye, in.focus, in.up, &in.projection, static_cast<Matrix4*>(out), inputCount, in.zero);
    else if (name == "glm::CameraMatrixChained")
        GlmCameraChain(in.glmEye, in.glmFocus, in.glmUp, &in.glmProjection, static_cast<glm::mat4*>(out), inputCount,
                       in.zero);
    else
        return false;
    return true;
}

#define TIMED(function, call)                                                                                  \
    void function(benchmark::State& state)                                                                     \
    {                                                                                                          \
        const Inputs& in = TheInputs();                                                                        \
        alignas(16) unsigned char out[64];                                                                     \
        int i = 0;                                                                                             \
        for (auto _ : state) {                                                                                 \
            const int k = i++ & (inputCount - 1);                                                              \
            call;                                                                                              \
            benchmark::DoNotOptimize(out);                                                                     \
            benchmark::ClobberMemory();                                                                        \
        }                                                                                                      \
    }

TIMED(TimeOursMultiply, OursMultiply(&in.a[k], &in.b[k], reinterpret_cast<Matrix4*>(out)))
TIMED(TimeGlmMultiply, GlmMultiply(&in.glmA[k], &in.glmB[k], reinterpret_cast<glm::mat4*>(out)))
TIMED(TimeOursLookTo, OursLookTo(&in.eye[k], &in.focus[k], &in.up[k], reinterpret_cast<Matrix4*>(out)))
TIMED(TimeGlmLookAt, GlmLookAt(&in.glmEye[k], &in.glmFocus[k], &in.glmUp[k], reinterpret_cast<glm::mat4*>(out)))
TIMED(TimeOursCamera,
      OursCamera(&in.eye[k], &in.focus[k], &in.up[k], &in.projection, reinterpret_cast<Matrix4*>(out)))
TIMED(TimeGlmCamera, GlmCamera(&in.glmEye[k], &in.glmFocus[k], &in.glmUp[k], &in.glmProjection,
                               reinterpret_cast<glm::mat4*>(out)))

// Time per operation inlined: one pass over all inputs per iteration.
void TimeInlined(benchmark::State& state, const char* name)
{
    static Matrix4 out[inputCount];
    for (auto _ : state) {
        RunInlined(name, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * inputCount);
}

BENCHMARK(TimeOursMultiply)->Name("MultiplyMatrices");
BENCHMARK(TimeGlmMultiply)->Name("glm::operator*");
BENCHMARK(TimeOursLookTo)->Name("BuildLookToMatrix");
BENCHMARK(TimeGlmLookAt)->Name("glm::lookAtRH");
BENCHMARK(TimeOursCamera)->Name("CameraMatrix");
BENCHMARK(TimeGlmCamera)->Name("glm::CameraMatrix");
BENCHMARK_CAPTURE(TimeInlined, ours, "MultiplyMatrices")->Name("inlined/MultiplyMatrices");
BENCHMARK_CAPTURE(TimeInlined, glm, "glm::operator*")->Name("inlined/glm::operator*");
BENCHMARK_CAPTURE(TimeInlined, ours, "CameraMatrix")->Name("inlined/CameraMatrix");
BENCHMARK_CAPTURE(TimeInlined, glm, "glm::CameraMatrix")->Name("inlined/glm::CameraMatrix");
BENCHMARK_CAPTURE(TimeInlined, ours, "CameraMatrixChained")->Name("chained/CameraMatrix");
BENCHMARK_CAPTURE(TimeInlined, glm, "glm::CameraMatrixChained")->Name("chained/glm::CameraMatrix");

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && (std::strcmp(argv[1], "--calls") == 0 || std::strcmp(argv[1], "--inlined") == 0)) {
        static Matrix4 out[inputCount];
        const int calls = std::atoi(argv[3]);
        if (std::strcmp(argv[1], "--calls") == 0) {
            for (int i = 0; i < calls; ++i)
                if (!RunOnce(argv[2], i, out))
                    return 2;
        } else {
            for (int i = 0; i < calls; i += inputCount)
                if (!RunInlined(argv[2], out))
                    return 2;
        }
        alignas(16) float first[4];
        _mm_store_ps(first, out[0].rows[0]);
        std::printf("%g\n", first[0]);
        return 0;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
