// Reference results computed with zlib directly, for comparison with what
// the plugin returns.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

namespace zptest {

inline std::string ZCompress(const std::string& data, int level = Z_DEFAULT_COMPRESSION) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  level) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

// Inflates one zlib stream completely; throws unless it ends cleanly.
inline std::string ZUncompress(const std::string& data) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK) throw std::runtime_error("inflateInit failed");
    std::string out;
    char buf[65536];
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    int r;
    do {
        s.next_out = reinterpret_cast<Bytef*>(buf);
        s.avail_out = sizeof buf;
        r = inflate(&s, Z_NO_FLUSH);
        out.append(buf, sizeof buf - s.avail_out);
    } while (r == Z_OK);
    inflateEnd(&s);
    if (r != Z_STREAM_END) throw std::runtime_error("not a complete zlib stream");
    return out;
}

// Raw deflate (windowBits < 0) or gzip (windowBits > 15) output of data.
inline std::string ZDeflateWith(const std::string& data, int windowBits) {
    z_stream s{};
    if (deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// A zlib stream that declares a preset dictionary.
inline std::string ZCompressWithDictionary(const std::string& data, const std::string& dict) {
    z_stream s{};
    deflateInit(&s, Z_DEFAULT_COMPRESSION);
    deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dict.data()),
                         static_cast<uInt>(dict.size()));
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Bytes that are the same on every run: random (incompressible) or text-like.
inline std::string RandomBytes(std::size_t n, uint32_t seed = 1) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

inline std::string TextBytes(std::size_t n, uint32_t seed = 1) {
    static const char* const words[] = {"deflate ", "inflate ", "stream ", "window ",
                                        "huffman ", "literal ", "length ", "distance\n"};
    std::mt19937 gen(seed);
    std::string out;
    while (out.size() < n) out += words[gen() % 8];
    out.resize(n);
    return out;
}

inline int32_t AsInteger(uint32_t bits) { return static_cast<int32_t>(bits); }

}  // namespace zptest
