#include "common/cmdline/CommandLine.h"

#include "common/settings/SettingsFile.h"
#include "common/settings/pelmo_build_config.h"
#include "common/text/PrintableText.h"

#include <charconv>
#include <iostream>
#include <sstream>
#include <utility>

namespace pelmo {

namespace {

const std::vector<OptionSpec>& SettingOptions() {
    // Static because FindOption hands out pointers to these elements, which must outlive the call.
    static const std::vector<OptionSpec> options = {
        {"--content-url", "URL", "content site base URL (ends with '/')"},
        {"--upload-host", "HOST[:PORT]", "host that receives uploads (port 80 when absent)"},
        {"--signing-key", "KEY", "base64 Ed25519 public key that signs downloaded programs"},
        {"--max-download-size", "SIZE", "largest body one download stores (bytes, or K, M, G)"},
    };
    return options;
}

bool TakesSetting(const ProgramInfo& info, const OptionSpec& option) {
    if (!info.takesSettings)
        return false;
    // An empty list means no restriction, so a program that wants no setting options must clear
    // takesSettings instead.
    if (info.settingOptions.empty())
        return true;
    for (const auto& name : info.settingOptions)
        if (name == option.name)
            return true;
    return false;
}

// The settings whose values the program reads: those of its setting options,
// and the run-log folder, which has no option, for every program that takes
// settings at all.
std::vector<SettingId> TakenSettings(const ProgramInfo& info) {
    std::vector<SettingId> taken;
    if (!info.takesSettings)
        return taken;
    // Each name in SettingOptions must be known to FindSetting, whose result is dereferenced
    // unchecked here and in HelpText.
    for (const auto& option : SettingOptions())
        if (TakesSetting(info, option))
            taken.push_back(FindSetting(option.name)->id);
    taken.push_back(SettingId::LogDir);
    return taken;
}

using SettingOptionValues = std::vector<std::pair<SettingId, std::string>>;

// Build defaults, then the settings files, then the environment, then the
// options, each value checked; the first bad value's (or line's) message, or empty.
std::string ApplySettings(const ProgramInfo& info, const SettingOptionValues& options,
                          Settings& settings) {
    const std::vector<SettingId> taken = TakenSettings(info);
    std::string error = Settings::CheckBuildDefaults(taken);
    if (error.empty() && info.takesSettings)
        error = ApplySettingsFiles(settings);
    if (error.empty())
        error = settings.ApplyEnvironment(taken);
    // Options are applied in command-line order, and the first one refused ends the loop with its
    // message.
    for (auto option = options.begin(); error.empty() && option != options.end(); ++option)
        error = settings.Set(option->first, option->second, NameOf(option->first).option);
    return error;
}

// The program's own options are searched first, so they win over a setting option of the same
// name. The pointer leads into info or the static list, so info must outlive its use.
const OptionSpec* FindOption(const ProgramInfo& info, const std::string& name) {
    for (const auto& option : info.options)
        if (option.name == name)
            return &option;
    for (const auto& option : SettingOptions())
        if (option.name == name && TakesSetting(info, option))
            return &option;
    return nullptr;
}

// Quotes the words from index from onward: a, b, c with from 1 gives 'b' 'c'.
std::string QuotedList(const std::vector<std::string>& words, size_t from) {
    std::string text;
    for (size_t i = from; i < words.size(); ++i)
        text += (text.empty() ? "'" : " '") + words[i] + "'";
    return text;
}

void AppendOptionHelp(std::ostringstream& out, const OptionSpec& option) {
    std::string left = "  " + option.name;
    if (!option.valueName.empty())
        left += " " + option.valueName;
    out << left;
    // Help texts start at column 28. "  --max-download-size SIZE" is 26 characters and gets two
    // spaces; a left part of 28 or more puts its help on the next line.
    if (left.size() < 28)
        out << std::string(28 - left.size(), ' ');
    else
        out << "\n" << std::string(28, ' ');
    out << option.help << "\n";
}

} // namespace

std::string CommandLine::HelpText(const ProgramInfo& info) {
    std::ostringstream out;
    out << "Usage: " << info.name << " [OPTION]...";
    if (!info.operands.usage.empty())
        out << " " << info.operands.usage;
    out << "\n" << info.summary << "\n\n";
    for (const auto& option : info.options)
        AppendOptionHelp(out, option);
    for (const auto& option : SettingOptions())
        if (TakesSetting(info, option))
            AppendOptionHelp(out, {option.name, option.valueName,
                                   option.help + "; also " + FindSetting(option.name)->variable});
    if (info.takesSettings)
        AppendOptionHelp(
            out, {"--settings", "", "print each setting's value and where it came from, and exit"});
    AppendOptionHelp(out, {"-h, --help", "", "display this help and exit"});
    AppendOptionHelp(out, {"--version", "", "output version information and exit"});
    return out.str();
}

std::string CommandLine::SettingsText(const Settings& settings) {
    std::ostringstream out;
    for (const auto& name : AllSettings())
        out << "# " << settings.SourceOf(name.id) << "\n"
            << name.variable << " = " << EscapeControlBytes(settings.ValueOf(name.id)) << "\n";
    return out.str();
}

std::string CommandLine::VersionText(const ProgramInfo& info) {
    return info.name + " (pelmo) " PELMO_VERSION "\n";
}

std::optional<CommandLine> CommandLine::Parse(int argc, char** argv, const ProgramInfo& info,
                                              Settings& settings, int& exitCode,
                                              std::string* settingsProblem) {
    CommandLine result;
    result.m_info = info;
    exitCode = 0;
    // The environment comes before the options, which override it, and both
    // after --help and --version, which answer whatever the values.
    SettingOptionValues settingOptions;
    bool printSettings = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << HelpText(info);
            return std::nullopt;
        }
        // A tool whose own --version takes a value (pelmo-sign's) still
        // answers a bare --version at the end.
        const OptionSpec* ownVersion = FindOption(info, "--version");
        if (arg == "--version" && !(ownVersion && !ownVersion->valueName.empty() && i + 1 < argc)) {
            std::cout << VersionText(info);
            return std::nullopt;
        }
        if (arg == "--settings" && info.takesSettings) {
            printSettings = true;
            continue;
        }
        if (arg == "--") {
            for (++i; i < argc; ++i)
                result.m_arguments.emplace_back(argv[i]);
            break;
        }
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
            exitCode = ReportUsageError(info, "invalid option -- '" + arg.substr(1) + "'");
            return std::nullopt;
        }
        if (!arg.starts_with("--")) {
            result.m_arguments.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (auto equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const OptionSpec* option = FindOption(info, name);
        if (!option) {
            exitCode = ReportUsageError(info, "unrecognized option '" + arg + "'");
            return std::nullopt;
        }
        if (option->valueName.empty()) {
            if (value) {
                exitCode =
                    ReportUsageError(info, "option '" + name + "' doesn't allow an argument");
                return std::nullopt;
            }
            result.m_values[name] = "";
            continue;
        }
        if (!value) {
            if (i + 1 >= argc) {
                exitCode = ReportUsageError(info, "option '" + name + "' requires an argument");
                return std::nullopt;
            }
            value = argv[++i];
        }
        if (const SettingName* setting = FindSetting(name); setting && TakesSetting(info, *option))
            settingOptions.emplace_back(setting->id, *value);
        else
            result.m_values[name] = *value;
    }
    if (std::string error = ApplySettings(info, settingOptions, settings); !error.empty()) {
        if (settingsProblem)
            *settingsProblem = error;
        exitCode = ReportUsageError(info, error);
        return std::nullopt;
    }
    if (printSettings) {
        std::cout << SettingsText(settings);
        return std::nullopt;
    }
    const size_t count = result.m_arguments.size();
    if (count > info.operands.maximum) {
        exitCode =
            ReportUsageError(info, (count - info.operands.maximum == 1 ? "unexpected argument "
                                                                       : "unexpected arguments ") +
                                       QuotedList(result.m_arguments, info.operands.maximum));
        return std::nullopt;
    }
    if (count < info.operands.minimum) {
        exitCode = ReportUsageError(info, "needs " + info.operands.usage);
        return std::nullopt;
    }
    return result;
}

