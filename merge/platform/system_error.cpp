// The errors this tool gives of itself, where no system error says the same.
#include "merge/platform/system_error.h"

namespace {

enum class ToolError { unreadable_for_the_account = 1 };

class ToolErrors : public std::error_category {
public:
    const char* name() const noexcept override { return "qex"; }
    std::string message(int code) const override
    {
        switch (static_cast<ToolError>(code)) {
        case ToolError::unreadable_for_the_account: return "主区目录的所有者无权读取这个文件,不复制";
        }
        return "qex error " + std::to_string(code);
    }
};

const ToolErrors tool_errors;

}  // namespace

std::error_code unreadable_for_the_account()
{
    return {static_cast<int>(ToolError::unreadable_for_the_account), tool_errors};
}

bool refused_as_unreadable(const std::error_code& error)
{
    return error == unreadable_for_the_account();
}
