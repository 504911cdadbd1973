// The old "ftp write only" share setting as the settings that replaced it.
#include <string>
#include <string_view>

#include "platform/path.h"
#include "qlib/base/line_rewrite.h"
#include "quil/share.h"

namespace quil::share {

namespace {

constexpr std::string_view kOldSetting = "ftp write only";
constexpr std::string_view kOn = "yes";
constexpr std::string_view kWriteOnlySettings =
    "\tftp disable list=yes\n\tftp disable modify=yes\n\tftp disable download=yes\n";

// Writes what takes the line's place; true when that is not the line.
bool Convert(std::string_view line, qlib::LineFileRewrite &out) {
    if (line.find(kOldSetting) == std::string_view::npos) {
        out.Write(line);
        return false;
    }
    if (line.find(kOn) != std::string_view::npos) {
        out.Write(kWriteOnlySettings);
    }
    return true;
}

}  // namespace

int ConvertFtpWriteOnly() { return qlib::RewriteLines(platform::Resolve(QUIL_SMB_CONF), Convert); }

}  // namespace quil::share
