// zp_bench: the benchmark program and the report that is made from its
// measurements.
//
//   zp_bench run OUT.tsv [benchmark flags]   run every case; medians etc. come later
//   zp_bench list                            the case ids
//   zp_bench count ID ITERATIONS             run one case ITERATIONS times inside
//                                            zp_counted_region (for callgrind)
//   zp_bench corpus PATH                     write the corpus (for the Python peer)
//   zp_bench to-count MAXBYTES RESULTS...    short cases worth counting under callgrind
//                                            (ratio wobbles or misses its target)
//   zp_bench table [--counts F] [--markdown F] [--chart F --png F] RESULTS...
//
// The plugin is the one built beside this program, or $ZP_PLUGIN.
#include "cases.h"
#include "corpus.h"
#include "report.h"

#include <benchmark/benchmark.h>
#include <hostsim/host.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace zpbench;

// Callgrind collects only inside this function (--toggle-collect), so the
// counts hold the repeated operation and nothing of the set-up around it.
extern "C" __attribute__((noinline)) void zp_counted_region(const Loop* loop, long n) {
    loop->repeat(n);
    __asm__ volatile("" ::: "memory");
}

namespace {

const char* PluginPath() {
    const char* env = std::getenv("ZP_PLUGIN");
    return env && *env ? env : ZP_PLUGIN_PATH;
}

std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zp-bench-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return tmpl;
}

// Loads the plugin into a host stand-in and makes the cases; tidies up in
// the right order (cases, then the fixture's host values, then the host).
struct Session {
    std::unique_ptr<hostsim::Host> host;
    std::shared_ptr<Fixture> fixture;
    std::vector<Case> cases;
    std::string temp;
    std::size_t baselineStrings = 0;

    Session() {
        temp = MakeTempDir();
        host = std::make_unique<hostsim::Host>();
        host->load(PluginPath());
        fixture = NewFixture(*host, temp);
        cases = MakeCases(*fixture);
    }
    // True when the host saw no fault.
    bool finish() {
        cases.clear();
        DeleteFixture(fixture);
        bool ok = true;
        for (const auto& f : host->faults()) {
            std::cerr << "host fault: " << f << "\n";
            ok = false;
        }
        if (host->liveStrings() != 0 || host->liveObjects() != 0) {
            std::cerr << "left alive: " << host->liveStrings() << " strings, "
                      << host->liveObjects() << " objects\n";
            ok = false;
        }
        host.reset();
        std::error_code ec;
        fs::remove_all(temp, ec);
        return ok;
    }
    Case* find(const std::string& id) {
        for (auto& c : cases) {
            if (c.id() == id) return &c;
        }
        return nullptr;
    }
};

// Keeps every repetition's time; the console shows progress as usual.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            seconds[r.benchmark_name()].push_back(r.cpu_accumulated_time /
                                                  static_cast<double>(r.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

int Run(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: zp_bench run OUT.tsv [benchmark flags]\n";
        return 2;
    }
    const std::string out = argv[2];
    Session s;
    for (auto& c : s.cases) c.get();  // all data ready before any timing
    for (auto& c : s.cases) {
        Loop* loop = &c.get();
        benchmark::RegisterBenchmark(c.id().c_str(),
                                     [loop](benchmark::State& st) { loop->bench(st); })
            ->Unit(benchmark::kMicrosecond);
    }
    int bargc = argc - 2;
    std::vector<char*> bargv{argv[0]};
    for (int i = 3; i < argc; ++i) bargv.push_back(argv[i]);
    bargv.push_back(nullptr);
    bargc = static_cast<int>(bargv.size()) - 1;
    benchmark::Initialize(&bargc, bargv.data());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::vector<Measurement> rows;
    for (const auto& c : s.cases) {
        auto it = collector.seconds.find(c.id());
        if (it == collector.seconds.end()) continue;
        rows.push_back({c.group, c.sizeLabel, c.bytes, c.variant, it->second});
    }
    WriteMeasurements(rows, out);
    if (!s.finish()) {
        std::cerr << "the host stand-in saw faults or leaks during the run\n";
        return 1;
    }
    return 0;
}

int List() {
    Session s;
    for (const auto& c : s.cases) std::cout << c.id() << "\n";
    return s.finish() ? 0 : 1;
}

int Count(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: zp_bench count ID ITERATIONS\n";
        return 2;
    }
    Session s;
    Case* c = s.find(argv[2]);
    if (c == nullptr) {
        std::cerr << "no case " << argv[2] << "\n";
        return 2;
    }
    const long n = std::atol(argv[3]);
    Loop& loop = c->get();
    loop.repeat(1);  // first-use costs (page faults, lazy binding) stay outside
    zp_counted_region(&loop, n);
    return s.finish() ? 0 : 1;
}

int WriteCorpus(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: zp_bench corpus PATH\n";
        return 2;
    }
    const Corpus c = BuildCorpus();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    std::cout << c.describe() << "\n";
    return out ? 0 : 1;
}

bool LoadResults(const std::vector<std::string>& files, Results& r) {
    for (const auto& f : files) {
        if (!ReadMeasurements(f, r.rows)) {
            std::cerr << "cannot read " << f << "\n";
            return false;
        }
    }
    return true;
}

int ToCount(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: zp_bench to-count MAXBYTES RESULTS...\n";
        return 2;
    }
    Results r;
    if (!LoadResults(std::vector<std::string>(argv + 3, argv + argc), r)) return 1;
    for (const Measurement* m : CasesToCount(r, static_cast<std::size_t>(std::atoll(argv[2])))) {
        std::cout << m->id() << '\t' << Median(m->seconds) << "\n";
    }
    return 0;
}

int Table(int argc, char** argv) {
    Results r;
    std::vector<std::string> files;
    std::string markdown, chart, png;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--counts") {
            ReadInstructions(next(), r.instructions);
        } else if (a == "--markdown") {
            markdown = next();
        } else if (a == "--chart") {
            chart = next();
        } else if (a == "--png") {
            png = next();
        } else {
            files.push_back(a);
        }
    }
    if (!LoadResults(files, r)) return 1;
    const std::string table = MarkdownTable(r);
    std::cout << table;
    if (!markdown.empty()) {
        std::ofstream(markdown) << table;
    }
    if (!chart.empty()) {
        std::ofstream(chart) << ChartScript(r, png.empty() ? "bench.png" : png);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "run") return Run(argc, argv);
        if (mode == "list") return List();
        if (mode == "count") return Count(argc, argv);
        if (mode == "corpus") return WriteCorpus(argc, argv);
        if (mode == "to-count") return ToCount(argc, argv);
        if (mode == "table") return Table(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "zp_bench: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: zp_bench run|list|count|corpus|to-count|table ...\n";
    return 2;
}
