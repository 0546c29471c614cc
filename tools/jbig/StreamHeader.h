// The stream facts the tool reads from a file's first bytes, from the library the hosts share.
#pragma once

#include <jbghost/StreamFacts.h>

namespace jbigtool {

using jbghost::optionNames;
using jbghost::orderNames;
using jbghost::paletteFor;
using jbghost::readStreamFacts;
using jbghost::StreamFacts;

}   // namespace jbigtool
