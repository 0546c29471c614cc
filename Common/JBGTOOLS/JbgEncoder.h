// The encoder as its callers see it: the image description and coding choices it is set up
// from, the line source it pulls from, and the operations that set it up, run it and release
// it, with the header writers. The record itself is the encoder's own (EncoderInternal.h); a
// caller that keeps one in its frame includes that header for the size, and reads or writes no
// field of it but what these operations name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgFormat.h"

struct JbgEncoder;

// Where the input lines come from: a function and its context. `fetch` hands over line
// `lineNumber` (0 = the top line) as lineBytes bytes of P-bit pixels, leftmost pixel in the most
// significant bit, 1 = the value coded as black unless invertsBilevel; the bytes stay valid until
// the next call. What the lines are made from (a host's callbacks, an image in memory) and every
// rule of the format codes that shapes them is the caller's. A result other than JbgOk ends the
// encoding and is passed up unchanged.
using EncoderLineFetch = int (*)(void* context, std::uint32_t lineNumber, const std::uint8_t** line);

struct EncoderLineSource {
    EncoderLineFetch fetch;
    void* context;
    std::uint32_t lineBytes;
    // Each line is to be asked for once: the encoder keeps the lines that neighbouring stripe
    // windows share instead of fetching them again.
    bool deliversOnce;
    // P = 1: every line is inverted as it is placed. The polarity is the caller's to decide,
    // once, with the source; the encoder never turns it.
    bool invertsBilevel;
};

// The coding choices of one encoding, over the image's set-up. Every value but the defaults
// below is a host's explicit wish, checked against the format's rules before anything is coded.
struct EncoderSettings {
    bool twoLineTemplate;          // LRLTWO
    std::uint32_t stripeLines;     // L0; 0 = the set-up's own choice
    std::int32_t atMax;            // MX; below 0 = the set-up's own (8)
    bool typicalPrediction;        // TPBON, and TPDON with layers
    int deterministicPrediction;   // DPON; below 0 = as the set-up writes it (on for one layer only).
                                   // With layers it brings the private table (DPPRIV, DPLAST clear).
    std::int32_t order;            // order bits HITOLO | SEQ | ILEAVE | SMID; below 0 = ILEAVE | SMID
    bool heightAtEnd;              // one layer only: VLENGTH, the height told by NEWLEN at the end
    std::uint32_t headerHeight;    // with heightAtEnd: the YD of the header, a bound or 0xFFFFFFFF;
                                   // 0 = the image's height as set up
    bool faxProfile;               // the fax shape: one plane, one layer, order 0, L0 128, DPON, no
                                   // private table; the template, MX, TPBON and heightAtEnd as chosen
};

// What the set-up writes when nothing is asked.
EncoderSettings defaultEncoderSettings();

// Applies `settings` to an encoder that a set-up has prepared: L0 and the stripe count, MX, the
// order bits, the options byte and the height at the end. JbgOk, or JbgErrBadParameter for a
// combination the format does not allow (L0 of 0 or L0 * 2^D beyond 32 bits, or above 65535,
// which the loaders' header check refuses; MX between 1 and 2
// with the three-line template or 1 and 4 with the two-line one is made 0, MX above 127, order
// bits 1 or 7 or beyond 0x0F, the height at the end with layers, the fax profile with more than
// one plane or with layers); the encoder is then left as the set-up made it. Every template and
// order passes: what the driver cannot place (an order that moves entities, into a memory
// stream) encodeImage refuses.
[[nodiscard]] int applyEncoderSettings(JbgEncoder* encoder, const EncoderSettings& settings);

// What an encoding is asked to store: the image's size and planes, the layers and the stored
// size wished. The layered set-up writes back the layers it keeps and the wished size cut to
// the image's, whether it then refuses or not; what the caller's own records make of them is
// the caller's.
struct EncoderImage {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t planes;          // bit planes to store: the low 8 bits count
    std::uint32_t layerCount;      // in and out: resolution layers asked for, then kept
    std::uint32_t wantedSize[2];   // in and out: width then height of the stored size, 0 = not given
};

// JbgOk; JbgErrBadParameter without an image, when the image is too small for the layers chosen
// (or below 8 pixels) or its plane count is not supported; JbgErrNoMemory. A failed set-up
// holds nothing. setupSingleLayerEncoder codes one layer at full size and reads only the size
// and the planes.
[[nodiscard]] int setupEncoder(JbgEncoder* encoder, EncoderImage* image);
[[nodiscard]] int setupSingleLayerEncoder(JbgEncoder* encoder, const EncoderImage* image);
// Everything the set-up allocated, the sink record among it (close the sink first); safe on a
// half-built encoder and again.
void releaseEncoder(JbgEncoder* encoder);

// Codes every layer from D down to 0 through the open sink, pulling the input lines from
// `source`: JbgOk, the first failure of a step, or the line source's result when it is not
// JbgOk. What it allocates it releases; the encoder stays the caller's, to release.
[[nodiscard]] int encodeImage(JbgEncoder* encoder, const EncoderLineSource& source);

// JbgOk; JbgErrWrite when the file takes fewer than 20 bytes; JbgErrBadParameter without an
// encoder, sink or destination, or with a sink that holds no file.
[[nodiscard]] int writeHeaderToFile(const JbgEncoder* encoder);
[[nodiscard]] int writeHeaderToMemory(const JbgEncoder* encoder, std::uint8_t* destination);
