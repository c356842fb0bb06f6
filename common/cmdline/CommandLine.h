#pragma once

#include "common/settings/Settings.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmo {

// Exit statuses of every program and tool.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct OptionSpec {
    std::string name;      // "--port"
    std::string valueName; // "N"; empty for a flag
    std::string help;
};

// Words after the options, e.g. "INPUT.raw OUTPUT.mp3 [CHANNELS]".
struct OperandSpec {
    std::string usage; // for --help; empty when none are taken
    size_t minimum = 0;
    size_t maximum = 0;
};

struct ProgramInfo {
    std::string name;    // "pelmo-serve"
    std::string summary; // one line for --help
    std::vector<OptionSpec> options;
    // Also accept the setting options (--content-url, --upload-host, --signing-key).
    bool takesSettings = true;
    // The setting options taken; empty: all of them.
    std::vector<std::string> settingOptions = {};
    // No operands unless the program names them.
    OperandSpec operands = {};
};

// GNU-style command line: "--name VALUE" or "--name=VALUE", --help and --version.
class CommandLine {
public:
    // Parses argv into the options and, for a program that takes settings,
    // applies onto settings the settings files, the environment and the
    // setting options, in that order; a bad value or line in any of them is a
    // usage error. --settings prints the settings as they then are. When
    // parsing ends the program (--help, --version, --settings, a usage
    // error), exitCode holds its status and the result is empty. A problem
    // in the settings (files, environment, setting options) is also given
    // to settingsProblem, when one is passed, for a program that shows it.
    static std::optional<CommandLine> Parse(int argc, char** argv, const ProgramInfo& info,
                                            Settings& settings, int& exitCode,
                                            std::string* settingsProblem = nullptr);

    bool Has(const std::string& name) const { return m_values.contains(name); }
    std::optional<std::string> Value(const std::string& name) const;
    const std::vector<std::string>& Arguments() const { return m_arguments; }

    // The option as a decimal integer in [minimum, maximum]; the fallback
    // when the option is absent; nothing when it is malformed or out of range.
    std::optional<long> IntegerValue(const std::string& name, long fallback, long minimum,
                                     long maximum) const;

    // As IntegerValue, and a bad value is reported as a usage error that
    // names the value and the range; the caller then exits with kExitUsage.
    std::optional<long> CheckedInteger(const std::string& name, long fallback, long minimum,
                                       long maximum) const;

    // The option's non-empty value; a missing or empty one is reported as a
    // usage error; the caller then exits with kExitUsage.
    std::optional<std::string> RequiredValue(const std::string& name) const;

    // "NAME: message" and the --help hint on standard error; returns kExitUsage.
    int UsageError(const std::string& message) const;
    static int ReportUsageError(const ProgramInfo& info, const std::string& message);

    static std::string HelpText(const ProgramInfo& info);
    static std::string VersionText(const ProgramInfo& info);
    // Each setting as a settings-file line, after a comment naming its source.
    static std::string SettingsText(const Settings& settings);

private:
    const OptionSpec* FindOwnOption(const std::string& name) const;

    ProgramInfo m_info;
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_arguments;
};

} // namespace pelmo
