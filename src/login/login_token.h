// The login tokens of the operator's account service, checked when server.json sets LoginSecret.
//
// A token is "<expiry>.<mac>": <expiry> the last valid moment in Unix seconds (decimal digits), <mac> the
// HMAC-SHA256 under the secret of "<userId>.<expiry>", in lower-case hexadecimal (64 digits). The MAC is
// compared in constant time. Neither the secret nor a token is ever written to the log.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/status.h"

namespace login {

// OK when `token` was made with `secret` for `userId` and its expiry is not before `nowUnixSeconds`; the
// error is the text the refused client is sent.
[[nodiscard]] platform::Status CheckLoginToken(std::string_view secret, std::string_view userId,
                                               std::string_view token, int64_t nowUnixSeconds);

}  // namespace login
