/*
 * Runs a plan of moves and link changes in order and, at the first failing step, reverses the
 * earlier ones last first through undo_step, collecting undo failures instead of stopping.
 * run_step and undo_step mirror each other for each step kind. step_took_effect and
 * undo_steps_taken roll back a plan cut short by checking the disk, so the caller need not know
 * where it stopped.
 */
#include "layout/plan.h"

#include <cerrno>

namespace skyloft::layout {

namespace {

Result<void> run_step(const PlanStep& step, platform::FileSystem& fs)
{
    switch (step.kind) {
    case StepKind::Move: {
        // The trailing separator is dropped first because "a/b/" has the parent path "a/b", which
        // would create `to` itself as a folder.
        std::filesystem::path parent = without_trailing_separator(step.to).parent_path();
        if (!parent.empty())
            TRY(fs.create_folders(parent));
        return fs.move(step.from, step.to);
    }
    case StepKind::CreateLink:
        return fs.create_link(step.from, step.to);
    case StepKind::RemoveLink:
        return remove_link(step.from, fs);
    }
    // Reached only for a kind outside the enum, which does nothing.
    return {};
}

Result<void> undo_step(const PlanStep& step, platform::FileSystem& fs)
{
    switch (step.kind) {
    case StepKind::Move:
        return fs.move(step.to, step.from);
    case StepKind::CreateLink:
        return remove_link(step.to, fs);
    case StepKind::RemoveLink:
        return fs.create_link(step.to, step.from);
    }
    return {};
}

}  // namespace

std::string PlanFailure::text() const
{
    std::string result = error.text;
    // Failures are appended in the order the undo met them, last step first.
    for (const UndoFailure& failure : undo_failures)
        result += "; undoing the earlier steps failed, " + failure.left_at.string() + " was left in place: " + failure.error.text;
    return result;
}

Result<void> remove_link(const std::filesystem::path& path, platform::FileSystem& fs)
{
    // Checking for a link first means a real file or folder at `path` is refused rather than
    // removed.
    if (!fs.read_link(path))
        return std::unexpected(Error { ErrorKind::Invalid, EINVAL, "not a link" });
    return fs.remove_link(path);
}

bool step_took_effect(const PlanStep& step, platform::FileSystem& fs)
{
    switch (step.kind) {
    case StepKind::Move:
        return !entry_exists(step.from, fs) && entry_exists(step.to, fs);
    case StepKind::CreateLink: {
        auto stored = fs.read_link(step.to);
        if (!stored)
            return false;
        std::error_code ignored;
        auto plain = [](const std::filesystem::path& path) { return without_trailing_separator(path.lexically_normal()); };
        // `from` is made absolute and both sides are normalized without trailing separators, so
        // "/x/./a/" matches "/x/a".
        return plain(*stored) == plain(std::filesystem::absolute(step.from, ignored));
    }
    case StepKind::RemoveLink:
        return !entry_exists(step.from, fs);
    }
    return false;
}

std::vector<UndoFailure> undo_steps_taken(const std::vector<PlanStep>& steps, platform::FileSystem& fs)
{
    std::vector<UndoFailure> failures;
    // Counts down from size-1 to 0 without unsigned wrap-around; an empty plan runs no iteration.
    for (std::size_t j = steps.size(); j-- > 0;) {
        if (!step_took_effect(steps[j], fs))
            continue;
        if (auto undone = undo_step(steps[j], fs); !undone)
            failures.push_back(UndoFailure { j, undone.error(), steps[j].to });
    }
    return failures;
}

std::expected<void, PlanFailure> run_plan(const std::vector<PlanStep>& steps, platform::FileSystem& fs)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto result = run_step(steps[i], fs);
        if (result)
            continue;
        PlanFailure failure { i, result.error(), {} };
        // Undoes steps i-1 down to 0; step i itself is skipped because it failed.
        for (std::size_t j = i; j-- > 0;) {
            if (auto undone = undo_step(steps[j], fs); !undone) {
                failure.undo_failures.push_back(UndoFailure { j, undone.error(), steps[j].to });
            }
        }
        return std::unexpected(std::move(failure));
    }
    return {};
}

}  // namespace skyloft::layout
