// Planning and running backups. Only the run commands set the running flag:
// its atomic exchange admits one run at a time, and the guard clears it on
// every way out of the body. Previews never touch the flags, so they may run
// while a backup is in progress.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_modules.h"
#include "commands/path_validation.h"
#include "engine/executor.h"
#include "engine/models_json.h"
#include "engine/multi_source.h"
#include "engine/planner.h"
#include "engine/preview_reply.h"
#include "platform/paths.h"

namespace kova::commands {
namespace {

constexpr std::string_view kDefaultReportName = "backup_report.txt";
constexpr std::string_view kAlreadyRunning = "A backup operation is already running!";
// Where previews' plans are freed once their replies are built.
constexpr std::string_view kFreeingLane = "freeing-plans";

// The arguments of the two single-folder commands, decoded in table order.
struct FolderPair {
  std::string source;
  std::string destination;
  models::SyncMode mode = models::SyncMode::SafeBackup;
  models::MissingFilePolicy policy = models::MissingFilePolicy::RestoreToDestination;
  std::vector<std::string> exclusions;
  // The report beside the files laid over the destination, worked out from
  // the destination as the caller wrote it (see settle_paths).
  std::string report_path;
};

FolderPair decode_folder_pair(const Args& args) {
  FolderPair pair;
  pair.source = args.required<std::string>("sourceDir");
  pair.destination = args.required<std::string>("destDir");
  pair.mode = args.required<models::SyncMode>("mode");
  pair.policy = args.required<models::MissingFilePolicy>("missingPolicy");
  pair.exclusions =
      args.optional<std::vector<std::string>>("exclusions").value_or(std::vector<std::string>{});
  return pair;
}

// The report beside the backup: the destination joined with the default name.
std::string default_report_path(const std::string& destination) {
  return platform::lossy_utf8(platform::join_path(destination, kDefaultReportName));
}

// Where a job's run writes its report; a chosen path is passed untrimmed (the
// engine trims it). Previews plan with the same place as runs.
std::string profile_report_path(const models::BackupProfile& profile) {
  return is_blank(profile.log_path) ? platform::to_native_separators(default_report_path(profile.destination))
                                    : platform::to_native_separators(profile.log_path);
}

// A folder pair (a restore) is laid over its destination; a job's sources
// land in sub-folders of it.
sync_engine::ReservedPlaces places_of(const FolderPair& pair) { return {pair.report_path, false}; }
sync_engine::ReservedPlaces places_of(const models::BackupProfile& profile) {
  return {profile_report_path(profile), true};
}

// Previews plan with the same options as runs.
sync_engine::PlanOptions plan_options(const FolderPair& pair) {
  sync_engine::PlanOptions options;
  options.report_path = pair.report_path;
  return options;
}

sync_engine::PlanOptions plan_options(const models::BackupProfile& profile) {
  sync_engine::PlanOptions options;
  options.report_path = profile_report_path(profile);
  return options;
}

models::SyncPreview plan_folder_pair(const FolderPair& pair) {
  return sync_engine::generate_preview_with_exclusions(pair.source, pair.destination, pair.mode, pair.policy,
                                                       pair.exclusions, plan_options(pair));
}

models::SyncPreview plan_profile(const models::BackupProfile& profile) {
  return sync_engine::generate_multi_source_preview(profile.sources, profile.destination, profile.mode,
                                                    profile.missing_policy, profile.exclusions, plan_options(profile));
}

// Checks the job's paths and puts in their place the one form that was
// checked (trimmed, normalised), so the plan, the run and the report path use
// exactly what validation saw. A job's report is worked out from that form,
// with native separators throughout; a folder pair's report from the trimmed
// destination with the separators the caller gave it (only the joint before
// the name is the platform's): "D:/Restore" reports to
// "D:/Restore\backup_report.txt".
std::optional<std::string> settle_paths(FolderPair& pair) {
  JobPaths paths = normalize_job_paths({pair.source}, pair.destination);
  pair.report_path = default_report_path(paths.destination.as_given);
  pair.destination = paths.destination.path;
  if (auto problem = validate_sync_paths(paths, places_of(pair))) return problem;
  pair.source = std::move(paths.sources.front().path);
  return std::nullopt;
}

std::optional<std::string> settle_paths(models::BackupProfile& profile) {
  JobPaths paths = normalize_job_paths(profile.sources, profile.destination);
  profile.destination = paths.destination.path;
  if (auto problem = validate_sync_paths(paths, places_of(profile))) return problem;
  profile.sources.clear();
  for (auto& source : paths.sources) profile.sources.push_back(std::move(source.path));
  return std::nullopt;
}

// A cancel or pause sent before this run was admitted belongs to no run.
void clear_run_flags(AppState& state) {
  state.cancel_flag->exchange(false);
  state.pause_flag->exchange(false);
}

// Admission is decided here, on the thread that reads the call and before the
// next call is read, so a cancel or pause sent after this run finds it; the
// flags it clears belong to no run. Planning and the run itself are the
// deferred work, on a worker, with progress sent straight from there without
// waiting for the page. Callers validate first, so invalid paths are reported
// even while another run goes on; the guard clears the running flag on every
// way out, before the reply is sent.
template <typename Plan>
Started admit_and_run(CommandEnv& env, Plan plan, const sync_engine::SyncAdvancedOptions& options) {
  if (env.state.running_flag->exchange(true)) return Reply::error(kAlreadyRunning);
  auto guard = std::make_shared<RunningGuard>(env.state.running_flag);
  clear_run_flags(env.state);

  auto run = [guard, plan = std::move(plan), options, &state = env.state, &host = env.host]() -> Reply {
    struct Release {
      RunningGuard& guard;
      ~Release() { guard.release(); }
    } release{*guard};
    const sync_engine::ProgressCallback on_progress = [&host](const models::BackupProgress& progress) {
      try {
        host.emit("backup-progress", models::to_json(progress));
      } catch (const std::exception&) {
        // A page that cannot be reached must not stop the run.
      }
    };
    models::BackupSummary summary;
    {
      const models::SyncPreview preview = plan();
      summary = sync_engine::execute_sync_advanced(preview, state.cancel_flag, state.pause_flag, options,
                                                   on_progress);
    }
    return Reply::value(models::to_json(summary));
  };
  return Deferred{Pool::Workers, std::move(run), {}};
}

// The reply to a preview, written from the plan's decisions. What they hold
// (both trees' scans) is made of many blocks that take a while to free; they
// go to a lane of their own and are freed there while the reply is on its
// way.
template <typename Decided>
Reply preview_reply(Decided decided, CommandEnv& env) {
  Reply reply = Reply::value(sync_engine::preview_reply_text(decided));
  auto held = std::make_shared<Decided>(std::move(decided));
  env.tasks.post_to_lane(kFreeingLane, [held = std::move(held)]() mutable { held.reset(); });
  return reply;
}

Reply preview_sync(const Args& args, CommandEnv& env) {
  FolderPair pair = decode_folder_pair(args);
  if (auto problem = settle_paths(pair)) return Reply::error(*problem);
  return preview_reply(sync_engine::decide_plan(pair.source, pair.destination, pair.mode, pair.policy,
                                                pair.exclusions, plan_options(pair)),
                       env);
}

Reply preview_profile_sync(const Args& args, CommandEnv& env) {
  auto profile = args.required<models::BackupProfile>("profile");
  if (auto problem = settle_paths(profile)) return Reply::error(*problem);
  return preview_reply(sync_engine::decide_multi_source(profile.sources, profile.destination, profile.mode,
                                                        profile.missing_policy, profile.exclusions,
                                                        plan_options(profile)),
                       env);
}

// A restore: replaced files are always kept and every copy verified, and the
// report lands in the folder restored into.
Started run_sync(const Args& args, CommandEnv& env) {
  FolderPair pair = decode_folder_pair(args);
  if (auto problem = settle_paths(pair)) return Reply::error(*problem);

  sync_engine::SyncAdvancedOptions options;
  options.log_level = "errors";
  options.log_path = pair.report_path;
  options.keep_versions = true;
  options.verify_copy = true;
  return admit_and_run(
      env, [pair = std::move(pair)] { return plan_folder_pair(pair); }, options);
}

Started run_profile_sync(const Args& args, CommandEnv& env) {
  auto profile = args.required<models::BackupProfile>("profile");
  if (auto problem = settle_paths(profile)) return Reply::error(*problem);

  sync_engine::SyncAdvancedOptions options;
  options.log_level = profile.log_level;
  options.log_path = profile_report_path(profile);
  options.keep_versions = profile.keep_versions;
  options.verify_copy = profile.verify_copy;
  return admit_and_run(
      env, [profile = std::move(profile)] { return plan_profile(profile); }, options);
}

}  // namespace

void register_run_commands(CommandTable& table) {
  table.add({"preview_sync", Runs::Sync, preview_sync});
  table.add({"preview_profile_sync", Runs::Sync, preview_profile_sync});
  table.add({"run_sync", Runs::Async, run_sync});
  table.add({"run_profile_sync", Runs::Async, run_profile_sync});
}

}  // namespace kova::commands
