/*
 * Exposes the update cache, chunk writing, manifest fetch, installer download and installer launch
 * as named commands on the command table. The synchronous handlers read their arguments, call the
 * matching update_cache function and answer at once. The two network commands read their arguments
 * on the calling thread and return a deferred job that answers later. Every string result passes
 * through text_reply, so the page gets either a JSON string or the error text.
 */
#include "updater/update_commands.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/models_json.h"
#include "platform/paths.h"
#include "updater/installer_download.h"
#include "updater/manifest_fetch.h"
#include "updater/update_cache.h"

namespace kova::updater {

namespace {

using commands::Args;
using commands::CommandEnv;
using commands::Reply;
using commands::Runs;

// A success is sent as a JSON-encoded string, such as a path; a failure keeps its text unchanged
// as the error.
Reply text_reply(const Result<std::string>& result) {
  if (!result) return Reply::error(result.error());
  return Reply::value(models::json_string(*result));
}

// A transfer on the blocking pool. A job that ends without a result (it threw,
// or the runtime could not start it) is answered with the prefix followed by
// the runtime's description.
commands::Deferred transfer(std::function<Result<std::string>()> job, std::string failure_prefix) {
  return {commands::Pool::Blocking, [job = std::move(job)] { return text_reply(job()); }, std::move(failure_prefix)};
}

commands::Started fetch_update_manifest(const Args& args, CommandEnv&) {
  std::string url = args.required<std::string>("url");
  // The URL is moved into the job so the job owns its copy when it runs later.
  return transfer([url = std::move(url)] { return fetch_url_text_native(url); }, "Update check task failed: ");
}

commands::Started download_update_installer(const Args& args, CommandEnv& env) {
  // `app` comes first in the table; it is the environment's host, nothing to decode.
  commands::Host& app = env.host;
  std::string url = args.required<std::string>("url");
  const std::string filename = args.required<std::string>("filename");

  // This only joins the cache path with the name that installer_file_name derives from the
  // argument; the folder is not made here.
  std::string final_path = platform::join_path(update_cache_path(), installer_file_name(filename));

  return transfer(
      [&app, url = std::move(url), final_path = std::move(final_path)] {
        return download_file_native(app, url, final_path);
      },
      "Update download task failed: ");
}

Reply get_update_cache_dir_command(const Args&, CommandEnv&) { return text_reply(get_update_cache_dir()); }

Reply save_update_chunk_command(const Args& args, CommandEnv&) {
  const std::string filename = args.required<std::string>("filename");
  const std::vector<std::uint8_t> data = args.required<std::vector<std::uint8_t>>("data");
  const bool append = args.required<bool>("append");
  return text_reply(save_update_chunk(filename, data, append));
}

Reply launch_installer_command(const Args& args, CommandEnv&) {
  const std::string path = args.required<std::string>("path");
  // A launch that succeeds answers with null rather than a value.
  if (auto launched = launch_installer(path); !launched) return Reply::error(launched.error());
  return Reply::null();
}

}  // namespace

// Sync entries answer inside the call; the two Async entries return the Deferred that transfer
// builds.
void register_update_commands(commands::CommandTable& table) {
  table.add({"save_update_chunk", Runs::Sync, save_update_chunk_command});
  table.add({"get_update_cache_dir", Runs::Sync, get_update_cache_dir_command});
  table.add({"fetch_update_manifest", Runs::Async, fetch_update_manifest});
  table.add({"download_update_installer", Runs::Async, download_update_installer});
  table.add({"launch_installer", Runs::Sync, launch_installer_command});
}

}  // namespace kova::updater
