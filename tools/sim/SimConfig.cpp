/*
 * Builds the simulator's panel set from a --panels list or a JSON configuration file, returning
 * false with the first problem in error. LoadConfig parses the file with nlohmann::json and
 * requires a top level holding only a "panels" array; LoadPanel fills a SimPanel for each entry,
 * using LoadLine for line1 and line2 and CodeOf for each code. Each level puts its own context in
 * front of the error, so a message reads like "--config F: panel #2: line1: sensor 5: ...". Codes
 * written as strings go through ParseSensorCode, the same words as the command language. A
 * duplicate address is an error in LoadConfig, while AddPanelList ignores SimPanels::Add's
 * refusal.
 */
#include "tools/sim/SimConfig.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "tools/sim/SimCommands.h"

namespace tremlo_sim {
namespace {
using nlohmann::json;

// An integer must be within 0..15; a string is parsed as sensor-code words such as "armed alarm";
// any other JSON type, including a float or a boolean, is refused.
bool CodeOf(const json& value, std::uint8_t& code, std::string& error) {
    if (value.is_number_integer()) {
        const auto n = value.get<long long>();
        if (n < 0 || n > 15) {
            error = "sensor code " + std::to_string(n) + " out of range 0..15";
            return false;
        }
        code = static_cast<std::uint8_t>(n);
        return true;
    }
    if (value.is_string()) {
        auto parsed = ParseSensorCode(value.get<std::string>());
        if (auto* err = std::get_if<std::string>(&parsed)) {
            error = *err;
            return false;
        }
        code = std::get<std::uint8_t>(parsed);
        return true;
    }
    error = "a sensor code is a number 0..15 or a string of words";
    return false;
}

bool LoadLine(const json& value, std::array<std::uint8_t, 100>& codes, std::string& error) {
    // An array sets sensors from 0 upwards and leaves later sensors as they were, so [8, 8]
    // changes only sensors 0 and 1.
    if (value.is_array()) {
        if (value.size() > codes.size()) {
            error = "more than 100 sensor codes";
            return false;
        }
        for (std::size_t s = 0; s < value.size(); ++s)
            if (!CodeOf(value[s], codes[s], error)) {
                error = "sensor " + std::to_string(s) + ": " + error;
                return false;
            }
        return true;
    }
    if (value.is_object()) {
        // Keys are sensor sets such as "10-19" or "all". The default nlohmann::json object
        // iterates in key order, so for overlapping keys the later key in that order wins: in
        // {"all": 8, "5": 0}, "5" sorts first and "all" then overwrites sensor 5 with 8.
        for (const auto& [key, code] : value.items()) {
            auto sensors = ParseNumberSet(key, 0, 99, true);
            if (auto* err = std::get_if<std::string>(&sensors)) {
                error = "sensor " + *err;
                return false;
            }
            std::uint8_t c = 0;
            if (!CodeOf(code, c, error)) {
                error = "sensor " + key + ": " + error;
                return false;
            }
            for (int s : std::get<std::vector<int>>(sensors))
                codes[static_cast<std::size_t>(s)] = c;
        }
        return true;
    }
    error = "a line is an array of codes or an object of sensor: code";
    return false;
}

bool LoadPanel(const json& p, SimPanel& panel, std::string& error) {
    if (!p.is_object()) {
        error = "a panel is an object";
        return false;
    }
    // The address is checked before any other key, and the loop below skips it, so an invalid
    // address is reported ahead of other errors.
    if (!p.contains("address") || !p["address"].is_number_integer() ||
        p["address"].get<long long>() < 0 || p["address"].get<long long>() > 255) {
        error = "a panel needs \"address\": 0..255";
        return false;
    }
    // get<int> is used only after the range check, so the narrowing cannot lose any part of the
    // value.
    panel.address = static_cast<std::uint8_t>(p["address"].get<int>());
    for (const auto& [key, value] : p.items()) {
        if (key == "address")
            continue;
        if (key == "status") {
            if (!value.is_number_integer() || value.get<long long>() < 0 ||
                value.get<long long>() > 255) {
                error = "\"status\" is a byte 0..255";
                return false;
            }
            panel.status = static_cast<std::uint8_t>(value.get<int>());
        } else if (key == "line1" || key == "line2") {
            // line1 fills codes[0] and line2 fills codes[1].
            if (!LoadLine(value, panel.codes[key == "line1" ? 0 : 1], error)) {
                error = key + ": " + error;
                return false;
            }
        } else if (key == "silent") {
            if (!value.is_boolean()) {
                error = "\"silent\" is true or false";
                return false;
            }
            panel.silent = value.get<bool>();
        } else if (key == "delay_ms") {
            if (!value.is_number_integer() || value.get<long long>() < 0 ||
                value.get<long long>() > 600000) {
                error = "\"delay_ms\" is 0..600000";
                return false;
            }
            panel.delay = std::chrono::milliseconds(value.get<int>());
        } else {
            error = "unknown key \"" + key + "\"";
            return false;
        }
    }
    return true;
}
} // namespace

bool AddPanelList(SimPanels& panels, const std::string& list, std::string& error) {
    auto set = ParseNumberSet(list, 0, 255, false);
    if (auto* err = std::get_if<std::string>(&set)) {
        error = "--panels: " + *err;
        return false;
    }
    for (int address : std::get<std::vector<int>>(set)) {
        SimPanel panel;
        panel.address = static_cast<std::uint8_t>(address);
        panels.Add(panel);
    }
    return true;
}

bool LoadConfig(SimPanels& panels, const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "--config: cannot open " + path;
        return false;
    }
    json doc;
    try {
        // Parse errors from nlohmann::json are thrown as json::exception and turned into the error
        // text here.
        doc = json::parse(in);
    } catch (const json::exception& e) {
        error = "--config " + path + ": " + e.what();
        return false;
    }
    if (!doc.is_object() || !doc.contains("panels") || !doc["panels"].is_array()) {
        error = "--config " + path + ": expected {\"panels\": [...]}";
        return false;
    }
    // Keys other than "panels" are rejected, as they are inside each panel.
    for (const auto& [key, value] : doc.items())
        if (key != "panels") {
            error = "--config " + path + ": unknown key \"" + key + "\"";
            return false;
        }
    std::size_t index = 0;
    // index counts panel entries from 0, so the error message names the array position.
    for (const json& p : doc["panels"]) {
        SimPanel panel;
        if (!LoadPanel(p, panel, error)) {
            error = "--config " + path + ": panel #" + std::to_string(index) + ": " + error;
            return false;
        }
        // SimPanels::Add refuses an address that is already present, which here means the address
        // appears twice in the file.
        if (!panels.Add(panel)) {
            error = "--config " + path + ": panel " + std::to_string(panel.address) +
                    " is defined twice";
            return false;
        }
        ++index;
    }
    return true;
}

} // namespace tremlo_sim
