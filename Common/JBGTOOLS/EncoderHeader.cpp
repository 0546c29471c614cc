// The two writers of the 20-byte header: straight to the output file, or to the start of the
// caller's memory buffer. Both bypass the sink's staging buffer.
#include "EncoderInternal.h"

namespace {

void buildHeader(const JbgEncoder* encoder, std::uint8_t* bih)
{
    // A stored image smaller than the input is the input reduced R - D times.
    const unsigned storedHalvings = static_cast<unsigned>(encoder->R - encoder->D);
    bih[0] = encoder->DL;
    bih[1] = encoder->D;
    bih[2] = encoder->P;
    bih[3] = 0;
    writeBigEndian32(bih + 4, encoderCeilShift(encoder->X, storedHalvings));
    writeBigEndian32(bih + 8, encoderCeilShift(encoder->Y, storedHalvings));
    writeBigEndian32(bih + 12, encoder->L0);
    bih[16] = encoder->MX;
    bih[17] = encoder->MY;
    bih[18] = static_cast<std::uint8_t>(encoder->order & 0x0F);
    bih[19] = static_cast<std::uint8_t>(encoder->options & 0x7F);
}

}   // namespace

int writeHeaderToFile(const JbgEncoder* encoder)
{
    if (encoder == nullptr || encoder->sink == nullptr)
        return JbgErrBadParameter;
    std::uint8_t bih[BIHSize];
    buildHeader(encoder, bih);
    const std::int32_t written = kernelWrite(encoder->sink->fileHandle, bih, BIHSize);
    return written == static_cast<std::int32_t>(BIHSize) ? JbgOk : JbgErrWrite;
}

int writeHeaderToMemory(const JbgEncoder* encoder, std::uint8_t* destination)
{
    if (encoder == nullptr || destination == nullptr)
        return JbgErrBadParameter;
    buildHeader(encoder, destination);
    return JbgOk;
}
