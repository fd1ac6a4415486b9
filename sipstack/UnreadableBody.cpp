#include "UnreadableBody.h"

#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sip_tag.h>

bool refuseUnreadableBody(nua_t *nua, nua_handle_t *handle, const MasterProfile &profile, const std::string &method,
                          const SipMessage &request) {
    if (!request.hasBody())
        return false;
    if (!profile.isMimeTypeSupported(method, request.contentType())) {
        std::string accept = profile.acceptHeader(method);
        nua_respond(handle, SIP_415_UNSUPPORTED_MEDIA, NUTAG_WITH_THIS(nua),
                    TAG_IF(!accept.empty(), SIPTAG_ACCEPT_STR(accept.c_str())), TAG_END());
        return true;
    }
    if (request.hasContentEncoding()) {
        nua_respond(handle, SIP_415_UNSUPPORTED_MEDIA, NUTAG_WITH_THIS(nua), SIPTAG_ACCEPT_ENCODING_STR(""),
                    TAG_END());
        return true;
    }
    return false;
}
