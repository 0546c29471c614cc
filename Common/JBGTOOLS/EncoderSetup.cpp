// Encoder set-up from the image's size and planes, the layers and the stored size wished: how many layers, at what stored size,
// the stripe height, the fixed coding options and the per-plane coding state; and the release
// of all of it.
#include "EncoderInternal.h"
#include "JbgHints.h"

namespace {

constexpr std::uint32_t MinimumLayerSide = 8;
constexpr std::uint32_t StripeHeightDivisor = 35;
constexpr std::uint32_t MinimumL0 = 3;
constexpr std::uint32_t MaximumL0 = 32;
constexpr std::uint64_t MaximumStripeInputLines = 128;

constexpr std::uint8_t FixedMX = 8;
constexpr std::uint8_t FixedMY = 0;
constexpr std::uint8_t FixedOrder = OrderILEAVE | OrderSMID;
constexpr std::uint8_t FixedOptions = OptionTPDON | OptionTPBON | OptionDPON;

void clearEncoder(JbgEncoder* encoder, std::uint32_t inMemory)
{
    *encoder = JbgEncoder{};
    encoder->inputInMemory = inMemory;
}

// Stripe height and stripe count, common to both set-ups; R is already chosen.
int chooseStripes(JbgEncoder* encoder)
{
    const std::uint64_t height = encoder->Y;
    std::uint64_t l0 = height / StripeHeightDivisor;
    if (l0 > MaximumL0)
        l0 = MaximumL0;
    if (l0 < MinimumL0)
        l0 = MinimumL0;
    const unsigned r = encoder->R;
    if ((l0 << r) > MaximumStripeInputLines || (l0 << r) > height + 4)
        l0 = MinimumL0;
    if ((std::uint64_t{MinimumL0} << r) > height + 4 && (std::uint64_t{MinimumL0} << r) > MaximumStripeInputLines)
        return JbgErrBadParameter;
    encoder->L0 = static_cast<std::uint32_t>(l0);
    const std::uint64_t lowestHeight = layerHeight(encoder, 0);
    encoder->stripeCount = static_cast<std::uint32_t>((lowestHeight + l0 - 1) / l0);
    return JbgOk;
}

void chooseFixedParameters(JbgEncoder* encoder)
{
    encoder->DL = 0;
    encoder->MX = FixedMX;
    encoder->MY = FixedMY;
    encoder->order = FixedOrder & 0x0F;
    encoder->options = encoderOptionsFor(encoder->D, ResolutionReductionIsStandard);
    encoder->dpTable = defaultDPTable();
}

int allocateCodingState(JbgEncoder* encoder)
{
    const std::uint32_t planes = encoder->P;
    const std::size_t tpBytes = ceilShift(encoder->X, 1);
    int status = JbgOk;

    encoder->arith = static_cast<ArithEncoder*>(jbgToolsAllocate(planes, sizeof(ArithEncoder)));
    if (encoder->arith == nullptr) {
        status = JbgErrNoMemory;
        goto done;
    }
    for (std::uint32_t p = 0; p < planes; ++p)
        encoder->arith[p] = ArithEncoder{};
    encoder->atShift = static_cast<std::uint8_t*>(jbgToolsAllocate(planes, 1));
    if (encoder->atShift == nullptr) {
        status = JbgErrNoMemory;
        goto done;
    }
    encoder->tpColumnState = static_cast<std::uint8_t*>(jbgToolsAllocate(tpBytes, 1));
    if (encoder->tpColumnState == nullptr) {
        status = JbgErrNoMemory;
        goto done;
    }
    // No column skips a pixel until a typical line pair has set its state.
    kernelFill(encoder->tpColumnState, TpColumnMixed, tpBytes);
    encoder->sink = static_cast<OutputSink*>(jbgToolsAllocate(1, sizeof(OutputSink)));
    if (encoder->sink == nullptr) {
        status = JbgErrNoMemory;
        goto done;
    }
    *encoder->sink = OutputSink{};
    for (std::uint32_t p = 0; p < planes; ++p) {
        encoder->arith[p].contextStates = static_cast<std::uint8_t*>(jbgToolsAllocate(ContextCount, 1));
        if (encoder->arith[p].contextStates == nullptr) {
            status = JbgErrNoMemory;
            goto done;
        }
    }

done:
    if (!jbgIsReady(status))
        releaseEncoder(encoder);
    return status;
}

// What both set-ups do once the sizes and layers are known.
int completeSetup(JbgEncoder* encoder, unsigned planes)
{
    if (!isSupportedPlaneCount(planes))
        return JbgErrBadParameter;
    const int status = chooseStripes(encoder);
    if (!jbgIsReady(status))
        return status;
    chooseFixedParameters(encoder);
    return allocateCodingState(encoder);
}

// Halvings beyond the layers that bring the image down to the stored size wished (0 for
// either side: not given; neither given: none, the full size is kept).
std::uint32_t halvingsForWantedSize(const JbgEncoder* encoder, std::uint32_t wantedWidth, std::uint32_t wantedHeight)
{
    int out = 0;
    const int byHeight = halvingCount(encoder->Y, wantedHeight);
    const int byWidth = halvingCount(encoder->X, wantedWidth);
    if (wantedWidth == 0 && wantedHeight == 0)
        out = 0;
    else if (wantedWidth == 0)
        out = byHeight;
    else if (wantedHeight == 0)
        out = byWidth;
    else
        out = byHeight > byWidth ? byHeight : byWidth;
    return out < 0 ? 0u : static_cast<std::uint32_t>(out);
}

}   // namespace

