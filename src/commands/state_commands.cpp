// The commands that only touch the shared run state. None of them looks at
// whether a run is in progress: a cancel or pause sent between runs stays in
// its flag until the next run clears it.
#include "commands/command_modules.h"

namespace kova::commands {
namespace {

Reply pause_sync(const Args& args, CommandEnv& env) {
  const bool paused = args.required<bool>("paused");
  env.state.pause_flag->exchange(paused);
  return Reply::value("true");
}

Reply cancel_sync(const Args&, CommandEnv& env) {
  env.state.cancel_flag->exchange(true);
  return Reply::value("true");
}

// Does not wait for a running backup: the run sees the cancel flag at its next
// check, and the process ends once the event loop carries out the exit.
Reply exit_app(const Args&, CommandEnv& env) {
  env.state.cancel_flag->exchange(true);
  env.state.running_flag->exchange(false);
  env.host.exit(0);
  return Reply::null();
}

}  // namespace

void register_state_commands(CommandTable& table) {
  table.add({"pause_sync", Runs::Sync, pause_sync});
  table.add({"cancel_sync", Runs::Sync, cancel_sync});
  table.add({"exit_app", Runs::Sync, exit_app});
}

}  // namespace kova::commands
