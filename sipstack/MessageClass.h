#pragma once

#include <sofia-sip/msg_types.h>

// The stack's SIP message class, but a method may be any token (RFC 3261
// 25.1). The stack's parser takes only unreserved characters in a method, so
// a request with "%", "+" or "`" in its method failed as a whole and was
// dropped unanswered; with this class it is read, and answered.
msg_mclass_t const *sipMessageClass();
