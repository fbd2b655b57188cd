// The measurements of one benchmark run and the report made from them: one
// table (Markdown) and a gnuplot script that draws the chart.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace zpbench {

// One case in one variant: the CPU seconds of one operation in each
// repetition, in the order they ran.
struct Measurement {
    std::string group;       // "compress-l6", "gzip-read", ...
    std::string sizeLabel;   // "4KiB", "1MiB", ...
    std::size_t bytes = 0;   // uncompressed bytes one operation handles
    std::string variant;     // "zlib" (the twin), "plugin", "host", "python"
    std::vector<double> seconds;
    std::string id() const { return group + "/" + sizeLabel + "/" + variant; }
};

struct Results {
    std::vector<Measurement> rows;
    // Instructions per operation from callgrind, by case id.
    std::map<std::string, double> instructions;
    const Measurement* find(const std::string& group, const std::string& size,
                            const std::string& variant) const;
};

// "group \t size \t bytes \t variant \t s1,s2,..." per line.
void WriteMeasurements(const std::vector<Measurement>& rows, const std::string& path);
bool ReadMeasurements(const std::string& path, std::vector<Measurement>& into);
// "id \t instructions" per line.
bool ReadInstructions(const std::string& path, std::map<std::string, double>& into);

double Median(std::vector<double> v);

// What a case is held to: the largest accepted ratio of its time to the
// twin's, or 0 when it has no target.
double TargetFor(const std::string& group, std::size_t bytes);

// The ratio of the plugin's time to the twin's, from the medians, and how
// far it wobbles: half the spread of the per-repetition ratios once the
// highest and the lowest are left out.
struct Ratio {
    double value = 0, wobble = 0;
    bool valid = false;
};
Ratio RatioOf(const Measurement& plugin, const Measurement& twin);

// Cases of at most maxBytes whose ratio wobbles by more than the margin of
// their target, or misses the target: the plugin's and the twin's
// measurements, whose instructions are worth counting.
std::vector<const Measurement*> CasesToCount(const Results& r, std::size_t maxBytes);

// The table, in Markdown.
std::string MarkdownTable(const Results& r);
// A gnuplot script (data inline) that draws the throughput chart to `png`.
std::string ChartScript(const Results& r, const std::string& png);

// Display names and order of the groups.
struct GroupInfo {
    const char* group;
    const char* title;
};
const std::vector<GroupInfo>& Groups();

}  // namespace zpbench
