#pragma once
// The product's version, as the server reports it.

namespace quorvel {

inline constexpr const char* kProductVersion = "7.1.5";

}  // namespace quorvel
