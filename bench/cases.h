// The benchmark cases: each plugin path, the same work written directly
// against zlib with the same buffers (its twin), and the same plugin calls
// made through the host stand-in's dispatch.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hostsim {
class Host;
}

namespace zpbench {

// One operation, ready to run: n times in a row, or once giving what it
// made (its output bytes, the bytes it read back, the checksum), so that
// every variant of a case can be checked against the twin before timing.
struct Loop {
    std::function<void(long)> repeat;
    std::function<std::string()> result;
};

struct Case {
    std::string group, sizeLabel, variant;
    std::size_t bytes = 0;
    std::function<Loop()> make;   // prepares the data the first time it is needed
    std::shared_ptr<Loop> loop;
    std::string key() const { return group + "/" + sizeLabel; }
    std::string id() const { return key() + "/" + variant; }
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

// What another program (the Python peer) must report for the case: a digest
// of the bytes that its own result is compared by. For gzip files written,
// the data that the file holds, since the file's header is the writer's.
std::string PeerExpectation(Fixture& f, const Case& twin, const std::string& twinResult);

// "length:crc32" of bytes, as the Python peer reports it.
std::string Digest(const std::string& bytes);

}  // namespace zpbench
