// The real-port layer's privileges on a fake machine: a start with raised
// privileges loses what could load code, and direct access is taken before
// every capability is dropped.
#include "ports/hardware.h"
#include "ports/privileges.h"
#include "support/fake_system_calls.h"
#include "support/ports_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace ploketa;
using namespace ploketa::ports;
using namespace ploketa::testing;

namespace {

// --- A start with raised privileges ---

struct VariableCase {
    // The variable's name, which is also the suffix of the generated test's name, so it has to
    // stay within letters, digits and underscores.
    const char* name;
    // True where clearCodeLoadingEnvironment() has to remove the variable, false where the
    // variable has to survive it.
    bool loadsCode;
};

class StartEnvironment : public ::testing::TestWithParam<VariableCase> {};

TEST_P(StartEnvironment, LosesTheVariablesThatLoadCodeAndKeepsTheRest) {
    const VariableCase& c = GetParam();
    const char* before = std::getenv(c.name);
    // A copy is taken because setenv() may invalidate the text getenv() pointed to. Later on
    // `before` is only compared with nullptr, which tells a variable that was unset from one that
    // was set to "".
    const std::string saved = before != nullptr ? before : "";
    ASSERT_EQ(::setenv(c.name, "/home/someone/plugins", 1), 0);
    const std::vector<std::string> removed = clearCodeLoadingEnvironment();
    // Recorded before the old value is put back, since the restoring would hide what the call did.
    const bool gone = std::getenv(c.name) == nullptr;
    if (before != nullptr) {
        ::setenv(c.name, saved.c_str(), 1);
    } else {
        ::unsetenv(c.name);
    }
    EXPECT_EQ(gone, c.loadsCode);
    // The list may also name variables that the test's own environment happened to set, so just
    // this name is counted: once if removed, not at all if kept.
    EXPECT_EQ(std::count(removed.begin(), removed.end(), std::string(c.name)), c.loadsCode ? 1 : 0);
}

// QT_QPA_PLATFORM stays while QT_QPA_PLATFORM_PLUGIN_PATH and QT_QPA_PLATFORMTHEME go, so a match
// by prefix would fail here.
INSTANTIATE_TEST_SUITE_P(
    Variables, StartEnvironment,
    ::testing::Values(
        VariableCase{"QT_PLUGIN_PATH", true}, VariableCase{"QT_QPA_PLATFORM_PLUGIN_PATH", true},
        VariableCase{"QT_QPA_PLATFORMTHEME", true}, VariableCase{"QT_QPA_GENERIC_PLUGINS", true},
        VariableCase{"QT_STYLE_OVERRIDE", true}, VariableCase{"QT_VULKAN_LIB", true},
        VariableCase{"QT_XCB_GL_INTEGRATION", true}, VariableCase{"QML2_IMPORT_PATH", true},
        VariableCase{"LIBGL_DRIVERS_PATH", true},
        VariableCase{"__EGL_VENDOR_LIBRARY_FILENAMES", true},
        VariableCase{"VK_ICD_FILENAMES", true}, VariableCase{"GTK_MODULES", true},
        VariableCase{"GIO_EXTRA_MODULES", true}, VariableCase{"GDK_PIXBUF_MODULE_FILE", true},
        VariableCase{"XLOCALELIBDIR", true}, VariableCase{"QT_QPA_PLATFORM", false},
        VariableCase{"QT_SCALE_FACTOR", false}, VariableCase{"QT_ACCESSIBILITY", false},
        VariableCase{"DISPLAY", false}, VariableCase{"WAYLAND_DISPLAY", false},
        VariableCase{"XAUTHORITY", false}, VariableCase{"LANG", false}, VariableCase{"HOME", false},
        VariableCase{"XDG_RUNTIME_DIR", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The capabilities ---

struct CapabilityCase {
    const char* name;
    std::uint32_t effective;
    std::uint32_t permitted;
    // The errno the fake ioperm fails with, 0 to let it succeed.
    int iopermError;
    bool capable;
    bool granted;
};

class DirectAccessTaken : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(DirectAccessTaken, ThenEveryCapabilityIsDropped) {
    const CapabilityCase& c = GetParam();
    FakeSystemCalls calls;
    calls.effective = c.effective;
    calls.permitted = c.permitted;
    // Filled so that the check for an empty inheritable set at the end has something to see
    // cleared.
    calls.inheritable = c.permitted;
    calls.iopermError = c.iopermError;
    const DirectAccess access = acquireDirectAccess(calls);
    EXPECT_EQ(access.capable, c.capable);
    EXPECT_EQ(access.granted, c.granted);
    EXPECT_EQ(access.lpt, everyLpt(c.granted));
    // A process without the capability reports 0, not an error: "None" gives 0, "Lockdown" gives
    // EPERM.
    EXPECT_EQ(access.error, c.capable && !c.granted ? c.iopermError : 0);
    using Range = std::pair<unsigned long, unsigned long>;
    std::vector<Range> ranges;
    for (const LptPort& port : kLptPorts) {
        // Two addresses from the base, data and status: 0x378 with length 2 covers 0x378 and 0x379
        // and leaves out 0x37A.
        ranges.emplace_back(port.base, 2);
    }
    EXPECT_EQ(calls.iopermGranted, c.granted ? ranges : std::vector<Range>{});
    EXPECT_TRUE(access.dropped);
    EXPECT_EQ(calls.effective, 0u);
    EXPECT_EQ(calls.permitted, 0u);
    EXPECT_EQ(calls.inheritable, 0u);
}

// "Lockdown" holds bit 0 beside the raw I/O bit, so a drop that cleared just the one capability
// would be noticed. "PermittedOnlyIsRaised" starts with an empty effective set and must still end
// up granted.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectAccessTaken,
    ::testing::Values(CapabilityCase{"Effective", kRawio, kRawio, 0, true, true},
                      CapabilityCase{"PermittedOnlyIsRaised", 0, kRawio, 0, true, true},
                      CapabilityCase{"KernelWithoutIoperm", kRawio, kRawio, ENOSYS, true, false},
                      CapabilityCase{"Lockdown", kRawio | 1u, kRawio | 1u, EPERM, true, false},
                      CapabilityCase{"OtherCapabilitiesOnly", 1u, 1u, 0, false, false},
                      CapabilityCase{"None", 0, 0, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DirectAccessDrop, AFailedDropIsReported) {
    FakeSystemCalls calls;
    calls.effective = calls.permitted = kRawio;
    calls.capsetError = EPERM;
    EXPECT_FALSE(acquireDirectAccess(calls).dropped);
}

} // namespace
