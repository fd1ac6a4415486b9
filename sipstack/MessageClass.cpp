#include "MessageClass.h"

#include <sofia-sip/msg_mclass.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_parser.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

// Token characters that are not unreserved ones.
const char *const tokenOnly = "%+`";

// Parses with the stack's own `parser` while the token-only characters of
// the method that starts at `method` are stood in for; the method's real
// name then goes where the parser stored the stand-in.
template <typename StoreName>
issize_t parseWithTokenMethod(msg_hclass_t const *parser, su_home_t *home, msg_header_t *header, char *text,
                              isize_t length, char *method, StoreName storeName) {
    char *end = method + std::strcspn(method, " \t\r\n");
    const std::string name(method, end);
    bool stoodIn = false;
    for (char *c = method; c < end; ++c)
        if (std::strchr(tokenOnly, *c)) {
            *c = '-';
            stoodIn = true;
        }
    issize_t result = parser->hc_parse(home, header, text, length);
    if (result >= 0 && stoodIn)
        storeName(su_strdup(home, name.c_str()));
    return result;
}

issize_t parseRequestLine(su_home_t *home, msg_header_t *header, char *text, isize_t length) {
    auto *request = reinterpret_cast<sip_request_t *>(header);
    return parseWithTokenMethod(sip_request_class, home, header, text, length, text,
                                [&](char const *name) { request->rq_method_name = name; });
}

issize_t parseCseq(su_home_t *home, msg_header_t *header, char *text, isize_t length) {
    auto *sequence = reinterpret_cast<sip_cseq_t *>(header);
    char *method = text + std::strspn(text, "0123456789");
    method += std::strspn(method, " \t\r\n");
    return parseWithTokenMethod(sip_cseq_class, home, header, text, length, method,
                                [&](char const *name) { sequence->cs_method_name = name; });
}

struct msg_hclass_s requestLine;
struct msg_hclass_s cseq;

// Puts `ours` where the parser looks a header up by name first, and the
// stack's class in the next free slot of the same probe, where the stack
// still finds it when it adds a header of its own class to a message.
bool placeFirst(msg_mclass_t *mclass, msg_hclass_t *stacks, msg_hclass_t *ours) {
    const int size = mclass->mc_hash_size;
    int at = -1;
    for (int j = stacks->hc_hash % size; mclass->mc_hash[j].hr_class; j = (j + 1) % size)
        if (mclass->mc_hash[j].hr_class == stacks)
            at = j;
    if (at < 0 || mclass->mc_hash_used + 1 >= size)
        return false;
    int free = (at + 1) % size;
    while (mclass->mc_hash[free].hr_class)
        free = (free + 1) % size;
    mclass->mc_hash[free] = mclass->mc_hash[at];
    mclass->mc_hash[at].hr_class = ours;
    ++mclass->mc_hash_used;
    return true;
}

} // namespace

msg_mclass_t const *sipMessageClass() {
    static msg_mclass_t const *chosen = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        chosen = sip_default_mclass();
        msg_mclass_t *mclass = msg_mclass_clone(chosen, 0, 0);
        if (!mclass)
            return;
        cseq = *sip_cseq_class;
        cseq.hc_parse = &parseCseq;
        if (!placeFirst(mclass, sip_cseq_class, &cseq))
            return;
        // The request line has no name: the stack finds its slot by hash.
        requestLine = *sip_request_class;
        requestLine.hc_parse = &parseRequestLine;
        mclass->mc_request->hr_class = &requestLine;
        chosen = mclass;
    });
    return chosen;
}
