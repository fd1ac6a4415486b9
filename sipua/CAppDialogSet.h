#pragma once

#include "SipEvent.h"

// The context of every dialog set of this user agent: the ones its call and
// presence modules open and the ones incoming requests open.
class CAppDialogSet : public DialogSet {
};

// Gives every incoming request that opens a new dialog set a CAppDialogSet,
// so it runs under the master profile like our own requests.
class CAppDialogSetFactory : public DialogSetFactory {
public:
    std::unique_ptr<DialogSet> createDialogSet(sip_t const *) override {
        return std::make_unique<CAppDialogSet>();
    }
};
