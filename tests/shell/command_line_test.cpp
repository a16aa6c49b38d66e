/*
 * Runs the scan for the --hidden switch over lists of arguments in which an empty optional stands
 * for an invalid argument. The scan has three outcomes, so an invalid argument is kept apart from
 * a missing switch.
 */
#include <gtest/gtest.h>

#include "lib/command_line.h"

using velmor::HiddenScan;
using velmor::PlatformArgument;

struct ScanCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<PlatformArgument> arguments;
    HiddenScan expected;
};

class HiddenScanTest : public testing::TestWithParam<ScanCase> {};

TEST_P(HiddenScanTest, FindsOnlyTheExactSwitch) {
    EXPECT_EQ(velmor::scan_for_hidden(GetParam().arguments), GetParam().expected);
}

// Order decides: the scan goes left to right and stops at the switch, so an invalid argument
// counts only when it comes first. The program path is scanned as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, HiddenScanTest,
    testing::Values(
        ScanCase{"alone", {"velmor.exe", "--hidden"}, HiddenScan::Hidden},
        ScanCase{"after_others", {"velmor.exe", "--x", "a b", "--hidden"}, HiddenScan::Hidden},
        ScanCase{"none", {"velmor.exe"}, HiddenScan::NotHidden},
        ScanCase{"capitals", {"velmor.exe", "--Hidden"}, HiddenScan::NotHidden},
        ScanCase{"with_value", {"velmor.exe", "--hidden=1"}, HiddenScan::NotHidden},
        ScanCase{"one_dash", {"velmor.exe", "-hidden"}, HiddenScan::NotHidden},
        ScanCase{"no_dashes", {"velmor.exe", "hidden"}, HiddenScan::NotHidden},
        ScanCase{"padded", {"velmor.exe", " --hidden"}, HiddenScan::NotHidden},
        ScanCase{"invalid_after_switch_is_never_read", {"velmor.exe", "--hidden", std::nullopt}, HiddenScan::Hidden},
        ScanCase{"invalid_before_switch_is_fatal", {"velmor.exe", std::nullopt, "--hidden"}, HiddenScan::InvalidArgument},
        ScanCase{"invalid_program_path", {std::nullopt}, HiddenScan::InvalidArgument}),
    [](const auto& info) { return std::string(info.param.name); });
