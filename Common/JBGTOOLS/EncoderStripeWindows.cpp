// The table of stripe windows: the input lines each stripe of each plane is coded from, built
// before the first stripe and passed on or released as the stripes are done.
#include "EncoderInternal.h"

int buildStripeWindowTable(StripeWindowTable* table, std::uint32_t stripeCount, std::uint32_t planes)
{
    *table = StripeWindowTable{};
    table->windows = allocateNulls<std::uint8_t*>(std::uint64_t{stripeCount} * planes);
    if (table->windows == nullptr)
        return JbgErrNoMemory;
    table->stripeCount = stripeCount;
    table->planes = planes;
    return JbgOk;
}

void releaseStripeWindows(StripeWindowTable* table, std::uint32_t stripe)
{
    if (table->windows == nullptr || stripe >= table->stripeCount)
        return;
    std::uint8_t** planes = table->planesOf(stripe);
    for (std::uint32_t p = 0; p < table->planes; ++p) {
        if (planes[p] != nullptr) {
            jbgToolsRelease(planes[p]);
            planes[p] = nullptr;
        }
    }
}

void passStripeWindows(StripeWindowTable* table, std::uint32_t stripe)
{
    if (table->windows == nullptr || stripe >= table->stripeCount)
        return;
    if (stripe + 1 < table->stripeCount) {
        // Every window holds at most the h + 3 lines of a full one, so any serves any stripe.
        std::uint8_t** planes = table->planesOf(stripe);
        std::uint8_t** next = table->planesOf(stripe + 1);
        for (std::uint32_t p = 0; p < table->planes; ++p) {
            if (planes[p] != nullptr && next[p] == nullptr) {
                next[p] = planes[p];
                planes[p] = nullptr;
            }
        }
    }
    releaseStripeWindows(table, stripe);
}

void releaseStripeWindowTable(StripeWindowTable* table)
{
    if (table->windows == nullptr)
        return;
    for (std::uint32_t s = 0; s < table->stripeCount; ++s)
        releaseStripeWindows(table, s);
    jbgToolsRelease(table->windows);
    *table = StripeWindowTable{};
}
