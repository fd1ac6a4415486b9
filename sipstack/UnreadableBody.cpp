/*
 * Decides whether a request's body can be read under the profile and, when it cannot, sends the
 * 415 itself, so a caller only has to stop handling the request once this returns true.
 */
#include "UnreadableBody.h"

#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sip_tag.h>

bool refuseUnreadableBody(nua_t *nua, nua_handle_t *handle, const MasterProfile &profile, const std::string &method,
                          const SipMessage &request) {
    if (!request.hasBody())
        return false;
    const bool typeUnsupported = !profile.isMimeTypeSupported(method, request.contentType());
    const bool encoded = request.hasContentEncoding();
    if (!typeUnsupported && !encoded)
        return false;
    // The answer names everything the sender must change, both when both are wrong.
    const std::string accept = typeUnsupported ? profile.acceptHeader(method) : std::string();
    // NUTAG_WITH_THIS ties the answer to the request the stack is delivering right now, so this
    // must run while that request's event is handled.
    nua_respond(handle, SIP_415_UNSUPPORTED_MEDIA, NUTAG_WITH_THIS(nua),
                TAG_IF(!accept.empty(), SIPTAG_ACCEPT_STR(accept.c_str())),
                TAG_IF(encoded, SIPTAG_ACCEPT_ENCODING_STR("")), TAG_END());
    return true;
}
