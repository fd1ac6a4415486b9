#pragma once

#include <optional>
#include <string>

// Salted, deliberately slow password hashes (Argon2id through libsodium), so
// the directory never holds a SIP password in the clear.
namespace PasswordHash {

// The hash string to store; none when libsodium cannot hash (out of memory).
std::optional<std::string> make(const std::string &password);

bool matches(const std::string &hash, const std::string &password);

} // namespace PasswordHash
