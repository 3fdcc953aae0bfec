#pragma once

// The decoders of the service's answers under hostile bytes: each target decodes one kind of
// answer from the bytes as its body, the way the app does, stores what came out into a temporary
// database where the app stores it, and checks that the simdjson reading and the nlohmann reading
// of the same bytes agree on the outcome.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

// The targets by name: post_page, info_user, info_hashtag, info_location, search, relations,
// likes, comments, post_details. Answers 0 (libFuzzer's convention); a disagreement aborts.
int decodeAndStore(std::string_view target, const uint8_t* data, size_t size);

} // namespace fuzz
