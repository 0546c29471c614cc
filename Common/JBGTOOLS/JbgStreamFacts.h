/**
 * @file JbgStreamFacts.h
 * What a JBIG stream says about itself and how a decode is planned from it: the 20-byte header's
 * fields and offsets, the order and option bits, the palette segment this module writes and where
 * it sits, the size of each resolution layer, and the one rule that maps a request to the layer,
 * passes and size a decode delivers. The module includes it as well, so that a host foresees
 * exactly what a load will do. Plain C99 as well as C++; every helper is static inline, so the
 * module exports nothing for it.
 */
#ifndef JBGFILTER_JBGSTREAMFACTS_H
#define JBGFILTER_JBGSTREAMFACTS_H

#include <math.h>
#include <stdint.h>

/* A conversion spelled as each language wants it, so that C++ hosts that warn of C casts build
 * cleanly. */
#ifdef __cplusplus
#define JBG_FACTS_CAST(type, value) static_cast<type>(value)
#else
#define JBG_FACTS_CAST(type, value) ((type)(value))
#endif

/** @name The header: 20 bytes, numbers big-endian. */
/** @{ */
enum {
    JbgHeaderBytes = 20,
    JbgHeaderDLOffset = 0,  /**< lowest layer in the stream */
    JbgHeaderDOffset = 1,   /**< layer count above it: layer d is 1/2^(D-d) of the full size */
    JbgHeaderPOffset = 2,   /**< bit planes */
    JbgHeaderXDOffset = 4,  /**< width, 4 bytes */
    JbgHeaderYDOffset = 8,  /**< height, 4 bytes; 0xFFFF or more may be lowered by a NEWLEN */
    JbgHeaderL0Offset = 12, /**< lines of the lowest layer per stripe, 4 bytes */
    JbgHeaderMXOffset = 16,
    JbgHeaderMYOffset = 17,
    JbgHeaderOrderOffset = 18,
    JbgHeaderOptionsOffset = 19
};

/** Bits of the order byte. */
enum {
    JbgOrderHITOLO = 0x08, /**< layers from the highest down */
    JbgOrderSEQ = 0x04,
    JbgOrderILEAVE = 0x02,
    JbgOrderSMID = 0x01
};

/** Bits of the options byte. */
enum {
    JbgOptionLRLTWO = 0x40,
    JbgOptionVLENGTH = 0x20, /**< a NEWLEN may lower the height */
    JbgOptionTPDON = 0x10,
    JbgOptionTPBON = 0x08,
    JbgOptionDPON = 0x04,
    JbgOptionDPPRIV = 0x02, /**< with DPON: a private prediction table follows the header */
    JbgOptionDPLAST = 0x01
};

/** Bytes of the private prediction table that DPON | DPPRIV (without DPLAST) puts behind the
 * header. */
enum { JbgPrivateTableBytes = 1728 };
/** @} */

/** @name The palette segment: a COMMENT tagged "JBG" that the module writes for images of up to
 * 8 planes. It stands directly behind the header, or behind the private prediction table where the
 * stream carries one (jbgPaletteSegmentOffset). LC counts the order-code byte, the tag and the
 * entries; each entry is 4 bytes, red, green, blue and one more. */
/** @{ */
enum {
    JbgPaletteSegmentHeadBytes = 10, /**< ESC, COMMENT, LC (4), order code, "JBG" */
    JbgPaletteSegmentLCOffset = 2,
    JbgPaletteSegmentOrderCodeOffset = 6,
    JbgPaletteSegmentTagOffset = 7,
    JbgPaletteSegmentFixedLength = 4, /**< the order-code byte and the tag */
    JbgPaletteEntryBytes = 4
};

/** Where the palette segment of a stream with this options byte begins, from the stream's start. */
static inline uint32_t jbgPaletteSegmentOffset(uint8_t options)
{
    const unsigned dp = options & JBG_FACTS_CAST(unsigned, JbgOptionDPON | JbgOptionDPPRIV | JbgOptionDPLAST);
    const unsigned privateTable = JBG_FACTS_CAST(unsigned, JbgOptionDPON | JbgOptionDPPRIV);
    return JBG_FACTS_CAST(uint32_t, JbgHeaderBytes) +
           (dp == privateTable ? JBG_FACTS_CAST(uint32_t, JbgPrivateTableBytes) : 0u);
}
/** @} */

