#pragma once
// Base64 of RFC 4648: the standard alphabet, "=" padding, no line breaks (the identity card's
// photo travels to the page this way).
#include <cstddef>
#include <string>

namespace qelvanto {

std::string base64_encode(const void* data, size_t size);

}  // namespace qelvanto
