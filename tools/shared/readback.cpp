/*
 * Both readers turn the resource's own description into that of a staging twin and pass it to one
 * helper, which copies, maps and releases. A failed creation or mapping leaves the result vector
 * empty.
 */
#include "tools/shared/readback.h"

#include <cstring>

namespace {

// Copies `source` into `staging`, maps the copy for reading, hands the
// mapping to `read`, and gives the staging resource up.
template <class Read>
void ReadThroughStaging(ID3D11DeviceContext* context, ID3D11Resource* staging, ID3D11Resource* source, Read read)
{
    // CopyResource needs both resources of the same type and size; Map then waits until the device
    // has finished the copy.
    context->CopyResource(staging, source);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        read(static_cast<const uint8_t*>(mapped.pData), mapped.RowPitch);
        context->Unmap(staging, 0);
    }
    // Released whether or not the mapping succeeded, so callers must not touch the staging
    // resource afterwards.
    staging->Release();
}

} // namespace

std::vector<uint8_t> ReadTexels(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Resource* resource)
{
    std::vector<uint8_t> texels;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture))))
        return texels;
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    texture->Release();
    // Staging textures cannot be multisampled, so a multisampled source has to be resolved before
    // it is read here.
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging)))
        return texels;
    const UINT rowBytes = desc.Width * 4;
    ReadThroughStaging(context, staging, resource, [&](const uint8_t* data, UINT rowPitch) {
        // Mapped rows may be padded: at width 256 a row holds 1024 bytes, yet the next starts
        // rowPitch bytes on. Copying row by row drops the padding.
        texels.resize(rowBytes * desc.Height);
        for (UINT row = 0; row < desc.Height; ++row)
            std::memcpy(&texels[row * rowBytes], data + row * rowPitch, rowBytes);
    });
    return texels;
}

std::vector<uint8_t> ReadBytes(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Buffer* buffer, UINT size)
{
    std::vector<uint8_t> bytes;
    D3D11_BUFFER_DESC desc;
    buffer->GetDesc(&desc);
    // ByteWidth stays as it was, since the whole buffer is copied; `size` must not exceed it.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Buffer* staging = nullptr;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &staging)))
        return bytes;
    ReadThroughStaging(context, staging, buffer,
                       [&](const uint8_t* data, UINT) { bytes.assign(data, data + size); });
    return bytes;
}
