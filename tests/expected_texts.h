// The operator's texts as the programs must hold them: code page 936 bytes on
// Windows, UTF-8 elsewhere. They are written here once in UTF-8 and converted
// with the system's own tables, so a compiler that produced other bytes for
// the programs' texts is caught.
#pragma once

#include "merge/text/text.h"

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <cstring>
#endif

namespace expected {

// A UTF-8 text in code page 936.
inline Text code_page_936(const char* utf8)
{
    char bytes[2048];
#ifdef _WIN32
    wchar_t wide[1024];
    const int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, 1024);
    const int length = WideCharToMultiByte(936, 0, wide, wide_length, bytes, sizeof bytes, nullptr, nullptr);
    return length > 0 ? Text(bytes) : Text("(no code page 936 form)");
#else
    const iconv_t converter = iconv_open("CP936", "UTF-8");
    char* in = const_cast<char*>(utf8);
    size_t in_left = std::strlen(utf8);
    char* out = bytes;
    size_t out_left = sizeof bytes;
    const size_t converted = iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    return converted != static_cast<size_t>(-1) ? Text(bytes, sizeof bytes - out_left) : Text("(no code page 936 form)");
#endif
}

// A UTF-8 text in the platform's encoding.
inline Text platform_text(const char* utf8)
{
#ifdef _WIN32
    return code_page_936(utf8);
#else
    return utf8;
#endif
}

inline const Text confirmation = platform_text(u8"次区目录文件将会合并到主区目录,是否确认操作？");
inline const Text main_missing = platform_text(u8"主区不存在");
inline const Text secondary_missing = platform_text(u8"分区不存在");
// How the box of a directory that is there but cannot be merged begins; the
// system's reason and the path follow.
inline const Text main_unopenable = platform_text(u8"主区目录打不开(");
inline const Text secondary_unopenable = platform_text(u8"次区目录打不开(");
inline const Text same_directory = platform_text(u8"主区目录和次区目录是同一个目录,不合并: ");
inline const Text caption = platform_text(u8"信息：");
inline const Text ellipsis = platform_text(u8"……");
inline const Text failure_line = platform_text(u8"处理失败的数量为:");

// The summary of three counts: 合拼完成！ and three counted lines.
inline Text summary(int32_t copied_new, int32_t kept_existing, int32_t replaced_older)
{
    return platform_text(u8"合拼完成！\r\n移动未重名数量为:") + std::to_string(copied_new) +
           platform_text(u8"\r\n重名,但不移动的数量为:") + std::to_string(kept_existing) +
           platform_text(u8"\r\n重名,移动的数量为:") + std::to_string(replaced_older);
}

}  // namespace expected
