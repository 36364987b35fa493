// Build-time shader compiler: turns one HLSL source file into one compiled
// shader object with the platform's compiler library (d3dcompiler_47).
//
//   shaderc <source.hlsl> <entry point> <profile> <output.cso>
//
// Errors come out as the compiler writes them, "file(line,column): error ...",
// and any error leaves no output file behind and fails the build step.
//
//   shaderc --level-9-note <object.cso>...
//
// Says in one line, once for all the objects, whether any of them lacks the
// level-9 form that devices of feature level 9_x run (see HasChunk's use).
#include <windows.h>
#include <d3dcompiler.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool ReadWholeFile(const char* path, std::vector<char>& bytes)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

bool WriteWholeFile(const char* path, const void* data, size_t size)
{
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(data, 1, size, file) == size;
    ok = (std::fclose(file) == 0) && ok;
    if (!ok)
        std::remove(path);
    return ok;
}

// Whether a compiled shader object holds a chunk of the given four-character
// code. The object is a DXBC container: "DXBC", a 16-byte checksum, a
// version, the total size and the chunk count, then each chunk's offset;
// each chunk begins with its code.
bool HasChunk(const void* object, size_t size, const char code[4])
{
    const unsigned char* bytes = static_cast<const unsigned char*>(object);
    if (size < 32 || std::memcmp(bytes, "DXBC", 4) != 0)
        return false;
    std::uint32_t count;
    std::memcpy(&count, bytes + 28, 4);
    for (std::uint32_t i = 0; i < count && 32 + 4 * (i + 1) <= size; ++i) {
        std::uint32_t offset;
        std::memcpy(&offset, bytes + 32 + 4 * i, 4);
        if (offset + 4 <= size && std::memcmp(bytes + offset, code, 4) == 0)
            return true;
    }
    return false;
}

// Microsoft's compiler adds the level-9 form of a _level_9_x shader (an
// "Aon9" chunk) beside its shader model 4 form, and devices of feature level
// 9_x run that form alone. Wine's compiler writes none: such an object serves
// 10_0 and above only.
int Level9Note(int count, char** objects)
{
    int without = 0;
    for (int i = 0; i < count; ++i) {
        std::vector<char> object;
        if (!ReadWholeFile(objects[i], object)) {
            std::fprintf(stderr, "%s: cannot read the shader object\n", objects[i]);
            return 1;
        }
        if (!HasChunk(object.data(), object.size(), "Aon9"))
            ++without;
    }
    if (without > 0)
        std::printf("note: %d of the %d shader objects hold no level-9 form (this compiler writes none); devices of "
                    "feature level 9_x will refuse them\n",
                    without, count);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--level-9-note") == 0)
        return Level9Note(argc - 2, argv + 2);
    if (argc != 5) {
        std::fprintf(stderr, "usage: shaderc <source.hlsl> <entry point> <profile> <output.cso>\n"
                             "       shaderc --level-9-note <object.cso>...\n");
        return 2;
    }
    const char* sourcePath = argv[1];
    const char* entryPoint = argv[2];
    const char* profile = argv[3];
    const char* outputPath = argv[4];

    std::vector<char> source;
    if (!ReadWholeFile(sourcePath, source)) {
        std::fprintf(stderr, "%s: cannot read the shader source\n", sourcePath);
        return 1;
    }

    ID3DBlob* code = nullptr;
    ID3DBlob* messages = nullptr;
    HRESULT hr = D3DCompile(source.data(), source.size(), sourcePath, nullptr, nullptr, entryPoint, profile,
                            D3DCOMPILE_ENABLE_STRICTNESS | D3DCOMPILE_WARNINGS_ARE_ERRORS, 0, &code, &messages);
    if (messages) {
        std::fwrite(messages->GetBufferPointer(), 1, messages->GetBufferSize(), stderr);
        messages->Release();
    }
    if (FAILED(hr) || !code) {
        std::fprintf(stderr, "%s: compiling %s for %s failed (0x%08lX)\n", sourcePath, entryPoint, profile,
                     static_cast<unsigned long>(hr));
        if (code)
            code->Release();
        std::remove(outputPath);
        return 1;
    }
    bool written = WriteWholeFile(outputPath, code->GetBufferPointer(), code->GetBufferSize());
    code->Release();
    if (!written) {
        std::fprintf(stderr, "%s: cannot write the shader object\n", outputPath);
        return 1;
    }
    return 0;
}
