#include "MasterProfile.h"

#include <strings.h>

namespace {
std::string joined(const std::set<std::string> &items) {
    std::string text;
    for (const auto &item : items) {
        if (!text.empty())
            text += ", ";
        text += item;
    }
    return text;
}
} // namespace

std::string MasterProfile::allowHeader() const { return joined(methods_); }

std::string MasterProfile::supportedHeader() const { return joined(optionTags_); }

void MasterProfile::addSupportedMimeType(const std::string &method, const std::string &mimeType) {
    mimeTypes_[method].insert(mimeType);
}

bool MasterProfile::isMimeTypeSupported(const std::string &method, const std::string &mimeType) const {
    auto it = mimeTypes_.find(method);
    if (it == mimeTypes_.end())
        return false;
    // Media types compare without case and without parameters.
    std::string bare = mimeType.substr(0, mimeType.find(';'));
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t'))
        bare.pop_back();
    for (const auto &type : it->second)
        if (strcasecmp(type.c_str(), bare.c_str()) == 0)
            return true;
    return false;
}

std::string MasterProfile::acceptHeader(const std::string &method) const {
    auto it = mimeTypes_.find(method);
    return it == mimeTypes_.end() ? std::string() : joined(it->second);
}
