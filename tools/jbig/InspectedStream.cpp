// A JBIG file read whole and described by fltInfo and fltEnumDimensions and by its header.
#include "InspectedStream.h"

#include "ModuleCalls.h"
#include "StatusMessages.h"

namespace jbigtool {

Outcome inspectStream(const FilterModule& module, const std::string& input, InspectedStream& stream)
{
    std::string error;
    if (!stream.source.read(input, stream.bytes, error))
        return fail(input, error);
    stream.name = stream.source.kernelName();
    int status = callInfo(module, stream.name, 0, 0, stream.info);
    if (jbgIsOk(status) && !readStreamFacts(stream.bytes, stream.facts))
        status = JbgErrRead;
    if (!jbgIsOk(status))
        return fail(input, statusMessage(status));
    stream.layers = layerSizes(module, stream.name, stream.facts, stream.info.height, stream.layersFromHeader);
    return Done;
}

}   // namespace jbigtool
