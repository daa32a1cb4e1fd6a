/*
 * Parameterized tests build small thermal trees in a temporary folder and check the state that
 * readThermalState derives from them. Each case gives its files by relative path and contents,
 * whether the root folder exists, and the expected state. The test writes those files, then
 * compares. The cases cover a missing root or missing zones, passive, hot and critical trip
 * points, and the hottest of several zones deciding. They also cover unreadable or absent
 * temperatures, trip temperatures and trip types, which give nominal unless another zone is hot.
 */
#include "thermal_state.h"

#include "runtime_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace morvane {
namespace {

using namespace runtimetest;

// One entry of the thermal tree: a file (relative path → contents).
using Tree = std::map<std::string, std::string>;

// A zone at `temp` with the usual trip points of a laptop: passive at 70 °C,
// hot at 90 °C, critical at 105 °C (millidegrees, as the kernel writes them).
Tree zone(const std::string& name, const std::string& temp)
{
    // With these trips, a temp of "75000" lies between passive and hot and is expected to be
    // serious, while "95000" is past hot and is expected to be critical.
    return {{name + "/temp", temp + "\n"},
            {name + "/trip_point_0_temp", "70000\n"},
            {name + "/trip_point_0_type", "passive\n"},
            {name + "/trip_point_1_temp", "90000\n"},
            {name + "/trip_point_1_type", "hot\n"},
            {name + "/trip_point_2_temp", "105000\n"},
            {name + "/trip_point_2_type", "critical\n"}};
}

// The parts are taken by value, so std::map::merge can move entries out of them without touching
// the caller's trees; on a duplicate path the entry from the earlier part is kept.
Tree merged(std::vector<Tree> parts)
{
    Tree all;
    for (auto& part : parts)
        all.merge(part);
    return all;
}

struct ThermalCase {
    const char* name;
    Tree tree;
    // Only matters when the tree is empty, as in NoFolder: writing any file creates the root
    // through create_directories anyway.
    bool rootExists;
    ThermalState expected;
};

// Lets a failing case print as its name instead of as raw bytes.
void PrintTo(const ThermalCase& c, std::ostream* out) { *out << c.name; }

class Thermal : public ::testing::TestWithParam<ThermalCase> {};

TEST_P(Thermal, HottestZoneAgainstItsOwnTripPoints)
{
    TempFolder folder;
    const auto& c = GetParam();
    const auto root = folder / "thermal";
    // The root is created here only for cases that ask for it, so NoFolder hands readThermalState
    // a path that does not exist.
    if (c.rootExists)
        fs::create_directory(root);
    for (const auto& [relative, contents] : c.tree) {
        fs::create_directories((root / relative).parent_path());
        writeBytes(root / relative, contents);
    }
    EXPECT_EQ(readThermalState(root), c.expected);
}

// Each case's name becomes its test name, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Trees, Thermal,
    ::testing::Values(
        ThermalCase{"NoFolder", {}, false, ThermalState::nominal},
        ThermalCase{"NoZones", {{"cooling_device0/type", "Processor\n"}}, true, ThermalState::nominal},
        ThermalCase{"BelowEveryTrip", zone("thermal_zone0", "45000"), true, ThermalState::nominal},
        // At a passive trip point the kernel already throttles the processor.
        ThermalCase{"AtPassive", zone("thermal_zone0", "70000"), true, ThermalState::serious},
        ThermalCase{"AbovePassive", zone("thermal_zone0", "75000"), true, ThermalState::serious},
        ThermalCase{"Hot", zone("thermal_zone0", "95000"), true, ThermalState::critical},
        ThermalCase{"Critical", zone("thermal_zone0", "110000"), true, ThermalState::critical},
        ThermalCase{"HottestZoneWins",
                    merged({zone("thermal_zone0", "75000"), zone("thermal_zone1", "95000"),
                            zone("thermal_zone2", "30000")}),
                    true, ThermalState::critical},
        // A fan switching on says nothing about pressure.
        ThermalCase{"ActiveTripOnly",
                    {{"thermal_zone0/temp", "80000"},
                     {"thermal_zone0/trip_point_0_temp", "60000"},
                     {"thermal_zone0/trip_point_0_type", "active"}},
                    true, ThermalState::nominal},
        // A trip point at 0 is a disabled one.
        ThermalCase{"DisabledTrip",
                    {{"thermal_zone0/temp", "50000"},
                     {"thermal_zone0/trip_point_0_temp", "0"},
                     {"thermal_zone0/trip_point_0_type", "critical"}},
                    true, ThermalState::nominal},
        ThermalCase{"ZoneWithoutTrips", {{"thermal_zone0/temp", "120000"}}, true, ThermalState::nominal},
        ThermalCase{"UnreadableTemperature",
                    merged({zone("thermal_zone0", "not a number"), zone("thermal_zone1", "")}), true,
                    ThermalState::nominal},
        ThermalCase{"UnreadableTripTemperature",
                    {{"thermal_zone0/temp", "120000"},
                     {"thermal_zone0/trip_point_0_temp", "unknown"},
                     {"thermal_zone0/trip_point_0_type", "critical"}},
                    true, ThermalState::nominal},
        ThermalCase{"MissingTripType",
                    {{"thermal_zone0/temp", "120000"}, {"thermal_zone0/trip_point_0_temp", "100000"}}, true,
                    ThermalState::nominal},
        ThermalCase{"UnreadableZoneBesideAHotOne",
                    merged({{{"thermal_zone0/temp", "garbage"}}, zone("thermal_zone1", "95000")}), true,
                    ThermalState::critical}),
    [](const auto& instance) { return std::string(instance.param.name); });

} // namespace
} // namespace morvane
