// Quad pass, pixel stage: the resolved texture in slot 0 through the point
// sampler bound once at start-up in slot 0.
Texture2D resolvedImage : register(t0);
SamplerState pointSampler : register(s0);

float4 main(float4 position : SV_Position, float2 texcoord : TEXCOORD0) : SV_Target
{
    return resolvedImage.Sample(pointSampler, texcoord);
}
