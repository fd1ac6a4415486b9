#pragma once

#include "MasterProfile.h"
#include "SipMessage.h"

#include <sofia-sip/nua.h>

#include <string>

// RFC 3261 8.2.3: a request whose body cannot be read is answered 415 and
// goes no further. That is a body of a type the profile does not support for
// the method (a body without any type included), answered with Accept naming
// the supported ones; or a body with any Content-Encoding, none of which is
// decoded here, answered with an empty Accept-Encoding; a body that is both
// gets both headers. Returns whether it answered; a request without a body
// is never refused here.
bool refuseUnreadableBody(nua_t *nua, nua_handle_t *handle, const MasterProfile &profile, const std::string &method,
                          const SipMessage &request);
