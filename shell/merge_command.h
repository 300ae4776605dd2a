// The merge command of the window: merges the secondary directory typed into
// 编辑框2 into the main directory typed into 编辑框1, and tells the operator
// the counts, through message boxes.
#pragma once

#include "merge/engine/merge.h"
#include "merge/text/text.h"

#include <cstdint>
#include <functional>
#include <optional>

// The edit boxes that the command reads, by their names in the window design.
enum class Control { 编辑框1, 编辑框2 };

// The command's only contact with the window and the operator: a message box
// (text and button set, giving the result code of the button that ended it;
// see show_message()) and the text of an edit box.
struct OperatorOperations {
    std::function<int32_t(const Text& text, int32_t button_set)> show_message;
    std::function<Text(Control control)> read_control_text;
};

// Where a merge keeps its record (merge_records.h): the new record's folder,
// or why no record can be made there.
struct RecordPlace {
    Text directory;
    Text problem;
};

// Asks for confirmation, reads both edit boxes, merges, and shows the notice
// or the summary. Writes only into the main directory, and only by copying
// (and with a `record`, into the record's folder). `observer` follows the
// merge (its confirm is not asked: the question has been answered by then).
// Where the record cannot be made, the operator is asked first whether to
// merge without one; only 是 does.
MergeResult run_merge(const OperatorOperations& operations, const MergeObserver& observer = {},
                      const std::optional<RecordPlace>& record = std::nullopt);

// The question before a merge that can keep no record, for `problem`.
Text no_record_question(const Text& problem);
