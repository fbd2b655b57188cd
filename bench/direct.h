// Calling a plugin's handlers directly, through the function pointers it
// registered, with the host stand-in still playing the host.
//
// The stand-in treats an entry point that the plugin calls outside a handler
// call as a fault. Its dispatch opens a call frame around every handler it
// runs; a benchmark that calls handlers itself opens one frame around a whole
// run of such calls, so the handlers' own cost is measured with none of the
// dispatch's. The frame record is the stand-in's own (hostsim/src), which is
// why this header reaches into it.
#pragma once

#include <hostsim/host.h>

#include "internal.h"

namespace zpbench {

class DirectCalls {
public:
    explicit DirectCalls(hostsim::Host* host) : host_(host) {
        if (host_) host_->impl().frames.emplace_back();
    }
    ~DirectCalls() {
        if (host_) host_->impl().frames.pop_back();
    }
    DirectCalls(const DirectCalls&) = delete;
    DirectCalls& operator=(const DirectCalls&) = delete;

private:
    hostsim::Host* host_;
};

}  // namespace zpbench
