#pragma once

#include "common/settings/Settings.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmo {

struct OptionSpec {
    std::string name;      // "--port"
    std::string valueName; // "N"; empty for a flag
    std::string help;
};

struct ProgramInfo {
    std::string name;    // "pelmo-serve"
    std::string summary; // one line for --help
    std::vector<OptionSpec> options;
    // Also accept --content-url, --upload-host and --signing-key.
    bool takesSettings = true;
};

// GNU-style command line: "--name VALUE" or "--name=VALUE", --help and --version.
class CommandLine {
public:
    // Parses argv into the options and, for the setting options, into settings.
    // When parsing ends the program (--help, --version, a usage error),
    // exitCode holds its status and the result is empty.
    static std::optional<CommandLine> Parse(int argc, char** argv, const ProgramInfo& info,
                                            Settings& settings, int& exitCode);

    bool Has(const std::string& name) const { return m_values.contains(name); }
    std::optional<std::string> Value(const std::string& name) const;
    const std::vector<std::string>& Arguments() const { return m_arguments; }

    // The option as a decimal integer in [minimum, maximum]; the fallback
    // when the option is absent; nothing when it is malformed or out of range.
    std::optional<long> IntegerValue(const std::string& name, long fallback, long minimum,
                                     long maximum) const;

    // "NAME: message" and the --help hint on standard error; returns the
    // usage-error exit status, 2.
    static int ReportUsageError(const ProgramInfo& info, const std::string& message);

    static std::string HelpText(const ProgramInfo& info);
    static std::string VersionText(const ProgramInfo& info);

private:
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_arguments;
};

} // namespace pelmo
