// The stream's outer layout: the 20-byte header, the walk over marker segments, the stripe
// order table and the helpers that relate layers to image and requested sizes.
#include "JbgFormat.h"

#include <cmath>

const std::uint8_t stripeOrderTable[8][3] = {
    {2, 1, 0},         // plane, layer, stripe
    {255, 255, 255},   // SMID alone is not an allowed order
    {2, 0, 1},         // layer, plane, stripe
    {1, 0, 2},         // layer, stripe, plane
    {0, 2, 1},         // stripe, plane, layer
    {1, 2, 0},         // plane, stripe, layer
    {0, 1, 2},         // stripe, layer, plane
    {255, 255, 255},   // SEQ, ILEAVE and SMID together are not allowed
};

JbgHeader parseHeader(const std::uint8_t* bih)
{
    JbgHeader header{};
    header.DL = bih[0];
    header.D = bih[1];
    header.P = bih[2];
    header.fill = bih[3];
    header.XD = readBigEndian32(bih + 4);
    header.YD = readBigEndian32(bih + 8);
    header.L0 = readBigEndian32(bih + 12);
    header.MX = bih[16];
    header.MY = bih[17];
    header.order = bih[18];
    header.options = bih[19];
    return header;
}

void formatHeader(const JbgHeader& header, std::uint8_t* bih)
{
    bih[0] = header.DL;
    bih[1] = header.D;
    bih[2] = header.P;
    bih[3] = header.fill;
    writeBigEndian32(bih + 4, header.XD);
    writeBigEndian32(bih + 8, header.YD);
    writeBigEndian32(bih + 12, header.L0);
    bih[16] = header.MX;
    bih[17] = header.MY;
    bih[18] = header.order;
    bih[19] = header.options;
}

namespace {

// Compound documents are often handed to every filter in turn; their signature is refused
// before anything else so that no field of such a file is ever taken for a header value.
constexpr std::uint8_t CompoundDocumentSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool isCompoundDocument(const std::uint8_t* bih)
{
    for (int i = 0; i < 8; ++i)
        if (bih[i] != CompoundDocumentSignature[i])
            return false;
    return true;
}

}   // namespace

std::uint32_t ceilShift(std::uint32_t a, unsigned b)
{
    return jbgCeilShift(a, b);
}

int halvingCount(double a, double b)
{
    return jbgHalvingCount(a, b);
}

int layerCountForSize(std::int64_t a)
{
    return jbgLayerCountForSize(a);
}

bool isSupportedPlaneCount(unsigned planes)
{
    return (planes >= 1 && planes <= 8) || planes == 12 || planes == 16 || planes == 24 || planes == 32;
}

JbgResult validateHeader(const std::uint8_t* bih)
{
    const std::uint32_t xd = readBigEndian32(bih + 4);
    const std::uint32_t yd = readBigEndian32(bih + 8);
    const std::uint32_t l0 = readBigEndian32(bih + 12);
    if (isCompoundDocument(bih))
        return JbgErrNotJbig;
    if (bih[3] != 0)
        return JbgErrNotJbig;
    // Every order bit the format defines passes; what the decoder cannot decode of them its
    // set-up refuses, so that fltInfo still describes such a file.
    if ((bih[18] & 0xF0) != 0)
        return JbgErrNotJbig;
    if ((bih[19] & 0x80) != 0)
        return JbgErrNotJbig;
    if ((bih[12] != 0 || bih[13] != 0) && l0 != 0xFFFFFFFFu)
        return JbgErrNotJbig;
    // Any width and height of 1 or more is a valid image, 65536 pixels and wider or lines in
    // multiples of 65536 included: refusing those would lose files this encoder writes.
    if (xd == 0 || yd == 0 || (bih[14] == 0 && bih[15] == 0) || bih[2] == 0)
        return JbgErrNotJbig;
    // A stripe may be taller than the image (a fax page of 128-line stripes, a height told at
    // the end): YD and L0 are not compared.
    if (bih[1] < bih[0])
        return JbgErrNotJbig;
    return isSupportedPlaneCount(bih[2]) ? JbgOk : JbgErrNotJbig;
}

const std::uint8_t* nextSegment(const std::uint8_t* position, std::size_t available)
{
    const std::uint8_t* p = position;
    std::size_t n = available;
    if (p == nullptr || n < 2)
        return nullptr;
    if (p[0] == MarkerESC && p[1] != MarkerSTUFF) {
        switch (p[1]) {
        case MarkerSDNORM:
        case MarkerSDRST:
        case MarkerABORT:
            return p + 2;
        case MarkerNEWLEN:
            return n >= 6 ? p + 6 : nullptr;
        case MarkerATMOVE:
            return n >= 8 ? p + 8 : nullptr;
        case MarkerCOMMENT: {
            if (n < 6)
                return nullptr;
            const std::uint32_t lc = readBigEndian32(p + 2);
            return n - 6 >= lc ? p + 6 + lc : nullptr;
        }
        default:
            return nullptr;
        }
    }
    for (;;) {
        if (p[0] == MarkerESC && p[1] == MarkerSTUFF) {
            p += 2;   // a stuffed data byte, never a marker
            n -= 2;
            if (n < 2)
                return nullptr;
            continue;
        }
        // The last byte is left out of the search so that p[1] is always inside the data.
        const auto* found = static_cast<const std::uint8_t*>(kernelFindByte(p, MarkerESC, n - 1));
        if (found == nullptr)
            return nullptr;
        n -= static_cast<std::size_t>(found - p);
        p = found;
        if (p[1] != MarkerSTUFF)
            return p;
    }
}
