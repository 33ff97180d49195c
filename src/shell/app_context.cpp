/*
 * Builds the one application context from fixed values and the embedded asset tables, then checks
 * the parts against each other. KOVA_VERSION must be supplied by the build, or compilation stops.
 * The checks run in order, and the first one that fails returns its reason.
 */
#include "shell/app_context.h"

#ifndef KOVA_VERSION
#error "KOVA_VERSION must be defined by the build"
#endif

namespace kova::shell {

Result<AppContext, std::string> build_app_context() {
  AppContext context{
      .identity = {.product_name = "KovaBackup",
                   .version = KOVA_VERSION,
                   .identifier = "com.kovabackup.app",
                   .package_name = "kova-backup",
                   .description = "Simple, lightweight cross-platform backup and synchronization software"},
      .window = {.label = "main",
                 .title = "KovaBackup",
                 .page = "/index.html",
                 .width = 1080,
                 .height = 720,
                 .min_width = 880,
                 .min_height = 600,
                 .centered = true,
                 .maximized = true,
                 .resizable = true},
      .capabilities = default_capability_table(),
      .assets = page_asset_table(),
      .icons = icon_asset_table(),
      .inject_bridge = true,
      .scheme = "kova",
      .host = "app",
  };

  // The page key "/index.html" is also what asset_key_for_path gives for "" or "/", so the bare
  // origin serves this same file.
  if (!context.assets.contains(context.window.page))
    return fail("the start page " + context.window.page + " is not among the embedded files");
  if (context.icons.size() == 0) return fail("no application icon is embedded");
  // The limits are checked independently: a min_width of 880 against a width of 1080 passes, and
  // so does 600 against 720.
  if (context.window.min_width > context.window.width || context.window.min_height > context.window.height)
    return fail("the window's minimum size exceeds its size");
  return context;
}

}  // namespace kova::shell
