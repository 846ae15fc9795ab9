// Whatever a journal holds, the report reads it without a crash: rows of any text (times, sides,
// symbols, numbers) become fills, a report over a day and its text, CSV and JSON; the CSV always
// has as many fields per row as its header.
// Input: rows separated by '\n', each's fields by '\t': account, order key, symbol, side, filled,
// average price (empty: none), the broker's time, the row's time, the order's commission so far
// (empty: none).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "kesmarin/report/day_report.hpp"
#include "kesmarin/report/report_output.hpp"

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator)) out.push_back(item);
    return out;
}

double number(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? 0.0 : v;
}

// Fields of a CSV line, quoted ones taken whole.
std::size_t csv_fields(const std::string& line) {
    std::size_t fields = 1;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) ++fields;
    }
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesmarin;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<journal::FillRow> rows;
    std::int64_t id = 0;
    for (const std::string& line : split(input, '\n')) {
        auto f = split(line, '\t');
        f.resize(9);
        journal::FillRow row{++id, f[7], f[0], f[1], f[1], f[2], f[3], number(f[4]), std::nullopt, f[6], std::nullopt};
        if (!f[5].empty()) row.average_price = number(f[5]);
        if (!f[8].empty()) row.commission = number(f[8]);
        rows.push_back(std::move(row));
        (void)report::parse_day(f[6]);
    }
    const auto* zone = date::locate_zone("America/New_York");
    const auto day = report::parse_day("2026-12-15");
    for (auto method : {report::CostMethod::Fifo, report::CostMethod::Average}) {
        const auto built = report::build_report(report::fills_from_rows(rows), report::range_of(*day, *day, zone), method);
        (void)report::report_text(built, "orders.db");
        (void)report::report_json(built);
        const std::string csv = report::report_csv(built);
        // A record's text may hold a quoted line break: count fields over whole records.
        std::size_t quotes = 0;
        std::string record;
        for (const std::string& line : split(csv, '\n')) {
            record += record.empty() ? line : "\n" + line;
            for (char c : line) quotes += c == '"';
            if (quotes % 2 != 0) continue;
            if (csv_fields(record) != report::kReportColumns.size()) {
                std::fprintf(stderr, "CSV record with %zu fields: %s\n", csv_fields(record), record.c_str());
                std::abort();
            }
            record.clear();
            quotes = 0;
        }
    }
    return 0;
}
