/*
 * Turns a wanted layer into a request by height. Each candidate height is put to the module's own
 * planner, so the rule that picks the layer is not repeated here.
 */
#include "jbghost/LayerRequests.h"

#include <algorithm>

#include <jbgfilter/JbgStreamFacts.h>

namespace jbghost {

unsigned layerByHeight(std::uint32_t fullHeight, unsigned D, std::uint32_t height)
{
    const JbgPlanStream stream{0, fullHeight, static_cast<std::uint8_t>(D)};
    const JbgPlanRequest request{0, height, 0, JbgPlanByHeight};
    return jbgPlanDecode(&stream, &request).layer;
}

std::uint32_t heightForLayer(std::uint32_t fullHeight, unsigned D, unsigned target)
{
    if (target >= D)
        return fullHeight;
    auto reaches = [&](std::uint32_t h) { return layerByHeight(fullHeight, D, h) == target; };
    const std::uint32_t start = std::max<std::uint32_t>(1, jbgCeilShift(fullHeight, D - target));
    // With fullHeight 100, D 2 and target 1 the trials run 50, 49, 51, 48 and so on until one
    // fits; start > step keeps the height above 0.
    for (std::uint32_t step = 0; step < 4096; ++step) {
        if (start > step && reaches(start - step))
            return start - step;
        if (reaches(start + step))
            return start + step;
    }
    return 0;
}

}   // namespace jbghost
