// The host's logger: every record of the log facade (lib/commands/host_log.h) goes to standard
// error, and, once the data folder is known, to a log file in it. Installed first thing at start,
// so a failure nobody else reports (the MCP port taken, a data-folder move refused) is kept.
#pragma once
#include <filesystem>

namespace rk::host {

// Installs the logger with standard error only; records up to info.
void installHostLogger();
// From now on also appends to `file` (its folder made when missing). A file grown past a
// mebibyte starts afresh. When it cannot be opened, standard error says so and records go on
// there only.
void logAlsoTo(const std::filesystem::path& file);

}  // namespace rk::host
