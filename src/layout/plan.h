#pragma once

// The plan runner: an ordered list of file-system steps that either all take effect or are
// undone in reverse order. Plans never copy: every `Move` is a rename on one volume, so callers
// copy across volumes (into an "incoming" folder) before they run a plan.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "layout/folders.h"

namespace skyloft::layout {

enum class StepKind {
    Move,        // create the missing parents of `to`, rename `from` to `to` (never replaces)
    CreateLink,  // create a link at `to` leading to `from`
    RemoveLink,  // remove the link at `from`; `to` holds its target, used by the undo
};

struct PlanStep {
    StepKind kind = StepKind::Move;
    std::filesystem::path from;
    std::filesystem::path to;

    bool operator==(const PlanStep&) const = default;
};

// One step the undo could not reverse, and where its entry now is.
struct UndoFailure {
    std::size_t step = 0;  // index into the plan
    Error error;
    // Always the step's `to`. Move: the add-on stays there (the only place it is now).
    // CreateLink: the link there stays. RemoveLink: no link at `from`; its target there is intact.
    std::filesystem::path left_at;
};

// Why a plan failed and how far the undo got.
struct PlanFailure {
    std::size_t step = 0;  // index of the step that failed (it was not undone: it did nothing)
    Error error;           // that step's error
    std::vector<UndoFailure> undo_failures;  // in undo order (last step first)

    // True when every earlier step was reversed. When false, whatever the failed undo left in a
    // backup or incoming folder may be the only copy of an add-on: callers must not delete it.
    [[nodiscard]] bool undo_complete() const { return undo_failures.empty(); }
    // The step's error text; when the undo failed, followed by
    // "; undoing the earlier steps failed, {left_at} was left in place: {undo error}" for each.
    [[nodiscard]] std::string text() const;
    // The failure as the caller passes it on: the step's kind and code, with text().
    [[nodiscard]] Error as_error() const { return Error { error.kind, error.code, text() }; }
};

// Removes the link at `path`; anything that is not a link (or nothing) fails with "not a link"
// (Invalid, code EINVAL) and is left untouched. The link's target is never touched.
[[nodiscard]] Result<void> remove_link(const std::filesystem::path& path,
    platform::FileSystem& fs = platform::local_file_system());

// Runs the steps in order. At the first failing step, undoes every earlier step, last first
// (Move: rename back; CreateLink: remove the link; RemoveLink: create it again), going on past
// undo failures, and returns the failure with every undo failure listed. On failure the disk is
// as before the plan except for parent folders made by moves and what failed undos left (named
// in the failure). The plan is only read.
[[nodiscard]] std::expected<void, PlanFailure> run_plan(const std::vector<PlanStep>& steps,
    platform::FileSystem& fs = platform::local_file_system());

// Whether a step's effect is on disk now, judged as the runner leaves it: a move's `from` is
// gone and its `to` exists; a created link exists at `to` naming `from`; a removed link is gone
// from `from`. Since steps run in order and never replace anything, the steps that took effect
// in a plan cut short are the first ones, and the last step tells whether all did.
[[nodiscard]] bool step_took_effect(const PlanStep& step, platform::FileSystem& fs = platform::local_file_system());

// Rolls back a plan that was cut short (the process stopped between two steps): walks the steps
// from the last to the first and undoes each whose effect is on disk, going on past failures,
// which it returns in undo order. The plan is only read.
[[nodiscard]] std::vector<UndoFailure> undo_steps_taken(const std::vector<PlanStep>& steps,
    platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::layout
