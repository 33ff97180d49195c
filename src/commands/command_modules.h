// Each command module adds its own commands to the table; build_command_table
// calls these in the order of the command surface.
#pragma once

#include "commands/dispatcher.h"

namespace kova::commands {

// list_drives, list_quick_folders, scan_folder, folder_sizes
void register_listing_commands(CommandTable& table);
// calculate_selection_size, get_path_size
void register_size_commands(CommandTable& table);
// select_folder_dialog, select_files_dialog
void register_dialog_commands(CommandTable& table);
// preview_sync, preview_profile_sync, run_sync, run_profile_sync
void register_run_commands(CommandTable& table);
// pause_sync, cancel_sync, exit_app
void register_state_commands(CommandTable& table);
// save_profile_file, load_profile_file
void register_profile_file_commands(CommandTable& table);
// open_system_path
void register_open_path_commands(CommandTable& table);
// read_log_file
void register_log_viewer_commands(CommandTable& table);

}  // namespace kova::commands
