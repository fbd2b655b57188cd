// The benchmark cases: each plugin path, the same work written directly
// against zlib with the same buffers (its twin), and the same plugin calls
// made through the host stand-in's dispatch.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hostsim {
class Host;
}

namespace zpbench {

// One operation, ready to run: in a benchmark loop, or n times in a row.
struct Loop {
    std::function<void(benchmark::State&)> bench;
    std::function<void(long)> repeat;
};

struct Case {
    std::string group, sizeLabel, variant;
    std::size_t bytes = 0;
    std::function<Loop()> make;   // prepares the data the first time it is needed
    std::shared_ptr<Loop> loop;
    std::string id() const { return group + "/" + sizeLabel + "/" + variant; }
    Loop& get() {
        if (!loop) loop = std::make_shared<Loop>(make());
        return *loop;
    }
};

class Fixture;

// Every case; nothing is prepared until a case's get() runs. The fixture
// and the host must outlive the cases.
std::vector<Case> MakeCases(Fixture& f);

// Shared inputs, made once on first use.
std::shared_ptr<Fixture> NewFixture(hostsim::Host& host, const std::string& tempDir);
void DeleteFixture(std::shared_ptr<Fixture>& f);

}  // namespace zpbench
