// Every failure the platform can hand the program, one at a time, through
// the whole run: start-up, frames, tear-down. Then bad shader files, and the
// program under load.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "tests/support/d3d_doubles.h"
#include "tests/support/debug_output.h"
#include "tests/support/device_fixture.h"
#include "tests/support/program.h"
#include "tests/support/shader_files.h"

using namespace tessolv_test;

namespace {

// Compared byte for byte with the whole captured debugger output, so the final newline counts and
// one extra message fails a case.
const std::string deviceFailed = "D3D11CreateDeviceAndSwapChain failed.\n";
const std::string getBufferFailed = "GetBuffer\x82\xC5\x8E\xB8\x94\x73.\n";
const std::string backBufferViewFailed = "CreateRenderTargetView [Backbuffer] failed.\n";

// MapInTheSecondFrame needs at least two frames, and its expected unmaps are this count less one:
// 4 - 1 = 3.
const int framesRun = 4;

// Runs the whole program, closing its window once `frames` iterations
// have found the queue empty (each of them renders a frame, or what of it
// the missing objects allow).
int RunProgramFor(PumpObserver& observer, int frames)
{
    observer.closeAtIdle = frames;
    return RunProgram(observer);
}

struct FaultCase {
    const char* name;
    Method method;     // Method::Count: device creation fails
    int call;          // which call of it, from 1
    // Need not be a failure code: with S_OK the call skips the platform and leaves a zeroed
    // output, which is how NoQualityLevel gets its count of 0.
    HRESULT result;
    std::string messages;
    bool hasDevice;    // a device, context and swap chain exist
    bool resolves;     // both textures of the resolve exist
    int unmaps;        // camera-buffer writes that complete
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

// Arms one failure, runs the program for framesRun frames and compares the call counts with those
// the case predicts. The doubles are built before the run so that device creation already goes
// through them.
TEST_P(FaultMatrix, TheRunSurvivesWithExactlyTheNamedMessagesAndNothingLeft)
{
    const FaultCase& c = GetParam();
    D3DDoubles doubles;
    DebugOutputCapture debugOutput;
    // Method::Count has no entry in the doubles' per-method table, so this case must not reach
    // Fail. Two equal results make a second creation attempt fail as well; a third would go to the
    // real platform.
    if (c.method == Method::Count)
        doubles.creationResults = {c.result, c.result};
    else
        doubles.Fail(c.method, c.call, c.result);

    PumpObserver observer;
    const int result = RunProgramFor(observer, framesRun);

    EXPECT_EQ(result, 0) << "the quit code";
    EXPECT_EQ(debugOutput.Bytes(), c.messages);
    // The method hooks are installed by the first successful creation, so without a device the
    // counts below stay at 0.
    const int frames = c.hasDevice ? framesRun : 0;
    EXPECT_EQ(doubles.Calls(Method::Present), frames) << "every frame that can run, runs";
    // A pass without its vertex shader binds and clears but draws nothing.
    const int drawsPerFrame = c.method == Method::CreateVertexShader ? 1 : 2;
    // With a vertex shader missing this is 1 * 4 = 4 draws, otherwise 2 * 4 = 8, and 0 without a
    // device.
    EXPECT_EQ(doubles.Calls(Method::Draw), drawsPerFrame * frames);
    EXPECT_EQ(doubles.Calls(Method::ResolveSubresource), c.resolves ? frames : 0);
    // A Map that fails must not be followed by an Unmap: failing the second of 4 maps leaves 3
    // unmaps, and without a camera buffer there are none.
    EXPECT_EQ(doubles.Calls(Method::Unmap), c.unmaps);
    EXPECT_EQ(doubles.Calls(Method::VSSetConstantBuffers), frames) << "bound every frame, written or not";
    if (c.hasDevice) {
        EXPECT_EQ(doubles.Calls(Method::SetFullscreenState), 1);
        // The call gives up the doubles' own reference and returns what remains, so it comes after
        // the run and can be asked just once.
        EXPECT_EQ(doubles.DeviceReferencesLeft(), 0u) << "the tear-down released everything that exists";
    } else {
        EXPECT_EQ(doubles.Device(), nullptr);
    }
}

const HRESULT debugLayerMissing = DXGI_ERROR_SDK_COMPONENT_MISSING;

// The call numbers follow the order in which the program creates its objects: CreateTexture2D
// makes the back buffer's depth texture, the multisample colour and depth textures, then the
// resolve texture, as calls 1 to 4. If the program's creations are reordered, a case fails a
// different object than its name says, so the numbers must move with them.
INSTANTIATE_TEST_SUITE_P(
    EachCall, FaultMatrix,
    ::testing::Values(
        FaultCase{"DeviceDebugLayerMissing", Method::Count, 1, debugLayerMissing, deviceFailed, false, false, 0},
        FaultCase{"DeviceOtherFailure", Method::Count, 1, E_FAIL, deviceFailed, false, false, 0},
        FaultCase{"GetBuffer", Method::GetBuffer, 1, E_FAIL, getBufferFailed, true, true, framesRun},
        FaultCase{"BackBufferView", Method::CreateRenderTargetView, 1, E_FAIL, backBufferViewFailed, true, true,
                  framesRun},
        FaultCase{"MultisampleView", Method::CreateRenderTargetView, 2, E_FAIL, "", true, true, framesRun},
        FaultCase{"BackBufferDepthTexture", Method::CreateTexture2D, 1, E_FAIL, "", true, true, framesRun},
        FaultCase{"BackBufferDepthView", Method::CreateDepthStencilView, 1, E_FAIL, "", true, true, framesRun},
        FaultCase{"MultisampleColorTexture", Method::CreateTexture2D, 2, E_FAIL, "", true, false, framesRun},
        FaultCase{"MultisampleDepthTexture", Method::CreateTexture2D, 3, E_FAIL, "", true, true, framesRun},
        FaultCase{"MultisampleDepthView", Method::CreateDepthStencilView, 2, E_FAIL, "", true, true, framesRun},
        FaultCase{"ResolveTexture", Method::CreateTexture2D, 4, E_FAIL, "", true, false, framesRun},
        FaultCase{"ResolveView", Method::CreateShaderResourceView, 1, E_FAIL, "", true, true, framesRun},
        FaultCase{"QuadVertexBuffer", Method::CreateBuffer, 1, E_FAIL, "", true, true, framesRun},
        FaultCase{"TriangleVertexBuffer", Method::CreateBuffer, 2, E_FAIL, "", true, true, framesRun},
        FaultCase{"CameraBuffer", Method::CreateBuffer, 3, E_FAIL, "", true, true, 0},
        FaultCase{"QuadVertexShader", Method::CreateVertexShader, 1, E_FAIL, "", true, true, framesRun},
        FaultCase{"TriangleVertexShader", Method::CreateVertexShader, 2, E_FAIL, "", true, true, framesRun},
        FaultCase{"QuadPixelShader", Method::CreatePixelShader, 1, E_FAIL, "", true, true, framesRun},
        FaultCase{"TrianglePixelShader", Method::CreatePixelShader, 2, E_FAIL, "", true, true, framesRun},
        FaultCase{"QuadInputLayout", Method::CreateInputLayout, 1, E_FAIL, "", true, true, framesRun},
        FaultCase{"TriangleInputLayout", Method::CreateInputLayout, 2, E_FAIL, "", true, true, framesRun},
        FaultCase{"PointSampler", Method::CreateSamplerState, 1, E_FAIL, "", true, true, framesRun},
        FaultCase{"NoQualityLevel", Method::CheckMultisampleQualityLevels, 1, S_OK, "", true, false, framesRun},
        FaultCase{"MapInTheSecondFrame", Method::Map, 2, E_FAIL, "", true, true, framesRun - 1}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// What the square shows when a shader file is bad: the whole triangle, the
// triangle pass's grey alone, or nothing (the quad pass cannot draw). A draw
// with a vertex shader and no pixel shader writes no colour in Direct3D 11,
// but Wine writes white, so what such a pass leaves is not checked.
enum class Square { Triangle, Grey, None, NoPixelShader };

struct FileCase {
    std::string name;
    std::map<std::string, std::string> files; // replaced files, as ShaderFileSet takes them
    Square square;
    int drawsPerFrame; // the passes that still have a vertex shader
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadShaderFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(BadShaderFiles, TheProgramKeepsItsWindowDrawsWhatItCanAndExitsWithZero)
{
    const FileCase& c = GetParam();
    ShaderFileSet files(c.files);
    D3DDoubles doubles;
    DebugOutputCapture debugOutput;
    std::vector<uint8_t> backBuffer;
    doubles.onCall = [&](Method method, void*, const void*) {
        // The callback runs before the platform's Present, so the finished frame is read while
        // still in the back buffer. Reading calls the hooked GetBuffer and re-enters this
        // callback, where the Present test ends it. A failed read leaves the vector empty and is
        // tried again at the next frame.
        if (method == Method::Present && backBuffer.empty())
            backBuffer = ReadBackBuffer(doubles);
    };
    ASSERT_TRUE(files.Enter());
    PumpObserver observer;
    const int result = RunProgramFor(observer, 3);
    files.Leave();
    doubles.onCall = nullptr;

    EXPECT_EQ(result, 0);
    EXPECT_EQ(doubles.Calls(Method::Present), 3) << "the window stayed and every frame was presented";
    EXPECT_EQ(doubles.Calls(Method::Draw), 3 * c.drawsPerFrame) << "no draw without a vertex shader";
    EXPECT_EQ(debugOutput.Bytes(), "");
    EXPECT_EQ(doubles.DeviceReferencesLeft(), 0u);

    // Guards the indexing below, since a failed read gives an empty vector. The full size is
    // 1228800 bytes, four for a pixel.
    ASSERT_EQ(backBuffer.size(), 640u * 480u * 4u);
    auto pixel = [&](int x, int y) {
        // Rows are packed without padding: pixel (5, 5) starts at byte (5 * 640 + 5) * 4 = 12820.
        // The fourth byte, alpha, is left out.
        const uint8_t* p = &backBuffer[(y * 640 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> blue = {0, 0, 64}, grey = {64, 64, 64};
    // This point and the next lie outside the square, so they keep the clear colour whichever
    // shader is bad.
    EXPECT_EQ(pixel(5, 5), blue) << "the back buffer's clear colour at least";
    EXPECT_EQ(pixel(600, 450), blue);
    switch (c.square) {
    case Square::Triangle:
        EXPECT_GT(pixel(196, 113)[1], 240) << "white corner";
        // Inside the square but outside the triangle, where the triangle pass's clear colour
        // shows.
        EXPECT_EQ(pixel(195, 364), grey);
        break;
    case Square::Grey:
        EXPECT_EQ(pixel(196, 113), grey);
        EXPECT_EQ(pixel(320, 200), grey);
        break;
    case Square::None:
        EXPECT_EQ(pixel(196, 113), blue);
        EXPECT_EQ(pixel(320, 240), blue);
        break;
    case Square::NoPixelShader:
        break;
    }
}

// Builds 18 cases: the untouched set, four kinds of bad file for each of four shaders, and all
// four files missing at once.
std::vector<FileCase> FileCases()
{
    struct Stage {
        const char* file;
        const char* label;
        const char* otherStage;
        Square square;
        int drawsPerFrame;
    };
    // Without vs.cso the triangle pass still clears, so the square turns grey and the quad is the
    // one draw left. Without vs_tex.cso the triangle is still drawn, but nothing puts it on the
    // back buffer.
    const Stage stages[] = {{"vs.cso", "TriangleVertexShader", "ps.cso", Square::Grey, 1},
                            {"ps.cso", "TrianglePixelShader", "vs.cso", Square::NoPixelShader, 2},
                            {"vs_tex.cso", "QuadVertexShader", "ps_tex.cso", Square::None, 1},
                            {"ps_tex.cso", "QuadPixelShader", "vs_tex.cso", Square::NoPixelShader, 2}};
    std::vector<FileCase> cases = {{"AllBuilt", {}, Square::Triangle, 2}};
    for (const Stage& s : stages) {
        const std::string label = s.label;
        cases.push_back({label + "Missing", {{s.file, "missing"}}, s.square, s.drawsPerFrame});
        cases.push_back({label + "Empty", {{s.file, "empty"}}, s.square, s.drawsPerFrame});
        cases.push_back({label + "Garbage", {{s.file, "garbage"}}, s.square, s.drawsPerFrame});
        cases.push_back({label + "OfTheOtherStage", {{s.file, s.otherStage}}, s.square, s.drawsPerFrame});
    }
    cases.push_back({"AllMissing",
                     {{"vs.cso", "missing"}, {"ps.cso", "missing"}, {"vs_tex.cso", "missing"}, {"ps_tex.cso", "missing"}},
                     Square::None, 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachFile, BadShaderFiles, ::testing::ValuesIn(FileCases()),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

class UnderLoad : public ::testing::Test {
protected:
    D3DDoubles doubles;
    PumpObserver observer;
};

TEST_F(UnderLoad, AFloodIsHandledOneMessageAnIterationAndFramesResumeAfterIt)
{
    // Half of Windows' default limit of 10000 posted messages in a queue; past that limit
    // PostMessageW fails and fewer messages would be counted below.
    const int flood = 5000;
    // The pump's events in order: 'm' a flood message taken, 'p' a present.
    std::string events;
    // Records presents alone; the flood messages are counted from the observer's peeks after the
    // run.
    doubles.onCall = [&](Method method, void*, const void*) {
        if (method == Method::Present)
            events += 'p';
    };
    // The whole flood is posted within one idle callback, so it is queued before the program peeks
    // again.
    observer.onIdle = [&](int idle) {
        if (idle == 2)
            for (int i = 0; i < flood; ++i)
                PostMessageW(mainWindow, WM_APP + 7, i, 0);
    };
    EXPECT_EQ(RunProgramFor(observer, 4), 0);
    doubles.onCall = nullptr;

    size_t flooded = 0;
    std::string sequence;
    size_t presents = 0;
    // Turns the peeks into a string, 'm' for a flood message and 'i' for an empty queue. Other
    // messages are left out, so one arriving amid the flood does not break the run of 'm'.
    for (const PeekRecord& peek : observer.peeks) {
        if (peek.took && peek.message == WM_APP + 7) {
            sequence += 'm';
            ++flooded;
        } else if (!peek.took) {
            sequence += 'i';
            ++presents;
        }
    }
    EXPECT_EQ(flooded, static_cast<size_t>(flood));
    // Every idle iteration presented a frame, and none came between the
    // first and the last flood message.
    EXPECT_EQ(events, std::string(presents, 'p'));
    const size_t first = sequence.find('m');
    const size_t last = sequence.rfind('m');
    // For a sequence such as iimmmi, first is 2 and last is 4, and the three characters from one
    // to the other must be mmm: an 'i' there would mean a frame rendered amid the flood.
    EXPECT_EQ(sequence.substr(first, last - first + 1), std::string(flood, 'm'));
    EXPECT_EQ(sequence.substr(last + 1, 1), "i") << "the first empty queue after the flood renders a frame";
}

TEST_F(UnderLoad, ResizingAndMaximisingChangeNothingDrawnAndFramesGoOn)
{
    std::vector<std::vector<uint8_t>> frames;
    // Armed by the idle callback and disarmed by the next Present, so one arming saves one frame.
    bool capture = false;
    doubles.onCall = [&](Method method, void*, const void*) {
        if (method != Method::Present || !capture)
            return;
        capture = false;
        frames.push_back(ReadBackBuffer(doubles));
    };
    // Idle callbacks come with an empty queue, so the messages of a size change are handled before
    // the later capture: 2 takes the picture before, 6 follows the shrinking at 3, and 10 the
    // maximising at 7.
    observer.onIdle = [&](int idle) {
        switch (idle) {
        case 2: capture = true; break;
        case 3: SetWindowPos(mainWindow, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER); break;
        case 6: capture = true; break;
        case 7: ShowWindow(mainWindow, SW_MAXIMIZE); break;
        case 10: capture = true; break;
        }
    };
    EXPECT_EQ(RunProgramFor(observer, 14), 0);
    doubles.onCall = nullptr;

    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].size(), 640u * 480u * 4u) << "the buffer stays 640 x 480";
        // Frames 1 and 2 are compared byte for byte with the one taken before the window changed.
        EXPECT_EQ(frames[i], frames[0]) << "frame " << i;
    }
    EXPECT_EQ(doubles.Calls(Method::Present), 14) << "every empty queue renders a frame";
}

} // namespace
