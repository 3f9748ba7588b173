/*
 * Turns one port's run into a single line of JSON and formats the time and the error text that go
 * with it. RecordLine takes a filled TRunRecord, stamps it through IsoUtcTime and writes absent
 * values as null, so the top-level keys and their order stay the same from record to record.
 * Nothing here opens the report or keeps state between calls.
 */
#include "Report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace lumara::cli {
namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json OrNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

std::string_view ResultName(TRunResultKind result) {
    switch (result) {
        case TRunResultKind::Loaded:
            return "loaded";
        case TRunResultKind::Failed:
            return "failed";
        case TRunResultKind::Port:
            return "port";
    }
    // Reached only by a value outside the enumerators; with no default above, a compiler can warn
    // about a kind without a case.
    return "failed";
}

}  // namespace

std::string TurnNotHadText(std::chrono::milliseconds wait) {
    char seconds[32];
    // %g drops trailing zeros: 10000 ms gives "10", 1500 ms gives "1.5".
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(wait.count()) / 1000);
    return std::string("другая программа держит очередь на запись дольше ") + seconds + " с";
}

std::string IsoUtcTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds to the earlier moment even before 1970, so the time of day is never negative:
    // -1 ms gives 1969-12-31 and 23:59:59.999.
    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const auto day = floor<days>(milliseconds);
    const year_month_day date(day);
    const hh_mm_ss clock(milliseconds - day);
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string RecordLine(const TRunRecord& record) {
    const TAdapterInfo& adapter = record.adapter;
    Json line;
    line["time"] = IsoUtcTime(record.start);
    // Milliseconds are what the record's time has too.
    line["seconds"] = std::round(record.seconds * 1000) / 1000;
    line["host"] = record.host;
    line["version"] = record.version;
    line["port"] = record.port;
    line["adapter"] = {{"vendor_id", OrNull(adapter.vendorId)},
                       {"product_id", OrNull(adapter.productId)},
                       {"manufacturer", OrNull(adapter.manufacturer)},
                       {"product", OrNull(adapter.product)},
                       {"serial", OrNull(adapter.serial)}};
    line["file"] = record.file.path;
    line["sha256"] = OrNull(record.file.sha256);
    line["chars"] = OrNull(record.file.chars);
    line["bytes"] = OrNull(record.file.bytes);
    line["blocks"] = OrNull(record.file.blocks);
    line["signature"] = record.file.signature;
    line["signer"] = OrNull(record.file.signer);
    line["trusted_comment"] = OrNull(record.file.trustedComment);
    line["sent"] = record.sent;
    line["resends"] = record.resends;
    line["result"] = ResultName(record.result);
    line["exit"] = record.exit;
    line["error"] = OrNull(record.error);
    line["block"] = record.inFlight ? Json{{"number", record.inFlight->number},
                                           {"offset", record.inFlight->offset},
                                           {"length", record.inFlight->length}}
                                    : Json(nullptr);
    // Starts as an object so that a run without labels gets {} and not null; a repeated name keeps
    // its last value.
    Json labels = Json::object();
    for (const auto& [name, value] : record.labels) {
        labels[name] = value;
    }
    line["labels"] = std::move(labels);
    // Indent -1 keeps the record on one line, and line feeds inside texts are escaped. The default
    // error handler would throw on a byte that is not UTF-8, and the record would be lost.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace lumara::cli
