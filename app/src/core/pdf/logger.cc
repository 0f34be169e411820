// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "logger.hh"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vellix {

namespace {
// The filter stays at Error until install_logger reads the environment.
LogLevel g_level = LogLevel::Error;
std::function<void(LogLevel, std::string_view)> g_sink;

// Off, and any value outside the enum, leaves the switch and is named "off".
const char* level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    case LogLevel::Off: break;
    }
    return "off";
}
} // namespace

LogLevel parse_log_level(const char* name) {
    if (!name)
        return LogLevel::Error;
    // Names match only exactly, through strcmp, so "Debug" or "WARN" give Error.
    for (auto level : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Off})
        if (std::strcmp(name, level_name(level)) == 0)
            return level;
    return LogLevel::Error;
}

void install_logger() {
    g_level = parse_log_level(std::getenv(log_level_variable));
}

void set_log_level(LogLevel level) {
    g_level = level;
}

bool log_enabled(LogLevel level) {
    // This relies on the enum's numeric order. With a filter of Info (1), Warning (2) passes; with
    // Error (3) it does not. A filter of Off (4) lets nothing through.
    return level != LogLevel::Off && level >= g_level;
}

void log_message(LogLevel level, std::string_view text) {
    if (!log_enabled(level))
        return;
    // A sink receives the bare text. The stderr line adds the prefix and a newline, and uses %.*s
    // because a string_view need not end in NUL.
    if (g_sink) {
        g_sink(level, text);
        return;
    }
    std::fprintf(stderr, "vellix %s: %.*s\n", level_name(level), static_cast<int>(text.size()), text.data());
}


void set_log_sink(std::function<void(LogLevel, std::string_view)> sink) {
    g_sink = std::move(sink);
}

} // namespace vellix
