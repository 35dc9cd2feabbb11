#pragma once
// tessaly-scan's help and version texts, and the wrapping they share with the other
// paragraphs the program writes for a terminal.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::cli {

// The help text's line width, the column where every option's description starts, and
// the one for the short keys of the codes.
inline constexpr std::size_t kHelpWidth = 79;
inline constexpr std::size_t kHelpColumn = 24;
inline constexpr std::size_t kCodeColumn = 9;

// Appends text from column `indent` on, wrapped at word boundaries to kHelpWidth.
void appendWrapped(std::string& out, std::string_view text, std::size_t column, std::size_t indent);

// --help: usage, targets, options (from the option table), output, codes, exit status.
std::string usage();
// --version.
// The name and version, and which registry of makers is read (vendors: --vendors DIR).
std::string versionText(const std::optional<std::string>& vendors = std::nullopt);

} // namespace tessaly::cli