int CommandLine::ReportUsageError(const ProgramInfo& info, const std::string& message) {
    std::cerr << info.name << ": " << message << "\nTry '" << info.name
              << " --help' for more information.\n";
    return kExitUsage;
}

int CommandLine::UsageError(const std::string& message) const {
    return ReportUsageError(m_info, message);
}

const OptionSpec* CommandLine::FindOwnOption(const std::string& name) const {
    return FindOption(m_info, name);
}

std::optional<long> CommandLine::CheckedInteger(const std::string& name, long fallback,
                                                long minimum, long maximum) const {
    auto number = IntegerValue(name, fallback, minimum, maximum);
    // IntegerValue gives nothing only when the option is present, since an absent one yields the
    // fallback; Value(name) therefore holds text here.
    if (!number)
        UsageError("invalid value '" + *Value(name) + "' for " + name + ": takes a number from " +
                   std::to_string(minimum) + " to " + std::to_string(maximum));
    return number;
}

std::optional<std::string> CommandLine::RequiredValue(const std::string& name) const {
    auto value = Value(name);
    if (value && !value->empty())
        return value;
    // The lookup only adds the value's name to the message, as in "missing --port N"; an
    // undeclared option is reported by its name alone.
    const OptionSpec* option = FindOwnOption(name);
    std::string usage = name;
    if (option && !option->valueName.empty())
        usage += " " + option->valueName;
    UsageError((value ? "empty value for " : "missing ") + usage);
    return std::nullopt;
}

// The fallback is returned without a range check, so it may lie outside the limits to mark an
// absent option.
std::optional<long> CommandLine::IntegerValue(const std::string& name, long fallback, long minimum,
                                              long maximum) const {
    auto text = Value(name);
    if (!text)
        return fallback;
    long number = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
    // The whole text must be consumed: "12x" stops early, and empty text, a leading space or '+',
    // or a number too large for long fails too.
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    if (number < minimum || number > maximum)
        return std::nullopt;
    return number;
}

std::optional<std::string> CommandLine::Value(const std::string& name) const {
    auto it = m_values.find(name);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

} // namespace pelmo
