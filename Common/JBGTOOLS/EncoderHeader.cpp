// The two writers of the 20-byte header: through the file sink in one write of its own, or to
// the start of the caller's memory buffer.
#include "EncoderInternal.h"

namespace {

void buildHeader(const JbgEncoder* encoder, std::uint8_t* bih)
{
    // A stored image smaller than the input is the input reduced R - D times.
    const unsigned storedHalvings = static_cast<unsigned>(encoder->R - encoder->D);
    JbgHeader header{};
    header.DL = encoder->DL;
    header.D = encoder->D;
    header.P = encoder->P;
    header.XD = ceilShift(encoder->X, storedHalvings);
    // A height known only at the end: the header gives the host's bound, NEWLEN the height.
    header.YD = encoder->heightAtEnd != 0 ? encoder->headerHeight : ceilShift(encoder->Y, storedHalvings);
    header.L0 = encoder->L0;
    header.MX = encoder->MX;
    header.MY = encoder->MY;
    header.order = static_cast<std::uint8_t>(encoder->order & 0x0F);
    header.options = static_cast<std::uint8_t>(encoder->options & 0x7F);
    formatHeader(header, bih);
}

}   // namespace

int writeHeaderToFile(const JbgEncoder* encoder)
{
    if (encoder == nullptr || encoder->sink == nullptr)
        return JbgErrBadParameter;
    std::uint8_t bih[BIHSize];
    buildHeader(encoder, bih);
    return writeToSink(encoder->sink, bih, BIHSize);
}

int writeHeaderToMemory(const JbgEncoder* encoder, std::uint8_t* destination)
{
    if (encoder == nullptr || destination == nullptr)
        return JbgErrBadParameter;
    buildHeader(encoder, destination);
    return JbgOk;
}
