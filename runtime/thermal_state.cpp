#include "thermal_state.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace morvane {

namespace {

std::optional<long> readNumber(const fs::path& path)
{
    std::ifstream in(path);
    long value = 0;
    if (in >> value)
        return value;
    return std::nullopt;
}

std::string readWord(const fs::path& path)
{
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

ThermalState zoneState(const fs::path& zone)
{
    const auto temperature = readNumber(zone / "temp");
    if (!temperature)
        return ThermalState::nominal;
    auto state = ThermalState::nominal;
    for (int trip = 0; trip < 32; ++trip) {
        const auto prefix = "trip_point_" + std::to_string(trip) + "_";
        const auto limit = readNumber(zone / (prefix + "temp"));
        if (!limit)
            break;
        if (*limit <= 0 || *temperature < *limit)
            continue;
        const auto type = readWord(zone / (prefix + "type"));
        auto reached = ThermalState::nominal;
        // A passive trip point means the kernel is already throttling the
        // processor; "hot" is the last step before an emergency shutdown.
        if (type == "critical" || type == "hot")
            reached = ThermalState::critical;
        else if (type == "passive")
            reached = ThermalState::serious;
        state = std::max(state, reached);
    }
    return state;
}

} // namespace

ThermalState readThermalState(const fs::path& root)
{
    auto state = ThermalState::nominal;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("thermal_zone"))
            state = std::max(state, zoneState(it->path()));
    }
    return state;
}

} // namespace morvane
