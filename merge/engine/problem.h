// How the engine's own steps fail: with a problem the operator can read,
// from the step that found it to the front end that shows it.
#pragma once

#include "merge/platform/system_error.h"
#include "merge/text/text.h"

#include <system_error>
#include <utility>

// What stands in the way, in the operator's words: what it is about (a
// directory's path, say) and why, with the system's words where the system
// gave the reason; and the system's error then, for a caller to tell cases
// apart.
struct Problem {
    Problem() = default;
    Problem(Text words, std::error_code cause = {}) : text(std::move(words)), error(cause) {}

    Text text;
    std::error_code error;
};

// A problem with no words is no reason either: it says so.
inline Problem as_failure(Problem problem)
{
    if (problem.text.empty())
        problem.text = "原因不明(" + error_text(as_failure(problem.error)) + ")";
    return problem;
}

// The value of an engine's step, or the problem that kept it from being had.
template <typename Value>
using Checked = Result<Value, Problem>;
// A check that passes, or gives the problem it found.
using Verdict = Result<void, Problem>;
