// Paths as texts: how the operator's paths are read, joined and taken apart.
// Nothing here touches the file system, and every rule holds for either
// platform's paths on any host, so that Windows paths are tested natively
// too: POSIX paths are "/"-separated bytes; Windows paths are code page 936
// texts, separated by "\" or "/", whose two-byte characters may end in a
// byte that looks like "\" (which is no separator), with drive roots
// ("D:\") and network paths ("\\server\share").
#pragma once

#include "merge/text/text.h"

enum class PathStyle { posix, windows };

#ifdef _WIN32
constexpr PathStyle native_path_style = PathStyle::windows;
#else
constexpr PathStyle native_path_style = PathStyle::posix;
#endif

// The directory that an operator's typed or pasted path names, in the form
// the merge uses. In Windows paths, one pair of double quotes around the path
// (which no Windows name can hold, and which Explorer's "Copy as path" adds)
// goes, and so do trailing separators, except the one of a drive's root
// ("D:\"). Everything else stays as typed; a POSIX path stays as typed.
Text typed_directory(const Text& typed, PathStyle style = native_path_style);

// A name within a directory, with the style's separator.
Text join_path(const Text& directory, const Text& name, PathStyle style = native_path_style);

// What follows the last separator of a path.
Text last_component(const Text& path, PathStyle style = native_path_style);

// Whether a path names the same place from any working directory: "/..."
// for POSIX, "D:\..." or "\\server\..." for Windows.
bool is_absolute_path(const Text& path, PathStyle style = native_path_style);

// The directory that holds a path's last component: what precedes it, "."
// when nothing does.
Text parent_of(const Text& path, PathStyle style = native_path_style);

// Whether a Windows path is a drive's root, "D:\" (or "D:/").
bool is_drive_root(const Text& path);

// A path without the separators that end it, but for a root's own.
Text without_trailing_separators(const Text& path, PathStyle style = native_path_style);

// A path as a command typed into the system's shell takes it as one word:
// as it is where it holds only letters, digits, characters beyond ASCII and
// marks no shell reads otherwise; otherwise in single quotes for a POSIX
// shell (a single quote in it as '\'') and in double quotes for cmd (no
// Windows name holds one).
Text shell_quoted(const Text& path, PathStyle style = native_path_style);