std::uint8_t encoderOptionsFor(std::uint32_t highestLayer, bool reductionTableIsStandard)
{
    // A reader predicts our differential layers from its own copy of the standard's table; while
    // ours is not known to be that table, those layers must not rely on prediction.
    if (highestLayer > 0 && !reductionTableIsStandard)
        return static_cast<std::uint8_t>(FixedOptions & ~OptionDPON);
    return FixedOptions;
}

int setupEncoder(JbgEncoder* encoder, EncoderImage* image)
{
    if (encoder == nullptr)
        return JbgErrBadParameter;
    clearEncoder(encoder, 0);
    if (image == nullptr)
        return JbgErrBadParameter;

    encoder->X = image->width;
    encoder->Y = image->height;
    const unsigned planes = image->planes & 0xFF;
    encoder->P = static_cast<std::uint8_t>(planes);

    std::uint32_t layers = image->layerCount;
    const std::uint32_t shorterSide = encoder->X < encoder->Y ? encoder->X : encoder->Y;
    if (layers > 28 || shorterSide < (std::uint64_t{1} << (layers + 3))) {
        layers = static_cast<std::uint32_t>(layerCountForSize(shorterSide));
        image->layerCount = layers;
    }
    encoder->D = static_cast<std::uint8_t>(layers >= 1 ? layers - 1 : 0);
    encoder->DL = 0;

    std::uint32_t r = 0;
    if (layers >= 1) {
        if (image->wantedSize[0] > encoder->X)
            image->wantedSize[0] = encoder->X;
        if (image->wantedSize[1] > encoder->Y)
            image->wantedSize[1] = encoder->Y;
        r = encoder->D + halvingsForWantedSize(encoder, image->wantedSize[0], image->wantedSize[1]);
    }
    // Beyond 32 halvings every side is one pixel; the size test below refuses that.
    encoder->R = static_cast<std::uint8_t>(r > 40 ? 40 : r);
    if (encoder->D > encoder->R)
        encoder->D = encoder->R;

    if (layerWidth(encoder, 0) < MinimumLayerSide || layerHeight(encoder, 0) < MinimumLayerSide)
        return JbgErrBadParameter;
    return completeSetup(encoder, planes);
}

int setupSingleLayerEncoder(JbgEncoder* encoder, const EncoderImage* image)
{
    if (encoder == nullptr)
        return JbgErrBadParameter;
    clearEncoder(encoder, 1);
    if (image == nullptr)
        return JbgErrBadParameter;
    if (image->width < MinimumLayerSide || image->height < MinimumLayerSide)
        return JbgErrBadParameter;
    encoder->X = image->width;
    encoder->Y = image->height;
    const unsigned planes = image->planes & 0xFF;
    encoder->P = static_cast<std::uint8_t>(planes);
    encoder->R = 0;
    encoder->D = 0;
    encoder->DL = 0;
    return completeSetup(encoder, planes);
}

void releaseEncoderArrays(JbgEncoder* encoder)
{
    if (encoder == nullptr)
        return;
    if (encoder->arith != nullptr) {
        jbgToolsRelease(encoder->arith);
        encoder->arith = nullptr;
    }
    if (encoder->atShift != nullptr) {
        jbgToolsRelease(encoder->atShift);
        encoder->atShift = nullptr;
    }
    if (encoder->tpColumnState != nullptr) {
        jbgToolsRelease(encoder->tpColumnState);
        encoder->tpColumnState = nullptr;
    }
}

void releaseEncoder(JbgEncoder* encoder)
{
    if (encoder == nullptr)
        return;
    if (encoder->arith != nullptr) {
        for (std::uint32_t p = 0; p < encoder->P; ++p) {
            if (encoder->arith[p].contextStates != nullptr) {
                jbgToolsRelease(encoder->arith[p].contextStates);
                encoder->arith[p].contextStates = nullptr;
            }
        }
    }
    releaseEncoderArrays(encoder);
    releaseStripeWindowTable(&encoder->stripeBuffers);
    if (encoder->sink != nullptr) {
        // Closed by its caller before: whatever it held is in the file or the memory area.
        JBG_ASSERT(encoder->sink->stagingBuffer == nullptr);
        jbgToolsRelease(encoder->sink);
        encoder->sink = nullptr;
    }
}

