// The system's text for an error, as the program shows it.
#pragma once

#include <string>
#include <string_view>

namespace pakmender {

// A system's text for an error as the program shows it, without the full
// stop and the line end that it may end in.
std::string SystemReasonText(std::string_view text);

}  // namespace pakmender
