// The codec's size rules, as the tool keeps them.
#include "CodecRules.h"

#include <cmath>

namespace jbigtool {

std::uint32_t ceilShift(std::uint32_t value, unsigned shift)
{
    if (shift >= 32)
        return value != 0 ? 1u : 0u;
    const std::uint32_t low = (std::uint32_t(1) << shift) - 1;
    return (value >> shift) + ((value & low) != 0 ? 1u : 0u);
}

int halvingCount(double size, double wanted)
{
    if (!(wanted >= 1))   // a request below one, or none that compares, counts as one
        wanted = 1;
    const double quotient = size / wanted;
    // Truncated in 64 bits, as the decoder does: a 32-bit truncation would overflow for the
    // quotients of sizes of 2^31 and more.
    if (!(quotient > -9.0e18 && quotient < 9.0e18))
        return -1;
    const auto truncated = static_cast<std::int64_t>(quotient);
    // The difference is taken in single precision on both sides: just below a power of two from
    // 2^24 on, both round up to it and the tolerance keeps the truncated quotient.
    const auto single = static_cast<float>(quotient);
    const float delta = single - static_cast<float>(truncated);
    const double chosen = std::fabs(static_cast<double>(delta)) <= 0.05
                              ? std::fmin(static_cast<double>(single), static_cast<double>(truncated))
                              : std::fmax(static_cast<double>(single), static_cast<double>(truncated));
    const double ceiling = std::ceil(chosen);
    if (ceiling < 1)
        return -1;
    int exponent = 0;
    std::frexp(ceiling, &exponent);
    return exponent - 1;
}

}   // namespace jbigtool