/** @name Sizes */
/** @{ */
/** ceil(value / 2^shift); a shift of 32 or more leaves 1 of any non-zero value. */
static inline uint32_t jbgCeilShift(uint32_t value, unsigned shift)
{
    if (shift >= 32)
        return value != 0 ? 1u : 0u;
    return (value >> shift) + ((value & (((JBG_FACTS_CAST(uint32_t, 1)) << shift) - 1u)) != 0 ? 1u : 0u);
}

/** How many halvings of `size` a request of `wanted` means: the exponent of the quotient rounded
 * up, where a quotient within 0.05 of a whole number counts as that number. The quotient is
 * rounded to single precision first, so 1050 / 1000 (1.0499999523) still counts as 1 and picks the
 * full size. -1 where the quotient rounds to below 1 (a request some 20 times the size or more)
 * or is out of range; a request below 1 counts as 1. */
static inline int jbgHalvingCount(double size, double wanted)
{
    double q, fd, td, r, c;
    int64_t t;
    float f, delta;
    int exponent = 0;
    if (!(wanted >= 1.0))
        wanted = 1.0;
    q = size / wanted;
    /* Truncated in 64 bits: every quotient of 32-bit sizes fits. */
    if (!(q > -9.0e18 && q < 9.0e18))
        return -1;
    t = JBG_FACTS_CAST(int64_t, q);
    f = JBG_FACTS_CAST(float, q);
    delta = f - JBG_FACTS_CAST(float, t);
    fd = JBG_FACTS_CAST(double, f);
    td = JBG_FACTS_CAST(double, t);
    r = fabs(JBG_FACTS_CAST(double, delta)) <= 0.05 ? (fd < td ? fd : td) : (fd > td ? fd : td);
    c = ceil(r);
    if (c < 1.0)
        return -1;
    c = frexp(c, &exponent);
    return exponent - 1;
}

/** The largest k >= 0 with 2^(k+3) <= size, 0 below 16: the layers an encoder gives a side by
 * default. */
static inline int jbgLayerCountForSize(int64_t size)
{
    int highestBit = 0;
    uint64_t v;
    if (size < 16)
        return 0;
    for (v = JBG_FACTS_CAST(uint64_t, size); v > 1; v >>= 1)
        ++highestBit;
    return highestBit - 3;
}

/** Whether a stream of this order byte and plane count carries its layers one after another
 * (each layer whole before the next), so that a decode holds only two layers at once. */
static inline int jbgLayersOneAfterAnother(uint8_t order, unsigned planes)
{
    const unsigned loops = order & 7u;
    return loops == 2 || loops == 3 || (loops == 0 && planes <= 1);
}
/** @} */

/** @name The plan of a decode
 * Each entry point maps the size it is asked for to a layer by a rule of its own; the plan
 * states all of them in one place. */
/** @{ */
enum JbgPlanRule {
    /** fltLoad's decoder set-up, and any decoder set up for a size: the height alone picks the
     * layer. A layer wider than the width asked for is not delivered. */
    JbgPlanByHeight = 0,
    /** fltInfo: the width picks the layer when it is given, else the height; sizes above the
     * image's count as the image's. The plan's size is the layer's. */
    JbgPlanByWidthFirst = 1,
    /** fltLoad: a bitmap of exactly one layer's size decodes that layer (the highest of that size),
     * any other bitmap what its height picks. */
    JbgPlanAtBitmap = 2,
    /** fltLoadBuffer: a request of exactly a layer's size, or of the width of the layer its
     * height picks, gives that layer; any other what fltInfo reports for it. The plan's size is
     * the layer's, and never larger than what fltInfo reports for the same request. */
    JbgPlanInBuffer = 3
};

/** The header facts a plan needs: the height after any NEWLEN recovery. */
typedef struct JbgPlanStream {
    uint32_t XD;
    uint32_t YD;
    uint8_t D;
} JbgPlanStream;

typedef struct JbgPlanRequest {
    uint32_t width;    /**< 0: not given */
    uint32_t height;   /**< 0: not given */
    int32_t passCount; /**< early passes asked for: 0 or 1 none, N the N - 1 layers below first, below 0 all */
    int32_t rule;      /**< a JbgPlanRule */
} JbgPlanRequest;

typedef struct JbgPlan {
    uint8_t layer;       /**< the layer decoded: D - halvings */
    uint8_t halvings;    /**< of the full size */
    int32_t earlyPasses; /**< layers delivered whole before it, from layer 0 up */
    uint32_t width;      /**< the size the decode is bounded by: the layer's, or the one asked for */
    uint32_t height;
} JbgPlan;

