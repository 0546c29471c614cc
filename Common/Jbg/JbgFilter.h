// The filter module's seven entry points as the module exports them and the imaging kernel calls
// them, with the records they take (Kernel.h) and the status and format codes they return and
// read (JbgStatus.h), so that whoever includes it has all three. The module's own sources include
// it; a host that loads the module at run time includes KernelHost.h and JbgStatus.h instead and
// reaches the entry points through FilterModule, and needs this header only to name them.
#pragma once

#include <cstdint>

#include "JbgStatus.h"
#include "Kernel.h"

#define JBG_FILTER_API __attribute__((visibility("default")))

extern "C" {

JBG_FILTER_API int fltInfo(InfoRequest* request);
JBG_FILTER_API int fltLoad(LoadRequest* request);
// Words: 1 stream, 2 its size, 3 destination buffer, 5 requested width, 6 requested height
// (signed; its absolute value counts); 4, 7, 8, 9 are not read.
JBG_FILTER_API int fltLoadBuffer(std::intptr_t stream, std::intptr_t size, std::intptr_t destination,
                                 std::intptr_t word4, std::intptr_t width, std::intptr_t height, std::intptr_t word7,
                                 std::intptr_t word8, std::intptr_t word9);
JBG_FILTER_API int fltEnumDimensions(EnumRequest* request);
JBG_FILTER_API int fltGetDimension(DimensionRequest* request);
JBG_FILTER_API int fltSave(SaveRequest* request);
// Words: 1 image rows, 2 BufferImageHeader, 3 output buffer, 4 size word (capacity behind the
// first 20 bytes on entry, bytes stored on return); 5 to 9 are not read.
JBG_FILTER_API int fltSaveBuffer(std::intptr_t imageBits, std::intptr_t header, std::intptr_t outputBuffer,
                                 std::intptr_t sizeWord, std::intptr_t word5, std::intptr_t word6, std::intptr_t word7,
                                 std::intptr_t word8, std::intptr_t word9);

}   // extern "C"
