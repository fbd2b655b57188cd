// Calling a plugin's handlers directly, through the function pointers it
// registered, with the host stand-in still playing the host.
//
// The stand-in treats an entry point that the plugin calls outside a handler
// call as a fault. Its dispatch opens a call frame around every handler it
// runs; a benchmark that calls handlers itself opens one frame around a whole
// run of such calls, so the handlers' own cost is measured with none of the
// dispatch's.
#pragma once

#include <hostsim/host.h>

#include <optional>

namespace zpbench {

// A frame around a run of direct calls; none when there is no host.
class DirectCalls {
public:
    explicit DirectCalls(hostsim::Host* host) {
        if (host) scope_.emplace(*host);
    }

private:
    std::optional<hostsim::DirectCallScope> scope_;
};

}  // namespace zpbench
