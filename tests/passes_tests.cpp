// The render pass record, shader objects and the shared sequences, on the
// real device with the shader objects the build made.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "passes/quad_pass.h"
#include "passes/render_pass.h"
#include "passes/triangle_pass.h"
#include "tests/support/device_fixture.h"
#include "tests/support/heap_ledger.h"
#include "tests/support/platform_hooks.h"
#include "tests/support/shader_files.h"

using namespace tessolv_test;

namespace {

// The interface fields of a record that hold an object, as a bit set.
enum Field { InputLayout = 1, VertexShader = 2, PixelShader = 4, VertexBuffer = 8 };

// Folds the record's four object pointers into one number, so a single comparison shows exactly
// which of them are set: a record lacking its pixel shader gives 1 | 2 | 8 = 11. The two target
// views are outside the mask and are checked separately where they matter.
int FieldsPresent(const RenderPass& pass)
{
    return (pass.inputLayout ? InputLayout : 0) | (pass.vertexShader ? VertexShader : 0) |
           (pass.pixelShader ? PixelShader : 0) | (pass.vertexBuffer ? VertexBuffer : 0);
}

// 1 + 2 + 4 + 8 = 15, the mask of a record whose four objects were all created.
const int allFields = InputLayout | VertexShader | PixelShader | VertexBuffer;

class RenderPassRecord : public RealDevice {};

TEST_F(RenderPassRecord, EachFieldHoldsOneReferenceAndReleaseGivesThemAllUp)
{
    InitQuadPass(device);
    InitTrianglePass(device);
    for (RenderPass* pass : {&quadPass, &trianglePass}) {
        // A fatal check, because the lines below ask each object for its reference count and need
        // it to exist.
        ASSERT_EQ(FieldsPresent(*pass), allFields);
        EXPECT_EQ(RefCount(pass->inputLayout), 1u);
        EXPECT_EQ(RefCount(pass->vertexShader), 1u);
        EXPECT_EQ(RefCount(pass->pixelShader), 1u);
        EXPECT_EQ(RefCount(pass->vertexBuffer), 1u);
    }
    // Taken while the passes' objects still exist. Direct3D 11 objects keep their device
    // referenced, so releasing them has to lower this count. The comparison below is "less than"
    // because how many references the objects cost the device is the platform's affair.
    const ULONG deviceReferencesWithPasses = RefCount(device);

    ReleaseRenderPasses();
    for (RenderPass* pass : {&quadPass, &trianglePass}) {
        EXPECT_EQ(FieldsPresent(*pass), 0);
        EXPECT_EQ(pass->renderTargetView, nullptr);
        EXPECT_EQ(pass->depthStencilView, nullptr);
    }
    const ULONG deviceReferencesAfter = RefCount(device);
    EXPECT_LT(deviceReferencesAfter, deviceReferencesWithPasses);
    // The fields are null by now, so a repeated release has nothing to let go of. A field left
    // pointing at a released object would be released twice here.
    ReleaseRenderPasses();
    EXPECT_EQ(RefCount(device), deviceReferencesAfter) << "a second release gives up nothing";
}

TEST_F(RenderPassRecord, ViewportsAndVertexBuffersHoldEachPassValues)
{
    InitQuadPass(device);
    InitTrianglePass(device);

    const D3D11_VIEWPORT quadViewport = {0, 0, 640, 480, 0, 1};
    const D3D11_VIEWPORT triangleViewport = {0, 0, 256, 256, 0, 1};
    // A viewport is six floats with no padding between them, so comparing bytes compares exactly
    // the values.
    EXPECT_EQ(std::memcmp(&quadPass.viewport, &quadViewport, sizeof quadViewport), 0);
    EXPECT_EQ(std::memcmp(&trianglePass.viewport, &triangleViewport, sizeof triangleViewport), 0);

    struct Expected {
        RenderPass* pass;
        std::vector<float> floats; // the vertex data, colour words as their bits
        bool colours;
    };
    // Gives a float with the same 32 bits as the word, without converting its value, so colours
    // can sit in the same float list as the positions.
    auto bits = [](uint32_t word) {
        float f;
        std::memcpy(&f, &word, 4);
        return f;
    };
    // The quad has four vertices of five floats, a position and two texture coordinates; the
    // triangle pass has four of four, a position and one packed colour.
    const Expected expected[] = {
        {&quadPass,
         {-128, 128, 0, 0, 0, 128, 128, 0, 1, 0, -128, -128, 0, 0, 1, 128, -128, 0, 1, 1},
         false},
        {&trianglePass,
         {-1, 1, 0, bits(0xFFFFFFFF), 1, 1, 0, bits(0xFFFF00FF), 0, -1, 0, bits(0xFF00FF00), 0.5f, -0.5f, 0,
          bits(0xFF0000FF)},
         true},
    };
    for (const Expected& e : expected) {
        D3D11_BUFFER_DESC desc;
        e.pass->vertexBuffer->GetDesc(&desc);
        // The quad's 20 floats make 80 bytes and the triangle pass's 16 make 64.
        const UINT size = static_cast<UINT>(e.floats.size() * 4);
        EXPECT_EQ(desc.ByteWidth, size);
        EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
        EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_VERTEX_BUFFER));
        EXPECT_EQ(desc.CPUAccessFlags, 0u);
        std::vector<uint8_t> bytes = ReadBuffer(e.pass->vertexBuffer, size);
        // Fatal, since the comparison below reads that many bytes from the vector.
        ASSERT_EQ(bytes.size(), size);
        // Compared as bytes, not as floats: colour words such as 0xFFFFFFFF are NaN when read as a
        // float, and NaN is unequal even to itself.
        EXPECT_EQ(std::memcmp(bytes.data(), e.floats.data(), size), 0);
    }
}

