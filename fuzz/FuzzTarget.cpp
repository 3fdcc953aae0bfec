// One libFuzzer entry point per decoder; FUZZ_TARGET names it.
#include "FuzzDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::decodeAndStore(FUZZ_TARGET, data, size);
}
