// The errors this tool gives of itself, where no system error says the same.
#include "merge/platform/system_error.h"

namespace {

// Gives the tool's own refusals a std::error_category of their own, so each is a std::error_code
// that no system code with the same number can equal. The four functions below wrap one enumerator
// each in the single shared category object, and message() turns a code back into the operator's
// text. Numbering starts at 1 because a std::error_code of value 0 tests false and would read as
// success.
enum class ToolError {
    unreadable_for_the_account = 1,
    unreadable_for_the_group,
    unreadable_for_everybody,
    owner_unknown_to_the_system,
};

class ToolErrors : public std::error_category {
public:
    const char* name() const noexcept override { return "qex"; }
    std::string message(int code) const override
    {
        switch (static_cast<ToolError>(code)) {
        case ToolError::unreadable_for_the_account: return "主区目录的所有者无权读取这个文件,不复制";
        case ToolError::unreadable_for_the_group:
            return "复制后同组的账号都能读取它,但次区的这个文件并非他们都有权读取,不复制";
        case ToolError::unreadable_for_everybody:
            return "复制后所有账号都能读取它,但次区的这个文件并非所有账号都有权读取,不复制";
        case ToolError::owner_unknown_to_the_system:
            return "主区目录的所有者不在用户数据库中,无法判断它能否读取这个文件,不复制";
        }
        // A value outside the four, such as 7, reads "qex error 7".
        return "qex error " + std::to_string(code);
    }
};

// std::error_category compares by address, so codes from these functions match only because all of
// them name this one object.
const ToolErrors tool_errors;

}  // namespace

std::error_code unreadable_for_the_account()
{
    return {static_cast<int>(ToolError::unreadable_for_the_account), tool_errors};
}

std::error_code unreadable_for_the_group()
{
    return {static_cast<int>(ToolError::unreadable_for_the_group), tool_errors};
}

std::error_code unreadable_for_everybody()
{
    return {static_cast<int>(ToolError::unreadable_for_everybody), tool_errors};
}

std::error_code owner_unknown_to_the_system()
{
    return {static_cast<int>(ToolError::owner_unknown_to_the_system), tool_errors};
}