// One arrangement of the four shader files, with the fields that each pass's record should hold
// after it is initialised from them.
struct FileCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // characters googletest accepts there.
    const char* name;
    // What stands in each file: "built" (the build's own object), or what
    // ShaderFileSet puts there instead.
    const char* vs;
    // Can also name another shader file, such as "vs.cso", to put a valid object of the wrong kind
    // in this place.
    const char* ps;
    const char* vsTex;
    const char* psTex;
    // Expected results as FieldsPresent masks.
    int triangleFields;
    int quadFields;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// FileCase. Failures then show the case's name instead of a dump of its bytes.
void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShaderFileCases : public RealDevice, public ::testing::WithParamInterface<FileCase> {};

// Both passes are initialised from the same altered set of files, so a case also shows that a bad
// file for one pass leaves the other pass's record complete.
TEST_P(ShaderFileCases, LeaveExactlyTheRejectedFieldsNull)
{
    const FileCase& c = GetParam();
    std::map<std::string, std::string> replaced;
    // The first pair spells out its type so that the braced pairs after it can be converted to it.
    // Files marked "built" stay out of the map, which therefore lists just the replacements and is
    // empty for AllBuilt.
    for (const auto& [file, content] : {std::pair<const char*, const char*>{"vs.cso", c.vs}, {"ps.cso", c.ps},
                                        {"vs_tex.cso", c.vsTex}, {"ps_tex.cso", c.psTex}})
        if (std::string(content) != "built")
            replaced[file] = content;
    ShaderFileSet files(replaced);
    ASSERT_TRUE(files.Enter());
    InitQuadPass(device);
    InitTrianglePass(device);
    files.Leave();
    EXPECT_EQ(FieldsPresent(trianglePass), c.triangleFields);
    EXPECT_EQ(FieldsPresent(quadPass), c.quadFields);
}

// 15 without 2 and 1 leaves 12. The input layout goes with the vertex shader because Direct3D
// checks a layout against that shader's bytecode when it creates it.
const int noVertexShader = allFields & ~(VertexShader | InputLayout);