namespace {

constexpr std::uint32_t FaxStripeLines = 128;
constexpr std::uint64_t LargestStripeLines = 0xFFFF;
constexpr std::int32_t LargestMX = 127;
// Below these the AT pixel would fall onto a pixel of the fixed template: no move is possible.
constexpr std::int32_t SmallestThreeLineMX = 3;
constexpr std::int32_t SmallestTwoLineMX = 5;

// The order bits asked for, or the default; -1 for bits the format does not allow.
int orderFor(const EncoderSettings& settings)
{
    if (settings.order < 0)
        return FixedOrder;
    if ((settings.order & ~0x0F) != 0 || (settings.order & 7) == 1 || (settings.order & 7) == 7)
        return -1;
    return settings.order;
}

// MX asked for, smaller values that no AT pixel can use made 0; -1 beyond the format's range.
int atMaxFor(const EncoderSettings& settings)
{
    if (settings.atMax < 0)
        return FixedMX;
    if (settings.atMax > LargestMX)
        return -1;
    const std::int32_t smallest = settings.twoLineTemplate ? SmallestTwoLineMX : SmallestThreeLineMX;
    return settings.atMax < smallest ? 0 : settings.atMax;
}

}   // namespace

EncoderSettings defaultEncoderSettings()
{
    EncoderSettings settings{};
    settings.twoLineTemplate = false;
    settings.stripeLines = 0;
    settings.atMax = -1;
    settings.typicalPrediction = true;
    settings.deterministicPrediction = -1;
    settings.order = -1;
    settings.heightAtEnd = false;
    settings.headerHeight = 0;
    settings.faxProfile = false;
    return settings;
}

int applyEncoderSettings(JbgEncoder* encoder, const EncoderSettings& settings)
{
    if (encoder == nullptr || encoder->arith == nullptr)
        return JbgErrBadParameter;
    const bool layered = encoder->D > 0 || encoder->R > 0;
    int order = orderFor(settings);
    const int mx = atMaxFor(settings);
    std::uint64_t l0 = settings.stripeLines != 0 ? settings.stripeLines : encoder->L0;
    int dp = settings.deterministicPrediction;
    if (settings.faxProfile) {
        if (encoder->P != 1 || layered || settings.order >= 0 || dp > 0 ||
            (settings.stripeLines != 0 && settings.stripeLines != FaxStripeLines))
            return JbgErrBadParameter;
        order = 0;
        l0 = FaxStripeLines;
        dp = 0;
    }
    // Stripes of more than 65535 lines are refused by the header check of every loader here, so
    // the encoder writes none: every file it writes must load back.
    if (order < 0 || mx < 0 || l0 == 0 || l0 > LargestStripeLines || (l0 << encoder->D) > 0xFFFFFFFFu ||
        (l0 << encoder->R) > 0xFFFFFFFFu)
        return JbgErrBadParameter;
    if (settings.heightAtEnd && (layered || (settings.headerHeight != 0 && settings.headerHeight < encoder->Y)))
        return JbgErrBadParameter;

    std::uint8_t options = encoderOptionsFor(encoder->D, ResolutionReductionIsStandard);
    if (!settings.typicalPrediction)
        options = static_cast<std::uint8_t>(options & ~(OptionTPBON | OptionTPDON));
    if (settings.faxProfile)
        options = static_cast<std::uint8_t>(options & ~OptionTPDON);
    if (dp == 0)
        options = static_cast<std::uint8_t>(options & ~(OptionDPON | OptionDPPRIV | OptionDPLAST));
    // With layers a reader predicts from the table we send, made from our own reduction.
    if (dp > 0)
        options = static_cast<std::uint8_t>(options | OptionDPON | (encoder->D > 0 ? OptionDPPRIV : 0));
    if (settings.twoLineTemplate)
        options = static_cast<std::uint8_t>(options | OptionLRLTWO);
    if (settings.heightAtEnd)
        options = static_cast<std::uint8_t>(options | OptionVLENGTH);

    encoder->options = options;
    encoder->order = static_cast<std::uint8_t>(order);
    encoder->MX = static_cast<std::uint8_t>(mx);
    encoder->MY = FixedMY;
    encoder->L0 = static_cast<std::uint32_t>(l0);
    const std::uint64_t lowestHeight = layerHeight(encoder, 0);
    encoder->stripeCount = static_cast<std::uint32_t>((lowestHeight + l0 - 1) / l0);
    encoder->heightAtEnd = settings.heightAtEnd ? 1u : 0u;
    encoder->headerHeight = settings.headerHeight != 0 ? settings.headerHeight : encoder->Y;
    return JbgOk;
}