static inline unsigned jbgPlanClampHalvings(int halvings, uint8_t D)
{
    if (halvings < 0)
        return 0;
    return halvings > JBG_FACTS_CAST(int, D) ? JBG_FACTS_CAST(unsigned, D) : JBG_FACTS_CAST(unsigned, halvings);
}

/** The highest layer (fewest halvings) of exactly this size; nonzero when one is. */
static inline int jbgLayerOfSize(const JbgPlanStream* stream, uint32_t width, uint32_t height, unsigned* halvings)
{
    unsigned k;
    for (k = 0; k <= stream->D; ++k) {
        if (jbgCeilShift(stream->XD, k) == width && jbgCeilShift(stream->YD, k) == height) {
            *halvings = k;
            return 1;
        }
    }
    return 0;
}

/** The halvings that the width, else the height, asks for, of sizes already no larger than the
 * image's. */
static inline unsigned jbgHalvingsByWidthFirst(const JbgPlanStream* stream, uint32_t width, uint32_t height)
{
    if (width == 0 && height == 0)
        return 0;
    return jbgPlanClampHalvings(
        width != 0 ? jbgHalvingCount(JBG_FACTS_CAST(double, stream->XD), JBG_FACTS_CAST(double, width))
                   : jbgHalvingCount(JBG_FACTS_CAST(double, stream->YD), JBG_FACTS_CAST(double, height)),
        stream->D);
}

static inline unsigned jbgHalvingsInBuffer(const JbgPlanStream* stream, uint32_t width, uint32_t height)
{
    unsigned k = 0;
    if (width > stream->XD)
        width = stream->XD;
    if (height > stream->YD)
        height = stream->YD;
    if (jbgLayerOfSize(stream, width, height, &k))
        return k;
    if (width != 0 && height != 0) {
        k = jbgPlanClampHalvings(jbgHalvingCount(JBG_FACTS_CAST(double, stream->YD), JBG_FACTS_CAST(double, height)),
                                 stream->D);
        if (jbgCeilShift(stream->XD, k) == width)
            return k;
    }
    return jbgHalvingsByWidthFirst(stream, width, height);
}

/** The plan of a decode of `stream` for `request`. A stream of one layer is decoded whole
 * whatever is asked, without early passes. */
static inline JbgPlan jbgPlanDecode(const JbgPlanStream* stream, const JbgPlanRequest* request)
{
    JbgPlan plan;
    unsigned k = 0;
    int32_t passes = request->passCount;
    const int layerSized = request->rule == JbgPlanByWidthFirst || request->rule == JbgPlanInBuffer;
    uint32_t width = request->width;
    uint32_t height = request->height;
    if (request->rule == JbgPlanByWidthFirst) {
        width = width < stream->XD ? width : stream->XD;
        height = height < stream->YD ? height : stream->YD;
        k = jbgHalvingsByWidthFirst(stream, width, height);
    } else if (stream->D > 0) {
        if (request->rule == JbgPlanInBuffer) {
            k = jbgHalvingsInBuffer(stream, width, height);
            passes = 0;
        } else if (request->rule != JbgPlanAtBitmap || !jbgLayerOfSize(stream, width, height, &k)) {
            k = jbgPlanClampHalvings(
                jbgHalvingCount(JBG_FACTS_CAST(double, stream->YD), JBG_FACTS_CAST(double, height)), stream->D);
        }
    }
    plan.halvings = JBG_FACTS_CAST(uint8_t, k);
    plan.layer = JBG_FACTS_CAST(uint8_t, stream->D - k);
    if (stream->D == 0 || request->rule == JbgPlanByWidthFirst)
        plan.earlyPasses = 0;
    else if (passes < 0 || passes > JBG_FACTS_CAST(int32_t, plan.layer))
        plan.earlyPasses = plan.layer;
    else
        plan.earlyPasses = passes > 0 ? passes - 1 : 0;
    if (layerSized && (stream->D > 0 || request->rule == JbgPlanByWidthFirst)) {
        width = jbgCeilShift(stream->XD, k);
        height = jbgCeilShift(stream->YD, k);
    }
    plan.width = width;
    plan.height = height;
    return plan;
}
/** @} */

#endif /* JBGFILTER_JBGSTREAMFACTS_H */
