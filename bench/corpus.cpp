/*
 * Builds a block of mixed test data, of the size the caller asks for, from files found on a Debian
 * system plus generated bytes. BuildCorpus reads text and executables into two pools, noting the
 * files that gave bytes, then deals chunks from the pools in a repeating order. Each pool has its
 * own read position, so a chunk carries on where the last one of its kind stopped.
 */
#include "corpus.h"

#include <zlib_ref.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace zpbench {
namespace fs = std::filesystem;
namespace {

// Packages that Debian 12 marks essential: they are on every system.
const char* const kEssentialPackages[] = {
    "base-files", "base-passwd", "bash",     "bsdutils",  "coreutils",  "dash",
    "debianutils", "diffutils",  "dpkg",     "findutils", "grep",       "gzip",
    "hostname",   "init-system-helpers", "libc-bin", "login", "ncurses-base",
    "ncurses-bin", "perl-base",  "sed",      "sysvinit-utils", "tar",   "util-linux",
};

// Executables of those packages.
const char* const kExecutables[] = {
    "bash", "cmp",   "cp",   "dash", "date", "diff",  "dpkg", "dpkg-deb", "dpkg-query",
    "find", "grep",  "gzip", "login", "ls",  "more",  "mount", "mv",      "perl",
    "sed",  "sort",  "stat", "tar",  "xargs",
};

// Appends to what the string already holds, so one pool can gather many files. A file that cannot
// be opened or adds nothing gives false, which keeps it out of the corpus's file list.
bool ReadFile(const fs::path& p, std::string& into) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    const std::size_t before = into.size();
    into.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return into.size() > before;
}

// Directory iteration order is unspecified; sorting keeps the corpus the same from run to run on
// one system.
std::vector<fs::path> Sorted(std::vector<fs::path> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<fs::path> TextFiles() {
    std::vector<fs::path> out;
    std::error_code ec;
    std::vector<fs::path> licences;
    // With an error code passed in, a missing folder gives an empty range instead of an exception.
    for (const auto& e : fs::directory_iterator("/usr/share/common-licenses", ec)) {
        if (e.is_regular_file(ec)) licences.push_back(e.path());
    }
    for (const auto& p : Sorted(licences)) out.push_back(p);
    for (const char* pkg : kEssentialPackages) {
        out.push_back(fs::path("/usr/share/doc") / pkg / "copyright");
    }
    // perl-base's modules live under the multiarch library folder.
    std::vector<fs::path> modules;
    for (const auto& lib : fs::directory_iterator("/usr/lib", ec)) {
        const fs::path dir = lib.path() / "perl-base";
        if (!fs::is_directory(dir, ec)) continue;
        for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
            if (e.is_regular_file(ec) && e.path().extension() == ".pm") modules.push_back(e.path());
        }
    }
    for (const auto& p : Sorted(modules)) out.push_back(p);
    return out;
}

std::vector<fs::path> BinaryFiles() {
    std::vector<fs::path> out;
    for (const char* name : kExecutables) out.push_back(fs::path("/usr/bin") / name);
    return out;
}

// Takes `n` bytes from the pool, wrapping round at its end.
void TakeFrom(const std::string& pool, std::size_t& pos, std::size_t n, std::string& out) {
    // The pool must not be empty, or k stays 0 and the loop does not end. With 10 bytes in the
    // pool, pos 8 and n 5, it takes 2 bytes, then 3 from the start.
    while (n > 0) {
        if (pos >= pool.size()) pos = 0;
        const std::size_t k = std::min(n, pool.size() - pos);
        out.append(pool, pos, k);
        pos += k;
        n -= k;
    }
}

}  // namespace

Corpus BuildCorpus(std::size_t size) {
    Corpus c;
    std::string text, binary;
    for (const auto& p : TextFiles()) {
        if (ReadFile(p, text)) c.files.push_back(p.string());
    }
    for (const auto& p : BinaryFiles()) {
        if (ReadFile(p, binary)) c.files.push_back(p.string());
    }
    // Text-like filler, only where the system lacks every text file above.
    if (text.empty()) text = zptest::TextBytes(1 * kMiB);
    // This must follow the text fallback, so that neither pool is empty when TakeFrom reads it.
    if (binary.empty()) binary = text;
    // R is one chunk in eight, so this pool is long enough not to wrap; repeated bytes could
    // compress.
    const std::string random = zptest::RandomBytes(size / 8 + 64 * kKiB, 0x5EED);

    // One round is 3 text, 4 executable and 1 random chunk. 16 MiB makes 256 chunks, or 32 rounds:
    // 6, 8 and 2 MiB.
    static const char kPattern[] = "TBTBTBBR";
    constexpr std::size_t kChunk = 64 * kKiB;
    std::size_t textPos = 0, binaryPos = 0, randomPos = 0;
    c.bytes.reserve(size);
    for (std::size_t i = 0; c.bytes.size() < size; ++i) {
        const std::size_t n = std::min(kChunk, size - c.bytes.size());
        switch (kPattern[i % 8]) {
            case 'T': TakeFrom(text, textPos, n, c.bytes); c.textBytes += n; break;
            case 'B': TakeFrom(binary, binaryPos, n, c.bytes); c.binaryBytes += n; break;
            default: TakeFrom(random, randomPos, n, c.bytes); c.randomBytes += n; break;
        }
    }
    return c;
}

std::string Corpus::describe() const {
    std::ostringstream s;
    s << bytes.size() << " bytes: " << textBytes << " text, " << binaryBytes
      << " executable, " << randomBytes << " generated (incompressible), from " << files.size()
      << " system files";
    return s.str();
}

}  // namespace zpbench
