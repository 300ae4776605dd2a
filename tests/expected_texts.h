// The operator's texts spelt out in code page 936 bytes, so that tests do not
// depend on the compiler's character set.
#pragma once

#include "merge/text.h"

#include <cstdint>
#include <string>

namespace expected {

inline const Text confirmation =
    "\xB4\xCE\xC7\xF8\xC4\xBF\xC2\xBC\xCE\xC4\xBC\xFE\xBD\xAB\xBB\xE1\xBA\xCF\xB2\xA2\xB5\xBD"
    "\xD6\xF7\xC7\xF8\xC4\xBF\xC2\xBC,\xCA\xC7\xB7\xF1\xC8\xB7\xC8\xCF\xB2\xD9\xD7\xF7\xA3\xBF";
inline const Text main_missing = "\xD6\xF7\xC7\xF8\xB2\xBB\xB4\xE6\xD4\xDA";       // 主区不存在
inline const Text secondary_missing = "\xB7\xD6\xC7\xF8\xB2\xBB\xB4\xE6\xD4\xDA";  // 分区不存在
inline const Text caption = "\xD0\xC5\xCF\xA2\xA3\xBA";                              // 信息：
inline const Text ellipsis = "\xA1\xAD\xA1\xAD";                                      // ……
inline const Text failure_line = "\xB4\xA6\xC0\xED\xCA\xA7\xB0\xDC\xB5\xC4\xCA\xFD\xC1\xBF\xCE\xAA:";

// The summary of three counts: 合拼完成！ and three counted lines.
inline Text summary(int32_t copied_new, int32_t kept_existing, int32_t replaced_older)
{
    return "\xBA\xCF\xC6\xB4\xCD\xEA\xB3\xC9\xA3\xA1"
           "\r\n\xD2\xC6\xB6\xAF\xCE\xB4\xD6\xD8\xC3\xFB\xCA\xFD\xC1\xBF\xCE\xAA:" +
           std::to_string(copied_new) +
           "\r\n\xD6\xD8\xC3\xFB,\xB5\xAB\xB2\xBB\xD2\xC6\xB6\xAF\xB5\xC4\xCA\xFD\xC1\xBF\xCE\xAA:" +
           std::to_string(kept_existing) +
           "\r\n\xD6\xD8\xC3\xFB,\xD2\xC6\xB6\xAF\xB5\xC4\xCA\xFD\xC1\xBF\xCE\xAA:" + std::to_string(replaced_older);
}

}  // namespace expected
