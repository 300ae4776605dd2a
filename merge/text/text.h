// Text: a byte string in the ANSI code page (936 on the operator's system).
// Its length is its number of bytes, so a Chinese character counts two; an
// absent text and an empty one are the same value.
#pragma once

#include <string>

using Text = std::string;
