# The Debian package `kova-backup`: what an update downloads and hands to the
# system's package installer. CPack's DEB generator packs exactly what the
# install rules put under /usr (the program, its desktop entry, metainfo and
# icons), so `cmake --install` and the package never disagree.
# scripts/package.sh builds it; tests/packaging/check_deb.sh checks it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kova-backup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR kovabackup)
set(CPACK_PACKAGE_CONTACT "KovaBackup developers <dev@kovabackup.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://kovabackup.com)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Simple, lightweight cross-platform backup and synchronization software")
set(CPACK_PACKAGE_DESCRIPTION
    "Choose folders and files, exclusion rules, a backup mode (safe backup, exact
mirror or two-way sync) and a destination, preview the plan as a dry run, then
run it under a live monitor and get a summary and a log report. Profiles,
history, restore and self-update come with it.")

# Debian's own naming, kova-backup_<version>_<arch>.deb, is the name the
# updater asks the server for; the architecture comes from dpkg.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)

# Depends: dpkg-shlibdeps reads the libraries the program is linked against
# (GTK, WebKitGTK, ICU, brotli, the C++ runtime) and names their packages at
# the versions the build used. libcurl is not among them: the updater loads it
# only for update checks and downloads, and says so when it is missing. The
# certificate store (update downloads) and xdg-open (opening folders, the
# report and the downloaded package) likewise fail with a message when absent,
# so these three are recommended rather than required.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4, ca-certificates, xdg-utils")

include(CPack)
