#pragma once
// Reading what the device drew back to the processor, for the tools and the
// tests: a staging copy of the resource, mapped for reading.
#include <d3d11.h>

#include <cstdint>
#include <vector>

// Every texel of a 2D texture's subresource 0: rows of
// width * 4 bytes (R8G8B8A8 formats). Empty when the copy cannot be made.
std::vector<uint8_t> ReadTexels(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Resource* texture);

// The first `size` bytes of a buffer. Empty when the copy cannot be made.
std::vector<uint8_t> ReadBytes(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Buffer* buffer, UINT size);
