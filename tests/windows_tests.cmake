# Tests of the Windows build, run under Wine: every file in tests/win32/ (the
# Windows rules) and the portable test files listed below. A file joins the
# list once it builds for Windows; the rest wait for the test-support
# library's Windows side (their temporary trees, processes and sockets are
# POSIX). The file layer's Windows rules are tested in tests/win32.
#
# Each file is one program and one ctest test: starting a program under Wine
# costs a few tenths of a second, so the cases of a file run in one process.
#
# Linux-only fixtures (FIFOs, modes, mount namespaces, the mount table) stay
# in *_posix_test.cpp files or behind #ifndef _WIN32 in the portable ones.
set(KOVA_WINDOWS_PORTABLE_TESTS
  platform/unicode_test.cpp
  engine/atomic_copy_test.cpp
  engine/executor_test.cpp
  engine/copy_durability_test.cpp
  engine/format_bytes_test.cpp
  engine/models_json_test.cpp
  engine/run_safety_test.cpp
  engine/scanner_test.cpp
  engine/version_name_length_test.cpp
  engine/log_report_test.cpp
  engine/exclusions_test.cpp
  engine/reserved_names_test.cpp
  engine/time_resolution_test.cpp
  engine/reply_writer_test.cpp
  engine/folder_size_walks_test.cpp
  engine/planner_test.cpp
  engine/plan_safety_test.cpp
  engine/plan_decisions_test.cpp
  engine/multi_source_test.cpp
  engine/folder_tree_test.cpp
  engine/selection_size_test.cpp
  engine/text_case_test.cpp
  engine/drives_test.cpp
  platform/private_folder_test.cpp
  platform/beneath_test.cpp
  platform/file_stat_test.cpp
  platform/files_test.cpp
  platform/os_error_test.cpp
  platform/paths_test.cpp
  platform/process_test.cpp
  commands/request_json_test.cpp
  commands/task_runtime_test.cpp
  commands/path_validation_test.cpp
  commands/reserved_places_test.cpp
  commands/run_commands_test.cpp
  commands/listing_commands_test.cpp
  commands/log_viewer_test.cpp
  commands/open_path_test.cpp
  commands/profile_files_test.cpp
  updater/wininet_dyn_test.cpp
  updater/manifest_fetch_test.cpp
  updater/transfer_limits_test.cpp
  updater/update_address_test.cpp
  updater/installer_download_test.cpp
  updater/update_cache_test.cpp
)

# The layer each folder's tests link with.
set(KOVA_TEST_LIBRARIES_platform kova_platform)
set(KOVA_TEST_LIBRARIES_engine kova_engine)
set(KOVA_TEST_LIBRARIES_commands kova_commands)
set(KOVA_TEST_LIBRARIES_updater kova_updater ws2_32)
set(KOVA_TEST_LIBRARIES_win32 kova_platform version)

# Wine runs every test in one private prefix with its server kept running
# (scripts/wine-prefix.sh), so that each program starts in a fraction of a
# second instead of starting Wine anew.
add_test(NAME wine_prefix_start COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh start)
add_test(NAME wine_prefix_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh stop)
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)

function(kova_windows_test source)
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(stem ${source} NAME_WE)
  set(name ${folder}_${stem})
  add_executable(${name} ${source} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${KOVA_TEST_LIBRARIES_${folder}} kova_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main kova_warnings)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
  set(KOVA_LAST_WINDOWS_TEST ${name} PARENT_SCOPE)
endfunction()

foreach(source IN LISTS KOVA_WINDOWS_PORTABLE_TESTS)
  kova_windows_test(${source})
endforeach()

file(GLOB KOVA_WIN32_TESTS CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
     ${CMAKE_CURRENT_SOURCE_DIR}/win32/*_test.cpp)
# The harness's own tests wait for the harness (tools/CMakeLists.txt).
if(NOT TARGET kova-harness)
  list(REMOVE_ITEM KOVA_WIN32_TESTS win32/harness_test.cpp)
endif()
# The window's tests wait for the window (src/shell/win32).
if(NOT TARGET kovabackup)
  list(REMOVE_ITEM KOVA_WIN32_TESTS win32/window_test.cpp win32/runtime_discovery_test.cpp)
endif()
foreach(source IN LISTS KOVA_WIN32_TESTS)
  kova_windows_test(${source})
endforeach()

# The child program some of the Windows tests start.
add_executable(kova_win32_test_child win32/test_child.cpp ${PROJECT_SOURCE_DIR}/tools/harness/line_writer.cpp)
target_include_directories(kova_win32_test_child PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tools/harness)
target_link_libraries(kova_win32_test_child PRIVATE kova_platform kova_warnings)
target_link_options(kova_win32_test_child PRIVATE -municode)
# The child also stands in for the system's opener (RecordingOpener).
foreach(test win32_process_test win32_standard_streams_test commands_open_path_test updater_update_cache_test)
  add_dependencies(${test} kova_win32_test_child)
endforeach()

# The resource test's program carries the application's resources.
target_link_libraries(win32_resources_test PRIVATE kova_windows_resources)

# The scan on a Windows tree needs the engine beside the platform.
target_link_libraries(win32_scan_test PRIVATE kova_engine)

# kova-harness.exe, the Windows program, is built beside the tests; its
# protocol tests drive it on a Windows path tree.
# Command tests that reach files go with it (the rest of tests/commands
# still holds POSIX fixtures).
if(TARGET kova-harness)
  kova_windows_test(commands/harness_protocol_test.cpp)
  target_link_libraries(commands_harness_protocol_test PRIVATE ws2_32)  # the loopback server
  foreach(source commands/dispatcher_test.cpp commands/size_commands_test.cpp commands/dialog_commands_test.cpp
                 updater/update_commands_test.cpp)
    kova_windows_test(${source})
  endforeach()
  foreach(test win32_harness_test commands_harness_protocol_test)
    add_dependencies(${test} kova-harness)
  endforeach()
endif()

# The window (kovabackup.exe) under Wine, with Wine's null display driver
# (scripts/wine-prefix.sh): its start without a web view runtime, and with a
# stand-in runtime library of ours registered for the user as the real one
# would be, which plays the page's part of the bridge. The tests that register
# the stand-in or look for the runtime share the user's registry and data
# folder, so they run one at a time.
if(TARGET kovabackup)
  add_library(kova_test_webview_runtime SHARED win32/webview_standin.cpp)
  set_target_properties(kova_test_webview_runtime PROPERTIES PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView)
  target_include_directories(kova_test_webview_runtime PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kova_test_webview_runtime PRIVATE kova_platform ole32 uuid kova_warnings)
  target_link_options(kova_test_webview_runtime PRIVATE -static)

  file(RELATIVE_PATH KOVA_APP_FOLDER ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_BINARY_DIR}/src/shell/win32)
  foreach(test win32_window_test win32_runtime_discovery_test)
    target_link_libraries(${test} PRIVATE kova_shell_win32)
    target_compile_definitions(${test} PRIVATE "KOVA_APP_FOLDER=L\"${KOVA_APP_FOLDER}\"")
    add_dependencies(${test} kovabackup kova_test_webview_runtime)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK kova_webview_registry)
  endforeach()
  # The window made in the test's own process takes its icon from the program.
  target_link_libraries(win32_window_test PRIVATE kova_windows_resources)
  add_dependencies(win32_window_test kova_win32_test_child)
endif()
