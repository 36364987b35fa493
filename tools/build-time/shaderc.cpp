// Build-time shader compiler: turns one HLSL source file into one compiled
// shader object with the platform's compiler library (d3dcompiler_47).
//
//   shaderc <source.hlsl> <entry point> <profile> <output.cso>
//
// Errors come out as the compiler writes them, "file(line,column): error ...",
// and any error leaves no output file behind and fails the build step.
#include <windows.h>
#include <d3dcompiler.h>

#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: shaderc <source.hlsl> <entry point> <profile> <output.cso>\n");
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