// The vertex buffer comes from no file, so it is present even in AllMissing, where the mask is 8.
// VertexShaderOfTheOtherPass loses the layout alone, 15 - 1 = 14, because the shader itself is
// valid and is still created. In Garbage the triangle pass's two files are bad and the quad pass's
// are not, which gives 8 and 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShaderFileCases,
    ::testing::Values(
        FileCase{"AllBuilt", "built", "built", "built", "built", allFields, allFields},
        FileCase{"PixelShaderMissing", "built", "missing", "built", "built", allFields & ~PixelShader, allFields},
        FileCase{"QuadVertexShaderMissing", "built", "built", "missing", "built", allFields, noVertexShader},
        FileCase{"ZeroLengthVertexShader", "empty", "built", "built", "built", noVertexShader, allFields},
        FileCase{"ZeroLengthPixelShader", "built", "built", "built", "empty", allFields, allFields & ~PixelShader},
        FileCase{"VertexShaderWherePixelShaderBelongs", "built", "vs.cso", "built", "built",
                 allFields & ~PixelShader, allFields},
        FileCase{"PixelShaderWhereVertexShaderBelongs", "built", "built", "ps_tex.cso", "built", allFields,
                 noVertexShader},
        // A valid vertex shader whose inputs the pass's elements do not meet.
        FileCase{"VertexShaderOfTheOtherPass", "vs_tex.cso", "built", "built", "built", allFields & ~InputLayout,
                 allFields},
        FileCase{"Garbage", "garbage", "garbage", "built", "built", VertexBuffer, allFields},
        FileCase{"AllMissing", "missing", "missing", "missing", "missing", VertexBuffer, VertexBuffer}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// A case's shader folder is one nothing before it wrote: a second set in
// the same process stands for a later case that Wine gave the process id of
// one that crashed and left its folder.
TEST(ShaderFileSetCases, StartsInAFolderOfItsOwnWhereAnEarlierOneWasLeft)
{
    // Stays in scope to the end of the case, so it has not been cleaned up when the second set is
    // made.
    ShaderFileSet left(std::map<std::string, std::string>{});
    // Leaves out vs.cso, which the first set did not replace. If the two shared a folder, the
    // first set's copy would turn up in the check below.
    ShaderFileSet files(std::map<std::string, std::string>{{"vs.cso", "missing"}});
    ASSERT_TRUE(files.Enter());
    EXPECT_TRUE(FileBytes("vs.cso").empty()) << "the folder holds a file an earlier set wrote";
    // Shows that the empty result above comes from the missing file and not from a folder with
    // nothing in it.
    EXPECT_FALSE(FileBytes("ps.cso").empty());
    files.Leave();
}

// A set's folder and files are gone once the set ends: a suite's cases make
// hundreds of them.
TEST(ShaderFileSetCases, LeavesNothingWhenItEnds)
{
    // Declared outside the inner block so that the path outlives the set, whose destructor runs at
    // the block's end, before the check.
    std::string directory;
    {
        ShaderFileSet files(std::map<std::string, std::string>{{"ps.cso", "garbage"}});
        ASSERT_TRUE(files.Enter());
        files.Leave();
        directory = files.Directory();
    }
    EXPECT_EQ(GetFileAttributesA(directory.c_str()), INVALID_FILE_ATTRIBUTES) << directory << " was left";
}

// The C runtime's file and heap functions, doubled to show the failures a
// real file cannot be made to give.
struct RuntimeDouble {
    // The state is static because the hooks install plain function addresses, which carry no
    // object. It therefore outlasts a case, and whoever uses it sets the flags and zeroes the
    // counters first.
    static inline int mallocs = 0;
    static inline int frees = 0;
    static inline int closes = 0;
    static inline bool failTell = false;
    static inline bool failMalloc = false;
    static inline bool shortRead = false;
    // The way from each double to the real function. Each pointer has to be set before its double
    // is called, since the doubles follow it without a check.
    static inline ImportHook* mallocHook = nullptr;
    static inline ImportHook* freeHook = nullptr;
    static inline ImportHook* tellHook = nullptr;
    static inline ImportHook* readHook = nullptr;
    static inline ImportHook* closeHook = nullptr;

    // These functions take the place of C runtime functions, so their signatures and calling
    // convention must match those exactly.
    static void* __cdecl Malloc(size_t size)
    {
        ++mallocs;
        return failMalloc ? nullptr : mallocHook->Original<void*(size_t)>()(size);
    }
    // Freeing null gives nothing back, so it is passed on without being counted. A count of 0 thus
    // means no block was returned, even if the loader called free on a null pointer.
    static void __cdecl Free(void* block)
    {
        if (block)
            ++frees;
        freeHook->Original<void(void*)>()(block);
    }
    static long __cdecl Tell(FILE* file)
    {
        // -1 is the value ftell itself returns on failure.
        return failTell ? -1L : tellHook->Original<long(FILE*)>()(file);
    }
    static size_t __cdecl Read(void* buffer, size_t size, size_t count, FILE* file)
    {
        // The real read takes place and just the reported count is lowered, for example from 100
        // to 99. A count of 0 is left alone, because subtracting from an unsigned zero would wrap
        // to a huge number.
        size_t got = readHook->Original<size_t(void*, size_t, size_t, FILE*)>()(buffer, size, count, file);
        return shortRead && got > 0 ? got - 1 : got;
    }
    static int __cdecl Close(FILE* file)
    {
        // Counts the call and still closes the real file, so the test leaves no file open.
        ++closes;
        return closeHook->Original<int(FILE*)>()(file);
    }
};

class LoadShaderBytesCases : public ::testing::Test {};

TEST_F(LoadShaderBytesCases, ReadsAFileWholeAndGivesEmptyBytesForEveryFailure)
{
    const std::vector<char> expected = FileBytes("vs.cso");
    // Without this, an empty expected file would let the size and content checks pass while
    // proving nothing.
    ASSERT_FALSE(expected.empty());
    ShaderBytes whole = LoadShaderBytes("vs.cso");
    ASSERT_EQ(whole.size, expected.size());
    EXPECT_EQ(std::memcmp(whole.data, expected.data(), expected.size()), 0);
    // The block belongs to the caller, who gives it back with free.
    std::free(whole.data);

    ShaderBytes missing = LoadShaderBytes("no-such-file.cso");
    EXPECT_EQ(missing.data, nullptr);
    EXPECT_EQ(missing.size, 0u);

    ShaderFileSet files(std::map<std::string, std::string>{{"vs.cso", "empty"}});
    ASSERT_TRUE(files.Enter());
    ShaderBytes none = LoadShaderBytes("vs.cso");
    files.Leave();
    EXPECT_EQ(none.data, nullptr) << "an empty file gives no block";
    EXPECT_EQ(none.size, 0u);
    // Does nothing when the expectation above held; if it failed, this gives the unexpected block
    // back.
    std::free(none.data);
}

TEST_F(LoadShaderBytesCases, AFileThatCannotBeSizedAllocatedOrReadWholeGivesEmptyBytes)
{
    ImportHook mallocHook(nullptr, "malloc", reinterpret_cast<void*>(&RuntimeDouble::Malloc));
    ImportHook freeHook(nullptr, "free", reinterpret_cast<void*>(&RuntimeDouble::Free));
    ImportHook tellHook(nullptr, "ftell", reinterpret_cast<void*>(&RuntimeDouble::Tell));
    ImportHook readHook(nullptr, "fread", reinterpret_cast<void*>(&RuntimeDouble::Read));
    ImportHook closeHook(nullptr, "fclose", reinterpret_cast<void*>(&RuntimeDouble::Close));
    RuntimeDouble::mallocHook = &mallocHook;
    RuntimeDouble::freeHook = &freeHook;
    RuntimeDouble::tellHook = &tellHook;
    RuntimeDouble::readHook = &readHook;
    RuntimeDouble::closeHook = &closeHook;

    struct Case {
        const char* name;
        bool failTell, failMalloc, shortRead;
        // The first two failures come before there is a block, so nothing is freed. After a short
        // read the block already exists, and LoadShaderBytes has to free it, since the caller gets
        // a null pointer.
        int frees; // blocks given back inside LoadShaderBytes
    };
    const Case cases[] = {
        {"size unknown", true, false, false, 0},
        {"no block", false, true, false, 0},
        {"short read", false, false, true, 1},
    };
    for (const Case& c : cases) {
        // The flags and counters are static, so each round sets them afresh; otherwise one case's
        // failure or count would carry over into the next.
        RuntimeDouble::failTell = c.failTell;
        RuntimeDouble::failMalloc = c.failMalloc;
        RuntimeDouble::shortRead = c.shortRead;
        RuntimeDouble::frees = 0;
        RuntimeDouble::closes = 0;
        ShaderBytes bytes = LoadShaderBytes("vs.cso");
        EXPECT_EQ(bytes.data, nullptr) << c.name;
        EXPECT_EQ(bytes.size, 0u) << c.name;
        EXPECT_EQ(RuntimeDouble::frees, c.frees) << c.name;
        // In all three cases the file was opened before the failure, so it has to be closed
        // exactly once on the way out.
        EXPECT_EQ(RuntimeDouble::closes, 1) << c.name << ": the file is closed";
    }
    // The flags outlive this case, so they are cleared here, lest a later use of the doubles start
    // with a failure switched on.
    RuntimeDouble::failTell = RuntimeDouble::failMalloc = RuntimeDouble::shortRead = false;
}

TEST_F(RenderPassRecord, InitialisationGivesBackTheBlocksOfBothItsShaderFilesBeforeItReturns)
{
    HeapLedger ledger;

    struct Case {
        const char* pass;
        void (*init)(ID3D11Device*);
        const char* vertexShaderFile;
        const char* pixelShaderFile;
    };
    const Case cases[] = {
        {"quad pass", InitQuadPass, "vs_tex.cso", "ps_tex.cso"},
        {"triangle pass", InitTrianglePass, "vs.cso", "ps.cso"},
    };
    for (const Case& c : cases) {
        // Read before recording starts, so that the blocks these reads need do not appear in the
        // ledger.
        std::vector<size_t> fileSizes = {FileBytes(c.vertexShaderFile).size(), FileBytes(c.pixelShaderFile).size()};
        ledger.Start();
        c.init(device);
        // Recording stops before the results are fetched, because the vector that holds them takes
        // a block of its own.
        ledger.Stop();

        std::vector<size_t> taken = ledger.TakenSizes();
        // Both lists are sorted because the order in which a pass loads its files is not part of
        // what is tested. Equal lists also show that initialisation took no further block through
        // the recorded malloc.
        std::sort(fileSizes.begin(), fileSizes.end());
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, fileSizes) << c.pass << ": one block for each of its two files";
        EXPECT_EQ(ledger.Held(), 0) << c.pass << ": blocks still held after it returned";
    }
}

