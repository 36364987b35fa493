#pragma once

// Releases an interface if there is one and clears the pointer: the one way
// every holder of a Direct3D or DXGI object gives its reference up.
template <class Interface>
void ReleaseAndClear(Interface*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}
