// Triangle pass, vertex stage: positions arrive in clip space for the
// 256 x 256 target and pass through unchanged. No constant buffer is read:
// the first frame draws this pass before the camera buffer is ever bound.
struct VertexIn
{
    float3 position : POSITION;
    float4 color : COLOR;     // R8G8B8A8_UNORM word, normalised by the input layout
};

struct VertexOut
{
    float4 position : SV_Position;
    float4 color : COLOR;
};

VertexOut main(VertexIn input)
{
    VertexOut output;
    output.position = float4(input.position, 1.0f);
    output.color = input.color;
    return output;
}