// The quad pass's vertex shader on its own contract, not just on today's
// camera: the position (x, y, z, 1) as a row vector times the matrix in the
// first 64 bytes of constant-buffer slot 0. This matrix scales to the
// 640 x 480 target and translates by (0.25, -0.25, 0.5) in its last row;
// taken as a column vector instead, the translation would land in w and the
// square would come out skewed and shrunk.
class QuadShaderContract : public RealDevice {};

TEST_F(QuadShaderContract, TheRowVectorTimesTheBufferMatrixPlacesTheSquare)
{
    InitQuadPass(device);

    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = 640;
    desc.Height = 480;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    ID3D11Texture2D* target = nullptr;
    ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &target));
    ID3D11RenderTargetView* rtv = nullptr;
    ASSERT_HRESULT_SUCCEEDED(device->CreateRenderTargetView(target, nullptr, &rtv));
    HandOverBackBufferViews(rtv, nullptr);
    rtv->Release();

    // The shown texture: one colour throughout.
    const std::vector<uint32_t> texels(256 * 256, 0xFF1EC80Au);
    // Reuses the target's description: format, mip count and sample count stay, while the size and
    // the binding change.
    desc.Width = desc.Height = 256;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // The second value is the length of one row in bytes, 256 texels of 4 bytes each, which is
    // 1024.
    const D3D11_SUBRESOURCE_DATA texelData = {texels.data(), 256 * 4, 0};
    ID3D11Texture2D* shown = nullptr;
    ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, &texelData, &shown));
    ID3D11ShaderResourceView* srv = nullptr;
    ASSERT_HRESULT_SUCCEEDED(device->CreateShaderResourceView(shown, nullptr, &srv));
    // The view keeps the texture alive, so the test can give up its own reference already.
    shown->Release();

    // 64 bytes, a multiple of 16 as Direct3D 11 demands of a constant buffer. The square's
    // vertices have z = 0, so the last row puts them at depth 0.5, inside the clip range of 0 to
    // 1. With w = 1 the clip coordinates are also the final ones.
    alignas(16) const float matrix[16] = {
        1.0f / 320, 0, 0, 0,
        0, 1.0f / 240, 0, 0,
        0, 0, 1, 0,
        0.25f, -0.25f, 0.5f, 1,
    };
    D3D11_BUFFER_DESC bufferDesc = {};
    bufferDesc.ByteWidth = sizeof matrix;
    bufferDesc.Usage = D3D11_USAGE_DEFAULT;
    bufferDesc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    const D3D11_SUBRESOURCE_DATA matrixData = {matrix, 0, 0};
    ID3D11Buffer* cameraBuffer = nullptr;
    ASSERT_HRESULT_SUCCEEDED(device->CreateBuffer(&bufferDesc, &matrixData, &cameraBuffer));
    // Bound by the test ahead of the draw, so this matrix reaches the shader only if DrawQuadPass
    // leaves vertex constant-buffer slot 0 as it finds it.
    context->VSSetConstantBuffers(0, 1, &cameraBuffer);

    DrawQuadPass(context, srv);
    const std::vector<uint8_t> colour = ReadTexture(target);
    srv->Release();
    cameraBuffer->Release();
    target->Release();
    // 1,228,800 bytes. Fatal, because the loops below index the whole picture.
    ASSERT_EQ(colour.size(), 640u * 480u * 4u);

    // Clip x = x / 320 + 0.25 and y = y / 240 - 0.25 put the square's
    // 256 x 256 pixels 80 to the right of and 60 below the middle.
    int wrong = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            // The square's centre is at x = 320 + 0.25 * 320 = 400 and y = 240 + 0.25 * 240 = 300,
            // as clip y points up and pixel rows count down. Reaching 128 to either side gives
            // columns 272 to 527 and rows 172 to 427, the far edges 528 and 428 being excluded.
            const bool onSquare = x >= 272 && x <= 527 && y >= 172 && y <= 427;
            const size_t at = (static_cast<size_t>(y) * 640 + x) * 4;
            uint32_t pixel;
            std::memcpy(&pixel, &colour[at], 4);
            // Read as a little-endian word, red is the lowest byte and alpha the highest. The
            // shown texel is thus red 0x0A, green 0xC8, blue 0x1E and opaque, and the cleared
            // background is blue 0x40 with alpha 0.
            const uint32_t expected = onSquare ? 0xFF1EC80Au : 0x00400000u;
            // The count goes up for every wrong pixel, but just the first five are reported, so a
            // misplaced square does not flood the log with thousands of lines.
            if (pixel != expected && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << pixel;
        }
    }
    EXPECT_EQ(wrong, 0);
}

