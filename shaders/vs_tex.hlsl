// Quad pass, vertex stage. The camera buffer holds one matrix, rows stored one
// after another, in the row-vector convention: clip = (x, y, z, 1) * M.
// Declaring it row_major makes the bytes read as those rows, so the product
// is taken in the same order the program computed it.
cbuffer Camera : register(b0)
{
    row_major float4x4 cameraMatrix;
};

struct VertexIn
{
    float3 position : POSITION;
    float2 texcoord : TEXCOORD0;
};

struct VertexOut
{
    float4 position : SV_Position;
    float2 texcoord : TEXCOORD0;
};

VertexOut main(VertexIn input)
{
    VertexOut output;
    output.position = mul(float4(input.position, 1.0f), cameraMatrix);
    output.texcoord = input.texcoord;
    return output;
}
