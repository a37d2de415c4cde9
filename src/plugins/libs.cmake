# Libraries and definitions of the plugin area (included from the top level
# before src/lib). Each plugin appends its own lines.

# Shell open: URL parsing.
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
list(APPEND LUMORA_PLUGINS_EXTRA_LIBS PkgConfig::URIPARSER)

# Dialog answer queue for end-to-end tests: automation builds only.
if(LUMORA_AUTOMATION)
  list(APPEND LUMORA_PLUGINS_DEFS LUMORA_AUTOMATION=1)
endif()

# Updater: HTTPS (libcurl), signatures (libsodium), archives (libarchive).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
list(APPEND LUMORA_PLUGINS_EXTRA_LIBS PkgConfig::CURL PkgConfig::SODIUM PkgConfig::LIBARCHIVE)
if(LUMORA_TEST_BUILD)
  # Test builds trust only the test certificate authority of the local fakes.
  list(APPEND LUMORA_PLUGINS_DEFS "LUMORA_TEST_CA_FILE=\"${PROJECT_SOURCE_DIR}/tests/keys/ca/ca.pem\"")
endif()