class DrawingSequence : public RealDevice {};

TEST_F(DrawingSequence, BindsTheRecordAndLeavesTheShownViewBound)
{
    InitQuadPass(device);
    // Views of a small texture of the fixture's own stand in for the back
    // buffer's.
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = desc.Height = 8;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    // Two textures: one bound as a target cannot be read in the same pass.
    ID3D11Texture2D* target = nullptr;
    ID3D11Texture2D* shown = nullptr;
    ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &target));
    ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &shown));
    ID3D11RenderTargetView* rtv = nullptr;
    ID3D11ShaderResourceView* srv = nullptr;
    device->CreateRenderTargetView(target, nullptr, &rtv);
    device->CreateShaderResourceView(shown, nullptr, &srv);
    target->Release();
    shown->Release();
    HandOverBackBufferViews(rtv, nullptr);

    std::vector<Method> calls;
    // Records the calls that D3DDoubles counts, in order. Setters outside its Method list, such as
    // the ones for shaders and the input layout, do not appear here and are checked through the
    // context's getters further down.
    doubles.onCall = [&](Method method, void*, const void*) { calls.push_back(method); };
    DrawQuadPass(context, srv);
    // The function refers to the local list, so it is removed before that list goes out of scope;
    // this also keeps the later triangle draw out of the record.
    doubles.onCall = nullptr;

    // The slot is emptied first and the shown view bound last before the
    // draw; a missing depth view is never handed to its clear call.
    const std::vector<Method> expected = {Method::PSSetShaderResources, Method::ClearRenderTargetView,
                                          Method::PSSetShaderResources, Method::Draw};
    EXPECT_EQ(calls, expected);

    // The context's getters add a reference to each object they return; the loop after the checks
    // gives those back, so that the fixture finds none left on the device.
    ID3D11ShaderResourceView* bound = nullptr;
    context->PSGetShaderResources(0, 1, &bound);
    EXPECT_EQ(bound, srv);
    ID3D11RenderTargetView* boundRTV = nullptr;
    ID3D11DepthStencilView* boundDSV = nullptr;
    context->OMGetRenderTargets(1, &boundRTV, &boundDSV);
    EXPECT_EQ(boundRTV, rtv);
    EXPECT_EQ(boundDSV, nullptr);
    ID3D11InputLayout* layout = nullptr;
    context->IAGetInputLayout(&layout);
    EXPECT_EQ(layout, quadPass.inputLayout);
    ID3D11VertexShader* vs = nullptr;
    context->VSGetShader(&vs, nullptr, nullptr);
    EXPECT_EQ(vs, quadPass.vertexShader);
    ID3D11PixelShader* ps = nullptr;
    context->PSGetShader(&ps, nullptr, nullptr);
    EXPECT_EQ(ps, quadPass.pixelShader);
    ID3D11Buffer* vb = nullptr;
    // The offset starts at 1 so that the expected 0 has to come from the context and not from the
    // initial value.
    UINT stride = 0, offset = 1;
    context->IAGetVertexBuffers(0, 1, &vb, &stride, &offset);
    EXPECT_EQ(vb, quadPass.vertexBuffer);
    // Five floats of 4 bytes, one quad vertex.
    EXPECT_EQ(stride, 20u);
    EXPECT_EQ(offset, 0u);
    D3D11_PRIMITIVE_TOPOLOGY topology;
    context->IAGetPrimitiveTopology(&topology);
    EXPECT_EQ(topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // On the way in this is the room in the array, here one viewport; on the way out it is the
    // number returned.
    UINT viewports = 1;
    D3D11_VIEWPORT viewport;
    context->RSGetViewports(&viewports, &viewport);
    EXPECT_EQ(std::memcmp(&viewport, &quadPass.viewport, sizeof viewport), 0);
    // A getter gives null for an empty slot, hence the check before the release. The depth view is
    // not in the list because it is expected to be null.
    for (IUnknown* got : std::initializer_list<IUnknown*>{bound, boundRTV, layout, vs, ps, vb})
        if (got)
            got->Release();

    // The triangle pass empties the slot the quad pass left bound.
    InitTrianglePass(device);
    DrawTrianglePass(context);
    // The test still holds its own reference to the shown view, so an empty slot here is the
    // triangle pass's doing and not the result of the view's end.
    context->PSGetShaderResources(0, 1, &bound);
    EXPECT_EQ(bound, nullptr);

    srv->Release();
    rtv->Release();
}

// No views are handed over in this case, so the pass has nothing to clear. Both clear calls must
// be skipped, not made with a null view, while the one draw still goes through.
TEST_F(DrawingSequence, APassWithNoTargetsStillDrawsWithoutClearing)
{
    InitTrianglePass(device);
    DrawTrianglePass(context);
    EXPECT_EQ(doubles.Calls(Method::ClearRenderTargetView), 0);
    EXPECT_EQ(doubles.Calls(Method::ClearDepthStencilView), 0);
    EXPECT_EQ(doubles.Calls(Method::Draw), 1);
}

} // namespace
